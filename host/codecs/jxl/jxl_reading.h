// What the JPEG XL decoder and the JPEG XL frame reader share: libjxl's handles, the frame count,
// the profile of the decoded pixels and the Exif and xml boxes as they are read.
#pragma once

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <cstdint>
#include <vector>

#include "host/codecs/common/decoder_support.h"

namespace qel::codecs::detail {

struct JxlDecoderDeleter {
  void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct JxlRunnerDeleter {
  void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

// The frames of the file, counted from their headers (pixels are not decoded); at most one past
// the page limit.
std::uint32_t CountJxlFrames(const std::uint8_t* bytes, std::size_t size);

// The profile of the decoded pixels into metadata.icc: none for sRGB (what a file without one
// means), else the ICC profile libjxl gives for them.
void ReadJxlProfile(JxlDecoder* decoder, ImageMetadata& metadata);

// A metadata box being read: whether it is wanted (Exif or xml), and its bytes so far.
struct JxlBox {
  bool wanted = false;
  bool exif = false;
  std::vector<std::uint8_t> bytes;
  std::size_t filled = 0;
};
// Handles JXL_DEC_BOX and JXL_DEC_BOX_NEED_MORE_OUTPUT; FinishJxlBox keeps a box read whole.
void OnJxlBoxEvent(JxlDecoder* decoder, JxlDecoderStatus event, JxlBox& box, ImageMetadata& metadata);
void FinishJxlBox(JxlDecoder* decoder, JxlBox& box, ImageMetadata& metadata);

// Turns interleaved RGB(A) rows into BGR(A) in place.
void SwapJxlRedAndBlue(DecodedImage& image, std::size_t channels);

}  // namespace qel::codecs::detail
