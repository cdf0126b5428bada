// The frames of an animated JPEG XL, decoded one after another by libjxl, each composed as the
// animation shows it (libjxl's coalescing); a still JPEG XL is one page. The file is held in
// memory, where the decoder reads it; a frame's delay is its duration in the animation's ticks.
#include <cmath>
#include <memory>
#include <vector>

#include "host/codecs/common/page_sources.h"
#include "host/codecs/jxl/jxl_reading.h"

namespace qel::codecs::detail {
namespace {

// The profile and the Exif and xml boxes of the file, without decoding its frames.
void ReadMetadataOnly(const std::uint8_t* bytes, std::size_t size, ImageMetadata& metadata) {
  // Uses a decoder of its own, so the one that plays the frames still starts at the beginning of
  // the file.
  std::unique_ptr<JxlDecoder, JxlDecoderDeleter> decoder(JxlDecoderCreate(nullptr));
  if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_COLOR_ENCODING | JXL_DEC_BOX) != JXL_DEC_SUCCESS)
    return;
  JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE);
  if (JxlDecoderSetInput(decoder.get(), bytes, size) != JXL_DEC_SUCCESS) return;
  JxlDecoderCloseInput(decoder.get());
  JxlBox box;
  // Success, an error and a cut file all end the loop the same way: trouble here costs metadata
  // and doesn't fail the file.
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    if (status == JXL_DEC_COLOR_ENCODING) ReadJxlProfile(decoder.get(), metadata);
    else if (status == JXL_DEC_BOX || status == JXL_DEC_BOX_NEED_MORE_OUTPUT)
      OnJxlBoxEvent(decoder.get(), status, box, metadata);
    else break;
  }
  FinishJxlBox(decoder.get(), box, metadata);
}

// Plays the file forward with one decoder that keeps its place between calls. Count must succeed
// before Read is used, since it loads the bytes and leaves the decoder just before the first
// frame. A null decoder_ marks a still image, which Read passes to DecodeJxl.
class JxlFrames : public PageReader::Source {
 public:
  ~JxlFrames() override {
    // The decoder holds pointers to the runner and to storage_, so it goes first.
    decoder_.reset();
    runner_.reset();
  }

