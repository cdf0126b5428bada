// Decoding the mark image and writing it as an image XObject with a soft mask.
#include "engine/pdf/image_xobject.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "engine/pdf/compressed_stream.h"
#include "engine/pdf/engine_services.h"

namespace qel::engine::pdf {

bool MakeImageXObject(QPDF& pdf, const std::string& path, ImageXObject& image, std::string& error) {
  std::shared_ptr<const codecs::DecodedImage> decoded;
  std::string variant;
  // variant is filled for the failure message, where DescribeFailure takes it along with the
  // status.
  const codecs::DecodeStatus status = Engine().decodeMarkImage(path, decoded, &variant);
  if (status != codecs::DecodeStatus::Ok || !decoded) {
    error = "--image " + path + ": " + codecs::DescribeFailure(status, variant);
    return false;
  }
  const codecs::DecodedImage& source = *decoded;
  // A missing horizontal resolution counts as 72 dpi, and a missing vertical one follows the
  // horizontal. 600 pixels at 300 dpi are 144 points wide; with no resolution given they are 600.
  const double dpiX = source.metadata.dpiX > 0 ? source.metadata.dpiX : 72;
  const double dpiY = source.metadata.dpiY > 0 ? source.metadata.dpiY : dpiX;
  image.width = source.width * 72.0 / dpiX;
  image.height = source.height * 72.0 / dpiY;
  // A JPEG of RGB or grey samples, upright, goes in as it is (DCT), not decoded and compressed again.
  if (source.format == codecs::FileFormat::Jpeg && source.metadata.orientation == 1 &&
      (source.metadata.storedColour == codecs::StoredColour::Rgb || source.metadata.storedColour == codecs::StoredColour::Grey)) {
    // The decoder delivers pixels, so the file is read a second time for its encoded bytes. If
    // that yields nothing, the decoded samples below are used instead.
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) {
      image.object = pdf.newStream();
      QPDFObjectHandle d = image.object.getDict();
      d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
      d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
      d.replaceKey("/Width", QPDFObjectHandle::newInteger(source.width));
      d.replaceKey("/Height", QPDFObjectHandle::newInteger(source.height));
      // The JPEG's own components: one for grey, whatever the decoder turned them into.
      const bool grey = source.metadata.storedColour == codecs::StoredColour::Grey;
      d.replaceKey("/ColorSpace", QPDFObjectHandle::newName(grey ? "/DeviceGray" : "/DeviceRGB"));
      d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
      // The bytes are JPEG data already, and the filter name tells readers how to decode them.
      image.object.replaceStreamData(bytes, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
      return true;
    }
  }
  // Widening before the multiplication matters: 70000 x 70000 pixels would overflow 32 bits.
  const std::size_t pixels = std::size_t{source.width} * source.height;
  const bool grey = source.layout == codecs::PixelLayout::Grey8;
  // A layout that is neither of these two is read as three bytes a pixel, blue first.
  const bool alpha = source.layout == codecs::PixelLayout::Bgra32;
  std::string colour(pixels * (grey ? 1 : 3), '\0'), mask(alpha ? pixels : 0, '\0');
  bool opaque = true;
  for (std::uint32_t y = 0; y < source.height; ++y) {
    // Source rows are stride bytes apart and may be padded; the output index i counts pixels
    // without gaps, as PDF samples of 8 bits are packed.
    const std::uint8_t* row = source.pixels.data() + y * source.stride;
    for (std::uint32_t x = 0; x < source.width; ++x) {
      const std::size_t i = std::size_t{y} * source.width + x;
      if (grey) {
        colour[i] = static_cast<char>(row[x]);
        continue;
      }
      const std::uint8_t* p = row + x * (alpha ? 4 : 3);
      // Blue, green, red in memory becomes red, green, blue in the stream.
      colour[3 * i] = static_cast<char>(p[2]);
      colour[3 * i + 1] = static_cast<char>(p[1]);
      colour[3 * i + 2] = static_cast<char>(p[0]);
      if (alpha) {
        mask[i] = static_cast<char>(p[3]);
        // A single alpha below 255 is enough to need the mask. An image whose alpha is 255
        // throughout gets none.
        opaque = opaque && p[3] == 255;
      }
    }
  }
  // Colour and mask share their size and depth, so one builder serves both. It makes a new
  // dictionary on every call, so the /SMask set on the main one does not end up in the mask's own.
  auto dictionary = [&](const char* space) {
    QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    d.replaceKey("/Width", QPDFObjectHandle::newInteger(source.width));
    d.replaceKey("/Height", QPDFObjectHandle::newInteger(source.height));
    d.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
    d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return d;
  };
  QPDFObjectHandle main = dictionary(grey ? "/DeviceGray" : "/DeviceRGB");
  // The mask has to exist before the image that refers to it. A soft mask is a grey image in which
  // 255 is opaque, so the alpha values go in unchanged.
  if (alpha && !opaque) main.replaceKey("/SMask", NewCompressedStream(pdf, mask, dictionary("/DeviceGray")));
  image.object = NewCompressedStream(pdf, colour, main);
  return true;
}

}  // namespace qel::engine::pdf
