// PageWriter: one sink per format that holds pages. TIFF appends a directory per page; GIF writes
// each frame whole with its own palette, cleared to the background once shown, so that a frame's
// transparent pixels never show the frame before; WebP gathers the frames in libwebp's animation
// encoder and writes the container, with the first frame's metadata, at the end.
#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "host/codecs/common/encoder_support.h"
#include "host/codecs/common/image_pages.h"
#include "host/codecs/common/page_sinks.h"
#include "host/codecs/gif/gif_writing.h"
#include "host/codecs/metadata/exif_directory.h"
#include "host/codecs/tiff/tiff_io.h"
#include "host/codecs/webp/webp_writing.h"

namespace qel::codecs {

namespace {

using detail::MetadataToWrite;

// Writes several pages into one TIFF, GIF or WebP file, and hands AVIF and JPEG XL to sinks made
// elsewhere. PageWriter::Open picks the sink, Add checks each page and passes it on in file order,
// and Finish completes the file and drops the sink. The sinks here open their encoder on the first
// page, because that page settles the byte order or the canvas size, so Finish without a page is
// an InvalidArgument. The FILE is borrowed throughout and never closed here. Write errors are
// reported ahead of encoder errors, since a failed write often causes the other.
class TiffSink : public PageWriter::Sink {
 public:
  TiffSink(std::FILE* file, const EncodeOptions& options, std::uint32_t pages) : options_(options), pages_(pages) {
    sink_.file = file;
  }
  // A writer given up before Finish leaves the file as it is.
  ~TiffSink() override {
    // TIFFClose writes out whatever is still pending, so the sink is parted from the file first.
    // After Finish tiff_ is null and nothing is closed twice.
    sink_.file = nullptr;
    if (tiff_ != nullptr) TIFFClose(tiff_);
  }
  EncodeStatus Add(const ImageView& page, const MetadataToWrite& metadata, int) override {
    if (tiff_ == nullptr) {
      tiffOptions_.reset(detail::MakeTiffOptions(errors_));
      if (!tiffOptions_) return EncodeStatus::OutOfMemory;
      // The file takes the first page's EXIF byte order.
      std::uint64_t offset = 0;
      std::size_t start = 0;
      bool bigEndian = false;
      // Stays false when the first page has no readable EXIF directory. Later pages are written
      // with the same flag, whatever order their own EXIF uses, because a TIFF has one byte order
      // for the whole file.
      bigEndian_ = detail::FindExifDirectory(metadata.exif, offset, bigEndian, start) && bigEndian;
      tiff_ = detail::OpenTiffForWriting(sink_, tiffOptions_.get(), bigEndian_);
      if (tiff_ == nullptr) return EncodeStatus::WriteFailed;
    }
    // Page numbers start at 0, and the index moves on even when the page fails.
    const EncodeStatus status = detail::WriteTiffPage(tiff_, sink_, page, metadata, options_, bigEndian_,
                                                      detail::TiffPageNumber{index_++, pages_});
    // libtiff can report an error through its handler while the calls themselves seem to succeed,
    // so the recorded flag is checked as well.
    if (status == EncodeStatus::Ok && errors_.failed) return EncodeStatus::EncoderFailed;
    return status;
  }
  EncodeStatus Finish() override {
    if (tiff_ == nullptr) return EncodeStatus::InvalidArgument;
    // Closing may still write, so the failure flags are read only afterwards. Clearing the pointer
    // keeps the destructor from closing it again.
    TIFFClose(tiff_);
    tiff_ = nullptr;
    if (sink_.writeFailed) return EncodeStatus::WriteFailed;
    if (errors_.failed) return EncodeStatus::EncoderFailed;
    // libtiff moves about in the file to link its directories, so the position is put back at the
    // end before success is reported.
    return fseeko(sink_.file, 0, SEEK_END) == 0 ? EncodeStatus::Ok : EncodeStatus::WriteFailed;
  }

