// Image files of the Windows script host through GDI+'s own codecs: any format GDI+ decodes is
// loaded (24-bit, or 32-bit with straight alpha when the file has alpha); PNG, BMP, JPEG, GIF and
// TIFF are written through a temporary file in the same folder that then replaces the target.
#include "engine/images/image_files.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine-windows/host_gdiplus.h"
#include "engine-windows/wide_text.h"
#include "engine/images/bitmap_locks.h"
#include "engine/images/bitmap_memory.h"
#include "host/windows/platform.h"

namespace qel::codecs {

// Loads image files into engine bitmaps and saves engine bitmaps to files, with GDI+ doing the
// decoding and encoding. Loading decodes the file, turns it upright if asked, then copies the
// pixels into a bitmap of the engine's own, so nothing of GDI+ outlives the call. Saving goes the
// other way without a copy: GDI+ encodes straight from the bitmap's locked rows. Both start the
// host's GDI+ first and report failure as false with a message that begins with the path.
FileFormat FormatFromExtension(const std::string& utf8Path) {
  const std::size_t dot = utf8Path.find_last_of('.');
  if (dot == std::string::npos) return FileFormat::Unknown;
  std::string extension = utf8Path.substr(dot + 1);
  // Only A to Z are lowered, so the result does not depend on the locale and other UTF-8 bytes
  // pass unchanged.
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == "png") return FileFormat::Png;
  if (extension == "jpg" || extension == "jpeg") return FileFormat::Jpeg;
  if (extension == "bmp") return FileFormat::Bmp;
  if (extension == "gif") return FileFormat::Gif;
  if (extension == "tif" || extension == "tiff") return FileFormat::Tiff;
  if (extension == "webp") return FileFormat::Webp;
  return FileFormat::Unknown;
}

}  // namespace qel::codecs

