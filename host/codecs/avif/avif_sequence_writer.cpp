// An AVIF image sequence through libavif: each frame is encoded as it comes (the first a key frame,
// the others predicted from it), with its delay as its duration in milliseconds, and the file,
// with the first frame's profile and metadata, is written at the end. libavif 0.11 writes no
// repetition count, so the sequence plays as the player decides (most: for ever).
#include <algorithm>

#include "host/codecs/avif/avif_writing.h"
#include "host/codecs/common/page_sinks.h"

namespace qel::codecs::detail {
namespace {

class AvifSequenceSink : public PageWriter::Sink {
 public:
  AvifSequenceSink(std::FILE* file, const EncodeOptions& options) : file_(file), options_(options) {}

  EncodeStatus Add(const ImageView& page, const MetadataToWrite& metadata, int delay) override {
    if (!encoder_) {
      encoder_ = MakeAvifEncoder(options_);
      if (!encoder_) return EncodeStatus::OutOfMemory;
      encoder_->timescale = 1000;
      width_ = page.width;
      height_ = page.height;
      first_ = metadata;
    } else if (page.width != width_ || page.height != height_) {
      return EncodeStatus::InvalidArgument;
    }
    // Every frame carries the first one's metadata, which libavif takes from the first.
    // Frames always have alpha: libavif wants it on all or none, and a later frame may need it.
    std::vector<std::uint8_t> storage;
    std::unique_ptr<avifImage, AvifImageDeleter> image;
    if (const EncodeStatus status = MakeAvifImage(WithAlpha(page, storage), first_, options_.lossless, image);
        status != EncodeStatus::Ok)
      return status;
    const std::uint64_t duration = static_cast<std::uint64_t>(std::max(delay, 1));
    return AvifStatusOf(avifEncoderAddImage(encoder_.get(), image.get(), duration, AVIF_ADD_IMAGE_FLAG_NONE));
  }

  EncodeStatus Finish() override {
    if (!encoder_) return EncodeStatus::InvalidArgument;
    avifRWData output = AVIF_DATA_EMPTY;
    const avifResult finished = avifEncoderFinish(encoder_.get(), &output);
    EncodeStatus status = AvifStatusOf(finished);
    if (status == EncodeStatus::Ok && std::fwrite(output.data, 1, output.size, file_) != output.size)
      status = EncodeStatus::WriteFailed;
    avifRWDataFree(&output);
    encoder_.reset();
    return status;
  }

 private:
  std::FILE* file_;
  EncodeOptions options_;
  std::unique_ptr<avifEncoder, AvifEncoderDeleter> encoder_;
  std::uint32_t width_ = 0, height_ = 0;
  MetadataToWrite first_;
};

}  // namespace

std::unique_ptr<PageWriter::Sink> MakeAvifSequenceSink(std::FILE* file, const EncodeOptions& options) {
  return std::make_unique<AvifSequenceSink>(file, options);
}

}  // namespace qel::codecs::detail
