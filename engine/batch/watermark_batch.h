// A `qel watermark` batch: the planned jobs less those --skip-existing and --shard leave out, the
// plug-in loaded and the watermarker prepared once before the workers fork, every job run as a page
// job, each reported (--json, the progress bar, -v) and the batch summed up on standard error.
#pragma once

#include <string>
#include <vector>

#include "engine/page/watermark_jobs.h"
#include "engine/options/watermark_options.h"

namespace qel::engine {

struct BatchSettings {
  std::string pluginsFolder;  // searched first for plug-ins
  bool memoryLimited = false;  // a --memory-limit is set
  // The files run in this process, not in workers (for a debugger, or a test that reads this
  // process's counters): a file that crashes then ends the batch.
  bool inProcess = false;
};

// Runs the planned jobs (at least one). Returns the process's exit code: 0 all written (or nothing
// left to do), 1 some inputs failed, 2 a --script that does not prepare, 128 + N when signal N
// stopped the batch. options.threads is settled here when it is 0.
int RunWatermarkBatch(WatermarkOptions& options, std::vector<WatermarkJob> planned, const BatchSettings& settings);

}  // namespace qel::engine