namespace qel::engine {
namespace {

// Disposes a GDI+ image when it goes out of scope.
struct ImageHolder {
  // Stays null when GDI+ fails to create the image, and the destructor then has nothing to
  // dispose.
  GpBitmap* bitmap = nullptr;
  ~ImageHolder() {
    if (bitmap != nullptr) GdipDisposeImage(bitmap);
  }
};

const char* DescribeGdiplus(Status status) {
  switch (status) {
    case OutOfMemory: return "out of memory";
    case FileNotFound: return "no such file";
    case UnknownImageFormat: return "not an image of a known format";
    case AccessDenied: return "access denied";
    case Win32Error: return "cannot be read";
    default: return "cannot be decoded";
  }
}

// The pixels of a locked GDI+ image into a new engine bitmap of the same layout.
BitmapBuffer* CopyOut(GpBitmap* image, UINT width, UINT height, bool alpha, int dpi) {
  BitmapBuffer* bitmap = NewBitmap(width, height, alpha ? Bgra32 : Bgr24, dpi);
  if (bitmap == nullptr) return nullptr;
  const Rect all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
  BitmapData lock{};
  // The lock asks for the target layout and GDI+ converts to it, so palette and other source
  // formats arrive as plain 24-bit or 32-bit pixels.
  if (GdipBitmapLockBits(image, &all, ImageLockModeRead, alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB,
                         &lock) != Ok) {
    DeleteBitmap(bitmap);
    return nullptr;
  }
  bool copied = false;
  {
    // The inner scope ends the row lock before the bitmap is deleted or returned.
    WriteLock rows(*bitmap);
    if (rows.rows() != nullptr) {
      const std::size_t rowBytes = static_cast<std::size_t>(width) * (alpha ? 4 : 3);
      // Copied row by row because the two strides may differ: a 24-bit row 5 pixels wide holds 15
      // bytes of pixels, while GDI+ pads its own to 16. The offset into the source is signed,
      // since a GDI+ stride may be negative.
      for (UINT y = 0; y < height; ++y)
        std::memcpy(rows.rows() + static_cast<std::size_t>(y) * bitmap->stride,
                    static_cast<const unsigned char*>(lock.Scan0) + static_cast<std::ptrdiff_t>(y) * lock.Stride,
                    rowBytes);
      copied = true;
    }
  }
  GdipBitmapUnlockBits(image, &lock);
  if (!copied) {
    DeleteBitmap(bitmap);
    return nullptr;
  }
  return bitmap;
}

// EXIF orientation 1..8 as the turn or mirror that shows the picture upright.
RotateFlipType UprightTurn(int orientation) {
  // GDI+ turns clockwise first and mirrors afterwards. Values 5 to 8 include a quarter turn and so
  // swap width and height.
  switch (orientation) {
    case 2: return RotateNoneFlipX;
    case 3: return Rotate180FlipNone;
    case 4: return RotateNoneFlipY;
    case 5: return Rotate90FlipX;
    case 6: return Rotate90FlipNone;
    case 7: return Rotate270FlipX;
    case 8: return Rotate270FlipNone;
    default: return RotateNoneFlipNone;
  }
}

int ReadOrientation(GpBitmap* image) {
  constexpr PROPID kOrientation = 0x0112;
  UINT size = 0;
  // A file without the tag counts as orientation 1, upright, as does a tag that is unreadable or
  // out of range.
  if (GdipGetPropertyItemSize(image, kOrientation, &size) != Ok || size < sizeof(PropertyItem)) return 1;
  // Sized by GDI+ for the item and its data together; item->value points into this buffer, so it
  // must live until the value is copied.
  std::vector<unsigned char> buffer(size);
  auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
  if (GdipGetPropertyItem(image, kOrientation, size, item) != Ok || item->length < 2) return 1;
  std::uint16_t value = 0;
  std::memcpy(&value, item->value, sizeof value);
  return value >= 1 && value <= 8 ? value : 1;
}

bool EncoderFor(codecs::FileFormat format, CLSID& encoder) {
  const wchar_t* mime = nullptr;
  switch (format) {
    case codecs::FileFormat::Png: mime = L"image/png"; break;
    case codecs::FileFormat::Jpeg: mime = L"image/jpeg"; break;
    case codecs::FileFormat::Bmp: mime = L"image/bmp"; break;
    case codecs::FileFormat::Gif: mime = L"image/gif"; break;
    case codecs::FileFormat::Tiff: mime = L"image/tiff"; break;
    default: return false;
  }
  UINT count = 0, bytes = 0;
  if (GdipGetImageEncodersSize(&count, &bytes) != Ok || bytes == 0) return false;
  // The buffer holds the codec records and the strings they point to, which is why its size comes
  // from bytes and not from count.
  std::vector<unsigned char> buffer(bytes);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  if (GdipGetImageEncoders(count, bytes, codecs) != Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (codecs[i].MimeType != nullptr && std::wcscmp(codecs[i].MimeType, mime) == 0) {
      // Copied by value, as the records go away with the buffer on return.
      encoder = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

bool LoadImageFile(const std::string& path, bool orient, LoadedImage& image, std::string& error) {
  if (!StartHostGdiplus()) {
    error = path + ": GDI+ cannot be started";
    return false;
  }
  const std::wstring wide = WideFromUtf8(path);
  // Tested before decoding, so that a missing file gets this message whatever status the decoder
  // would give.
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    error = path + ": no such file";
    return false;
  }
  ImageHolder decoded;
  const Status status = GdipCreateBitmapFromFile(wide.c_str(), &decoded.bitmap);
  if (status != Ok) {
    error = path + ": " + DescribeGdiplus(status);
    return false;
  }
  if (orient) {
    const int orientation = ReadOrientation(decoded.bitmap);
    // Must come before the size is read below: a 4000 x 3000 picture with orientation 6 is copied
    // out as 3000 x 4000.
    if (orientation != 1) GdipImageRotateFlip(decoded.bitmap, UprightTurn(orientation));
  }
  UINT width = 0, height = 0;
  PixelFormat format = 0;
  REAL dpiX = 0, dpiY = 0;
  GdipGetImageWidth(decoded.bitmap, &width);
  GdipGetImageHeight(decoded.bitmap, &height);
  GdipGetImagePixelFormat(decoded.bitmap, &format);
  GdipGetImageHorizontalResolution(decoded.bitmap, &dpiX);
  GdipGetImageVerticalResolution(decoded.bitmap, &dpiY);
  // A resolution below 1 becomes 96, and others are rounded, so 299.99 gives 300; the metadata
  // below keeps the unrounded values.
  const int dpi = dpiX >= 1 ? static_cast<int>(std::lround(dpiX)) : 96;
  const bool alpha = (format & PixelFormatAlpha) != 0;
  image.bitmap = CopyOut(decoded.bitmap, width, height, alpha, dpi);
  if (image.bitmap == nullptr) {
    error = path + ": out of memory";
    return false;
  }
  image.metadata.dpiX = dpiX;
  image.metadata.dpiY = dpiY;
  image.format = codecs::FormatFromExtension(path);
  return true;
}

codecs::FileFormat OutputFormatFor(const std::string& path, codecs::FileFormat requested) {
  // An explicit format wins over the extension, which is looked at only when the format is
  // Unknown.
  return requested != codecs::FileFormat::Unknown ? requested : codecs::FormatFromExtension(path);
}

// The resolution written is the bitmap's; GDI+'s encoders are not given the loaded file's metadata.
bool SaveImageFile(const BitmapBuffer& bitmap, const codecs::ImageMetadata* metadata,
                   const codecs::EncodeOptions& options, const std::string& path, bool overwrite,
                   std::string& error) {
  if (!StartHostGdiplus()) {
    error = path + ": GDI+ cannot be started";
    return false;
  }
  CLSID encoder;
  // Settled before any file is touched, so a format without an encoder here, such as WebP, leaves
  // nothing behind on disk.
  if (!EncoderFor(options.format, encoder)) {
    error = path + ": this format cannot be written here (png, jpeg, bmp, gif or tiff)";
    return false;
  }
  PixelFormat layout = 0;
  switch (bitmap.format) {
    case Bgr24:
    case Bgr24Alt: layout = PixelFormat24bppRGB; break;
    case Bgrx32: layout = PixelFormat32bppRGB; break;
    case Bgra32: layout = PixelFormat32bppARGB; break;
    default:
      error = path + ": bitmaps of format " + std::to_string(bitmap.format) + " cannot be written";
      return false;
  }
  const std::wstring target = WideFromUtf8(path);
  if (!overwrite && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    error = path + ": exists";
    return false;
  }
  // Declared before wrapped so that it is released after it: the GDI+ bitmap made below does not
  // copy the pixels but refers to these rows until it is disposed.
  ReadLock rows(bitmap);
  if (rows.rows() == nullptr) {
    error = path + ": the bitmap's rows cannot be read";
    return false;
  }
  ImageHolder wrapped;
  // GDI+ only reads the rows while encoding.
  if (GdipCreateBitmapFromScan0(static_cast<INT>(bitmap.width), static_cast<INT>(bitmap.height),
                                static_cast<INT>(bitmap.stride), layout,
                                const_cast<BYTE*>(rows.rows()), &wrapped.bitmap) != Ok) {
    error = path + ": out of memory";
    return false;
  }
  // Set on the wrapper because a bitmap made from raw rows knows nothing of the engine bitmap's
  // resolution.
  GdipBitmapSetResolution(wrapped.bitmap, static_cast<REAL>(bitmap.resolution), static_cast<REAL>(bitmap.resolution));

  // The encoder parameter holds the address of this variable, so it must stay in scope until the
  // save has run.
  ULONG quality = static_cast<ULONG>(options.quality);
  EncoderParameters parameters;
  parameters.Count = 1;
  parameters.Parameter[0].Guid = EncoderQuality;
  parameters.Parameter[0].Type = EncoderParameterValueTypeLong;
  parameters.Parameter[0].NumberOfValues = 1;
  parameters.Parameter[0].Value = &quality;
  const bool jpeg = options.format == codecs::FileFormat::Jpeg;

  // Lying beside the target, the finished file can replace it by a rename, and an existing target
  // stays whole if encoding fails. The added suffix does not affect the format, which the
  // encoder's CLSID decides.
  const std::wstring temporary = target + L".qel-partial";
  // The quality goes to the JPEG encoder only; the other formats are saved with their encoders'
  // defaults.
  const Status status = GdipSaveImageToFile(wrapped.bitmap, temporary.c_str(), &encoder, jpeg ? &parameters : nullptr);
  if (status != Ok) {
    DeleteFileW(temporary.c_str());
    error = path + ": cannot be written";
    return false;
  }
  if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temporary.c_str());
    error = path + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace qel::engine
