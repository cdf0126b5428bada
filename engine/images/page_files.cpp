// Reading and writing the watermark command's pages. Alpha is split from the colour on reading
// (the module draws 24-bit pages) and put back on writing, for the formats that carry it.
#include "engine/images/page_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/base/atomic_output.h"
#include "engine/images/bitmap_locks.h"
#include "engine/images/bitmap_memory.h"
#include "engine/images/decoded_rows.h"
#include "engine/base/descriptor_io.h"
#include "engine/base/file_descriptor.h"
#include "engine/images/image_files.h"
#include "engine/base/input_files.h"
#include "engine/images/page_colour.h"
#include "host/codecs/common/image_encoders.h"
#include "host/codecs/common/row_streams.h"
#include "host/win/pixel_buffer.h"

namespace qel::engine {
namespace {

// Used for raw pages, which carry no resolution, and for decoded pages whose dpi is missing or
// unusable.
constexpr int kDefaultResolution = 96;

void SwapRedAndBlue(unsigned char* pixels, std::size_t bytes) {
  // The bound stops before an incomplete triple: with 6 bytes x takes 0 and 3, with 5 bytes only
  // 0.
  for (std::size_t x = 0; x + 2 < bytes; x += 3) std::swap(pixels[x], pixels[x + 2]);
}

// Raw pages have no header, so the given width and height are the only description of the file and
// its length must match them exactly. The caller has already reset page; it is filled only at the
// end, with no metadata and no alpha.
bool ReadRawPage(const std::string& path, std::uint32_t width, std::uint32_t height, Page& page, std::string& error) {
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    error = errno == ENOENT ? "no such file" : std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // Computed in 64 bits from the first factor on; 1920 x 1080 expects 6220800 bytes.
  const std::uint64_t expected = std::uint64_t{width} * height * 3;
  // The open descriptor is asked rather than the path, so the size is that of the very file read
  // below, even if the path is replaced meanwhile.
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != expected) {
    error = "is " + std::to_string(info.st_size) + " bytes, not " + std::to_string(expected) + " as --raw-size " +
            std::to_string(width) + "x" + std::to_string(height) + " says";
    return false;
  }
  OwnedBitmap bitmap(NewBitmap(width, height, Bgr24, kDefaultResolution));
  if (!bitmap) {
    error = "does not fit in memory";
    return false;
  }
  WriteLock lock(*bitmap);
  if (lock.rows() == nullptr) {
    error = "does not fit in memory";
    return false;
  }
  // Whether rows are packed depends on the bitmap's stride: at width 5 a row has 15 bytes, and a
  // stride of 16 would need the row by row path, since one read would run pixels into the padding.
  const std::size_t rowBytes = std::size_t{width} * 3;
  if (bitmap->stride == rowBytes) {
    // Packed rows: the file is the page, read in one go and turned from RGB to BGR in place.
    if (!ReadAll(file.get(), lock.rows(), rowBytes * height)) {
      error = "cannot be read";
      return false;
    }
    SwapRedAndBlue(lock.rows(), rowBytes * height);
  } else {
    for (std::uint32_t y = 0; y < height; ++y) {
      unsigned char* row = lock.rows() + static_cast<std::size_t>(y) * bitmap->stride;
      if (!ReadAll(file.get(), row, rowBytes)) {
        error = "cannot be read";
        return false;
      }
      SwapRedAndBlue(row, rowBytes);
    }
  }
  // page.colour now owns the same bitmap, which therefore outlives lock, released on return.
  page.colour = std::move(bitmap);
  page.format = "rgb";
  return true;
}

// One drawn BGR row joined with the input's alpha row into a BGRA row of width pixels.
void JoinRowWithAlpha(const unsigned char* from, const std::uint8_t* alpha, std::uint8_t* to, unsigned width) {
  // Colour bytes keep their B, G, R order; only the step differs, 3 bytes read and 4 written for
  // each pixel.
  for (unsigned x = 0; x < width; ++x, from += 3, to += 4) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = alpha[x];
  }
}

