// JPEG XL encoding through libjxl: BGR or BGRA rows, turned to RGB(A), are coded lossy at the
// distance --quality maps to (as cjxl maps it) or lossless. An ICC profile is embedded and the
// pixels coded in its colours so that it stays theirs; EXIF and XMP go into Exif and xml boxes.
// The output comes in pieces as libjxl makes it.
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "host/codecs/common/encoder_support.h"
#include "host/codecs/common/exif_payload.h"

namespace qel::codecs::detail {
namespace {

struct EncoderDeleter {
  void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};
struct RunnerDeleter {
  void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

// cjxl's mapping: quality 90 is distance 1 (visually lossless), 100 distance 0.1.
float DistanceForQuality(int quality) {
  const double q = std::clamp(quality, 1, 100);
  const double distance = q >= 30 ? 0.1 + (100 - q) * 0.09 : 6.4 + std::pow(2.5, (30 - q) / 5.0) / 6.25;
  return static_cast<float>(std::min(distance, 25.0));
}

}  // namespace

EncodeStatus EncodeJxl(const ImageView& view, const MetadataToWrite& metadata, const EncodeOptions& options,
                       std::FILE* file) {
  std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(JxlEncoderCreate(nullptr));
  if (!encoder) return EncodeStatus::OutOfMemory;
  const std::size_t threads =
      options.threads != 0 ? options.threads : JxlThreadParallelRunnerDefaultNumWorkerThreads();
  std::unique_ptr<void, RunnerDeleter> runner(
      options.threads == 1 ? nullptr : JxlThreadParallelRunnerCreate(nullptr, threads));
  if (runner && JxlEncoderSetParallelRunner(encoder.get(), JxlThreadParallelRunner, runner.get()) != JXL_ENC_SUCCESS)
    return EncodeStatus::EncoderFailed;

  const bool alpha = view.layout == PixelLayout::Bgra32;
  const bool lossless = options.lossless;
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = view.width;
  info.ysize = view.height;
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.num_extra_channels = alpha ? 1 : 0;
  info.alpha_bits = alpha ? 8 : 0;
  // The orientation is the codestream's, which JPEG XL readers apply.
  if (metadata.orientation >= 1 && metadata.orientation <= 8) info.orientation = static_cast<JxlOrientation>(metadata.orientation);
  info.uses_original_profile = lossless || !metadata.icc.empty() ? JXL_TRUE : JXL_FALSE;
  if (JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS) return EncodeStatus::TooLarge;
  if (!metadata.icc.empty()) {
    if (JxlEncoderSetICCProfile(encoder.get(), metadata.icc.data(), metadata.icc.size()) != JXL_ENC_SUCCESS)
      return EncodeStatus::EncoderFailed;
  } else {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    if (JxlEncoderSetColorEncoding(encoder.get(), &srgb) != JXL_ENC_SUCCESS) return EncodeStatus::EncoderFailed;
  }
  // JPEG XL has no resolution field: the resolution goes into the EXIF block, as for WebP.
  std::vector<std::uint8_t> exif = metadata.exif;
  if (metadata.dpiX > 0 && metadata.dpiY > 0) WriteExifResolution(exif, metadata.dpiX, metadata.dpiY);
  if (!exif.empty() || !metadata.xmp.empty()) {
    if (JxlEncoderUseBoxes(encoder.get()) != JXL_ENC_SUCCESS) return EncodeStatus::EncoderFailed;
    if (!exif.empty()) {
      const std::vector<std::uint8_t> payload = OffsetExifPayload(exif);
      if (JxlEncoderAddBox(encoder.get(), "Exif", payload.data(), payload.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
        return EncodeStatus::EncoderFailed;
    }
    if (!metadata.xmp.empty() &&
        JxlEncoderAddBox(encoder.get(), "xml ", metadata.xmp.data(), metadata.xmp.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
      return EncodeStatus::EncoderFailed;
    JxlEncoderCloseBoxes(encoder.get());
  }

  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
  if (settings == nullptr) return EncodeStatus::OutOfMemory;
  if (lossless ? JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS
               : JxlEncoderSetFrameDistance(settings, DistanceForQuality(options.quality)) != JXL_ENC_SUCCESS)
    return EncodeStatus::EncoderFailed;

  const std::size_t channels = alpha ? 4 : 3;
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
  const JxlPixelFormat format{static_cast<std::uint32_t>(channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  if (JxlEncoderAddImageFrame(settings, &format, rgb.data(), rgb.size()) != JXL_ENC_SUCCESS)
    return EncodeStatus::EncoderFailed;
  JxlEncoderCloseInput(encoder.get());
  rgb = {};

  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    std::uint8_t* next = chunk.data();
    std::size_t room = chunk.size();
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &room);
    const std::size_t made = chunk.size() - room;
    if (made > 0 && std::fwrite(chunk.data(), 1, made, file) != made) return EncodeStatus::WriteFailed;
    if (status == JXL_ENC_SUCCESS) return EncodeStatus::Ok;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) return EncodeStatus::EncoderFailed;
  }
}

}  // namespace qel::codecs::detail
