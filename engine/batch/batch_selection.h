// Which planned jobs a run takes: those of its --shard, less the outputs that --skip-existing
// leaves alone; and --dry-run's listing of what would be written.
#pragma once

#include <optional>
#include <vector>

#include "engine/base/input_shard.h"
#include "engine/batch/json_report.h"
#include "engine/page/watermark_jobs.h"

namespace qel::engine {

struct BatchSelection {
  std::vector<WatermarkJob> run;      // to be run, in the plan's order
  std::vector<WatermarkJob> skipped;  // outputs that exist, with --skip-existing
};

// Numbers each job by its place in the whole plan (1-based, the same on every shard), then keeps
// the shard's jobs and sets aside those whose output exists when skipExisting.
BatchSelection SelectJobs(std::vector<WatermarkJob> planned, const std::optional<Shard>& shard, bool skipExisting);

// The report of a job that is skipped because its output exists.
FileReport SkippedReport(const WatermarkJob& job);

// --dry-run: lists "INPUT -> OUTPUT" (or, with a report, objects with status "planned") for each job
// that would be written, and names the ones that would fail and why. Returns the exit code: 0, or 1
// when some would fail.
int ListPlannedJobs(const std::vector<WatermarkJob>& jobs, bool overwrite, JsonReport& report);

}  // namespace qel::engine
