// UsableCores from the affinity mask; the share is whole cores, at least one thread.
#include "engine/base/worker_threads.h"

#include <sched.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "engine/base/number_text.h"

namespace qel::engine {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned EncoderThreadsPerWorker(unsigned cores, int workers, std::size_t files, const char* threadCap) {
  const std::size_t running = std::clamp<std::size_t>(files, 1, static_cast<std::size_t>(std::max(workers, 1)));
  const unsigned share = static_cast<unsigned>(std::max<std::size_t>(1, std::max(cores, 1u) / running));
  if (threadCap == nullptr) return share;
  const std::optional<long> cap = ParseWhole(threadCap);
  return cap && *cap > 0 && static_cast<unsigned long>(*cap) < share ? static_cast<unsigned>(*cap) : share;
}

}  // namespace qel::engine
