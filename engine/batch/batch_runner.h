// Runs the jobs of a batch in worker processes made with fork (a single job runs in this process):
// each worker takes one job at a time from the parent, so the module's calls never overlap within
// a process. A worker that dies fails its job and is replaced, so one file's crash never ends the
// batch; an interrupt stops the workers (which remove their temporary files) and ends the batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "engine/page/job_outcome.h"

namespace qel::engine {

// coresIdle: the job was given out when fewer jobs were left than workers, so cores fall idle
// while it runs.
using JobFunction = std::function<JobOutcome(std::size_t index, bool coresIdle)>;
using DoneFunction = std::function<void(std::size_t index, const JobOutcome& outcome)>;

// Runs jobs 0..count-1 on up to workers processes (one job alone, or workers 0: in this process)
// and calls done, in this process, as each one ends. A job given out once every worker has had its
// first job and fewer jobs are left than workers is told that cores are idle. Returns 0, or the
// number of the signal that interrupted the batch.
int RunBatch(std::size_t count, int workers, const JobFunction& run, const DoneFunction& done);

}  // namespace qel::engine
