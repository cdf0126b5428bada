// A strategy takes a job's pages from the input file to the output file one way: a whole page, the
// pages of a document or an animation one after another, or one page in bands. Each reads and
// decodes its pages, has the preparation ready and draw each, and encodes them to an atomic output;
// a new family of documents is one more strategy in page_job.cpp's list.
#pragma once

#include <chrono>
#include <string>

#include "engine/page/input_pages.h"
#include "engine/page/job_outcome.h"
#include "engine/page/page_preparation.h"

namespace qel::engine {

// The input a strategy is offered.
struct PageInput {
  const std::string& path;  // the file read: the job's input, or the copy of standard input
  const InputPages& pages;  // its pages, as counted (1 for a raw input)
  bool raw = false;         // headerless RGB (--raw-size): one page, read by rows or whole
  std::chrono::steady_clock::time_point started;  // when the job began, reading standard input included
};

class PageStrategy {
 public:
  virtual ~PageStrategy() = default;
  // True when the input is this strategy's to draw. Only reads (it may keep the file open for Run):
  // nothing is prepared or written yet.
  virtual bool Takes(const PageInput& input, const PagePreparation& page) = 0;
  // Reads, draws and writes the pages. On failure nothing of the job is left at the output.
  virtual JobOutcome Run(const PageInput& input, PagePreparation& page) = 0;
};

}  // namespace qel::engine