// For a format not listed here, such as jpeg, WithPageView passes the colour on without the alpha.
bool FormatKeepsAlpha(const std::string& format) {
  return format == "png" || format == "tiff" || format == "webp" || format == "gif" || format == "avif" ||
         format == "heic" || format == "jxl";
}

// The commit comes only after every row has been written, so a failed write returns before path is
// replaced.
bool WriteRawPage(const BitmapBuffer& drawn, const unsigned char* rows, const std::string& path, bool overwrite,
                  bool sync, std::string& error) {
  AtomicOutput output;
  if (!output.Open(path, error)) return false;
  // Rows are turned from BGR to RGB into a buffer of a few megabytes, written in one call each.
  const std::size_t rowBytes = std::size_t{drawn.width} * 3;
  // A chunk is 4 MiB of whole rows: at width 1000 a row is 3000 bytes and 1398 rows fit. The lower
  // bound of 1 still lets a row longer than 4 MiB through.
  const std::size_t rowsPerChunk = std::max<std::size_t>(1, (std::size_t{4} << 20) / rowBytes);
  // Capped at the page's height, so a small page does not allocate the full chunk.
  std::vector<unsigned char> chunk(rowBytes * std::min<std::size_t>(rowsPerChunk, drawn.height));
  // The chunks are large already, so stdio's own buffer would only add a copy. This has to come
  // before the first write to the stream.
  std::setvbuf(output.file(), nullptr, _IONBF, 0);
  // top advances at the end of the body by the rows actually written: 3000 rows in chunks of 1398
  // go out as 1398, 1398 and 204.
  for (unsigned top = 0; top < drawn.height;) {
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>(rowsPerChunk, drawn.height - top));
    for (unsigned i = 0; i < count; ++i) {
      const unsigned char* from = rows + static_cast<std::size_t>(top + i) * drawn.stride;
      unsigned char* to = chunk.data() + i * rowBytes;
      // Swapped while copying instead of in place, because the drawn page is const and must stay
      // BGR for its owner.
      for (std::size_t x = 0; x < rowBytes; x += 3) {
        to[x] = from[x + 2];
        to[x + 1] = from[x + 1];
        to[x + 2] = from[x];
      }
    }
    const std::size_t bytes = rowBytes * count;
    if (std::fwrite(chunk.data(), 1, bytes, output.file()) != bytes) {
      error = output.WriteError(std::strerror(errno));
      return false;
    }
    top += count;
  }
  return output.Commit(overwrite, error, sync);
}

// A PNG with alpha written a few rows at a time, each piece joined with its alpha just before it
// is compressed: the page is never held twice (colour and alpha, then RGBA). The bytes are those
// of the whole-image encoder.
bool WritePngWithAlphaByRows(const BitmapBuffer& drawn, const unsigned char* rows, const Page& input,
                             const codecs::EncodeOptions& encode, const std::string& path, bool overwrite, bool sync,
                             std::string& error) {
  AtomicOutput output;
  if (!output.Open(path, error)) return false;
  codecs::EncodeStatus status = codecs::EncodeStatus::Ok;
  // The writer can come back null with the reason in status, so the loop and the finish both test
  // it before use.
  const auto writer = codecs::OpenRowWriter(drawn.width, drawn.height, &input.metadata, encode, output.file(), status,
                                            codecs::PixelLayout::Bgra32);
  // About 1 MiB of rows for each piece, counting 4 bytes a pixel and the filter byte PNG puts
  // before each row: at width 1000 that is 1048576 / 4001, or 262 rows. Very wide pages still get
  // one row at a time.
  const std::uint32_t rowsPerPiece = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((1u << 20) / (drawn.width * 4u + 1)));
  std::vector<std::uint8_t> piece;
  for (std::uint32_t top = 0; writer && status == codecs::EncodeStatus::Ok && top < drawn.height; top += rowsPerPiece) {
    const std::uint32_t count = std::min(rowsPerPiece, drawn.height - top);
    // The last piece may be shorter, and the buffer shrinks with it.
    piece.resize(std::size_t{count} * drawn.width * 4);
    for (std::uint32_t y = 0; y < count; ++y)
      JoinRowWithAlpha(rows + static_cast<std::size_t>(top + y) * drawn.stride,
                       input.alpha.data() + std::size_t{top + y} * drawn.width,
                       piece.data() + std::size_t{y} * drawn.width * 4, drawn.width);
    status = writer->Write(piece.data(), std::size_t{drawn.width} * 4, count);
  }
  // Finishing happens only when every piece was accepted; otherwise the first failure is kept as
  // the status to report.
  if (writer && status == codecs::EncodeStatus::Ok) status = writer->Finish();
  // Catches an error the stream has recorded although the encoder reported success, so that a
  // damaged file is not committed.
  if (status == codecs::EncodeStatus::Ok && std::ferror(output.file())) status = codecs::EncodeStatus::WriteFailed;
  if (status != codecs::EncodeStatus::Ok) {
    // Failed writes are worded by the output, while other encoder failures get the path put in
    // front here.
    error = status == codecs::EncodeStatus::WriteFailed ? output.WriteError(codecs::DescribeStatus(status))
                                                        : path + ": " + codecs::DescribeStatus(status);
    return false;
  }
  return output.Commit(overwrite, error, sync);
}

}  // namespace

