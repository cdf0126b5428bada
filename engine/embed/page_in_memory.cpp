// Pages from and to bytes: the codecs' memory decoder, and the encoder writing into a memory file.
#include "engine/embed/page_in_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "host/codecs/common/image_encoders.h"

namespace qel::engine {
namespace {

// Turns image bytes or a file into a page, and a drawn page into the bytes of an image file.
// Reading decodes under the caller's pixel limit and converts the result to a page. Encoding takes
// a detour because the encoder writes to a stdio stream: the stream is opened on a memory file,
// filled inside WithPageView and copied out by ReadBack. The stream's owner closes it on every
// return, and the memory file goes with it.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The bytes written to the memory file from its start.
bool ReadBack(std::FILE* file, std::vector<std::uint8_t>& bytes) {
  if (std::fflush(file) != 0) return false;
  // The stream's position serves as the size, which is right only while the encoder leaves it at
  // the end of what it wrote.
  const long size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
  bytes.resize(static_cast<std::size_t>(size));
  return std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

bool ReadPageFrom(const std::string& path, const std::uint8_t* bytes, std::size_t size, std::uint64_t maxPixels,
                  Page& page, codecs::DecodeStatus& status, std::string& error) {
  codecs::DecodeOptions options;
  options.readMetadata = true;
  options.maxPixels = maxPixels;
  std::string variant;
  options.variant = &variant;
  codecs::DecodedImage decoded;
  // An empty path selects the bytes; with a path given, bytes and size are not looked at.
  status = path.empty() ? codecs::DecodeMemory(bytes, size, options, decoded) : codecs::DecodeFile(path, options, decoded);
  if (status != codecs::DecodeStatus::Ok) {
    error = codecs::DescribeFailure(status, variant);
    return false;
  }
  if (!PageFromDecoded(decoded, page, error)) {
    // The decoder has left Ok in status, which would contradict the false returned here.
    status = codecs::DecodeStatus::OutOfMemory;
    return false;
  }
  return true;
}

bool EncodePage(const BitmapBuffer& drawn, const Page& input, const PageWriteOptions& write,
                std::vector<std::uint8_t>& bytes, std::string& error) {
  if (write.format == "rgb" || write.format.empty()) {
    error = "the page cannot be encoded as '" + write.format + "'";
    return false;
  }
  const int descriptor = memfd_create("qel-page", MFD_CLOEXEC);
  if (descriptor < 0) {
    error = "cannot make a memory file for the encoded page";
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(fdopen(descriptor, "w+b"));
  if (!file) {
    // The descriptor is closed by hand only when fdopen fails. Once a stream exists it owns the
    // descriptor, and fclose closes both.
    close(descriptor);
    error = "cannot make a memory file for the encoded page";
    return false;
  }
  const codecs::EncodeOptions encode = EncodeOptionsFor(write);
  return WithPageView(
      drawn, input, write.format,
      [&](const codecs::ImageView& view, const codecs::ImageMetadata& metadata) {
        const codecs::EncodeStatus status = codecs::EncodeToFile(view, &metadata, encode, file.get());
        if (status != codecs::EncodeStatus::Ok) {
          error = std::string("cannot encode the page: ") + codecs::DescribeStatus(status);
          return false;
        }
        if (!ReadBack(file.get(), bytes)) {
          error = "cannot read the encoded page back";
          return false;
        }
        return true;
      },
      error);
}

// Most names go straight into the type, as "png" into "image/png"; a name not listed, the empty
// one included, gets the general binary type.
std::string MediaTypeOf(const std::string& format) {
  if (format == "jpeg") return "image/jpeg";
  if (format == "tiff") return "image/tiff";
  if (format == "png" || format == "webp" || format == "bmp" || format == "gif") return "image/" + format;
  return "application/octet-stream";
}

}  // namespace qel::engine
