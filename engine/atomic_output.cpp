// AtomicOutput: mkostemp in the target's folder, optionally fsync, then rename (or link + unlink
// when an existing target must be kept). The path being written is published to the signal handler.
#include "engine/atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qel::engine {
namespace {

// The temporary file being written, for the signal handler. One output at a time per process.
char g_pendingPath[4096];
volatile sig_atomic_t g_pending = 0;

class BlockSignals {
 public:
  BlockSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~BlockSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

void Unpublish() {
  BlockSignals block;
  g_pending = 0;
}

void OnInterrupt(int signal) {
  if (g_pending) unlink(g_pendingPath);
  // Let the default action end the process, so that the parent sees the signal.
  ::signal(signal, SIG_DFL);
  raise(signal);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

AtomicOutput::~AtomicOutput() { Abandon(); }

bool AtomicOutput::Open(const std::string& target, std::string& error) {
  Abandon();
  target_ = target;
  std::string pattern = FolderOf(target) + "/." + NameOf(target) + ".qel-XXXXXX";
  int descriptor;
  {
    // The name is published before a signal can see the file exist without it.
    BlockSignals block;
    descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor >= 0) {
      temporary_ = pattern;
      if (temporary_.size() < sizeof g_pendingPath) {
        std::memcpy(g_pendingPath, temporary_.c_str(), temporary_.size() + 1);
        g_pending = 1;
      }
    }
  }
  if (descriptor < 0) {
    error = "cannot create a file in " + FolderOf(target) + ": " + std::strerror(errno);
    return false;
  }
  // mkostemp makes the file owner-only; give it the permissions a new file normally gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  file_ = fdopen(descriptor, "wb");
  if (file_ == nullptr) {
    error = std::string("cannot open the output stream: ") + std::strerror(errno);
    close(descriptor);
    Abandon();
    return false;
  }
  return true;
}

bool AtomicOutput::Commit(bool overwrite, std::string& error, bool sync) {
  if (file_ == nullptr) {
    error = "no output is open";
    return false;
  }
  // The cause is the errno of the first call that failed, taken at once.
  int failure = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) failure = errno != 0 ? errno : EIO;
  if (failure == 0 && sync && fsync(fileno(file_)) != 0 && errno != EINVAL && errno != EROFS) failure = errno;
  if (std::fclose(file_) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  file_ = nullptr;
  if (failure != 0) {
    error = std::string("cannot write ") + target_ + ": " + std::strerror(failure);
    Abandon();
    return false;
  }
  int result;
  if (overwrite) {
    result = rename(temporary_.c_str(), target_.c_str());
  } else {
    result = renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a hard link fails the same way when the
      // target exists.
      result = link(temporary_.c_str(), target_.c_str());
      if (result == 0) unlink(temporary_.c_str());
    }
  }
  if (result != 0) {
    error = errno == EEXIST ? target_ + " exists (use --force to overwrite)"
                            : "cannot move the output to " + target_ + ": " + std::strerror(errno);
    Abandon();
    return false;
  }
  Unpublish();
  temporary_.clear();
  return true;
}

void AtomicOutput::Abandon() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
    Unpublish();
  }
}

void InstallInterruptCleanup() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace qel::engine
