// The files of `qel watermark`: which inputs are read and where and how the pages are written. The
// command's options hold them, and the automation options check their own against them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel::engine {

// An output format: an image format by its short name ("png", "jpeg", "tiff", "webp", "bmp",
// "gif") or "rgb" for headerless interleaved 8-bit RGB; empty for "the input's".
struct FileOptions {
  // Inputs and outputs; "-" is standard input as an INPUT and standard output as -o.
  std::vector<std::string> inputs;
  bool recursive = false;
  std::string output;  // -o
  std::string outDir;  // --out-dir
  std::string format;  // --format, canonical short name, or empty
  int quality = 90;
  int compression = 6;
  bool force = false;
  bool inPlace = false;
  bool sync = false;  // --sync: outputs reach the disk before they are renamed into place
  std::optional<std::pair<std::uint32_t, std::uint32_t>> rawSize;
  std::optional<std::uint32_t> page;  // --page N: only page (or frame) N, from 1
  bool pagesToFiles = false;          // --pages-to-files: each page to NAME-1.EXT, NAME-2.EXT, ...
};

}  // namespace qel::engine
