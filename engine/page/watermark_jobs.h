// The files of one `qel watermark` run: each INPUT file, or the images of each INPUT folder, paired
// with the output path it is written to.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/options/watermark_options.h"

namespace qel::engine {

struct WatermarkJob {
  std::string input;
  std::string output;
  std::string relative;    // the input's path under the folder it was found in, or as given
  std::string format;      // canonical output format name; empty: the input's, known once it is read
  std::string failure;     // set when the job cannot run (a clash found while planning)
  std::size_t number = 0;  // its place in the whole plan, from 1
  // With --out-name and {page}: the output's path split where the page number goes (the output
  // itself is page 1's).
  std::vector<std::string> pageNameParts;
  bool nameRefused = false;  // --out-name gives it a name that the whole run is refused for (failure says why)
};

// Expands the inputs. Folders give their image files (names with a known extension, not hidden),
// sorted, with sub-folders when recursive; their outputs keep the path under the folder. Inputs
// that do not exist become jobs that fail with the reason.
std::vector<WatermarkJob> PlanJobs(const WatermarkOptions& options);

// The format to write for a job once its input's format is known.
std::string OutputFormatOf(const WatermarkJob& job, const std::string& inputFormat);

}  // namespace qel::engine
