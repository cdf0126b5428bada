// StageThread: a task slot guarded by one mutex, a condition for the thread to wake and one for
// the caller to see the task end. The process's pair is remembered with the process id it was
// started in; a forked child leaves the parent's pair alone (its threads are not there).
#include "engine/page/stage_thread.h"

#include <unistd.h>

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace qel::engine {

StageThread::StageThread() : thread_([this] { Loop(); }) {}

StageThread::~StageThread() {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    ended_.wait(hold, [this] { return !busy_; });
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void StageThread::Run(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    task_ = std::move(task);
    busy_ = true;
  }
  wake_.notify_one();
}

void StageThread::Wait() {
  std::exception_ptr thrown;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    ended_.wait(hold, [this] { return !busy_; });
    thrown = std::exchange(thrown_, nullptr);
  }
  if (thrown) std::rethrow_exception(thrown);
}

void StageThread::Loop() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return busy_ || stopping_; });
    if (!busy_) return;
    std::function<void()> task = std::move(task_);
    hold.unlock();
    std::exception_ptr thrown;
    try {
      task();
    } catch (...) {
      thrown = std::current_exception();
    }
    task = nullptr;
    hold.lock();
    thrown_ = thrown;
    busy_ = false;
    ended_.notify_all();
  }
}

namespace {

// Both null when no thread could be started: the stages then run inline in this process.
struct StagePair {
  std::unique_ptr<StageThread> readAhead;
  std::unique_ptr<StageThread> writeBehind;
};

// The pair and the process that started it. A pair inherited through fork belongs to threads of
// the parent: it stays reachable and is never destroyed here, since those threads cannot be joined.
struct ProcessPair {
  ~ProcessPair() {
    if (pair && process != getpid()) Forget();
  }
  void Forget() {
    static std::vector<StagePair*> inherited;
    inherited.push_back(pair.release());
  }
  std::unique_ptr<StagePair> pair;
  pid_t process = 0;
};

std::mutex pairMutex;
ProcessPair processPair;  // guarded by pairMutex

StagePair& PairOfThisProcess() {
  std::lock_guard<std::mutex> hold(pairMutex);
  std::unique_ptr<StagePair>& pair = processPair.pair;
  if (pair && processPair.process != getpid()) processPair.Forget();
  if (!pair) {
    pair = std::make_unique<StagePair>();
    processPair.process = getpid();
    try {
      pair->readAhead = std::make_unique<StageThread>();
      pair->writeBehind = std::make_unique<StageThread>();
    } catch (const std::system_error&) {
      pair->readAhead.reset();
      pair->writeBehind.reset();
    }
  }
  return *pair;
}

}  // namespace

StageThread* ReadAheadThread() { return PairOfThisProcess().readAhead.get(); }
StageThread* WriteBehindThread() { return PairOfThisProcess().writeBehind.get(); }

}  // namespace qel::engine
