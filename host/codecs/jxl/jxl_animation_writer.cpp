// An animated JPEG XL through libjxl: frames of one size, each with its delay as its duration in
// milliseconds (1000 ticks a second) and the loop count; the first frame's profile and metadata
// are the file's. libjxl codes each frame as it is added and gives the file when it is closed.
#include <algorithm>

#include "host/codecs/common/page_sinks.h"
#include "host/codecs/jxl/jxl_writing.h"

namespace qel::codecs::detail {
namespace {

class JxlAnimationSink : public PageWriter::Sink {
 public:
  JxlAnimationSink(std::FILE* file, const EncodeOptions& options, int plays)
      : file_(file), options_(options), plays_(plays) {}

  EncodeStatus Add(const ImageView& page, const MetadataToWrite& metadata, int delay) override {
    if (!encoding_.encoder) {
      // Frames always have alpha: a later frame may need it, and an opaque plane costs next to nothing.
      if (const EncodeStatus status =
              StartJxlEncoding(page.width, page.height, true, metadata, options_, 1000, plays_, encoding_);
          status != EncodeStatus::Ok)
        return status;
      width_ = page.width;
      height_ = page.height;
    } else if (page.width != width_ || page.height != height_) {
      return EncodeStatus::InvalidArgument;
    }
    JxlFrameHeader header;
    JxlEncoderInitFrameHeader(&header);
    header.duration = static_cast<std::uint32_t>(std::max(delay, 0));
    if (JxlEncoderSetFrameHeader(encoding_.settings, &header) != JXL_ENC_SUCCESS) return EncodeStatus::EncoderFailed;
    std::vector<std::uint8_t> storage;
    return AddJxlFrame(encoding_, WithAlpha(page, storage));
  }

  EncodeStatus Finish() override {
    if (!encoding_.encoder) return EncodeStatus::InvalidArgument;
    return FinishJxlEncoding(encoding_, file_);
  }

 private:
  std::FILE* file_;
  EncodeOptions options_;
  int plays_;
  JxlEncoding encoding_;
  std::uint32_t width_ = 0, height_ = 0;
};

}  // namespace

std::unique_ptr<PageWriter::Sink> MakeJxlAnimationSink(std::FILE* file, const EncodeOptions& options, int plays) {
  return std::make_unique<JxlAnimationSink>(file, options, plays);
}

}  // namespace qel::codecs::detail
