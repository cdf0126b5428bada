// The pages of one input: how many the file holds, and whether the output asked for can hold them
// all, so that a document or an animation is never cut down to its first page without a word.
#pragma once

#include <cstdint>
#include <string>

#include "engine/watermark_options.h"

namespace qel::engine {

// The number of pages (TIFF) or frames (GIF, WebP) in an image file; 1 for other formats. False
// with a message when the file cannot be counted for a reason worth stopping for (too many pages);
// a file that does not open as an image counts as 1, and reading it reports why.
struct InputPages {
  std::uint32_t count = 1;
  bool frames = false;  // an animation's frames rather than a document's pages
  int plays = 1;        // how many times an animation plays, 0 for ever
  // "3 pages", "4 frames".
  std::string Describe() const;
};
bool CountPages(const std::string& path, InputPages& pages, std::string& error);

}  // namespace qel::engine