// Lets OwnedBitmap release through DeleteBitmap, the call engine bitmaps are to be freed with.
void BitmapDeleter::operator()(BitmapBuffer* bitmap) const { DeleteBitmap(bitmap); }

bool ReadPage(const std::string& path, const std::optional<std::pair<std::uint32_t, std::uint32_t>>& rawSize,
              Page& page, std::string& error) {
  // Reset before any check, so a failed read leaves an empty page and not the previous one.
  page = Page{};
  if (!CheckInputFile(path, error)) return false;
  std::string extension;
  // Takes what follows the last dot of the whole path. With a dot only in a folder name,
  // "a.rgb/page" gives "rgb/page", which does not match below.
  if (const auto dot = path.find_last_of('.'); dot != std::string::npos) extension = path.substr(dot + 1);
  // Both a size and the extension are needed; an .rgb path without a size goes to the codecs like
  // any other file.
  if (rawSize && (extension == "rgb" || extension == "RGB"))
    return ReadRawPage(path, rawSize->first, rawSize->second, page, error);

  codecs::DecodeOptions options;
  options.readMetadata = true;
  std::string variant;
  // The decoder fills variant, which then helps DescribeFailure word the error, so it has to live
  // past the decode.
  options.variant = &variant;
  codecs::DecodedImage decoded;
  const codecs::DecodeStatus status = codecs::DecodeFile(path, options, decoded);
  if (status != codecs::DecodeStatus::Ok) {
    error = codecs::DescribeFailure(status, variant);
    return false;
  }
  return PageFromDecoded(decoded, page, error);
}

