// The files of `qel watermark`: which inputs are read and where and how the pages are written. The
// command's options hold them, and the automation options check their own against them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/options/text_template.h"

namespace qel::engine {

// An output format: an image format by its short name ("png", "jpeg", "tiff", "webp", "avif",
// "heic", "jxl", "bmp", "gif"), "rgb" for headerless interleaved 8-bit RGB, or "pdf" (PDF inputs
// only); empty for "the input's".
struct FileOptions {
  // Inputs and outputs; "-" is standard input as an INPUT and standard output as -o.
  std::vector<std::string> inputs;
  bool recursive = false;
  std::string output;  // -o
  std::string outDir;  // --out-dir
  std::string format;  // --format, canonical short name, or empty
  int quality = 90;
  bool qualityGiven = false;  // --quality was given: a JPEG from a JPEG is re-encoded at it
  int subsampling = 420;  // --subsampling: JPEG chroma, 420, 422 or 444
  int compression = 6;
  bool force = false;
  bool inPlace = false;
  bool sync = false;  // --sync: outputs reach the disk before they are renamed into place
  std::optional<std::pair<std::uint32_t, std::uint32_t>> rawSize;
  bool outlineText = false;           // --outline-text: a PDF's text marks as glyph paths
  bool linearize = false;             // --linearize: a PDF written linearised (for viewing over the web)
  bool flatten = false;               // --flatten: a PDF's pages rendered and drawn on as images
  std::string passwordFile;           // --password-file: the first line opens an encrypted PDF
  std::optional<std::uint32_t> page;  // --page N: only page (or frame) N, from 1
  std::optional<std::uint32_t> lastPage;  // --page A-B: the last page of the range (PDF documents only)
  bool pagesToFiles = false;          // --pages-to-files: each page to NAME-1.EXT, NAME-2.EXT, ...
  // --strip: no EXIF (but the tags of --keep), XMP or IPTC in the outputs; --strip all: no ICC
  // profile either.
  bool strip = false;
  bool stripIcc = false;
  std::vector<std::string> keepExifTags;  // --keep, canonical tag names
  // --out-name: the outputs' names in --out-dir (or beside each input), fields filled in per input.
  std::string outName;
  TextTemplate outNameTemplate;
};

}  // namespace qel::engine
