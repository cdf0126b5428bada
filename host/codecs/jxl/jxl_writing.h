// What the JPEG XL encoder and the JPEG XL animation writer share: the encoder set up for the
// rows' size, the profile and metadata boxes, and the frame settings of the quality asked for.
#pragma once

#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <memory>
#include <vector>

#include "host/codecs/common/encoder_support.h"

namespace qel::codecs::detail {

struct JxlEncoderDeleter {
  void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};
struct JxlEncoderRunnerDeleter {
  void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

struct JxlEncoding {
  std::unique_ptr<JxlEncoder, JxlEncoderDeleter> encoder;
  std::unique_ptr<void, JxlEncoderRunnerDeleter> runner;
  JxlEncoderFrameSettings* settings = nullptr;  // owned by the encoder
};

// Starts an encoding of width x height 8-bit RGB (with alpha when asked), with the metadata's
// profile, orientation and boxes; an animation when ticksPerSecond is not 0 (plays: 0 for ever).
EncodeStatus StartJxlEncoding(std::uint32_t width, std::uint32_t height, bool alpha, const MetadataToWrite& metadata,
                              const EncodeOptions& options, std::uint32_t ticksPerSecond, int plays,
                              JxlEncoding& encoding);
// Adds one frame of BGR(A) rows (turned to RGB(A) on the way).
EncodeStatus AddJxlFrame(JxlEncoding& encoding, const ImageView& view);
// Closes the input and writes what libjxl makes.
EncodeStatus FinishJxlEncoding(JxlEncoding& encoding, std::FILE* file);

}  // namespace qel::codecs::detail
