// The pages of one input: how many a file holds (a TIFF's pages, a GIF's or WebP's frames), and how
// messages name them.
#pragma once

#include <cstdint>
#include <string>

namespace qel::engine {

struct InputPages {
  std::uint32_t count = 1;
  bool frames = false;  // an animation's frames rather than a document's pages
  int plays = 1;        // how many times an animation plays, 0 for ever
  // "3 pages", "4 frames".
  std::string Describe() const;
  // "page 2 of 3", "frame 2 of 4" (index 0-based).
  std::string Name(std::uint32_t index) const;
};

// The number of pages (TIFF) or frames (GIF, WebP) in an image file; 1 for other formats. False
// with a message when the file cannot be counted for a reason worth stopping for (too many pages);
// a file that does not open as an image counts as 1, and reading it reports why.
bool CountPages(const std::string& path, InputPages& pages, std::string& error);

}  // namespace qel::engine
