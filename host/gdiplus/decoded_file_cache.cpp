// GdipCreateBitmapFromFile and the cache of decoded files behind it. Each load gives a new bitmap
// that shares the decoded rows until it writes to them; they stay in the cache until the last
// shut-down.
#include "host/gdiplus/decoded_file_cache.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "host/codecs/common/image_codecs.h"
#include "host/gdiplus/bitmap_factory.h"
#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/started_state.h"
#include "host/win/wide_path.h"

namespace qel::gdiplus {
namespace {

// What identifies one version of a file: a change of any of these decodes it again.
struct FileKey {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileKey&) const = default;
};

// A decoded file in the layout of a bitmap that owns its rows; every bitmap loaded from it shares
// the rows until it writes to them.
struct DecodedRows {
  UINT width = 0;
  UINT height = 0;
  PixelFormat format = PixelFormat24bppRGB;
  INT stride = 0;
  float dpiX = 96;
  float dpiY = 96;
  std::shared_ptr<const qel::memory::PixelBuffer> pixels;
};

struct CachedFile {
  FileKey key;
  DecodedRows rows;
};

constexpr std::size_t kMaxCachedFiles = 4;

struct Cache {
  std::mutex mutex;
  std::deque<CachedFile> files;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

std::atomic<std::size_t> decodes{0};

Status KeyOf(const std::string& path, FileKey& key) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR ? FileNotFound : Win32Error;
  if (!S_ISREG(status.st_mode)) return UnknownImageFormat;
  key.path = path;
  key.device = status.st_dev;
  key.inode = status.st_ino;
  key.size = status.st_size;
  key.modifiedSeconds = status.st_mtim.tv_sec;
  key.modifiedNanoseconds = status.st_mtim.tv_nsec;
  return Ok;
}

Status FromDecodeStatus(qel::codecs::DecodeStatus status) {
  using qel::codecs::DecodeStatus;
  switch (status) {
    case DecodeStatus::Ok:
      return Ok;
    case DecodeStatus::NotFound:
      return FileNotFound;
    case DecodeStatus::Unreadable:
      return Win32Error;
    case DecodeStatus::UnknownFormat:
      return UnknownImageFormat;
    case DecodeStatus::Corrupt:
    case DecodeStatus::BadProfile:
    case DecodeStatus::Unsupported:
      return GenericError;
    case DecodeStatus::TooLarge:
    case DecodeStatus::MetadataTooLarge:
      return ValueOverflow;
    case DecodeStatus::OutOfMemory:
      return OutOfMemory;
  }
  return GenericError;
}

bool Plausible(const qel::codecs::DecodedImage& image) {
  const std::size_t pixelBytes = image.layout == qel::codecs::PixelLayout::Bgra32 ? 4 : 3;
  return image.width > 0 && image.height > 0 && image.stride >= image.width * pixelBytes &&
         image.pixels.size() >= image.stride * (image.height - 1) + image.width * pixelBytes;
}

// The decoded image in a bitmap's layout: its own buffer when the rows already lie so, else a copy.
Status ToRows(qel::codecs::DecodedImage& image, DecodedRows& rows) {
  rows.width = image.width;
  rows.height = image.height;
  rows.format = image.layout == qel::codecs::PixelLayout::Bgra32 ? PixelFormat32bppARGB : PixelFormat24bppRGB;
  rows.stride = OwnedStride(image.width, rows.format);
  if (rows.stride == 0 || image.width > static_cast<UINT>(INT_MAX) || image.height > static_cast<UINT>(INT_MAX)) {
    return ValueOverflow;
  }
  if (image.metadata.dpiX > 0) rows.dpiX = static_cast<float>(image.metadata.dpiX);
  if (image.metadata.dpiY > 0) rows.dpiY = static_cast<float>(image.metadata.dpiY);
  const std::size_t bytes = static_cast<std::size_t>(rows.stride) * image.height;
  if (image.stride == static_cast<std::size_t>(rows.stride) && image.pixels.size() >= bytes) {
    rows.pixels = std::make_shared<const qel::memory::PixelBuffer>(std::move(image.pixels));
    return Ok;
  }
  qel::memory::PixelBuffer copy = qel::memory::PixelBuffer::Allocate(bytes, true);
  if (copy.empty()) return OutOfMemory;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * BytesPerPixel(rows.format);
  for (UINT y = 0; y < image.height; ++y) {
    std::memcpy(copy.data() + y * static_cast<std::size_t>(rows.stride), image.pixels.data() + y * image.stride,
                rowBytes);
  }
  image.pixels.reset();
  rows.pixels = std::make_shared<const qel::memory::PixelBuffer>(std::move(copy));
  return Ok;
}

// A new bitmap over the decoded rows, sharing them.
Status BitmapFromRows(const DecodedRows& rows, GpBitmap** bitmap) {
  auto object = std::make_unique<BitmapObject>();
  object->width = rows.width;
  object->height = rows.height;
  object->format = rows.format;
  object->stride = rows.stride;
  object->dpiX = rows.dpiX;
  object->dpiY = rows.dpiY;
  object->sharedPixels = rows.pixels;
  // Read-only until MakeMemoryOwn: every writer of a bitmap's rows calls it first.
  object->memory = const_cast<std::uint8_t*>(rows.pixels->data());
  *bitmap = AdoptBitmap(std::move(object));
  return Ok;
}

}  // namespace

