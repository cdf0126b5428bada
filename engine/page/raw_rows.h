// Headerless interleaved 8-bit RGB (.rgb with --raw-size) read and written as rows, so that the band
// strategy takes raw pages as it takes the codecs' formats.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/codecs/common/row_streams.h"

namespace qel::engine {

// A reader of the BGR rows of a raw file of exactly width x height pixels; null when the file is
// not that (the whole-page reader then says what is wrong).
std::unique_ptr<codecs::RowReader> OpenRawRowReader(const std::string& path, std::uint32_t width, std::uint32_t height);

// A writer of BGR rows as raw RGB to file (which it leaves open).
std::unique_ptr<codecs::RowWriter> MakeRawRowWriter(std::uint32_t width, std::FILE* file);

}  // namespace qel::engine
