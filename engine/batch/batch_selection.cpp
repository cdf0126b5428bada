// Shard and skip selection, and the dry run's listing.
#include "engine/batch/batch_selection.h"

#include <sys/stat.h>

#include <cstdio>

namespace qel::engine {
namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

BatchSelection SelectJobs(std::vector<WatermarkJob> planned, const std::optional<Shard>& shard, bool skipExisting) {
  BatchSelection selection;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    WatermarkJob& job = planned[i];
    job.number = i + 1;
    if (shard && ShardOf(job.relative, shard->count) != shard->index) continue;
    if (skipExisting && job.failure.empty() && Exists(job.output))
      selection.skipped.push_back(std::move(job));
    else
      selection.run.push_back(std::move(job));
  }
  return selection;
}

FileReport SkippedReport(const WatermarkJob& job) {
  FileReport report;
  report.input = job.input;
  report.output = job.output;
  report.status = "skipped";
  report.reason = "the output exists";
  return report;
}

int ListPlannedJobs(const std::vector<WatermarkJob>& jobs, bool overwrite, JsonReport& report) {
  int exitCode = 0;
  for (const WatermarkJob& job : jobs) {
    FileReport line;
    line.input = job.input;
    line.output = job.output;
    line.reason = job.failure;
    // As the run would: an output that is there is left alone and counted as skipped.
    const bool exists = line.reason.empty() && !overwrite && Exists(job.output);
    if (exists) line.reason = job.output + " exists (use --force to replace it)";
    line.status = exists ? "skipped" : line.reason.empty() ? "planned" : "failed";
    if (!line.reason.empty() && !exists) exitCode = 1;
    if (report.active()) {
      report.Write(line);
    } else if (line.reason.empty()) {
      std::printf("%s -> %s\n", job.input.c_str(), job.output.c_str());
    } else {
      std::fprintf(stderr, "qel watermark: %s: %s%s\n", job.input.c_str(), line.reason.c_str(), exists ? ", skipped" : "");
    }
  }
  std::fflush(stdout);
  return exitCode;
}

}  // namespace qel::engine
