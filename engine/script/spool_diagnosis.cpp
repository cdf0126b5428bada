// DiagnoseSpoolFolder: a probe file is created exclusively where the plug-in's spool would go (and
// removed at once), one byte is written to it, and the folder's free space and the process's
// file-size limit are compared with what the spool needs. Nothing of the page's size is written.
#include "engine/script/spool_diagnosis.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/win/crt.h"
#include "host/win/wide_path.h"

namespace qel::engine {
namespace {

std::string SizeText(std::uint64_t bytes) {
  char text[32];
  if (bytes < (std::uint64_t{1} << 20))
    std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>((bytes + 1023) >> 10));
  else
    std::snprintf(text, sizeof text, bytes < (std::uint64_t{100} << 20) ? "%.1f MiB" : "%.0f MiB",
                  static_cast<double>(bytes) / (1 << 20));
  return text;
}

struct FreeWide {
  void operator()(wchar_t* text) const { std::free(text); }
};

}  // namespace

std::string DiagnoseSpoolFolder(std::uint64_t bytes) {
  // The same name the plug-in would be given; without one it spools in the current folder.
  std::unique_ptr<wchar_t, FreeWide> wide(_wtempnam(nullptr, L"qelt_probe_"));
  std::string probe = "./qelt_probe";
  if (wide) {
    if (auto narrow = qel::win::WideToUtf8(wide.get())) probe = *narrow;
  }
  const auto slash = probe.find_last_of('/');
  const std::string folder = slash == 0 ? "/" : probe.substr(0, slash);

  const int descriptor = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) return "cannot create a spool file in " + folder + ": " + std::strerror(errno);
  unlink(probe.c_str());
  const char byte = 0;
  const ssize_t written = write(descriptor, &byte, 1);
  const int writeErrno = errno;
  struct statvfs space {};
  const bool spaceKnown = fstatvfs(descriptor, &space) == 0;
  close(descriptor);
  if (written != 1) return "cannot write a spool file in " + folder + ": " + std::strerror(writeErrno);

  rlimit fileSize{};
  if (getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur != RLIM_INFINITY && fileSize.rlim_cur < bytes)
    return "a spool file of " + SizeText(bytes) + " is over the file-size limit of " + SizeText(fileSize.rlim_cur) + ": " +
           std::strerror(EFBIG);
  if (spaceKnown) {
    const std::uint64_t available = std::uint64_t{space.f_bavail} * space.f_frsize;
    if (available < bytes)
      return folder + " has no room for a spool file of " + SizeText(bytes) + " (" + SizeText(available) + " free): " +
             std::strerror(ENOSPC);
  }
  return {};
}

}  // namespace qel::engine
