// The worker protocol: the parent writes a job's index and whether cores are idle (a JobCommand)
// to the worker's command pipe; the worker answers on its result pipe with the index, a success
// flag and the message. End of file on the command pipe tells the worker to exit.
#include "engine/batch/batch_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/base/atomic_output.h"
#include "engine/base/descriptor_io.h"

namespace qel::engine {
namespace {

volatile sig_atomic_t g_stopSignal = 0;
int g_wakeWrite = -1;

void OnParentSignal(int signal) {
  g_stopSignal = signal;
  if (g_wakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(g_wakeWrite, &byte, 1);
  }
}



struct JobCommand {
  std::uint64_t index;
  std::uint32_t coresIdle;  // 1: fewer jobs are left than workers
  std::uint32_t unused;
};

struct ResultHeader {
  std::uint64_t index;
  std::uint32_t ok;  // 1 written, 2 not written as the output exists, 0 failed
  std::uint32_t length;
  std::uint32_t noteLength;
  std::uint32_t pages;
  JobTimes times;
};

constexpr std::uint64_t kNoJob = ~std::uint64_t{0};

struct Worker {
  pid_t pid = -1;
  int commands = -1;  // parent writes
  int results = -1;   // parent reads
  std::uint64_t job = kNoJob;
};

void LeaveAtOnce(int status, void*) {
  std::fflush(nullptr);
  _exit(status);
}

[[noreturn]] void WorkerMain(int commands, int results, const JobFunction& run) {
  JobCommand command{};
  while (ReadAll(commands, &command, sizeof command)) {
    const std::uint64_t index = command.index;
    const JobOutcome outcome = run(static_cast<std::size_t>(index), command.coresIdle != 0);
    const ResultHeader header{index, outcome.ok ? 1u : outcome.exists ? 2u : 0u, static_cast<std::uint32_t>(outcome.message.size()),
                              static_cast<std::uint32_t>(outcome.note.size()), outcome.pages, outcome.times};
    if (!WriteAll(results, &header, sizeof header) || !WriteAll(results, outcome.message.data(), outcome.message.size()) ||
        !WriteAll(results, outcome.note.data(), outcome.note.size()))
      break;
  }
  _exit(0);
}

class Pool {
 public:
  Pool(std::size_t count, const JobFunction& run, const DoneFunction& done) : count_(count), run_(run), done_(done) {}

  ~Pool() {
    for (Worker& worker : workers_) Retire(worker, false);
  }

  bool Spawn() {
    int commands[2], results[2];
    if (pipe2(commands, O_CLOEXEC) != 0) return false;
    if (pipe2(results, O_CLOEXEC) != 0) {
      close(commands[0]), close(commands[1]);
      return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      close(commands[0]), close(commands[1]), close(results[0]), close(results[1]);
      return false;
    }
    if (pid == 0) {
      // The worker: ends with the parent, cleans up its own output on a signal.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // Library teardown at exit would wait for threads that only the parent has (the logging
      // library's pool): a worker that exits (a script's os.exit, for one) leaves at once instead.
      on_exit(LeaveAtOnce, nullptr);
      for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
      InstallInterruptCleanup();
      for (const Worker& other : workers_) close(other.commands), close(other.results);
      close(commands[1]);
      close(results[0]);
      WorkerMain(commands[0], results[1], run_);
    }
    close(commands[0]);
    close(results[1]);
    workers_.push_back(Worker{pid, commands[1], results[0], kNoJob});
    return true;
  }

  // Gives the worker the next job, or tells it to finish.
  void Feed(Worker& worker) {
    if (next_ < count_) {
      // Once every worker has had its first job, fewer jobs left than workers means idle cores.
      const bool coresIdle = next_ >= workers_.size() && count_ - next_ < workers_.size();
      const JobCommand command{next_, coresIdle ? 1u : 0u, 0};
      if (WriteAll(worker.commands, &command, sizeof command)) {
        worker.job = command.index;
        ++next_;
        return;
      }
    }
    worker.job = kNoJob;
    if (worker.commands >= 0) close(worker.commands);
    worker.commands = -1;
  }

