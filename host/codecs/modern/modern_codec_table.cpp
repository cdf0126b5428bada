// The modern codec module's one export: the table of its AVIF, HEIC and JPEG XL entry points.
// Everything else in the module is hidden, so that its functions never bind to the loader's
// forwarders of the same names.
#include "host/codecs/common/modern_codecs.h"

namespace qel::codecs::detail {
namespace {

const ModernCodecTable kTable = {
    DecodeAvif, DecodeHeif, DecodeJxl, EncodeAvif, EncodeHeif, EncodeJxl, MakeAvifFrames, MakeAvifSequenceSink,
    MakeJxlFrames, MakeJxlAnimationSink, CanEncodeHeic,
};

}  // namespace
}  // namespace qel::codecs::detail

extern "C" __attribute__((visibility("default"))) const qel::codecs::detail::ModernCodecTable* qel_modern_codec_table() {
  return &qel::codecs::detail::kTable;
}
