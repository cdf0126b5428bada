// The document strategy: the pages of a document or the frames of an animation, or the one page
// --page picks, read, drawn and written one at a time (read, draw, write, let go) into one file that
// holds them all or one file per page; never cut down to its first page without a word.
#pragma once

#include <cstdint>
#include <string>

#include "engine/page/page_strategy.h"

namespace qel::engine {

class DocumentPages final : public PageStrategy {
 public:
  // An input of several pages, or any but a raw one when --page picks one.
  bool Takes(const PageInput& input, const PagePreparation& page) override;
  // The outcome carries the pages written, the conversion notes of the pages (each said once) and
  // the time spent reading, drawing and writing them all; an output of "-" is standard output.
  JobOutcome Run(const PageInput& input, PagePreparation& page) override;
};

// The path of one page's own file: "scan.png" and 2 give "scan-2.png".
std::string NumberedPath(const std::string& path, std::uint32_t number);
// The same for a job: where --out-name places {page}, else NumberedPath of its output.
std::string PagePath(const WatermarkJob& job, std::uint32_t number);

}  // namespace qel::engine
