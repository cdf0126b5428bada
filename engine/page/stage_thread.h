// A thread kept for the life of the process that runs one task at a time for the band pipeline: the
// next band is read on one while the current band is drawn, and the band before is written on
// another. Starting them once saves a thread start per page in a batch of many files.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace qel::engine {

class StageThread {
 public:
  StageThread();  // throws std::system_error when no thread can be started
  ~StageThread();  // lets a running task end, then joins
  StageThread(const StageThread&) = delete;
  StageThread& operator=(const StageThread&) = delete;

  // Starts task on the thread; the task given before must have been waited for.
  void Run(std::function<void()> task);
  // Waits until the task given last has ended (at once when there is none); what it threw is
  // thrown here.
  void Wait();

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::function<void()> task_;  // guarded by mutex_, as are the flags
  bool busy_ = false;
  bool stopping_ = false;
  std::exception_ptr thrown_;
  std::thread thread_;
};

// The process's stage threads for reading ahead and for writing behind, started on first use;
// null when no thread can be started (the caller then runs the stage itself). A process forked
// from one that had them starts its own, since threads do not survive a fork.
StageThread* ReadAheadThread();
StageThread* WriteBehindThread();

}  // namespace qel::engine