// Uses decoded up: its pixel memory is given back during the copy and its metadata is moved out,
// so the caller must not read either afterwards.
bool PageFromDecoded(codecs::DecodedImage& decoded, Page& page, std::string& error) {
  page = Page{};
  // Done before the bitmap is made, because a quarter turn exchanges the width and height it is
  // sized by.
  if (decoded.metadata.orientation != 1) {
    if (const codecs::DecodeStatus status = codecs::ApplyOrientation(decoded); status != codecs::DecodeStatus::Ok) {
      error = codecs::DescribeStatus(status);
      return false;
    }
  }
  // The range check also turns away NaN and infinity and keeps the rounded value within int. 299.7
  // becomes 300, while 0.3 rounds to 0 and is replaced by the default in the call below.
  const int dpi = decoded.metadata.dpiX > 0 && decoded.metadata.dpiX < 1e6
                      ? static_cast<int>(std::lround(decoded.metadata.dpiX))
                      : kDefaultResolution;
  OwnedBitmap bitmap(NewBitmap(decoded.width, decoded.height, Bgr24, dpi > 0 ? dpi : kDefaultResolution));
  if (!bitmap) {
    error = codecs::DescribeStatus(codecs::DecodeStatus::OutOfMemory);
    return false;
  }
  {
    // The enclosing block releases the lock before the bitmap is moved into page.
    WriteLock lock(*bitmap);
    if (lock.rows() == nullptr) {
      error = codecs::DescribeStatus(codecs::DecodeStatus::OutOfMemory);
      return false;
    }
    const std::uint32_t rowsPerMove = RowsPerPiece(decoded.stride, decoded.height);
    if (decoded.layout == codecs::PixelLayout::Bgr24) {
      MoveDecodedRows(decoded, lock.rows(), bitmap->stride, bitmap->rowBytes());
    } else {
      // The alpha plane is packed, one byte a pixel with no padding: pixel (x, y) is at y * width
      // + x, and the writers index it the same way.
      page.alpha.resize(std::size_t{decoded.width} * decoded.height);
      for (std::uint32_t y = 0; y < decoded.height; ++y) {
        const std::uint8_t* from = decoded.pixels.data() + y * decoded.stride;
        unsigned char* to = lock.rows() + static_cast<std::size_t>(y) * bitmap->stride;
        std::uint8_t* alpha = page.alpha.data() + std::size_t{y} * decoded.width;
        for (std::uint32_t x = 0; x < decoded.width; ++x, from += 4, to += 3) {
          to[0] = from[0];
          to[1] = from[1];
          to[2] = from[2];
          alpha[x] = from[3];
        }
        // Once a full piece is copied, its source memory is released, which keeps the peak below
        // two whole pages. With pieces of 64 rows, y = 127 releases rows 64 to 127. Those rows
        // must not be read again; a shorter last piece stays with decoded.
        if ((y + 1) % rowsPerMove == 0)
          GiveBackPages(decoded.pixels.data() + std::size_t{y + 1 - rowsPerMove} * decoded.stride,
                        std::size_t{rowsPerMove} * decoded.stride);
      }
      // An alpha plane that is opaque everywhere carries nothing worth keeping.
      if (std::all_of(page.alpha.begin(), page.alpha.end(), [](std::uint8_t a) { return a == 255; }))
        page.alpha.clear();
    }
  }
  page.colour = std::move(bitmap);
  page.metadata = std::move(decoded.metadata);
  // The pixels are upright by now; keeping the old value would make a viewer turn them a second
  // time.
  page.metadata.orientation = 1;
  page.format = codecs::FormatName(decoded.format);
  return true;
}

codecs::EncodeOptions EncodeOptionsFor(const PageWriteOptions& options) {
  codecs::EncodeOptions encode;
  // The lookup wants a file name, so a made-up stem is put before the format: "png" is looked up
  // as "x.png".
  encode.format = codecs::FormatFromExtension("x." + options.format);
  encode.quality = options.quality;
  encode.jpegSubsampling = options.subsampling;
  encode.stripMetadata = options.strip;
  encode.stripIcc = options.stripIcc;
  encode.keepExifTags = options.keepExifTags;
  encode.pngCompressionLevel = options.compression;
  encode.threads = options.threads;
  // Holds because PageFromDecoded has already applied the orientation to the pixels.
  encode.pixelsOriented = true;
  // WebP has a flag of its own: webp at 100 sets this one, avif at 100 sets the one below, and
  // jpeg at 100 sets neither.
  encode.losslessWebp = options.format == "webp" && options.quality == 100;
  // As for WebP, quality 100 asks the modern formats for lossless coding.
  encode.lossless = options.quality == 100 && (options.format == "avif" || options.format == "heic" || options.format == "jxl");
  encode.jpegTables = options.jpegTables;
  return encode;
}