 private:
  EncodeOptions options_;
  // The total announced to Open, passed along with each page's index.
  std::uint32_t pages_;
  std::uint32_t index_ = 0;
  detail::TiffErrors errors_;
  std::unique_ptr<TIFFOpenOptions, detail::TiffOptionsDeleter> tiffOptions_;
  detail::TiffFileSink sink_;
  TIFF* tiff_ = nullptr;
  bool bigEndian_ = false;
};

class GifSink : public PageWriter::Sink {
 public:
  GifSink(std::FILE* file, const EncodeOptions& options, int plays) : sink_{file, false}, options_(options), plays_(plays) {}
  ~GifSink() override {
    // Closing a GIF writes its trailer, so an abandoned writer detaches the file before it frees
    // the encoder.
    sink_.file = nullptr;
    if (gif_ != nullptr) {
      int error = 0;
      EGifCloseFile(gif_, &error);
    }
  }
  EncodeStatus Add(const ImageView& page, const MetadataToWrite&, int delay) override {
    // GIF stores widths and heights in 16 bits, so 65535 is the largest side it can express.
    if (page.width > 65535 || page.height > 65535) return EncodeStatus::TooLarge;
    detail::IndexedImage indexed;
    detail::QuantiseForGif(page, options_.gifDither, indexed);
    const detail::GifColourMap map = detail::MakeGifColourMap(indexed);
    if (!map) return EncodeStatus::OutOfMemory;
    bool ok = true;
    if (gif_ == nullptr) {
      int error = 0;
      // giflib keeps the pointer to sink_ and hands it back on each write, so the member has to
      // outlive gif_.
      gif_ = EGifOpen(&sink_, detail::WriteGifBytes, &error);
      if (gif_ == nullptr) return EncodeStatus::OutOfMemory;
      width_ = page.width;
      height_ = page.height;
      // Selects GIF89a, which the loop and graphics control extensions need. It must come before
      // the screen descriptor, as the header is written with it.
      EGifSetGifVersion(gif_, true);
      // No global colour map is given, since each frame brings its own.
      ok = EGifPutScreenDesc(gif_, static_cast<int>(width_), static_cast<int>(height_), 8, 0, nullptr) == GIF_OK;
      // A single play is what a GIF without a loop block does, so nothing is written for 1.
      if (ok && plays_ != 1) {
        // The loop count counts the repeats after the first play; 0 repeats for ever.
        const int repeats = plays_ == 0 ? 0 : std::min(plays_ - 1, 65535);
        const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        // The count goes low byte first after the sub-block number 1. For 300 plays, repeats is
        // 299, or 0x012B, giving the bytes 0x2B and 0x01.
        const GifByteType count[] = {1, static_cast<GifByteType>(repeats & 0xFF), static_cast<GifByteType>(repeats >> 8)};
        ok = EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif_, 11, netscape) == GIF_OK && EGifPutExtensionBlock(gif_, 3, count) == GIF_OK &&
             EGifPutExtensionTrailer(gif_) == GIF_OK;
      }
    } else if (page.width != width_ || page.height != height_) {
      // Later frames must match the first one's size, because each is written to cover the whole
      // canvas. Nothing of the refused frame has reached the file.
      return EncodeStatus::InvalidArgument;
    }
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_BACKGROUND;
    // Delays arrive in milliseconds and GIF counts hundredths of a second: 45 becomes 5, 4 becomes
    // 0. Negative delays become 0 and the longest is 655,350 ms.
    control.DelayTime = std::clamp(static_cast<int>(std::lround(delay / 10.0)), 0, 65535);
    control.TransparentColor = indexed.transparentIndex;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    // A graphics control block applies to the image that follows it, so it goes out directly
    // before the image descriptor.
    ok = ok && EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
    ok = ok && EGifPutImageDesc(gif_, 0, 0, static_cast<int>(page.width), static_cast<int>(page.height), false,
                                map.get()) == GIF_OK;
    // The indices are packed without padding, so rows are width apart here, not the page's stride.
    // The loop ends at the first line that fails.
    for (std::uint32_t y = 0; ok && y < page.height; ++y)
      ok = EGifPutLine(gif_, indexed.indices.data() + static_cast<std::size_t>(y) * page.width,
                       static_cast<int>(page.width)) == GIF_OK;
    if (sink_.writeFailed) return EncodeStatus::WriteFailed;
    return ok ? EncodeStatus::Ok : EncodeStatus::EncoderFailed;
  }
  EncodeStatus Finish() override {
    if (gif_ == nullptr) return EncodeStatus::InvalidArgument;
    int error = 0;
    const bool closed = EGifCloseFile(gif_, &error) == GIF_OK;
    // Dropped whatever the close returned, so the destructor cannot close the same handle again.
    gif_ = nullptr;
    if (sink_.writeFailed) return EncodeStatus::WriteFailed;
    return closed ? EncodeStatus::Ok : EncodeStatus::EncoderFailed;
  }

