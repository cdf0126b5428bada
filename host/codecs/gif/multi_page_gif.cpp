// The frames of a GIF, composed on the logical screen as a viewer shows them: each frame's
// disposal (keep, clear to transparent, restore the previous screen) is applied before the next is
// drawn. The screen starts transparent. A frame that reaches past the screen is refused, naming it.
#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/codecs/common/page_sources.h"
#include "host/codecs/gif/gif_reading.h"

namespace qel::codecs::detail {
namespace {


// Goes through a GIF twice with giflib: first to count frames and plays without unpacking pixels,
// then to draw the frames one by one into a lasting BGRA screen. Count has to run before Read,
// because it opens the handle that Read draws from and leaves it rewound. Read moves forward only
// and also draws the frames it skips, since a frame builds on what earlier ones left on the
// screen. The disposal mode and area of the last drawn frame are carried into the next draw,
// together with a saved screen for frames that must be undone.
struct Rectangle {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
};

class GifFrames : public PageReader::Source {
 public:
  ~GifFrames() override { gif_.reset(); }

  // Ok means that the handle stands at the first frame again, ready for Read. plays is 1 unless a
  // NETSCAPE2.0 extension sets it, and 0 stands for endless looping.
  DecodeStatus Count(std::uint32_t& pages, int& plays, std::string& problem) override {
    DecodeStatus status = OpenGif();
    if (status != DecodeStatus::Ok) return status;
    std::uint32_t frames = 0;
    plays = 1;
    for (;;) {
      GifRecordType record = UNDEFINED_RECORD_TYPE;
      // A file that just ends, without its trailer, holds the frames before; bytes that are not a
      // record count as one more frame, so that reading it reports the damage.
      if (DGifGetRecordType(gif_.get(), &record) != GIF_OK) return Broken(frames, bytes->Position() < bytes->Size(), pages);
      if (record == TERMINATE_RECORD_TYPE) break;
      if (record == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_.get(), &code, &block) != GIF_OK) return Broken(frames, true, pages);
        // giflib puts the length byte first, so block[0] is 11 for the application name and the
        // text starts at block + 1. Testing the length first keeps memcmp inside the block.
        bool netscape = code == APPLICATION_EXT_FUNC_CODE && block != nullptr && block[0] == 11 &&
                        std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif_.get(), &block) != GIF_OK) return Broken(frames, true, pages);
          // The loop sub-block holds the id 1 and then a 16-bit count, low byte first. Count bytes
          // 3 and 0 give loops 3 and plays 4. Clearing netscape makes the first such sub-block of
          // the extension the one that counts.
          if (netscape && block != nullptr && block[0] >= 3 && block[1] == 1) {
            const int loops = block[2] | (block[3] << 8);
            plays = loops == 0 ? 0 : loops + 1;  // the count is of repeats after the first play
            netscape = false;
          }
        }
        continue;
      }
      if (record != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(gif_.get()) != GIF_OK) return Broken(frames, true, pages);
      if (++frames > kMaxPages) {
        problem = "it has more than " + std::to_string(kMaxPages) + " frames, the most one file may have";
        return DecodeStatus::TooLarge;
      }
      // The compressed data is stepped over block by block without being unpacked, so bad codes
      // inside it show up only when the frame is drawn. frames already includes this image: if the
      // third one breaks off here, Broken gets 2 and sets pages to 3.
      int codeSize = 0;
      GifByteType* code = nullptr;
      if (DGifGetCode(gif_.get(), &codeSize, &code) != GIF_OK) return Broken(frames - 1, true, pages);
      while (code != nullptr)
        if (DGifGetCodeNext(gif_.get(), &code) != GIF_OK) return Broken(frames - 1, true, pages);
    }
    if (frames == 0) return DecodeStatus::Corrupt;
    pages = frames;
    // Each frame is composed over the whole screen: the frames' area bounds the work.
    if (const DecodeStatus area = CheckFrameArea(frames, std::uint64_t(gif_->SWidth > 0 ? gif_->SWidth : 0),
                                                 std::uint64_t(gif_->SHeight > 0 ? gif_->SHeight : 0), problem);
        area != DecodeStatus::Ok)
      return area;
    // Read again from the start, frame by frame.
    return OpenGif();
  }

  DecodeStatus Read(std::uint32_t index, const DecodeOptions& options, DecodedImage& image, int& delay,
                    std::string& problem) override {
    if (index < next_) return DecodeStatus::Corrupt;  // frames are read in order
    // After frame 0, a request for index 2 draws frames 1 and 2, and delay ends up with the value
    // of frame 2. next_ is then 3, so asking for index 2 again is refused.
    while (next_ <= index) {
      const DecodeStatus status = DrawNextFrame(delay, problem);
      if (status != DecodeStatus::Ok) return status;
    }
    return CopyScreen(options, image);
  }

 private:
  // The frames before a damaged place, and the damaged frame itself when there is one, so that
  // reading it names it.
  DecodeStatus Broken(std::uint32_t framesBefore, bool damagedFrame, std::uint32_t& pages) {
    pages = framesBefore + (damagedFrame ? 1 : 0);
    if (pages == 0) return DecodeStatus::Corrupt;
    return OpenGif();
  }

  // The bytes are rewound before DGifOpen because it reads the header and screen size at once.
  // Count is given no DecodeOptions, so the default pixel limit applies here.
  DecodeStatus OpenGif() {
    gif_.reset();
    if (!bytes->Seek(0)) return DecodeStatus::Unreadable;
    int error = 0;
    gif_.reset(DGifOpen(bytes.get(), ReadGifBytes, &error));
    if (!gif_) return error == D_GIF_ERR_NOT_ENOUGH_MEM ? DecodeStatus::OutOfMemory : DecodeStatus::Corrupt;
    if (gif_->SWidth <= 0 || gif_->SHeight <= 0) return DecodeStatus::Corrupt;
    width_ = static_cast<std::uint32_t>(gif_->SWidth);
    height_ = static_cast<std::uint32_t>(gif_->SHeight);
    if (std::uint64_t{width_} * height_ > DecodeOptions{}.maxPixels) return DecodeStatus::TooLarge;
    next_ = 0;
    previousDisposal_ = DISPOSAL_UNSPECIFIED;
    return DecodeStatus::Ok;
  }

  // Rows are packed at 4 bytes a pixel: on a screen 10 wide, (3, 2) starts at byte (2 * 10 + 3) *
  // 4 = 92. A GIF screen can need more bytes than 32 bits can count, hence the early widening.
  std::uint8_t* Pixel(std::uint32_t x, std::uint32_t y) { return screen_.data() + (std::size_t{y} * width_ + x) * 4; }

  void Clear(const Rectangle& area) {
    for (std::uint32_t y = area.top; y < area.top + area.height; ++y)
      std::memset(Pixel(area.left, y), 0, std::size_t{area.width} * 4);
  }

  DecodeStatus DrawNextFrame(int& delay, std::string& problem) {
    const std::uint32_t number = next_ + 1;
    if (screen_.empty()) {
      screen_ = qel::memory::PixelBuffer::Allocate(std::size_t{width_} * height_ * 4, true);
      if (screen_.empty()) return DecodeStatus::OutOfMemory;
    }
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    for (;;) {
      GifRecordType record = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif_.get(), &record) != GIF_OK || record == TERMINATE_RECORD_TYPE) return DecodeStatus::Corrupt;
      if (record == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_.get(), &code, &block) != GIF_OK) return DecodeStatus::Corrupt;
        // A control block belongs to the image after it, so its values wait in control while other
        // extensions pass. If several come before one image, the last one counts.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 &&
            DGifExtensionToGCB(block[0], block + 1, &control) != GIF_OK)
          return DecodeStatus::Corrupt;
        // The sub-blocks are read up to their terminator; otherwise the next record type would be
        // taken from the middle of this extension.
        while (block != nullptr)
          if (DGifGetExtensionNext(gif_.get(), &block) != GIF_OK) return DecodeStatus::Corrupt;
        continue;
      }
      if (record != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(gif_.get()) != GIF_OK) return DecodeStatus::Corrupt;
      break;
    }
    const GifImageDesc& frame = gif_->Image;
    // A frame's own colour map takes precedence over the one shared by the whole screen.
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif_->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 ||
        frame.Top < 0)
      return DecodeStatus::Corrupt;
    const Rectangle area{static_cast<std::uint32_t>(frame.Left), static_cast<std::uint32_t>(frame.Top),
                         static_cast<std::uint32_t>(frame.Width), static_cast<std::uint32_t>(frame.Height)};
    // This test comes before the screen is touched, so a refused frame leaves it as it was. Clear
    // and the row loop below rely on it to stay inside the screen.
    if (std::uint64_t{area.left} + area.width > width_ || std::uint64_t{area.top} + area.height > height_) {
      problem = "frame " + std::to_string(number) + " (" + std::to_string(area.width) + "x" +
                std::to_string(area.height) + " at " + std::to_string(area.left) + "," + std::to_string(area.top) +
                ") reaches past the " + std::to_string(width_) + "x" + std::to_string(height_) + " screen";
      return DecodeStatus::Corrupt;
    }

    // What the previous frame asked to be done once it had been shown.
    if (previousDisposal_ == DISPOSE_BACKGROUND) Clear(previousArea_);
    if (previousDisposal_ == DISPOSE_PREVIOUS && !saved_.empty())
      std::memcpy(screen_.data(), saved_.data(), std::size_t{width_} * height_ * 4);
    // The copy is taken after the previous frame's disposal and before this frame is painted, so
    // it holds just what the next draw has to bring back. Two such frames in a row restore the
    // screen and save it again.
    if (control.DisposalMode == DISPOSE_PREVIOUS) {
      if (saved_.empty()) {
        saved_ = qel::memory::PixelBuffer::Allocate(std::size_t{width_} * height_ * 4, false);
        if (saved_.empty()) return DecodeStatus::OutOfMemory;
      }
      std::memcpy(saved_.data(), screen_.data(), std::size_t{width_} * height_ * 4);
    }

    std::vector<GifPixelType> line(area.width);
    // An interlaced frame stores its rows in four passes. With 10 rows the file order is 0, 8,
    // then 4, then 2, 6, then 1, 3, 5, 7, 9.
    static constexpr std::uint32_t kPassStart[] = {0, 4, 2, 1};
    static constexpr std::uint32_t kPassStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    const int transparent = control.TransparentColor;
    for (int pass = 0; pass < passes; ++pass) {
      const std::uint32_t start = frame.Interlace ? kPassStart[pass] : 0;
      const std::uint32_t step = frame.Interlace ? kPassStep[pass] : 1;
      for (std::uint32_t row = start; row < area.height; row += step) {
        if (DGifGetLine(gif_.get(), line.data(), static_cast<int>(area.width)) != GIF_OK) return DecodeStatus::Corrupt;
        std::uint8_t* out = Pixel(area.left, area.top + row);
        for (std::uint32_t x = 0; x < area.width; ++x, out += 4) {
          const int index = line[x];
          // A transparent pixel leaves what earlier frames painted. It is tested before the range
          // check, so a transparent index may lie beyond the colour map.
          if (index == transparent) continue;
          if (index >= colours->ColorCount) return DecodeStatus::Corrupt;
          const GifColorType& colour = colours->Colors[index];
          out[0] = colour.Blue;
          out[1] = colour.Green;
          out[2] = colour.Red;
          out[3] = 255;
        }
      }
    }
    previousDisposal_ = control.DisposalMode;
    previousArea_ = area;
    // GIF counts delays in hundredths of a second, so a stored 7 becomes 70 milliseconds.
    delay = control.DelayTime * 10;
    ++next_;
    return DecodeStatus::Ok;
  }

  // The screen as it stands: BGRA when any of it is transparent, else BGR.
  DecodeStatus CopyScreen(const DecodeOptions& options, DecodedImage& image) {
    const std::size_t count = std::size_t{width_} * height_;
    bool opaque = true;
    // Alpha on the screen is either 0 or 255, and the scan stops at the first pixel that is not
    // opaque. Frames of one file can therefore come out in different layouts.
    for (std::size_t i = 0; i < count && opaque; ++i) opaque = screen_.data()[i * 4 + 3] == 255;
    const PixelLayout layout = opaque ? PixelLayout::Bgr24 : PixelLayout::Bgra32;
    const DecodeStatus status = AllocatePixels(width_, height_, layout, options, image);
    if (status != DecodeStatus::Ok) return status;
    const std::size_t bytesPerPixel = BytesPerPixel(layout);
    for (std::uint32_t y = 0; y < height_; ++y) {
      const std::uint8_t* in = Pixel(0, y);
      std::uint8_t* out = image.pixels.data() + std::size_t{y} * image.stride;
      if (!opaque) {
        std::memcpy(out, in, std::size_t{width_} * 4);
        continue;
      }
      for (std::uint32_t x = 0; x < width_; ++x, in += 4, out += bytesPerPixel) std::memcpy(out, in, 3);
    }
    return DecodeStatus::Ok;
  }

  GifReader gif_;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint32_t next_ = 0;  // the frame DrawNextFrame reads
  qel::memory::PixelBuffer screen_;
  qel::memory::PixelBuffer saved_;  // the screen before a frame to be undone
  int previousDisposal_ = DISPOSAL_UNSPECIFIED;
  Rectangle previousArea_;
};

}  // namespace

std::unique_ptr<PageReader::Source> MakeGifFrames() { return std::make_unique<GifFrames>(); }

}  // namespace qel::codecs::detail