Status LoadBitmapFromFile(const std::string& utf8Path, GpBitmap** bitmap) {
  FileKey key;
  Status status = KeyOf(utf8Path, key);
  if (status != Ok) return status;
  Cache& cache = TheCache();
  {
    std::lock_guard guard(cache.mutex);
    for (const CachedFile& file : cache.files) {
      if (file.key == key) return BitmapFromRows(file.rows, bitmap);
    }
  }

  qel::codecs::DecodedImage image;
  qel::codecs::DecodeOptions options;
  options.readMetadata = false;
  status = FromDecodeStatus(qel::codecs::DecodeFile(utf8Path, options, image));
  decodes.fetch_add(1);
  if (status != Ok) return status;
  if (!Plausible(image)) return GenericError;
  DecodedRows rows;
  status = ToRows(image, rows);
  if (status != Ok) return status;
  status = BitmapFromRows(rows, bitmap);
  if (status != Ok) return status;

  // Kept only when the file did not change while it was read.
  FileKey after;
  if (KeyOf(utf8Path, after) == Ok && after == key) {
    try {
      std::lock_guard guard(cache.mutex);
      if (cache.files.size() == kMaxCachedFiles) cache.files.pop_front();
      cache.files.push_back(CachedFile{std::move(key), std::move(rows)});
    } catch (const std::bad_alloc&) {
      // Not cached: the next load decodes again.
    }
  }
  return Ok;
}

void DropDecodedFileCache() {
  // Cleared in place: a new deque to swap with would need memory, and shut-down must not fail. A
  // cache that cannot even be made (its first use, out of memory) holds nothing to drop.
  try {
    Cache& cache = TheCache();
    std::lock_guard guard(cache.mutex);
    cache.files.clear();
  } catch (...) {
  }
}

std::size_t FileDecodeCount() { return decodes.load(); }

}  // namespace qel::gdiplus

Status GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap) {
  if (path == nullptr || bitmap == nullptr) return InvalidParameter;
  *bitmap = nullptr;
  if (!qel::gdiplus::IsStarted()) return GdiplusNotInitialized;
  const std::optional<std::string> utf8Path = qel::win::Utf16ToUtf8(path);
  if (!utf8Path) return qel::win::IsWellFormedUtf16(path) ? OutOfMemory : InvalidParameter;
  if (utf8Path->empty()) return InvalidParameter;
  try {
    return qel::gdiplus::LoadBitmapFromFile(*utf8Path, bitmap);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
}
