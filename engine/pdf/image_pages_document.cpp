// Spooling page images and writing them as a PDF with qpdf.
#include "engine/pdf/image_pages_document.h"

#include <set>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "engine/pdf/compressed_stream.h"
#include "engine/pdf/mark_content.h"
#include "engine/pdf/pdf_document.h"

namespace qel::engine::pdf {
namespace {

// True when the rows hold so few colours that Flate keeps them smaller than JPEG would, and exact:
// text, line art, flat fills. Every eighth row is sampled.
bool FewColours(const codecs::ImageView& rows) {
  std::set<std::uint32_t> colours;
  // An image of eight rows or fewer is judged by its first row alone.
  for (std::uint32_t y = 0; y < rows.height; y += 8) {
    const std::uint8_t* row = rows.pixels + y * rows.stride;
    for (std::uint32_t x = 0; x < rows.width; ++x) {
      // The three samples are packed into one integer just to tell colours apart, so their order
      // does not matter here.
      colours.insert(std::uint32_t{row[3 * x]} << 16 | std::uint32_t{row[3 * x + 1]} << 8 | row[3 * x + 2]);
      // Exactly 512 colours still count as few. The 513th ends the scan, so a photographic page is
      // usually settled within its first sampled rows.
      if (colours.size() > 512) return false;
    }
  }
  return true;
}

}  // namespace

// Gives the writer a page's image bytes from the spool file when it asks for them.
class ImagePagesDocument::SpoolReader : public QPDFObjectHandle::StreamDataProvider {
 public:
  // Both the spool and the page list are borrowed from the document, which must outlive the reader
  // and add no pages while it is in use.
  SpoolReader(std::FILE* spool, const std::vector<Entry>& pages) : spool_(spool), pages_(pages) {}
  void provideStreamData(QPDFObjGen const& object, Pipeline* pipeline) override {
    const Entry& entry = pages_.at(indexOf_.at(object));
    // Seeking on every call lets the writer ask for the streams in any order, and for one of them
    // more than once.
    if (std::fseek(spool_, entry.offset, SEEK_SET) != 0) throw std::runtime_error("the spool file cannot be read");
    std::vector<unsigned char> buffer(1 << 16);
    // The data passes through in pieces of at most 64 KiB: 150000 bytes go as 65536, 65536 and
    // 18928.
    for (std::size_t left = entry.length; left > 0;) {
      const std::size_t read = std::fread(buffer.data(), 1, std::min(left, buffer.size()), spool_);
      // A spool that ends early raises an exception, as a silently shortened stream would leave a
      // damaged image in the output.
      if (read == 0) throw std::runtime_error("the spool file cannot be read");
      pipeline->write(buffer.data(), read);
      left -= read;
    }
    // qpdf requires a provider to finish the pipeline once its data is written.
    pipeline->finish();
  }
  // Ties an image object to its place in the page list. It must be called before the document is
  // written, since provideStreamData throws for an object it does not know.
  void Add(QPDFObjGen object, std::size_t index) { indexOf_[object] = index; }

 private:
  std::FILE* spool_;
  const std::vector<Entry>& pages_;
  std::map<QPDFObjGen, std::size_t> indexOf_;
};

// A failure to create the file shows as a null spool_, which AddPage turns into its message.
ImagePagesDocument::ImagePagesDocument() : spool_(std::tmpfile()) {}

ImagePagesDocument::~ImagePagesDocument() {
  // Closing a file from tmpfile also deletes it.
  if (spool_) std::fclose(spool_);
}

bool ImagePagesDocument::AddPage(const codecs::ImageView& rows, double width, double height, int jpegQuality,
                                 std::string& error) {
  if (!spool_) {
    error = "cannot create a temporary spool file for the page images";
    return false;
  }
  Entry entry;
  entry.columns = rows.width, entry.rows = rows.height, entry.width = width, entry.height = height;
  entry.jpeg = !FewColours(rows);
  // Each image is appended at the end. If an earlier page failed half written, its bytes stay
  // behind unused and this one starts after them.
  std::fseek(spool_, 0, SEEK_END);
  entry.offset = std::ftell(spool_);
  if (entry.jpeg) {
    codecs::EncodeOptions options;
    options.format = codecs::FileFormat::Jpeg;
    options.quality = jpegQuality;
    options.writeMetadata = false;
    options.writeResolution = false;
    const codecs::EncodeStatus status = codecs::EncodeToFile(rows, nullptr, options, spool_);
    if (status != codecs::EncodeStatus::Ok) {
      error = std::string("a page image cannot be written: ") + codecs::DescribeStatus(status);
      return false;
    }
  } else {
    std::string samples;
    samples.reserve(std::size_t{rows.width} * 3 * rows.height);
    for (std::uint32_t y = 0; y < rows.height; ++y) {
      const std::uint8_t* row = rows.pixels + y * rows.stride;
      for (std::uint32_t x = 0; x < rows.width; ++x) {
        // The rows hold blue first, while /DeviceRGB expects red first. Copying pixel by pixel
        // also leaves out any padding that the stride adds to a row.
        samples += static_cast<char>(row[3 * x + 2]);
        samples += static_cast<char>(row[3 * x + 1]);
        samples += static_cast<char>(row[3 * x]);
      }
    }
    const std::string deflated = Deflated(samples);
    if (std::fwrite(deflated.data(), 1, deflated.size(), spool_) != deflated.size()) {
      error = "the spool file for the page images cannot be written (is the disk full?)";
      return false;
    }
  }
  std::fflush(spool_);
  // The length is measured from the file position, so both encodings are handled alike.
  entry.length = static_cast<std::size_t>(std::ftell(spool_) - entry.offset);
  // The entry is recorded last, so a page that failed to encode or write never gets into the list.
  pages_.push_back(entry);
  return true;
}

bool ImagePagesDocument::Write(const std::string& output, bool overwrite, bool sync, std::string& error) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper document(pdf);
  auto reader = std::make_shared<SpoolReader>(spool_, pages_);
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    const Entry& entry = pages_[i];
    QPDFObjectHandle image = pdf.newStream();
    QPDFObjectHandle dictionary = image.getDict();
    dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(entry.columns));
    dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(entry.rows));
    dictionary.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    // This registers the reader without reading anything; the bytes are fetched while WritePdf
    // runs. They are already encoded, so the filter name just describes them.
    image.replaceStreamData(reader, QPDFObjectHandle::newName(entry.jpeg ? "/DCTDecode" : "/FlateDecode"),
                            QPDFObjectHandle::newNull());
    reader->Add(image.getObjGen(), i);
    // An image is drawn in the unit square, so the matrix stretches it over the page. For 595.28 x
    // 841.89 points the content is "q 595.28 0 0 841.89 0 0 cm /Page Do Q".
    const std::string content = "q " + Number(entry.width) + " 0 0 " + Number(entry.height) + " 0 0 cm /Page Do Q\n";
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    // Each page has its own resources, so the same name can stand for a different image on each.
    xobjects.replaceKey("/Page", image);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle box = QPDFObjectHandle::newArray();
    for (double value : {0.0, 0.0, entry.width, entry.height}) box.appendItem(QPDFObjectHandle::newReal(value, 3));
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", box);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", NewCompressedStream(pdf, content));
    // False appends the page at the end, which keeps the order of the AddPage calls.
    document.addPage(QPDFPageObjectHelper(page), false);
  }
  return WritePdf(pdf, output, overwrite, sync, error);
}

}  // namespace qel::engine::pdf
