// Raw rows are read straight into the band and written from it, a cache-sized piece at a time,
// with red and blue swapped on the way.
#include "engine/page/raw_rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "engine/base/descriptor_io.h"
#include "host/pixels/row_conversion.h"

namespace qel::engine {
namespace {

// Raw rows move through pieces of about this size, which stay in the cache between the system's
// copy and the swap of red and blue.
constexpr std::size_t kRawPieceBytes = 256 * 1024;

// Headerless RGB rows read into BGR.
class RawRowReader final : public codecs::RowReader {
 public:
  RawRowReader(int descriptor, std::uint32_t width, std::uint32_t height) : descriptor_(descriptor) {
    width_ = width;
    height_ = height;
  }
  ~RawRowReader() override { close(descriptor_); }
  RawRowReader(const RawRowReader&) = delete;
  RawRowReader& operator=(const RawRowReader&) = delete;

  // Rows are read a few at a time, straight into the band, and turned into BGR while they are
  // still in the cache; rows that lie back to back are read together.
  codecs::DecodeStatus Read(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    const std::size_t rowBytes = std::size_t{width_} * 3;
    const std::uint32_t rowsAtOnce =
        stride == rowBytes ? static_cast<std::uint32_t>(std::max<std::size_t>(1, kRawPieceBytes / rowBytes)) : 1;
    for (std::uint32_t done = 0; done < count;) {
      const std::uint32_t now = std::min(rowsAtOnce, count - done);
      std::uint8_t* first = rows + std::size_t{done} * stride;
      if (!ReadAll(descriptor_, first, rowBytes * now)) return codecs::DecodeStatus::Unreadable;
      for (std::uint32_t i = 0; i < now; ++i) {
        std::uint8_t* row = first + std::size_t{i} * stride;
        pixels::SwapRedAndBlue(row, row, width_, 3);
      }
      done += now;
    }
    return codecs::DecodeStatus::Ok;
  }

 private:
  int descriptor_;
};

}  // namespace

std::unique_ptr<codecs::RowReader> OpenRawRowReader(const std::string& path, std::uint32_t width, std::uint32_t height) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct stat info {};
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != std::uint64_t{width} * height * 3) {
    close(descriptor);
    return nullptr;
  }
  return std::make_unique<RawRowReader>(descriptor, width, height);
}

namespace {

// BGR rows written as headerless RGB.
class RawRowWriter final : public codecs::RowWriter {
 public:
  RawRowWriter(std::uint32_t width, std::FILE* file) : rowBytes_(std::size_t{width} * 3), file_(file) {}

  // The rows are turned into RGB a piece at a time and each piece written while it is in the cache.
  codecs::EncodeStatus Write(const std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    const std::uint32_t rowsAtOnce = static_cast<std::uint32_t>(std::max<std::size_t>(1, kRawPieceBytes / rowBytes_));
    chunk_.resize(rowBytes_ * std::min(rowsAtOnce, count));
    for (std::uint32_t done = 0; done < count;) {
      const std::uint32_t now = std::min(rowsAtOnce, count - done);
      for (std::uint32_t i = 0; i < now; ++i)
        pixels::SwapRedAndBlue(rows + std::size_t{done + i} * stride, chunk_.data() + std::size_t{i} * rowBytes_,
                               rowBytes_ / 3, 3);
      const std::size_t bytes = rowBytes_ * now;
      if (std::fwrite(chunk_.data(), 1, bytes, file_) != bytes) return codecs::EncodeStatus::WriteFailed;
      done += now;
    }
    return codecs::EncodeStatus::Ok;
  }
  codecs::EncodeStatus Finish() override {
    return std::fflush(file_) == 0 ? codecs::EncodeStatus::Ok : codecs::EncodeStatus::WriteFailed;
  }

 private:
  std::size_t rowBytes_;
  std::FILE* file_;
  std::vector<std::uint8_t> chunk_;
};

}  // namespace

std::unique_ptr<codecs::RowWriter> MakeRawRowWriter(std::uint32_t width, std::FILE* file) {
  return std::make_unique<RawRowWriter>(width, file);
}

}  // namespace qel::engine
