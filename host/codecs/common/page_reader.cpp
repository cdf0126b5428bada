// PageReader: the file is opened as DecodeFile opens it (regular files only, never waiting on a
// FIFO), its format told from its first bytes, and handed to that format's page source.
#include <new>
#include <string>

#include "host/codecs/common/page_sources.h"

namespace qel::codecs {

// Reads any recognised image file as a numbered run of pages. Open sniffs the format, picks a
// source for it, gives that source the file and asks it for the page count; Read then fetches one
// page by index, manages its colour and fills in orientation and resolution from its EXIF. Formats
// without pages go through SinglePage, which presents the ordinary decoder as a file of one page.
// Open must succeed before Read, since a failed Open leaves no source behind. The two helpers at
// the end serve frame decoders that work from memory or need a bound on total frame area.
PageReader::PageReader() = default;
PageReader::~PageReader() = default;

// Tells by format alone, so a TIFF or GIF holding a single page still gives true.
bool HoldsPages(FileFormat format) {
  return format == FileFormat::Tiff || format == FileFormat::Gif || format == FileFormat::Webp ||
         format == FileFormat::Avif || format == FileFormat::Jxl;
}

DecodeStatus PageReader::Open(const std::string& utf8Path, const DecodeOptions&) {
  // State from an earlier file goes first, so that no failure below can leave its pages readable.
  source_.reset();
  pages_ = 0;
  plays_ = 1;
  problem_.clear();
  std::FILE* opened = nullptr;
  if (const DecodeStatus status = detail::OpenImageFile(utf8Path, opened); status != DecodeStatus::Ok) return status;
  std::unique_ptr<std::FILE, Source::FileCloser> file(opened);
  std::uint8_t head[kSniffBytes];
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  // An empty file is not a read error: it goes on to SniffFormat with zero bytes.
  if (got == 0 && std::ferror(file.get())) return DecodeStatus::Unreadable;
  format_ = SniffFormat(head, got);
  if (format_ == FileFormat::Unknown) return DecodeStatus::UnknownFormat;
  // Sniffing moved the position, and the source has to start from the first byte.
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return DecodeStatus::Unreadable;
  try {
    switch (format_) {
      case FileFormat::Tiff: source_ = detail::MakeTiffPages(); break;
      case FileFormat::Gif: source_ = detail::MakeGifFrames(); break;
      case FileFormat::Webp: source_ = detail::MakeWebpFrames(); break;
      case FileFormat::Avif: source_ = detail::MakeAvifFrames(); break;
      case FileFormat::Jxl: source_ = detail::MakeJxlFrames(); break;
      default: source_ = detail::MakeSinglePage(format_); break;
    }
    // The byte source borrows the raw handle and the next line passes ownership to the same
    // object. In this order the local pointer still closes the file if the allocation throws.
    source_->bytes = std::make_unique<detail::ByteSource>(file.get());
    source_->file = std::move(file);
    // The count comes before any Read, because Read checks its index against pages_.
    const DecodeStatus status = source_->Count(pages_, plays_, problem_);
    if (status != DecodeStatus::Ok) {
      source_.reset();
      pages_ = 0;
    }
    return status;
  } catch (const std::bad_alloc&) {
    source_.reset();
    pages_ = 0;
    return DecodeStatus::OutOfMemory;
  }
}

DecodeStatus PageReader::Read(std::uint32_t index, DecodedImage& image, int& delayMilliseconds) {
  image = DecodedImage{};
  delayMilliseconds = 0;
  problem_.clear();
  // Covers a reader that was never opened, one whose Open failed, and an index past the end: with
  // 3 pages, 0 to 2 are valid.
  if (!source_ || index >= pages_) return DecodeStatus::Corrupt;
  DecodeOptions options;
  options.readMetadata = true;
  std::string variant;
  options.variant = &variant;
  DecodeStatus status;
  try {
    status = source_->Read(index, options, image, delayMilliseconds, problem_);
    // The decoder leaves its reason in variant, and the text made from it replaces whatever the
    // source put in problem_.
    if (status == DecodeStatus::Unsupported) problem_ = DescribeFailure(status, variant);
    // Grey and CMYK pages are brought into sRGB through their profiles, as single images are.
    if (status == DecodeStatus::Ok) status = detail::ManageColour(image, true);
  } catch (const std::bad_alloc&) {
    status = DecodeStatus::OutOfMemory;
  }
  // A failed page is handed back blank, so pixels from a half-finished decode or colour conversion
  // never reach the caller.
  if (status != DecodeStatus::Ok) {
    image = DecodedImage{};
    return status;
  }
  ImageMetadata& metadata = image.metadata;
  if (!metadata.exif.empty()) {
    // Where the container states the orientation itself, the EXIF tag is not consulted, so it
    // cannot override or repeat that turn.
    if (!detail::OrientationFromContainer(format_)) metadata.orientation = ReadExifOrientation(metadata.exif);
    // EXIF resolution is only a fallback, used when the decoder left either axis without a
    // positive value.
    if (metadata.dpiX <= 0 || metadata.dpiY <= 0) ReadExifResolution(metadata.exif, metadata.dpiX, metadata.dpiY);
  }
  image.format = format_;
  return DecodeStatus::Ok;
}

namespace detail {
namespace {

class SinglePage : public PageReader::Source {
 public:
  explicit SinglePage(FileFormat format) : format_(format) {}
  DecodeStatus Count(std::uint32_t& pages, int& plays, std::string&) override {
    pages = 1;
    plays = 1;
    return DecodeStatus::Ok;
  }
  DecodeStatus Read(std::uint32_t, const DecodeOptions& options, DecodedImage& image, int&, std::string&) override {
    // Rewinding lets the same page be read more than once, since each decode starts from the
    // beginning. The index is ignored because PageReader::Read lets only 0 through.
    if (!bytes->Seek(0)) return DecodeStatus::Unreadable;
    switch (format_) {
      case FileFormat::Png: return DecodePng(*bytes, options, image);
      case FileFormat::Jpeg: return DecodeJpeg(*bytes, options, image);
      case FileFormat::Bmp: return DecodeBmp(*bytes, options, image);
      case FileFormat::Heif: return DecodeHeif(*bytes, options, image);
      default: return DecodeStatus::UnknownFormat;
    }
  }

