// AtomicOutput: mkostemp in the target's folder, locked while written, optionally fsync, then rename
// (or link + unlink when an existing target must be kept). The path being written is published to
// the signal handler. The stream writes through a cookie that keeps the first write's errno.
#include "engine/base/atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/base/stale_temporaries.h"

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

// The folder's limit on the length of a name, in bytes (255 on the usual file systems).
std::size_t LongestName(const std::string& folder) {
  const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : 255;
}

template <typename Sink>
ssize_t WriteToSink(void* cookie, const char* data, size_t bytes) {
  auto* sink = static_cast<Sink*>(cookie);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t written = write(sink->descriptor, data + done, bytes - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (sink->firstError == 0) sink->firstError = written < 0 ? errno : ENOSPC;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(written);
  }
  return static_cast<ssize_t>(done);
}

// Encoders that go back over what they wrote (libtiff links each new page to the one before) read.
template <typename Sink>
ssize_t ReadFromSink(void* cookie, char* data, size_t bytes) {
  for (;;) {
    const ssize_t got = read(static_cast<Sink*>(cookie)->descriptor, data, bytes);
    if (got >= 0 || errno != EINTR) return got;
  }
}

template <typename Sink>
int SeekSink(void* cookie, off64_t* offset, int whence) {
  const off64_t at = lseek64(static_cast<Sink*>(cookie)->descriptor, *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

// The descriptor is AtomicOutput's to close.
int KeepDescriptor(void*) { return 0; }

}  // namespace

AtomicOutput::~AtomicOutput() { Abandon(); }

std::string AtomicOutput::WriteError(const char* fallback) const {
  return "cannot write " + target_ + ": " + (sink_.firstError != 0 ? std::strerror(sink_.firstError) : fallback);
}

bool AtomicOutput::Open(const std::string& target, std::string& error) {
  Abandon();
  target_ = target;
  RemoveStaleTemporariesOnce(FolderOf(target));
  std::string pattern = FolderOf(target) + "/" + TemporaryOutputPattern(NameOf(target), LongestName(FolderOf(target)));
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
  // Held while the file lives, so that a later run knows the file is not stale.
  flock(descriptor, LOCK_EX | LOCK_NB);
  // mkostemp makes the file owner-only; give it the permissions a new file normally gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  sink_ = Sink{descriptor, 0};
  const cookie_io_functions_t functions{ReadFromSink<Sink>, WriteToSink<Sink>, SeekSink<Sink>, KeepDescriptor};
  file_ = fopencookie(&sink_, "w+b", functions);
  if (file_ == nullptr) {
    error = std::string("cannot open the output stream: ") + std::strerror(errno);
    Abandon();
    return false;
  }
  // Large pieces: the encoders write whole rows and compressed blocks.
  std::setvbuf(file_, nullptr, _IOFBF, std::size_t{1} << 16);
  return true;
}

bool AtomicOutput::Commit(bool overwrite, std::string& error, bool sync) {
  if (file_ == nullptr) {
    error = "no output is open";
    return false;
  }
  bool written = std::fflush(file_) == 0 && !std::ferror(file_);
  if (std::fclose(file_) != 0) written = false;
  file_ = nullptr;
  if (written && sync && fsync(sink_.descriptor) != 0 && errno != EINVAL && errno != EROFS) {
    sink_.firstError = errno;
    written = false;
  }
  if (written && close(std::exchange(sink_.descriptor, -1)) != 0) {
    sink_.firstError = errno;
    written = false;
  }
  if (!written) {
    error = WriteError(std::strerror(EIO));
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
  if (sink_.descriptor >= 0) close(std::exchange(sink_.descriptor, -1));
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