 private:
  detail::GifFileSink sink_;
  EncodeOptions options_;
  int plays_;
  GifFileType* gif_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
};

struct AnimationEncoderDeleter {
  void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

// Nothing reaches the file before Finish, so a writer given up earlier leaves it untouched without
// a destructor of its own.
class WebpSink : public PageWriter::Sink {
 public:
  WebpSink(std::FILE* file, const EncodeOptions& options, int plays) : file_(file), options_(options), plays_(plays) {}
  EncodeStatus Add(const ImageView& page, const MetadataToWrite& metadata, int delay) override {
    if (!encoder_) {
      // Checking the first page is enough, since later ones must have the same size.
      if (page.width > WEBP_MAX_DIMENSION || page.height > WEBP_MAX_DIMENSION) return EncodeStatus::TooLarge;
      WebPAnimEncoderOptions encoderOptions;
      if (!WebPAnimEncoderOptionsInit(&encoderOptions)) return EncodeStatus::EncoderFailed;
      // WebP counts whole plays, with 0 for ever, so 3 stays 3 here where the GIF block would hold
      // 2. A negative count is taken as for ever.
      encoderOptions.anim_params.loop_count = std::max(plays_, 0);
      width_ = page.width;
      height_ = page.height;
      encoder_.reset(WebPAnimEncoderNew(static_cast<int>(width_), static_cast<int>(height_), &encoderOptions));
      if (!encoder_) return EncodeStatus::OutOfMemory;
      metadata_ = metadata;
    } else if (page.width != width_ || page.height != height_) {
      return EncodeStatus::InvalidArgument;
    }
    WebPConfig config;
    if (!WebPConfigInit(&config)) return EncodeStatus::EncoderFailed;
    config.quality = static_cast<float>(std::clamp(options_.quality, 0, 100));
    config.lossless = options_.losslessWebp ? 1 : 0;
    // Keeps the colour values under fully transparent pixels, which libwebp may otherwise change
    // to compress better.
    config.exact = 1;
    config.thread_level = options_.threads == 1 ? 0 : 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return EncodeStatus::EncoderFailed;
    // Must be set before the import, which then fills the ARGB buffer instead of converting to
    // YUV; lossless coding works from ARGB.
    picture.use_argb = 1;
    picture.width = static_cast<int>(page.width);
    picture.height = static_cast<int>(page.height);
    const int stride = static_cast<int>(page.stride);
    // Anything but BGRA is taken as three bytes a pixel. That holds because PageWriter::Add
    // refuses grey pages for this format.
    const int imported = page.layout == PixelLayout::Bgra32 ? WebPPictureImportBGRA(&picture, page.pixels, stride)
                                                           : WebPPictureImportBGR(&picture, page.pixels, stride);
    const bool added = imported && WebPAnimEncoderAdd(encoder_.get(), &picture, timestamp_, &config);
    // The picture is freed before either result is examined, so no return below leaks its pixels.
    WebPPictureFree(&picture);
    if (!imported) return EncodeStatus::OutOfMemory;
    if (!added) return EncodeStatus::EncoderFailed;
    // The encoder wants start times, not durations. Delays of 100, 50 and 200 start the frames at
    // 0, 100 and 150 and leave 350 here.
    timestamp_ += std::max(delay, 0);
    return EncodeStatus::Ok;
  }
  EncodeStatus Finish() override {
    if (!encoder_) return EncodeStatus::InvalidArgument;
    // A null frame marks the end of the animation. Its time gives the last frame its duration:
    // with an end of 350 and a start of 150, that is 200 ms.
    if (!WebPAnimEncoderAdd(encoder_.get(), nullptr, timestamp_, nullptr)) return EncodeStatus::EncoderFailed;
    WebPData assembled;
    WebPDataInit(&assembled);
    if (!WebPAnimEncoderAssemble(encoder_.get(), &assembled)) return EncodeStatus::EncoderFailed;
    // The assembled data stands on its own, so the encoder's memory is released before the
    // container is written.
    encoder_.reset();
    const EncodeStatus status = WriteWebpWithMetadata(assembled.bytes, assembled.size, metadata_, file_);
    WebPDataClear(&assembled);
    return status;
  }

