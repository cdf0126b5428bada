// Runs numbered pieces of work on worker threads and hands their results to the calling thread in
// order: workers take indices in turn, at most a window ahead of the writer, and the caller writes
// each piece once it is ready. Used by the encoders that compress strips of an image in parallel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qel::codecs::detail {

enum class OrderedWorkOutcome {
  AllWritten,     // every piece was compressed and written
  WriterStopped,  // write returned false for a piece; nothing after it was written
  OutOfMemory,    // a worker or the calling thread ran out of memory
};

// Compresses pieces [0, pieceCount) and writes them in order. makeState() builds one compressor's
// state (once per worker, or once on this thread when no worker could be started);
// compress(state, index, result) fills a default-constructed Result; write(index, result) returns
// false to stop. Up to `threads` workers are started, fewer if thread creation fails; all of them
// have been joined when this returns, whichever way it returns.
template <typename Result, typename MakeState, typename Compress, typename Write>
OrderedWorkOutcome RunOrderedWork(std::uint32_t pieceCount, unsigned threads, std::uint32_t window,
                                  MakeState&& makeState, Compress&& compress, Write&& write) {
  struct Slot {
    Result result;
    bool done = false;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot> slots;
  std::uint32_t nextToTake = 0, written = 0;
  bool stop = false;
  bool workerFailed = false;

  auto work = [&] {
    try {
      auto state = makeState();
      for (;;) {
        std::uint32_t index;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return stop || nextToTake >= pieceCount || nextToTake < written + window; });
          if (stop || nextToTake >= pieceCount) return;
          index = nextToTake++;
        }
        Result result{};
        compress(state, index, result);
        {
          std::lock_guard lock(mutex);
          slots[index].result = std::move(result);
          slots[index].done = true;
        }
        changed.notify_all();
      }
    } catch (const std::bad_alloc&) {
      // The writer sees the failure instead of waiting for a piece that will not come.
      {
        std::lock_guard lock(mutex);
        workerFailed = true;
        stop = true;
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> workers;
  // Stops and joins the workers on every way out of this function, exceptions included.
  struct JoinWorkers {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    std::vector<std::thread>& workers;
    ~JoinWorkers() {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      for (std::thread& worker : workers) worker.join();
    }
  } joinWorkers{mutex, changed, stop, workers};

  try {
    slots.resize(pieceCount);
    if (threads > 1) {
      workers.reserve(threads);
      try {
        for (unsigned i = 0; i < threads; ++i) workers.emplace_back(work);
      } catch (const std::system_error&) {
        // Fewer threads than asked for: those started do the work, or this one alone.
      }
    }

    if (workers.empty()) {
      auto state = makeState();
      for (std::uint32_t index = 0; index < pieceCount; ++index) {
        Result result{};
        compress(state, index, result);
        if (!write(index, result)) return OrderedWorkOutcome::WriterStopped;
      }
      return OrderedWorkOutcome::AllWritten;
    }

    for (std::uint32_t index = 0; index < pieceCount; ++index) {
      Result result{};
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slots[index].done || workerFailed; });
        if (!slots[index].done) return OrderedWorkOutcome::OutOfMemory;  // a worker ran out of memory
        result = std::move(slots[index].result);
      }
      const bool keepGoing = write(index, result);
      {
        std::lock_guard lock(mutex);
        ++written;
      }
      changed.notify_all();
      if (!keepGoing) return OrderedWorkOutcome::WriterStopped;
    }
    return OrderedWorkOutcome::AllWritten;
  } catch (const std::bad_alloc&) {
    return OrderedWorkOutcome::OutOfMemory;
  }
}

}  // namespace qel::codecs::detail
