// The frames of an AVIF image sequence, decoded one after another by libavif (each is a whole
// picture: AV1 frames need no composing); a still AVIF is one page. The file is held in memory,
// where the decoder reads it, and a frame's delay is its duration in the sequence.
#include <cmath>
#include <memory>
#include <vector>

#include "host/codecs/avif/avif_reading.h"
#include "host/codecs/common/page_sources.h"

namespace qel::codecs::detail {
namespace {

class AvifFrames : public PageReader::Source {
 public:
  DecodeStatus Count(std::uint32_t& pages, int& plays, std::string& problem) override {
    if (const DecodeStatus held = HoldWholeFile(*bytes, storage_, fileMemory_); held != DecodeStatus::Ok) return held;
    DecodeOptions options;
    options.readMetadata = true;
    std::string variant;
    options.variant = &variant;
    const DecodeStatus status = OpenAvifDecoder(storage_.data(), storage_.size(), options, decoder_);
    if (status == DecodeStatus::Unsupported) problem = DescribeFailure(status, variant);
    if (status != DecodeStatus::Ok) return status;
    if (decoder_->imageCount < 1) return DecodeStatus::Corrupt;
    if (static_cast<std::uint32_t>(decoder_->imageCount) > kMaxPages) {
      problem = "it has " + std::to_string(decoder_->imageCount) + " frames, more than " + std::to_string(kMaxPages);
      return DecodeStatus::TooLarge;
    }
    // Each frame is a whole picture: the frames' area bounds the work and the bytes.
    if (const DecodeStatus area = CheckFrameArea(static_cast<std::uint64_t>(decoder_->imageCount), decoder_->image->width,
                                                 decoder_->image->height, problem);
        area != DecodeStatus::Ok)
      return area;
    pages = static_cast<std::uint32_t>(decoder_->imageCount);
    // libavif 0.11 reads no repetition count: a sequence plays for ever, as players show it.
    plays = pages > 1 ? 0 : 1;
    return DecodeStatus::Ok;
  }

  DecodeStatus Read(std::uint32_t index, const DecodeOptions& options, DecodedImage& image, int& delay,
                    std::string&) override {
    if (index < next_) return DecodeStatus::Corrupt;
    while (next_ <= index) {
      const avifResult result = avifDecoderNextImage(decoder_.get());
      if (result == AVIF_RESULT_OUT_OF_MEMORY) return DecodeStatus::OutOfMemory;
      if (result != AVIF_RESULT_OK) return DecodeStatus::Corrupt;
      ++next_;
    }
    delay = static_cast<int>(std::lround(decoder_->imageTiming.duration * 1000));
    return ConvertAvifImage(*decoder_->image, options, image);
  }

 private:
  std::vector<std::uint8_t> storage_;
  BudgetReservation fileMemory_;  // the file's bytes, held on the budget
  std::unique_ptr<avifDecoder, AvifDecoderDeleter> decoder_;
  std::uint32_t next_ = 0;
};

}  // namespace

std::unique_ptr<PageReader::Source> MakeAvifFrames() { return std::make_unique<AvifFrames>(); }

}  // namespace qel::codecs::detail
