// Loading and saving engine bitmaps; pixel layouts other than 24-bit BGR and 32-bit BGRA are
// converted to one of those two for the encoders by the row converter.
#include "engine/images/image_files.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/base/atomic_output.h"
#include "engine/images/bitmap_locks.h"
#include "engine/images/bitmap_memory.h"
#include "engine/images/decoded_rows.h"
#include "engine/base/input_files.h"
#include "host/pixels/row_conversion.h"

namespace qel::engine {
namespace {

// Carries images between files and engine bitmaps. Loading checks the file, decodes it, turns it
// upright if asked and moves its rows into a new bitmap. Saving locks the bitmap, converts rows
// the encoders do not take, settles the resolution to record and writes through an AtomicOutput,
// committed only once the encoder has succeeded. The default resolution links the two ways: it
// stands in for a file that states none, and saving with that file's metadata leaves it unstated
// again.
constexpr int kDefaultResolution = 96;

// Returns 0 for no usable resolution. Zero, negative and NaN values fail the first comparison; the
// upper bound keeps the rounded value within int. 71.9 becomes 72, while 0.3 rounds to 0 and so
// counts as none too.
int RoundedDpi(double dpi) { return dpi > 0 && dpi < 1e6 ? static_cast<int>(std::lround(dpi)) : 0; }


// Rows of the formats the encoders do not take, converted to 32-bit BGRA when the format has alpha
// and to 24-bit BGR otherwise; false for formats that cannot be converted.
bool ConvertRows(const BitmapBuffer& bitmap, const unsigned char* rows, std::vector<std::uint8_t>& out,
                 codecs::ImageView& view) {
  const bool withAlpha = pixels::HasAlpha(bitmap.format);
  const ImageFormat target = withAlpha ? Bgra32 : Bgr24;
  if (!pixels::CanConvert(bitmap.format, target)) return false;
  view.width = bitmap.width;
  view.height = bitmap.height;
  view.stride = static_cast<std::size_t>(pixels::RowBytes(target, bitmap.width));
  view.layout = withAlpha ? codecs::PixelLayout::Bgra32 : codecs::PixelLayout::Bgr24;
  out.resize(view.stride * bitmap.height);
  for (unsigned y = 0; y < bitmap.height; ++y)
    pixels::ConvertRow(rows + std::size_t{y} * bitmap.stride, bitmap.format, bitmap.palette(),
                       out.data() + std::size_t{y} * view.stride, target, bitmap.width);
  // The view borrows out's memory, so out must outlive it and must not be resized while the view
  // is in use.
  view.pixels = out.data();
  return true;
}

}  // namespace

BitmapBuffer* BitmapFromDecoded(codecs::DecodedImage& decoded, int resolution) {
  const bool alpha = decoded.layout == codecs::PixelLayout::Bgra32;
  BitmapBuffer* bitmap = NewBitmap(decoded.width, decoded.height, alpha ? Bgra32 : Bgr24, resolution);
  if (bitmap == nullptr) return nullptr;
  unsigned char* rows = bitmap->Lock(0, bitmap->height);
  if (rows == nullptr) {
    DeleteBitmap(bitmap);
    return nullptr;
  }
  // Uses up the decoded pixels. Afterwards only the other fields of decoded may be read, as
  // LoadImageFile does with format and metadata.
  MoveDecodedRows(decoded, rows, bitmap->stride, bitmap->rowBytes());
  bitmap->Unlock(rows);
  return bitmap;
}

bool LoadImageFile(const std::string& path, bool orient, LoadedImage& image, std::string& error) {
  if (std::string reason; !CheckInputFile(path, reason)) {
    error = path + ": " + reason;
    return false;
  }
  codecs::DecodeOptions options;
  options.readMetadata = true;
  std::string variant;
  options.variant = &variant;
  codecs::DecodedImage decoded;
  codecs::DecodeStatus status = codecs::DecodeFile(path, options, decoded);
  // Done before the bitmap is made, since a quarter turn swaps the width and height it is created
  // with.
  if (status == codecs::DecodeStatus::Ok && orient && decoded.metadata.orientation != 1)
    status = codecs::ApplyOrientation(decoded);
  if (status != codecs::DecodeStatus::Ok) {
    error = path + ": " + codecs::DescribeFailure(status, variant);
    return false;
  }
  // The bitmap has a single resolution, taken from the horizontal value; the vertical one stays in
  // the metadata.
  const int dpi = RoundedDpi(decoded.metadata.dpiX);
  BitmapBuffer* bitmap = BitmapFromDecoded(decoded, dpi > 0 ? dpi : kDefaultResolution);
  if (bitmap == nullptr) {
    error = path + ": " + codecs::DescribeStatus(codecs::DecodeStatus::OutOfMemory);
    return false;
  }
  // From here no step can fail, so a false return leaves image as the caller passed it.
  image.bitmap = bitmap;
  image.format = decoded.format;
  image.metadata = std::move(decoded.metadata);
  // The rows are upright now. Keeping an orientation of 6, say, would make viewers turn a saved
  // copy a second time.
  if (orient) image.metadata.orientation = 1;
  return true;
}

codecs::FileFormat OutputFormatFor(const std::string& path, codecs::FileFormat requested) {
  if (requested != codecs::FileFormat::Unknown) return requested;
  return codecs::FormatFromExtension(path);
}

codecs::ImageMetadata MetadataForResolution(const codecs::ImageMetadata* metadata, int resolution) {
  codecs::ImageMetadata out;
  if (metadata != nullptr) out = *metadata;
  // True only when metadata was given and states no resolution. With the bitmap still at 96,
  // nothing is filled in, so the default is not recorded as if the file had stated it.
  const bool fileSaidNothing = metadata != nullptr && metadata->dpiX <= 0;
  if (fileSaidNothing && resolution == kDefaultResolution) return out;
  // Compares after rounding, so a file's 299.7 is kept for a bitmap at 300 if its vertical value
  // is positive too. A bitmap set to 150 replaces both values with 150.
  if (RoundedDpi(out.dpiX) != resolution || out.dpiY <= 0) {
    out.dpiX = resolution;
    out.dpiY = resolution;
  }
  return out;
}

bool SaveImageView(const codecs::ImageView& view, const codecs::ImageMetadata* metadata,
                   const codecs::EncodeOptions& options, const std::string& path, bool overwrite,
                   std::string& error, bool sync) {
  AtomicOutput output;
  if (!output.Open(path, error)) return false;
  const codecs::EncodeStatus status = codecs::EncodeToFile(view, metadata, options, output.file());
  if (status != codecs::EncodeStatus::Ok) {
    error = status == codecs::EncodeStatus::WriteFailed ? output.WriteError(codecs::DescribeStatus(status))
                                                        : path + ": " + codecs::DescribeStatus(status);
    return false;  // the temporary file goes with output
  }
  return output.Commit(overwrite, error, sync);
}

bool SaveImageFile(const BitmapBuffer& bitmap, const codecs::ImageMetadata* metadata,
                   const codecs::EncodeOptions& options, const std::string& path, bool overwrite,
                   std::string& error) {
  if (options.format == codecs::FileFormat::Unknown) {
    error = path + ": unknown output format (name a .png, .jpg, .tif, .webp, .avif, .heic, .jxl, .bmp or .gif file)";
    return false;
  }
  // Held until the function returns, because for the formats taken directly the view points at the
  // locked rows.
  ReadLock lock(bitmap);
  if (lock.rows() == nullptr) {
    error = path + ": the bitmap's rows cannot be read";
    return false;
  }
  codecs::ImageView view;
  // Declared outside the switch so that converted rows last until SaveImageView has written them.
  std::vector<std::uint8_t> converted;
  switch (bitmap.format) {
    case Bgr24:
    case Bgr24Alt:
    case Bgra32:
      // These rows go to the encoder without a copy, with the bitmap's own stride to step over any
      // padding.
      view = codecs::ImageView{lock.rows(), bitmap.width, bitmap.height, bitmap.stride,
                               bitmap.format == Bgra32 ? codecs::PixelLayout::Bgra32 : codecs::PixelLayout::Bgr24};
      break;
    default:
      if (!ConvertRows(bitmap, lock.rows(), converted, view)) {
        error = path + ": bitmaps of format " + std::to_string(static_cast<int>(bitmap.format)) +
                " cannot be saved";
        return false;
      }
  }
  const codecs::ImageMetadata toWrite = MetadataForResolution(metadata, bitmap.resolution);
  return SaveImageView(view, &toWrite, options, path, overwrite, error);
}

}  // namespace qel::engine