 private:
  std::FILE* file_;
  EncodeOptions options_;
  int plays_;
  std::unique_ptr<WebPAnimEncoder, AnimationEncoderDeleter> encoder_;
  std::uint32_t width_ = 0, height_ = 0;
  int timestamp_ = 0;
  MetadataToWrite metadata_;
};

}  // namespace

PageWriter::PageWriter() = default;
// Defined here, where Sink is a complete type, because destroying sink_ needs its destructor.
PageWriter::~PageWriter() = default;

EncodeStatus PageWriter::Open(std::FILE* file, const EncodeOptions& options, std::uint32_t pages, int plays) {
  // The old sink goes before file_ changes, so reopening a writer abandons an unfinished file. If
  // anything below fails, sink_ stays null and Add and Finish refuse to run.
  sink_.reset();
  file_ = file;
  options_ = options;
  if (file == nullptr) return EncodeStatus::InvalidArgument;
  try {
    switch (options.format) {
      case FileFormat::Tiff: sink_ = std::make_unique<TiffSink>(file, options, pages); break;
      case FileFormat::Gif: sink_ = std::make_unique<GifSink>(file, options, plays); break;
      case FileFormat::Webp: sink_ = std::make_unique<WebpSink>(file, options, plays); break;
      case FileFormat::Avif:
        sink_ = detail::MakeAvifSequenceSink(file, options);
        if (!sink_) return EncodeStatus::Unsupported;
        break;
      case FileFormat::Jxl:
        sink_ = detail::MakeJxlAnimationSink(file, options, plays);
        if (!sink_) return EncodeStatus::Unsupported;
        break;
      default: return EncodeStatus::InvalidArgument;
    }
  } catch (const std::bad_alloc&) {
    return EncodeStatus::OutOfMemory;
  }
  return EncodeStatus::Ok;
}

EncodeStatus PageWriter::Add(const ImageView& page, const ImageMetadata* metadata, int delayMilliseconds) {
  if (!sink_ || page.pixels == nullptr || page.width == 0 || page.height == 0) return EncodeStatus::InvalidArgument;
  // Grey rows go only into TIFF pages; animation frames are colour.
  if (page.layout == PixelLayout::Grey8 && options_.format != FileFormat::Tiff) return EncodeStatus::InvalidArgument;
  // Rows may be padded but not overlap: a BGRA page 100 pixels wide needs a stride of at least 400
  // bytes.
  if (page.stride < static_cast<std::size_t>(page.width) * detail::BytesPerPixel(page.layout))
    return EncodeStatus::InvalidArgument;
  EncodeStatus status;
  try {
    status = sink_->Add(page, detail::PrepareMetadata(metadata, options_), delayMilliseconds);
  } catch (const std::bad_alloc&) {
    status = EncodeStatus::OutOfMemory;
  }
  // A stream error outranks the sink's own status, so a full disk is not reported as an encoder
  // fault. The sink is kept after a failure, and it is the caller who decides whether to go on.
  if (status != EncodeStatus::Ok && std::ferror(file_)) return EncodeStatus::WriteFailed;
  return status;
}

EncodeStatus PageWriter::Finish() {
  if (!sink_) return EncodeStatus::InvalidArgument;
  EncodeStatus status;
  try {
    status = sink_->Finish();
  } catch (const std::bad_alloc&) {
    status = EncodeStatus::OutOfMemory;
  }
  // Dropped on success and failure alike, so a second Finish, or an Add after it, gets
  // InvalidArgument until the next Open.
  sink_.reset();
  if (status != EncodeStatus::Ok) return std::ferror(file_) ? EncodeStatus::WriteFailed : status;
  // Bytes may still sit in the stdio buffer, and an error in writing them shows only at the flush.
  // The file stays open for its owner to close.
  if (std::fflush(file_) != 0 || std::ferror(file_)) return EncodeStatus::WriteFailed;
  return EncodeStatus::Ok;
}

}  // namespace qel::codecs