 private:
  FileFormat format_;
};

}  // namespace

std::unique_ptr<PageReader::Source> MakeSinglePage(FileFormat format) { return std::make_unique<SinglePage>(format); }

}  // namespace detail
namespace detail {

// After Ok, storage holds the bytes and held the budget for them; the two must be kept together
// for as long as the decoder reads.
DecodeStatus HoldWholeFile(ByteSource& bytes, std::vector<std::uint8_t>& storage, BudgetReservation& held) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (const DecodeStatus read = bytes.Whole(storage, held, data, size); read != DecodeStatus::Ok) return read;
  // Empty storage with a size above zero means the bytes came as a pointer to a block of memory.
  // The budget is reserved before the copy, so a refusal costs no allocation.
  if (storage.empty() && size > 0) {
    if (!(held = BudgetReservation(size))) return DecodeStatus::OutOfMemory;
    storage.assign(data, data + size);
  }
  return DecodeStatus::Ok;
}

DecodeStatus CheckFrameArea(std::uint64_t frames, std::uint64_t width, std::uint64_t height, std::string& problem) {
  const std::uint64_t limit = CurrentDecodeLimits().maxFrameArea;
  // The limit itself is allowed: 100 frames of 1000 x 1000 come to 100,000,000 pixels and pass at
  // exactly that limit, while 101 frames do not.
  if (width * height * frames <= limit) return DecodeStatus::Ok;
  problem = "its " + std::to_string(frames) + " frames of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels are more than the limit of " + std::to_string(limit) + " pixels over all frames";
  return DecodeStatus::TooLarge;
}

}  // namespace detail

}  // namespace qel::codecs
