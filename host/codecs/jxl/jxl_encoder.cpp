// JPEG XL encoding through libjxl: BGR or BGRA rows, turned to RGB(A), are coded lossy at the
// distance --quality maps to (as cjxl maps it) or lossless. An ICC profile is embedded and the
// pixels coded in its colours so that it stays theirs; EXIF and XMP go into Exif and xml boxes.
// The output comes in pieces as libjxl makes it.
#include <algorithm>
#include <cmath>

#include "host/codecs/common/exif_payload.h"
#include "host/codecs/jxl/jxl_writing.h"

namespace qel::codecs::detail {
namespace {

// cjxl's mapping: quality 90 is distance 1 (visually lossless), 100 distance 0.1.
float DistanceForQuality(int quality) {
  // The two branches nearly meet: quality 30 gives 0.1 + 70 * 0.09 = 6.4 and quality 29 about
  // 6.59. Below that the distance climbs fast, to about 22 at quality 5.
  const double q = std::clamp(quality, 1, 100);
  const double distance = q >= 30 ? 0.1 + (100 - q) * 0.09 : 6.4 + std::pow(2.5, (30 - q) / 5.0) / 6.25;
  // 25 is the largest distance libjxl takes; quality 1 would come to about 39 without the cap.
  return static_cast<float>(std::min(distance, 25.0));
}

}  // namespace

// Sets up everything that precedes the first frame, in the order libjxl wants it: basic info, then
// colour, then boxes, then the frame settings. A ticksPerSecond of 0 makes a still image and plays
// is then ignored. AddJxlFrame and FinishJxlEncoding may only follow a call that returned Ok.
EncodeStatus StartJxlEncoding(std::uint32_t width, std::uint32_t height, bool alpha, const MetadataToWrite& metadata,
                              const EncodeOptions& options, std::uint32_t ticksPerSecond, int plays,
                              JxlEncoding& encoding) {
  encoding.encoder.reset(JxlEncoderCreate(nullptr));
  if (!encoding.encoder) return EncodeStatus::OutOfMemory;
  JxlEncoder* encoder = encoding.encoder.get();
  const std::size_t threads =
      options.threads != 0 ? options.threads : JxlThreadParallelRunnerDefaultNumWorkerThreads();
  // A thread count of 0 means libjxl's default, while 1 makes no runner at all, so the encoding
  // stays on the calling thread.
  if (options.threads != 1) encoding.runner.reset(JxlThreadParallelRunnerCreate(nullptr, threads));
  if (encoding.runner &&
      JxlEncoderSetParallelRunner(encoder, JxlThreadParallelRunner, encoding.runner.get()) != JXL_ENC_SUCCESS)
    return EncodeStatus::EncoderFailed;

  const bool lossless = options.lossless;
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = width;
  info.ysize = height;
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  // Alpha counts as an extra channel here, though AddJxlFrame hands it over interleaved as the
  // fourth.
  info.num_extra_channels = alpha ? 1 : 0;
  info.alpha_bits = alpha ? 8 : 0;
  // The orientation is the codestream's, which JPEG XL readers apply.
  if (metadata.orientation >= 1 && metadata.orientation <= 8)
    info.orientation = static_cast<JxlOrientation>(metadata.orientation);
  // Otherwise libjxl codes in its own XYB colour space, which can't be lossless and doesn't keep
  // the pixels in the embedded profile's space. The || binds before the ?:, so either condition is
  // enough.
  info.uses_original_profile = lossless || !metadata.icc.empty() ? JXL_TRUE : JXL_FALSE;
  if (ticksPerSecond != 0) {
    info.have_animation = JXL_TRUE;
    info.animation.tps_numerator = ticksPerSecond;
    info.animation.tps_denominator = 1;
    // A loop count of 0 means endless in JPEG XL, and negative plays are brought to that.
    info.animation.num_loops = static_cast<std::uint32_t>(std::max(plays, 0));
  }
  if (JxlEncoderSetBasicInfo(encoder, &info) != JXL_ENC_SUCCESS) return EncodeStatus::TooLarge;
  if (!metadata.icc.empty()) {
    if (JxlEncoderSetICCProfile(encoder, metadata.icc.data(), metadata.icc.size()) != JXL_ENC_SUCCESS)
      return EncodeStatus::EncoderFailed;
  } else {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    if (JxlEncoderSetColorEncoding(encoder, &srgb) != JXL_ENC_SUCCESS) return EncodeStatus::EncoderFailed;
  }
  // JPEG XL has no resolution field: the resolution goes into the EXIF block, as for WebP.
  std::vector<std::uint8_t> exif = metadata.exif;
  // Works on a copy, as the caller's metadata is const. It comes before the test below so that the
  // test sees the block with the resolution in it.
  if (metadata.dpiX > 0 && metadata.dpiY > 0) WriteExifResolution(exif, metadata.dpiX, metadata.dpiY);
  if (!exif.empty() || !metadata.xmp.empty()) {
    // Has to precede the first JxlEncoderAddBox; it switches the output from a bare codestream to
    // the container.
    if (JxlEncoderUseBoxes(encoder) != JXL_ENC_SUCCESS) return EncodeStatus::EncoderFailed;
    if (!exif.empty()) {
      const std::vector<std::uint8_t> payload = OffsetExifPayload(exif);
      // JXL_FALSE stores the box uncompressed. libjxl copies the contents, so payload may go at
      // the end of this block.
      if (JxlEncoderAddBox(encoder, "Exif", payload.data(), payload.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
        return EncodeStatus::EncoderFailed;
    }
    if (!metadata.xmp.empty() &&
        JxlEncoderAddBox(encoder, "xml ", metadata.xmp.data(), metadata.xmp.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
      return EncodeStatus::EncoderFailed;
    // Tells libjxl that no more boxes will follow; frames can still be added.
    JxlEncoderCloseBoxes(encoder);
  }
  // The settings belong to the encoder and are freed with it, so encoding.settings must not be
  // used after the encoder is gone.
  encoding.settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  if (encoding.settings == nullptr) return EncodeStatus::OutOfMemory;
  // Lossless leaves options.quality unused; only the lossy branch maps it to a distance.
  if (lossless ? JxlEncoderSetFrameLossless(encoding.settings, JXL_TRUE) != JXL_ENC_SUCCESS
               : JxlEncoderSetFrameDistance(encoding.settings, DistanceForQuality(options.quality)) != JXL_ENC_SUCCESS)
    return EncodeStatus::EncoderFailed;
  return EncodeStatus::Ok;
}

// Copies the view into tightly packed RGB(A) and queues it as one frame. The size and the presence
// of alpha must match what StartJxlEncoding was told; the animation sink starts with alpha and so
// passes its pages through WithAlpha. Any layout other than Bgra32 is read as three bytes a pixel.
EncodeStatus AddJxlFrame(JxlEncoding& encoding, const ImageView& view) {
  const bool alpha = view.layout == PixelLayout::Bgra32;
  const std::size_t channels = alpha ? 4 : 3;
  // The cast makes the whole product size_t: 40000 by 40000 with four channels is 6.4 billion
  // bytes, too many for 32 bits.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(view.width) * view.height * channels);
  for (std::uint32_t y = 0; y < view.height; ++y) {
    const std::uint8_t* in = view.pixels + static_cast<std::size_t>(y) * view.stride;
    std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * view.width * channels;
    for (std::uint32_t x = 0; x < view.width; ++x, in += channels, out += channels) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      if (alpha) out[3] = in[3];
    }
  }
  // An alignment of 0 tells libjxl that the rows have no padding, which holds for rgb whatever the
  // view's stride.
  const JxlPixelFormat format{static_cast<std::uint32_t>(channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  // libjxl takes its own copy of the pixels, so rgb can be freed on return.
  return JxlEncoderAddImageFrame(encoding.settings, &format, rgb.data(), rgb.size()) == JXL_ENC_SUCCESS
             ? EncodeStatus::Ok
             : EncodeStatus::EncoderFailed;
}

// Drains the encoder into the file, at most 1 MiB a round. After an error the bytes already
// written stay in the file, which this function neither flushes nor closes.
EncodeStatus FinishJxlEncoding(JxlEncoding& encoding, std::FILE* file) {
  // Marks the last frame as the last; libjxl can't complete the codestream before it knows that.
  JxlEncoderCloseInput(encoding.encoder.get());
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    std::uint8_t* next = chunk.data();
    std::size_t room = chunk.size();
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoding.encoder.get(), &next, &room);
    // room has shrunk by what was produced. The bytes are written before the status is looked at,
    // because the final piece arrives together with JXL_ENC_SUCCESS.
    const std::size_t made = chunk.size() - room;
    if (made > 0 && std::fwrite(chunk.data(), 1, made, file) != made) return EncodeStatus::WriteFailed;
    if (status == JXL_ENC_SUCCESS) return EncodeStatus::Ok;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) return EncodeStatus::EncoderFailed;
  }
}

// A still image is a single frame with no tick rate. The encoder and its runner are released on
// each way out, as encoding is local.
EncodeStatus EncodeJxl(const ImageView& view, const MetadataToWrite& metadata, const EncodeOptions& options,
                       std::FILE* file) {
  JxlEncoding encoding;
  const bool alpha = view.layout == PixelLayout::Bgra32;
  if (const EncodeStatus status = StartJxlEncoding(view.width, view.height, alpha, metadata, options, 0, 0, encoding);
      status != EncodeStatus::Ok)
    return status;
  if (const EncodeStatus status = AddJxlFrame(encoding, view); status != EncodeStatus::Ok) return status;
  return FinishJxlEncoding(encoding, file);
}

}  // namespace qel::codecs::detail
