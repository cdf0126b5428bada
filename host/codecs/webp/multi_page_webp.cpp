// The frames of an animated WebP, composed by libwebp's animation decoder on its canvas (blending
// and disposal as the container says); a still WebP is one page. The file is held in memory, as
// the decoder reads it from there, and a frame's delay is the time to the next one.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/codecs/common/page_sources.h"

namespace qel::codecs::detail {
namespace {

// Serves the pages of a WebP file, whether still or animated. Count must come first: it loads the
// file, checks its limits and, for an animation, creates the decoder and reads the metadata that
// each frame's image receives. Read then sends a still image to the ordinary decoder, or steps the
// animation decoder forward to the wanted frame and copies its canvas out. The decoder points into
// storage_, so those bytes must stay unchanged while it lives.
struct AnimationDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

class WebpFrames : public PageReader::Source {
 public:
  // The decoder goes before the file bytes it reads from.
  ~WebpFrames() override { decoder_.reset(); }

  DecodeStatus Count(std::uint32_t& pages, int& plays, std::string& problem) override {
    if (const DecodeStatus held = HoldWholeFile(*bytes, storage_, fileMemory_); held != DecodeStatus::Ok) return held;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(storage_.data(), storage_.size(), &features) != VP8_STATUS_OK) return DecodeStatus::Corrupt;
    plays = 1;
    if (!features.has_animation) {
      pages = 1;
      return DecodeStatus::Ok;
    }
    // Both sides are widened before multiplying, so the product cannot overflow an int.
    const std::uint64_t canvasPixels = std::uint64_t(features.width) * std::uint64_t(features.height);
    if (canvasPixels > DecodeOptions{}.maxPixels) return DecodeStatus::TooLarge;
    // The decoder's canvases are held on the budget before it takes them.
    if (!(canvases_ = ReserveForWebp(features.width, features.height, true, true))) return DecodeStatus::OutOfMemory;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return DecodeStatus::Corrupt;
    // BGRA is the byte order of the output layouts, so Read can copy pixels without swapping
    // channels.
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    // WebPData only points at the bytes; nothing is copied here.
    WebPData whole{storage_.data(), storage_.size()};
    decoder_.reset(WebPAnimDecoderNew(&whole, &options));
    if (!decoder_) {
      problem = "its animation is malformed (a frame is cut short or lies outside the canvas)";
      return DecodeStatus::Corrupt;
    }
    if (!WebPAnimDecoderGetInfo(decoder_.get(), &info_) || info_.frame_count == 0) return DecodeStatus::Corrupt;
    if (info_.frame_count > kMaxPages) {
      problem = "it has " + std::to_string(info_.frame_count) + " frames, more than the " + std::to_string(kMaxPages) +
                " one file may have";
      return DecodeStatus::TooLarge;
    }
    // Each frame is composed over the whole canvas: the frames' area bounds the work and the bytes.
    if (const DecodeStatus area = CheckFrameArea(info_.frame_count, static_cast<std::uint64_t>(features.width),
                                                 static_cast<std::uint64_t>(features.height), problem);
        area != DecodeStatus::Ok)
      return area;
    // Set only after the checks have passed, since Read uses the animation decoder on the strength
    // of it.
    animated_ = true;
    pages = info_.frame_count;
    // In WebP a loop count of 0 means endless repetition, and it is passed on as it is.
    plays = static_cast<int>(info_.loop_count);
    ReadWebpMetadata(storage_.data(), storage_.size(), metadata_);
    return DecodeStatus::Ok;
  }

  DecodeStatus Read(std::uint32_t index, const DecodeOptions& options, DecodedImage& image, int& delay,
                    std::string&) override {
    if (!animated_) {
      ByteSource memory(storage_.data(), storage_.size());
      return DecodeWebp(memory, options, image);
    }
    // next_ is the frame the decoder will give next. It is never rewound here, so a frame already
    // passed cannot be read again.
    if (index < next_) return DecodeStatus::Corrupt;
    std::uint8_t* canvas = nullptr;
    // Skipped frames are decoded too, because later ones may be drawn over them. With next_ at 1
    // and index 3, frames 1, 2 and 3 are composed and the canvas shows frame 3. An index past the
    // last frame fails in the decoder.
    while (next_ <= index) {
      int timestamp = 0;
      if (!WebPAnimDecoderGetNext(decoder_.get(), &canvas, &timestamp) || canvas == nullptr)
        return DecodeStatus::Corrupt;
      // libwebp's timestamp is the time at which a frame ends: 100, 250 and 300 give delays of
      // 100, 150 and 50. Each pass overwrites delay, so the wanted frame's value remains.
      delay = timestamp - timestamp_;
      timestamp_ = timestamp;
      ++next_;
    }
    const std::uint32_t width = info_.canvas_width, height = info_.canvas_height;
    bool opaque = true;
    // Alpha is the fourth byte of each pixel, and the scan stops at the first one below 255. The
    // choice is made per frame, so pages of one file may differ in layout.
    for (std::size_t i = 0; i < std::size_t{width} * height && opaque; ++i) opaque = canvas[i * 4 + 3] == 255;
    const PixelLayout layout = opaque ? PixelLayout::Bgr24 : PixelLayout::Bgra32;
    const DecodeStatus status = AllocatePixels(width, height, layout, options, image);
    if (status != DecodeStatus::Ok) return status;
    const std::size_t bytesPerPixel = BytesPerPixel(layout);
    for (std::uint32_t y = 0; y < height; ++y) {
      // The canvas is packed at four bytes per pixel, while the image's rows lie image.stride
      // apart.
      const std::uint8_t* in = canvas + std::size_t{y} * width * 4;
      std::uint8_t* out = image.pixels.data() + std::size_t{y} * image.stride;
      // For an opaque frame three of the four bytes are copied, which drops alpha. The canvas
      // belongs to the decoder and is reused for the next frame, so the pixels must be copied.
      for (std::uint32_t x = 0; x < width; ++x, in += 4, out += bytesPerPixel) std::memcpy(out, in, bytesPerPixel);
    }
    image.metadata = metadata_;
    return DecodeStatus::Ok;
  }

 private:
  BudgetReservation fileMemory_;
  std::vector<std::uint8_t> storage_;
  BudgetReservation canvases_;
  std::unique_ptr<WebPAnimDecoder, AnimationDecoderDeleter> decoder_;
  WebPAnimInfo info_{};
  bool animated_ = false;
  std::uint32_t next_ = 0;
  int timestamp_ = 0;
  ImageMetadata metadata_;
};

}  // namespace

std::unique_ptr<PageReader::Source> MakeWebpFrames() { return std::make_unique<WebpFrames>(); }

}  // namespace qel::codecs::detail
