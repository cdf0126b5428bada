// Byte sources and pixel allocation shared by the decoders.
#include "host/codecs/common/decoder_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <limits>

#include "host/pixels/row_conversion.h"

namespace qel::codecs::detail {

// The size is taken once, here; Whole relies on it for its buffer.
ByteSource::ByteSource(std::FILE* file) : file_(file) {
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && info.st_size > 0) size_ = static_cast<std::uint64_t>(info.st_size);
}

// Returns fewer bytes than asked for at the end of the data, and 0 once there are none. With 10
// bytes in memory and the position at 8, a read of 4 gives 2.
std::size_t ByteSource::Read(void* out, std::size_t count) {
  if (file_ != nullptr) {
    const std::size_t got = std::fread(out, 1, count, file_);
    position_ += got;
    return got;
  }
  if (position_ >= size_) return 0;
  const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - position_));
  std::memcpy(out, bytes_ + position_, got);
  position_ += got;
  return got;
}

bool ByteSource::Seek(std::uint64_t position) {
  if (file_ != nullptr) {
    // off_t is signed, so a larger position would turn negative in the cast.
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    if (fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) return false;
    // The position changes only once the stream has moved, so a failed seek leaves it as it was.
    position_ = position;
    return true;
  }
  // The very end is a valid position; the next Read there returns 0.
  if (position > size_) return false;
  position_ = position;
  return true;
}

// Gives the whole data as one block. A memory source hands out its own bytes and leaves storage
// and held alone; for a file, bytes points into storage, so the caller must keep storage, with
// held for its budget, as long as it uses them.
DecodeStatus ByteSource::Whole(std::vector<std::uint8_t>& storage, BudgetReservation& held, const std::uint8_t*& bytes,
                               std::size_t& size) {
  if (file_ == nullptr) {
    bytes = bytes_;
    size = static_cast<std::size_t>(size_);
    return DecodeStatus::Ok;
  }
  if (!Seek(0)) return DecodeStatus::Unreadable;
  // The new reservation is made before the assignment releases any that held had, so for a moment
  // both count.
  held = BudgetReservation(size_);
  if (!held) return DecodeStatus::OutOfMemory;
  storage.clear();
  storage.resize(static_cast<std::size_t>(size_));
  std::size_t got = Read(storage.data(), storage.size());
  // A file that got shorter since it was opened yields only what was read. The pointer is taken
  // after this last resize.
  storage.resize(got);
  // A file that grows while it is read is taken as it was when it was opened.
  bytes = storage.data();
  size = storage.size();
  return DecodeStatus::Ok;
}

DecodeStatus OpenImageFile(const std::string& utf8Path, std::FILE*& file) {
  file = nullptr;
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int descriptor = open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return errno == ENOENT || errno == ENOTDIR ? DecodeStatus::NotFound : DecodeStatus::Unreadable;
  struct stat info {};
  // Cleared so that the ENOMEM test below cannot see a value left by an earlier call.
  errno = 0;
  // Only regular files get a stream, and only after O_NONBLOCK is taken off again. From fdopen on,
  // the stream owns the descriptor.
  if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
      fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) == 0)
    file = fdopen(descriptor, "rb");
  if (file == nullptr) {
    // fdopen fails on a regular file only when its stream cannot be allocated.
    const bool memory = errno == ENOMEM;
    // The cause was saved first because close may change errno.
    close(descriptor);
    return memory ? DecodeStatus::OutOfMemory : DecodeStatus::Unreadable;
  }
  // setvbuf has to come before the first read on the stream.
  std::setvbuf(file, nullptr, _IOFBF, 256 * 1024);  // the decoders read in small pieces
  return DecodeStatus::Ok;
}

std::size_t BytesPerPixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Bgra32: return 4;
    case PixelLayout::Grey8: return 1;
    case PixelLayout::Bgr24: break;
  }
  return 3;
}

// Rounds up to the next multiple, and 0 counts as 1: 5 pixels of Bgr24 take 15 bytes, which
// alignment 4 makes (15 + 3) / 4 * 4 = 16.
std::size_t AlignedStride(std::uint32_t width, PixelLayout layout, std::size_t rowAlignment) {
  const std::size_t alignment = rowAlignment == 0 ? 1 : rowAlignment;
  const std::size_t packed = static_cast<std::size_t>(width) * BytesPerPixel(layout);
  return (packed + alignment - 1) / alignment * alignment;
}

DecodeStatus AllocatePixels(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                            const DecodeOptions& options, DecodedImage& image, bool zeroed) {
  if (width == 0 || height == 0) return DecodeStatus::Corrupt;
  // Multiplied in 64 bits, where two 32-bit sides cannot overflow.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels > options.maxPixels) return DecodeStatus::TooLarge;
  const std::size_t stride = AlignedStride(width, layout, options.rowAlignment);
  // Dividing tests stride * height for overflow without computing it.
  if (stride > std::numeric_limits<std::size_t>::max() / height) return DecodeStatus::TooLarge;
  auto buffer = qel::memory::PixelBuffer::Allocate(stride * height, zeroed);
  if (buffer.empty()) return DecodeStatus::OutOfMemory;
  // The image is touched only after the allocation has succeeded, so a failure leaves it as it
  // was.
  image.width = width;
  image.height = height;
  image.layout = layout;
  image.stride = stride;
  image.pixels = std::move(buffer);
  return DecodeStatus::Ok;
}

}  // namespace qel::codecs::detail

namespace qel::codecs::detail {

DecodeStatus CompactToBgr(DecodedImage& image, std::size_t rowAlignment) {
  if (image.layout != PixelLayout::Bgra32) return DecodeStatus::Ok;
  const std::size_t stride = AlignedStride(image.width, PixelLayout::Bgr24, rowAlignment);
  // Normally three bytes a pixel need no more room than four, and the rows are packed within the
  // same buffer. A large alignment can reverse that: one pixel with a 4-byte stride needs 16 bytes
  // at alignment 16.
  if (stride <= image.stride) {
    // Each byte moves to an earlier or the same place, so a forward pass is safe.
    std::uint8_t* base = image.pixels.data();
    for (std::uint32_t y = 0; y < image.height; ++y) {
      pixels::ConvertRow(base + static_cast<std::size_t>(y) * image.stride, Bgra32, nullptr,
                         base + static_cast<std::size_t>(y) * stride, Bgr24, image.width);
    }
  } else {
    auto buffer = qel::memory::PixelBuffer::Allocate(stride * image.height, false);
    if (buffer.empty()) return DecodeStatus::OutOfMemory;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      pixels::ConvertRow(image.pixels.data() + static_cast<std::size_t>(y) * image.stride, Bgra32, nullptr,
                         buffer.data() + static_cast<std::size_t>(y) * stride, Bgr24, image.width);
    }
    image.pixels = std::move(buffer);
  }
  // Set only after the loops, which still find the source rows by the old stride.
  image.stride = stride;
  image.layout = PixelLayout::Bgr24;
  return DecodeStatus::Ok;
}

}  // namespace qel::codecs::detail
