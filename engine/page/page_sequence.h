// The pages of one input: how many the file holds, and the run of a document or an animation,
// page by page (read, draw, write, let go), into one file that holds them all, one file per page,
// or the one page --page picks; never cut down to its first page without a word.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/page/job_outcome.h"
#include "engine/images/page_files.h"
#include "engine/page/watermark_jobs.h"
#include "engine/options/watermark_options.h"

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

// Draws a page: index (0-based) of pages.count. The page is taken. Null with a message.
using DrawPageFunction = std::function<OwnedBitmap(Page& page, std::uint32_t index, std::string& error)>;

// The path of one page's own file: "scan.png" and 2 give "scan-2.png".
std::string NumberedPath(const std::string& path, std::uint32_t number);

// Runs a job whose input has several pages, or that picks one with --page: reads, draws and
// writes one page at a time. inputPath is the file read (the copy of standard input for "-"); an
// output of "-" is standard output. The outcome carries the pages written, the conversion notes of
// the pages (each said once) and the time spent reading, drawing and writing them all. On failure
// nothing of this input is left written.
JobOutcome RunPagesJob(const WatermarkJob& job, const std::string& inputPath, const WatermarkOptions& options,
                       const InputPages& pages, PageWriteOptions write, const DrawPageFunction& draw);

}  // namespace qel::engine
