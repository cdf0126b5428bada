// Standard input and output for pages. Both go through a temporary file: decoders and encoders may
// seek (TIFF does), and a page that fails to encode must not send half a file down the pipe.
#include "engine/images/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/base/descriptor_io.h"
#include "engine/base/file_descriptor.h"
#include "engine/base/stale_temporaries.h"
#include "host/codecs/common/image_codecs.h"
#include "host/win/memory_budget.h"

namespace qel::engine {
namespace {

// The real standard output while a StandardOutputForPage lives; -1 otherwise.
int g_pageOutput = -1;

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

constexpr const char* kOutputFolderPrefix = "qel-stdout-";

// A private folder under the temporary folder, removed with what is left in it. It is locked while
// it lives, so that a later run can tell the folder of a killed run (unlocked) from a live one's
// and remove it; the first folder a process makes clears those of killed runs.
class PrivateFolder {
 public:
  PrivateFolder() {
    static std::once_flag cleared;
    std::call_once(cleared, [] { RemoveStalePrivateFolders(TemporaryFolder(), kOutputFolderPrefix, RunStart()); });
    std::string pattern = TemporaryFolder() + "/" + kOutputFolderPrefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    lock_ = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_ >= 0) flock(lock_, LOCK_EX | LOCK_NB);
    path_ = pattern;
  }
  ~PrivateFolder() {
    if (path_.empty()) return;
    unlink((path_ + "/page").c_str());
    rmdir(path_.c_str());
    if (lock_ >= 0) close(lock_);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_ = -1;
};

std::string WriteFailure(int error) {
  if (error == EPIPE) return "cannot write to standard output: the reading end of the pipe is closed";
  return std::string("cannot write to standard output: ") + std::strerror(error);
}

}  // namespace

bool IsStandardStream(const std::string& path) { return path == kStandardStreamName; }

StandardOutputForPage::StandardOutputForPage() {
  std::fflush(stdout);
  signal(SIGPIPE, SIG_IGN);
  g_pageOutput = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (g_pageOutput >= 0) dup2(2, 1);
}

StandardOutputForPage::~StandardOutputForPage() {
  std::fflush(stdout);
  if (g_pageOutput < 0) return;
  dup2(g_pageOutput, 1);
  close(g_pageOutput);
  g_pageOutput = -1;
}

bool StandardOutputForPage::valid() const { return g_pageOutput >= 0; }

StandardInputCopy::~StandardInputCopy() {
  if (descriptor_ >= 0) close(descriptor_);
}

namespace {

// Reads up to count bytes, fewer only at the end of the input; -1 on a read error.
ssize_t ReadUpTo(int descriptor, char* out, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t part = read(descriptor, out + got, count - got);
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) return -1;
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  return static_cast<ssize_t>(got);
}

// The most standard input may bring: the file of the largest page the pixel limit allows (16-bit
// RGBA, uncompressed, with its metadata), and no more than the memory limit, if one is set (the
// copy may well be held in memory, as on a tmpfs).
std::uint64_t LargestStandardInput() {
  const std::uint64_t pixels = codecs::CurrentDecodeLimits().maxPixels;
  const std::uint64_t metadata = 4 * std::uint64_t{codecs::kMaxMetadataBytes};
  std::uint64_t most = pixels > (~std::uint64_t{0} - metadata) / 8 ? ~std::uint64_t{0} : pixels * 8 + metadata;
  if (memory::Limit() != 0) most = std::min<std::uint64_t>(most, memory::Limit());
  return most;
}

}  // namespace

bool StandardInputCopy::Read(std::string& error) {
  if (isatty(0)) {
    error = "standard input is a terminal; pipe a page into it (qel watermark ... - < page.png)";
    return false;
  }
  // The format is told from the first bytes, before anything is kept: input that is no image is
  // refused at once instead of being copied to its end.
  char head[16];
  const ssize_t headBytes = ReadUpTo(0, head, sizeof head);
  if (headBytes < 0) {
    error = std::string("cannot read standard input: ") + std::strerror(errno);
    return false;
  }
  if (headBytes == 0) {
    error = "standard input is empty (no page was piped in)";
    return false;
  }
  if (codecs::SniffFormat(reinterpret_cast<const std::uint8_t*>(head), static_cast<std::size_t>(headBytes)) ==
      codecs::FileFormat::Unknown) {
    error = "not an image in a known format (its first bytes are no PNG, JPEG, GIF, BMP, TIFF or WebP signature)";
    return false;
  }
  descriptor_ = open(TemporaryFolder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor_ < 0) {
    // A file system without anonymous files: a named one, unlinked at once.
    std::string pattern = TemporaryFolder() + "/qel-stdin-XXXXXX";
    descriptor_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor_ >= 0) unlink(pattern.c_str());
  }
  if (descriptor_ < 0) {
    error = "cannot make a temporary file for standard input in " + TemporaryFolder() + ": " + std::strerror(errno);
    return false;
  }
  if (!WriteAll(descriptor_, head, static_cast<std::size_t>(headBytes))) {
    error = std::string("cannot keep standard input in ") + TemporaryFolder() + ": " + std::strerror(errno);
    return false;
  }
  const std::uint64_t most = LargestStandardInput();
  std::uint64_t total = static_cast<std::uint64_t>(headBytes);
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = read(0, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::string("cannot read standard input: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > most) {
      error = "it brings more than " + std::to_string(most) + " bytes, more than any page " +
              (memory::Limit() != 0 ? "within the memory limit" : "within the pixel limit (--max-pixels)") + " can be";
      return false;
    }
    if (!WriteAll(descriptor_, buffer.data(), static_cast<std::size_t>(got))) {
      error = std::string("cannot keep standard input in ") + TemporaryFolder() + ": " + std::strerror(errno);
      return false;
    }
  }
  path_ = "/proc/self/fd/" + std::to_string(descriptor_);
  return true;
}

std::string StandardInputCopy::Named(std::string message) const {
  if (path_.empty()) return message;
  for (std::size_t at = message.find(path_); at != std::string::npos; at = message.find(path_, at))
    message.replace(at, path_.size(), "standard input");
  return message;
}

bool WriteToStandardOutput(const std::function<bool(const std::string& path, std::string& error)>& write,
                           std::string& error) {
  if (g_pageOutput < 0) {
    error = "standard output is closed";
    return false;
  }
  PrivateFolder folder;
  if (folder.path().empty()) {
    error = "cannot make a temporary folder in " + TemporaryFolder() + ": " + std::strerror(errno);
    return false;
  }
  const std::string file = folder.path() + "/page";
  std::string reason;
  if (!write(file, reason)) {
    for (std::size_t at = reason.find(file); at != std::string::npos; at = reason.find(file, at))
      reason.replace(at, file.size(), "standard output");
    error = reason;
    return false;
  }
  FileDescriptor encoded(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (encoded.get() < 0) {
    error = std::string("cannot read back the encoded page: ") + std::strerror(errno);
    return false;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = read(encoded.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::string("cannot read back the encoded page: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    if (!WriteAll(g_pageOutput, buffer.data(), static_cast<std::size_t>(got))) {
      error = WriteFailure(errno);
      return false;
    }
  }
  return true;
}

bool WritePageToStandardOutput(const BitmapBuffer& drawn, const Page& input, const PageWriteOptions& options,
                               std::string& error, PageWriteReport* report) {
  PageWriteOptions write = options;
  write.overwrite = true;
  write.sync = false;
  return WriteToStandardOutput(
      [&](const std::string& path, std::string& reason) { return WritePage(drawn, input, write, path, reason, report); },
      error);
}

}  // namespace qel::engine