  // Reads one answer; false when the worker is gone.
  bool Collect(Worker& worker) {
    ResultHeader header{};
    if (!ReadAll(worker.results, &header, sizeof header)) return false;
    std::string message(header.length, '\0');
    if (header.length > 0 && !ReadAll(worker.results, message.data(), header.length)) return false;
    std::string note(header.noteLength, '\0');
    if (header.noteLength > 0 && !ReadAll(worker.results, note.data(), header.noteLength)) return false;
    worker.job = kNoJob;
    ++finished_;
    JobOutcome outcome{header.ok == 1, std::move(message), std::move(note), header.times};
    outcome.pages = header.pages;
    outcome.exists = header.ok == 2;
    done_(static_cast<std::size_t>(header.index), outcome);
    return true;
  }

  // Closes the pipes and waits for the process; with report, fails the job it held.
  void Retire(Worker& worker, bool report) {
    if (worker.pid < 0) return;
    if (worker.commands >= 0) close(worker.commands);
    if (worker.results >= 0) close(worker.results);
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (report && worker.job != kNoJob) {
      std::string reason = "the worker process ended";
      if (WIFSIGNALED(status)) reason += std::string(" by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                         strsignal(WTERMSIG(status)) + ")";
      ++finished_;
      done_(static_cast<std::size_t>(worker.job), JobOutcome{false, reason, {}});
    }
    worker = Worker{};
  }

  void StopAll() {
    for (Worker& worker : workers_)
      if (worker.pid > 0) kill(worker.pid, SIGTERM);
    for (Worker& worker : workers_) Retire(worker, false);
  }

  int Run(int wanted, int wake) {
    for (int i = 0; i < wanted; ++i)
      if (!Spawn()) break;
    if (workers_.empty()) {
      // No process could be made: the jobs run here.
      for (std::size_t index = 0; index < count_; ++index) done_(index, run_(index, false));
      return 0;
    }
    for (Worker& worker : workers_) Feed(worker);
    while (finished_ < count_) {
      if (g_stopSignal) break;
      std::vector<pollfd> watched;
      std::vector<Worker*> owners;
      for (Worker& worker : workers_) {
        if (worker.pid > 0 && worker.results >= 0) {
          watched.push_back(pollfd{worker.results, POLLIN, 0});
          owners.push_back(&worker);
        }
      }
      watched.push_back(pollfd{wake, POLLIN, 0});
      if (poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (g_stopSignal) break;
      int lost = 0;
      for (std::size_t i = 0; i < owners.size(); ++i) {
        if (watched[i].revents == 0) continue;
        Worker& worker = *owners[i];
        if (Collect(worker)) {
          Feed(worker);
        } else {
          if (worker.job != kNoJob) ++lost;
          Retire(worker, true);
        }
      }
      // Workers that finished are gone from the list; lost ones are replaced while jobs remain.
      std::erase_if(workers_, [](const Worker& worker) { return worker.pid < 0; });
      for (; lost > 0 && next_ < count_; --lost) {
        if (!Spawn()) break;
        Feed(workers_.back());
      }
      if (workers_.empty()) {
        for (; next_ < count_; ++next_, ++finished_)
          done_(next_, JobOutcome{false, "no worker process could be started", {}});
        break;
      }
    }
    if (g_stopSignal) {
      StopAll();
      return g_stopSignal;
    }
    for (Worker& worker : workers_) Retire(worker, false);
    return 0;
  }

 private:
  std::size_t count_;
  const JobFunction& run_;
  const DoneFunction& done_;
  std::vector<Worker> workers_;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
};

}  // namespace

int RunBatch(std::size_t count, int workers, const JobFunction& run, const DoneFunction& done) {
  // A single file runs here, at once; the files of a batch run in workers even at -j 1, so that a
  // file that crashes its process fails alone and the rest of the batch goes on.
  if (count <= 1 || workers <= 0) {
    InstallInterruptCleanup();
    for (std::size_t index = 0; index < count; ++index) done(index, run(index, false));
    return 0;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    InstallInterruptCleanup();
    for (std::size_t index = 0; index < count; ++index) done(index, run(index, false));
    return 0;
  }
  g_wakeWrite = wake[1];
  struct sigaction action {};
  action.sa_handler = OnParentSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  int stopped;
  {
    Pool pool(count, run, done);
    stopped = pool.Run(static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(workers))), wake[0]);
  }
  g_wakeWrite = -1;
  close(wake[0]);
  close(wake[1]);
  return stopped;
}

}  // namespace qel::engine