  // Loads the file, counts its frames with a throwaway decoder and, for an animation only, reads
  // the metadata and prepares the decoder that Read continues with.
  DecodeStatus Count(std::uint32_t& pages, int& plays, std::string& problem) override {
    if (const DecodeStatus held = HoldWholeFile(*bytes, storage_, fileMemory_); held != DecodeStatus::Ok) return held;
    const std::uint32_t frames = CountJxlFrames(storage_.data(), storage_.size());
    if (frames == 0) return DecodeStatus::Corrupt;
    // CountJxlFrames stops one past the limit, so the true number isn't known and the message says
    // "more than".
    if (frames > kMaxPages) {
      problem = "it has more than " + std::to_string(kMaxPages) + " frames";
      return DecodeStatus::TooLarge;
    }
    pages = frames;
    plays = 1;
    // Leaves decoder_ null. Metadata isn't needed here either, as DecodeJxl reads it when the page
    // is read.
    if (frames == 1) return DecodeStatus::Ok;
    ReadMetadataOnly(storage_.data(), storage_.size(), metadata_);
    decoder_.reset(JxlDecoderCreate(nullptr));
    if (!decoder_) return DecodeStatus::OutOfMemory;
    runner_.reset(JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
    if (runner_ && JxlDecoderSetParallelRunner(decoder_.get(), JxlThreadParallelRunner, runner_.get()) != JXL_DEC_SUCCESS)
      return DecodeStatus::Corrupt;
    // Colour and box events are left out because ReadMetadataOnly has already collected them, so
    // Read has only frame events to handle.
    if (JxlDecoderSubscribeEvents(decoder_.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder_.get(), storage_.data(), storage_.size()) != JXL_DEC_SUCCESS)
      return DecodeStatus::Corrupt;
    JxlDecoderCloseInput(decoder_.get());
    // With these subscriptions the basic info comes first. Taking it here means the next event
    // Read sees belongs to frame 0.
    if (JxlDecoderProcessInput(decoder_.get()) != JXL_DEC_BASIC_INFO ||
        JxlDecoderGetBasicInfo(decoder_.get(), &info_) != JXL_DEC_SUCCESS || info_.xsize == 0 || info_.ysize == 0)
      return DecodeStatus::Corrupt;
    // Count is given no options, so the default pixel limit applies.
    if (std::uint64_t{info_.xsize} * info_.ysize > DecodeOptions{}.maxPixels) return DecodeStatus::TooLarge;
    // Each frame is composed over the whole canvas: the frames' area bounds the work and the bytes.
    if (const DecodeStatus area = CheckFrameArea(frames, info_.xsize, info_.ysize, problem); area != DecodeStatus::Ok)
      return area;
    plays = static_cast<int>(info_.animation.num_loops);
    return DecodeStatus::Ok;
  }

  // Decodes forward until the wanted frame is complete. Each frame brings three events in turn:
  // its header, the request for a buffer, and the finished image. A still image is decoded afresh
  // on each call.
  DecodeStatus Read(std::uint32_t index, const DecodeOptions& options, DecodedImage& image, int& delay,
                    std::string&) override {
    if (!decoder_) {
      ByteSource memory(storage_.data(), storage_.size());
      return DecodeJxl(memory, options, image);
    }
    // The decoder can't go back, so an animation's frame that has already been passed is refused.
    if (index < next_) return DecodeStatus::Corrupt;
    const bool alpha = info_.alpha_bits > 0;
    JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, options.rowAlignment};
    // Skipped frames are decoded too. With next_ at 0 and index 2, frames 0 and 1 go into image
    // and are replaced, and the loop ends with next_ at 3.
    while (next_ <= index) {
      const JxlDecoderStatus status = JxlDecoderProcessInput(decoder_.get());
      if (status == JXL_DEC_FRAME) {
        JxlFrameHeader header;
        if (JxlDecoderGetFrameHeader(decoder_.get(), &header) != JXL_DEC_SUCCESS) return DecodeStatus::Corrupt;
        // Length of a tick in seconds; a zero numerator gives 0 in place of a division by zero. At
        // 100 ticks a second a duration of 4 is 4 * 0.01 * 1000 = 40 ms.
        const double tick = info_.animation.tps_numerator == 0
                                ? 0
                                : static_cast<double>(info_.animation.tps_denominator) / info_.animation.tps_numerator;
        delay_ = static_cast<int>(std::lround(header.duration * tick * 1000));
      } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
        image = DecodedImage{};
        // The canvas size fits each frame, because libjxl hands them over already composed.
        if (const DecodeStatus allocated = AllocatePixels(info_.xsize, info_.ysize,
                                                          alpha ? PixelLayout::Bgra32 : PixelLayout::Bgr24, options, image);
            allocated != DecodeStatus::Ok)
          return allocated;
        std::size_t needed = 0;
        const std::size_t have = image.stride * image.height;
        if (JxlDecoderImageOutBufferSize(decoder_.get(), &format, &needed) != JXL_DEC_SUCCESS || needed != have ||
            JxlDecoderSetImageOutBuffer(decoder_.get(), &format, image.pixels.data(), have) != JXL_DEC_SUCCESS)
          return DecodeStatus::Corrupt;
      } else if (status == JXL_DEC_FULL_IMAGE) {
        // Counted only once the pixels are complete, so next_ is the number of frames finished.
        ++next_;
      } else {
        return DecodeStatus::Corrupt;  // an error, or the file ended before the frame
      }
    }
    // Done after the loop, so only the frame being returned pays for the swap.
    SwapJxlRedAndBlue(image, format.num_channels);
    image.format = FileFormat::Jxl;
    // Each frame gets its own copy of the file's metadata, since the image was reset when its
    // buffer was made.
    image.metadata = metadata_;
    image.metadata.storedBits = static_cast<int>(info_.bits_per_sample);
    delay = delay_;
    return DecodeStatus::Ok;
  }

 private:
  // The decoder reads from this buffer between calls, so it must not be resized or changed once
  // Count has handed it over.
  std::vector<std::uint8_t> storage_;
  BudgetReservation fileMemory_;  // the file's bytes, held on the budget
  std::unique_ptr<void, JxlRunnerDeleter> runner_;
  std::unique_ptr<JxlDecoder, JxlDecoderDeleter> decoder_;
  // Filled by Count for animations only; for a still image it stays zeroed and unread.
  JxlBasicInfo info_{};
  std::uint32_t next_ = 0;
  // Kept from the frame's header event until its pixels are finished, as the two arrive in
  // separate rounds of the loop.
  int delay_ = 0;
  ImageMetadata metadata_;
};

}  // namespace

std::unique_ptr<PageReader::Source> MakeJxlFrames() { return std::make_unique<JxlFrames>(); }

}  // namespace qel::codecs::detail
