// AVIF, HEIC and JPEG XL live in a codec module of their own (libqelmoderncodecs.so, beside
// libqelplatform.so), loaded on the first file that needs it: their libraries (AV1 and HEVC
// encoders among them) take more address space and start-up time than every other format, and
// most runs never see such a file. This is the module's table of entry points.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/codecs/common/decoder_support.h"
#include "host/codecs/common/encoder_support.h"
#include "host/codecs/common/page_sinks.h"
#include "host/codecs/common/page_sources.h"

namespace qel::codecs::detail {

struct ModernCodecTable {
  DecodeStatus (*decodeAvif)(ByteSource&, const DecodeOptions&, DecodedImage&);
  DecodeStatus (*decodeHeif)(ByteSource&, const DecodeOptions&, DecodedImage&);
  DecodeStatus (*decodeJxl)(ByteSource&, const DecodeOptions&, DecodedImage&);
  EncodeStatus (*encodeAvif)(const ImageView&, const MetadataToWrite&, const EncodeOptions&, std::FILE*);
  EncodeStatus (*encodeHeif)(const ImageView&, const MetadataToWrite&, const EncodeOptions&, std::FILE*);
  EncodeStatus (*encodeJxl)(const ImageView&, const MetadataToWrite&, const EncodeOptions&, std::FILE*);
  std::unique_ptr<PageReader::Source> (*makeAvifFrames)();
  std::unique_ptr<PageWriter::Sink> (*makeAvifSequenceSink)(std::FILE*, const EncodeOptions&);
  std::unique_ptr<PageReader::Source> (*makeJxlFrames)();
  std::unique_ptr<PageWriter::Sink> (*makeJxlAnimationSink)(std::FILE*, const EncodeOptions&, int);
  bool (*canEncodeHeic)();
};

// The C name the module exports its table under.
inline constexpr const char* kModernCodecTableSymbol = "qel_modern_codec_table";
inline constexpr const char* kModernCodecModule = "libqelmoderncodecs.so";

// The module's table, loaded once; null when the module cannot be loaded (problem says why).
const ModernCodecTable* ModernCodecs(std::string& problem);

}  // namespace qel::codecs::detail
