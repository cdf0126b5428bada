// TIFF written by rows: rows are kept until a strip is whole, and each strip is written as the
// whole-image encoder writes it.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "host/codecs/common/row_writers.h"
#include "host/codecs/tiff/tiff_strip_writer.h"

namespace qel::codecs::detail {
namespace {

// Gathers incoming rows into a packed buffer and passes it to the strip writer each time a strip
// is complete. Start must succeed before Write, and Finish comes last, once the rows add up to the
// declared height. top_ counts the rows already written and buffered_ those waiting, so their sum
// is the next row expected.
class TiffRowWriter final : public RowWriter {
 public:
  TiffRowWriter(std::uint32_t height, const MetadataToWrite& metadata) : height_(height), metadata_(metadata) {}

  EncodeStatus Start(std::uint32_t width, const EncodeOptions& options, std::FILE* file) {
    file_ = file;
    // Passes the member copy of the metadata, since the strip writer keeps a pointer to it.
    const EncodeStatus status = writer_.Start(width, height_, PixelLayout::Bgr24, metadata_, options, file);
    if (status == EncodeStatus::Ok) pending_.reserve(writer_.rowBytes() * writer_.rowsPerStrip());
    return status;
  }

  EncodeStatus Write(const std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    // Rows beyond the declared height are refused before any is taken: with height 10, top_ 8 and
    // buffered_ 1, one more row fits.
    if (count > height_ - (top_ + buffered_)) return EncodeStatus::InvalidArgument;
    const std::size_t rowBytes = writer_.rowBytes();
    try {
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* row = rows + std::size_t{i} * stride;
        // Only the pixels are copied, not the padding up to stride, which is why the strip goes
        // out with rowBytes as its stride.
        pending_.insert(pending_.end(), row, row + rowBytes);
        ++buffered_;
        // The last strip may be shorter: 100 rows in strips of 40 are written as 40, 40 and 20.
        if (buffered_ == std::min(writer_.rowsPerStrip(), height_ - top_)) {
          const EncodeStatus status = writer_.WriteStrip(top_, pending_.data(), rowBytes, buffered_);
          if (status != EncodeStatus::Ok) return status;
          top_ += buffered_;
          buffered_ = 0;
          pending_.clear();
        }
      }
    } catch (const std::bad_alloc&) {
      return EncodeStatus::OutOfMemory;
    }
    return EncodeStatus::Ok;
  }

  EncodeStatus Finish() override {
    // top_ moves only when a strip has been written, so this also refuses an image with rows still
    // waiting.
    if (top_ != height_) return EncodeStatus::InvalidArgument;
    const EncodeStatus status = writer_.Finish();
    if (status != EncodeStatus::Ok) return status;
    // Flushing brings out write errors that stdio's buffer would otherwise hide until the file is
    // closed.
    return std::fflush(file_) == 0 ? EncodeStatus::Ok : EncodeStatus::WriteFailed;
  }

 private:
  std::uint32_t height_;
  MetadataToWrite metadata_;  // the strip writer reads it until the end
  std::FILE* file_ = nullptr;
  // Declared after metadata_, so it is destroyed first and its pointer stays valid.
  TiffStripWriter writer_;
  std::vector<std::uint8_t> pending_;  // rows of the strip being gathered, packed
  std::uint32_t top_ = 0;              // the first row of that strip
  std::uint32_t buffered_ = 0;
};

}  // namespace

std::unique_ptr<RowWriter> OpenTiffRowWriter(std::uint32_t width, std::uint32_t height,
                                             const MetadataToWrite& metadata, const EncodeOptions& options,
                                             std::FILE* file, EncodeStatus& status) {
  auto writer = std::make_unique<TiffRowWriter>(height, metadata);
  status = writer->Start(width, options, file);
  if (status != EncodeStatus::Ok) return nullptr;
  return writer;
}

}  // namespace qel::codecs::detail
