// SpoolFile: the name comes from _wtempnam and the file is created exclusively, so that an existing
// file or link of that name is never opened; a taken name is simply tried again with a new one. Where
// an open file may lose its name (not on Windows), the name is removed right after the creation.
#include "render/SpoolFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <random>

#include "host/win/crt.h"
#include "host/win/kernel.h"

namespace {

constexpr int kAttempts = 16;

int FormatPrefix(wchar_t* buffer, std::size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = vswprintf_s(buffer, count, format, args);
  va_end(args);
  return written;
}

// A unique name with the same prefix in the current directory, for when the temporary directory
// gives none.
wchar_t* NameInCurrentDirectory(const wchar_t* prefix) {
  constexpr std::size_t kLength = 64;
  auto* name = static_cast<wchar_t*>(std::malloc(kLength * sizeof(wchar_t)));
  if (name == nullptr) return nullptr;
  unsigned long long unique = 0;
  try {
    std::random_device random;
    unique = (static_cast<unsigned long long>(random()) << 32) | random();
  } catch (...) {
    // No random source: the exclusive creation still refuses a name that is taken.
    unique = reinterpret_cast<std::uintptr_t>(name) ^ static_cast<unsigned long long>(std::time(nullptr));
  }
  if (swprintf_s(name, kLength, L"%ls%llx", prefix, unique) < 0) {
    std::free(name);
    return nullptr;
  }
  return name;
}

}  // namespace

bool SpoolFile::Open() {
  if (file != nullptr) return true;
  wchar_t prefix[20];
  if (FormatPrefix(prefix, 20, L"qelt_%u_", static_cast<unsigned>(GetCurrentProcessId())) < 0) return false;

  for (int attempt = 0; attempt < kAttempts && file == nullptr; ++attempt) {
    path = _wtempnam(nullptr, prefix);
    if (path == nullptr) path = NameInCurrentDirectory(prefix);
    if (path == nullptr) return false;
    file = _wfopen(path, L"wb+x");
    if (file == nullptr) {
      // Not created by us, so not ours to remove. Only a name taken meanwhile is worth another try.
      const bool taken = errno == EEXIST;
      std::free(path);
      path = nullptr;
      if (!taken) return false;
    }
  }
#if !defined(_WIN32)
  // The name goes at once; the open stream keeps the file until it is closed, so no way that the
  // process ends (a signal, a kill, a crash) can leave it behind. The path is forgotten with it, so
  // that a later file of the same name is never ours to remove.
  if (file != nullptr && _wremove(path) == 0) {
    std::free(path);
    path = nullptr;
  }
#endif
  return file != nullptr;
}

void SpoolFile::Close() {
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  if (path != nullptr) {
    _wremove(path);
    std::free(path);
    path = nullptr;
  }
}