// Offers write exactly one view: BGRA when the alpha can be kept, else grey when possible, else
// the drawn BGR rows. The view points into the locked bitmap or a local buffer, so write must be
// done with it before returning.
bool WithPageView(const BitmapBuffer& drawn, const Page& input, const std::string& format, const PageViewWriter& write,
                  std::string& error, PageWriteReport* report) {
  ReadLock lock(drawn);
  if (lock.rows() == nullptr) {
    error = "the drawn page cannot be read";
    return false;
  }
  codecs::ImageView view{lock.rows(), drawn.width, drawn.height, drawn.stride, codecs::PixelLayout::Bgr24};
  std::vector<std::uint8_t> withAlpha;
  // The alpha is used only if it covers the drawn page pixel for pixel; with another size,
  // indexing it by the drawn width would pick wrong values.
  const bool keepAlpha = !input.alpha.empty() && FormatKeepsAlpha(format) &&
                         input.alpha.size() == std::size_t{drawn.width} * drawn.height;
  if (keepAlpha) {
    withAlpha.resize(std::size_t{drawn.width} * drawn.height * 4);
    for (unsigned y = 0; y < drawn.height; ++y)
      JoinRowWithAlpha(lock.rows() + static_cast<std::size_t>(y) * drawn.stride,
                       input.alpha.data() + std::size_t{y} * drawn.width,
                       withAlpha.data() + std::size_t{y} * drawn.width * 4, drawn.width);
    view = codecs::ImageView{withAlpha.data(), drawn.width, drawn.height, std::size_t{drawn.width} * 4,
                             codecs::PixelLayout::Bgra32};
  }
  // A grey input stays grey while the watermark adds no colour (B = G = R everywhere: lossless).
  std::vector<std::uint8_t> grey;
  // Input alpha rules grey out even where the format drops it, so a grey page with alpha goes to
  // jpeg in colour. The metadata test comes first and spares other pages the pixel scan.
  if (!keepAlpha && GreyOutputPossible(input.metadata, format, !input.alpha.empty()) &&
      GreyRowsOf(lock.rows(), drawn.width, drawn.height, drawn.stride, grey)) {
    // Only ever set to true, and before the write, so the caller has to start from a fresh report
    // and check the result as well.
    if (report != nullptr) report->grey = true;
    const codecs::ImageView greyView{grey.data(), drawn.width, drawn.height, drawn.width, codecs::PixelLayout::Grey8};
    return write(greyView, GreyMetadata(input.metadata));
  }
  return write(view, input.metadata);
}

bool WritePage(const BitmapBuffer& drawn, const Page& input, const PageWriteOptions& options, const std::string& path,
               std::string& error, PageWriteReport* report) {
  // Raw output is settled before any encoder options are made, as it uses no codec; it stores
  // colour only, without alpha or metadata.
  if (options.format == "rgb") {
    ReadLock lock(drawn);
    if (lock.rows() == nullptr) {
      error = "the drawn page cannot be read";
      return false;
    }
    return WriteRawPage(drawn, lock.rows(), path, options.overwrite, options.sync, error);
  }
  const codecs::EncodeOptions encode = EncodeOptionsFor(options);
  // This route joins alpha piece by piece instead of building the full BGRA page as WithPageView
  // does. It leaves report untouched, which fits since the result is not grey.
  if (options.format == "png" && !input.alpha.empty() && input.alpha.size() == std::size_t{drawn.width} * drawn.height) {
    ReadLock lock(drawn);
    if (lock.rows() == nullptr) {
      error = "the drawn page cannot be read";
      return false;
    }
    return WritePngWithAlphaByRows(drawn, lock.rows(), input, encode, path, options.overwrite, options.sync, error);
  }
  // Everything else comes here, including a PNG without alpha, which may therefore be written
  // grey.
  return WithPageView(
      drawn, input, options.format,
      [&](const codecs::ImageView& view, const codecs::ImageMetadata& metadata) {
        return SaveImageView(view, &metadata, encode, path, options.overwrite, error, options.sync);
      },
      error, report);
}

}  // namespace qel::engine
