// The C run time's wide-path file services: temporary names, opening and removing by wide path, and
// bounded wide formatting. Paths are turned into UTF-8 only at the system call.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

#include "host/win/crt.h"
#include "host/win/wide_path.h"

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> EnvironmentDirectory(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !IsDirectory(value)) return std::nullopt;
  return std::string(value);
}

// The temporary directory: TMP when it names a directory, then the caller's choice, then TMPDIR,
// then /tmp.
std::optional<std::string> TemporaryDirectory(const wchar_t* directory) {
  if (auto tmp = EnvironmentDirectory("TMP")) return tmp;
  if (directory != nullptr) {
    if (auto given = qel::win::WideToUtf8(directory); given && IsDirectory(*given)) return given;
  }
  if (auto tmpdir = EnvironmentDirectory("TMPDIR")) return tmpdir;
  if (IsDirectory("/tmp")) return std::string("/tmp");
  return std::nullopt;
}

// Eight random characters from [a-z0-9]: about 41 bits, so that names are hard to guess.
std::optional<std::string> UniquePart() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return std::nullopt;
  std::string part;
  for (unsigned char byte : random) part += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return part;
}

wchar_t* DuplicateWide(const std::wstring& text) {
  auto* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Open flags of a C mode string ("r", "w+", "wb+x", ...); nothing for a mode that is not one.
struct OpenMode {
  int flags = 0;
  std::string streamMode;  // for fdopen: the mode without 'x'
  bool exclusive = false;
};

std::optional<OpenMode> ParseMode(const std::string& mode) {
  if (mode.empty()) return std::nullopt;
  OpenMode parsed;
  bool plus = false;
  for (std::size_t i = 1; i < mode.size(); ++i) {
    switch (mode[i]) {
      case '+': plus = true; break;
      case 'b': case 't': break;
      case 'x': parsed.exclusive = true; break;
      default: return std::nullopt;
    }
  }
  switch (mode[0]) {
    case 'r': parsed.flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': parsed.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': parsed.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return std::nullopt;
  }
  if (parsed.exclusive && mode[0] == 'r') return std::nullopt;
  if (parsed.exclusive) parsed.flags |= O_EXCL | O_NOFOLLOW;
  parsed.streamMode = std::string(1, mode[0]) + (plus ? "+" : "");
  return parsed;
}

}  // namespace

namespace {
// Encodes a wide string as UTF-8 into a buffer; false when it does not fit or is not Unicode.
bool EncodeUtf8(const wchar_t* text, char* buffer, std::size_t size) {
  std::size_t at = 0;
  for (; *text != 0; ++text) {
    const auto c = static_cast<std::uint32_t>(*text);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (at + length >= size) return false;
    if (length == 1) {
      buffer[at++] = static_cast<char>(c);
      continue;
    }
    static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    buffer[at++] = static_cast<char>(kLead[length] | (c >> (6 * (length - 1))));
    for (std::size_t i = length - 1; i > 0; --i) buffer[at++] = static_cast<char>(0x80 | ((c >> (6 * (i - 1))) & 0x3F));
  }
  buffer[at] = '\0';
  return true;
}

// Runs a call's body; one that runs out of memory gives the call's failure value with errno ENOMEM,
// as the run time's own calls do, instead of throwing into the caller.
template <typename Result, typename Body>
Result Guarded(Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    errno = ENOMEM;
    return failed;
  }
}
}  // namespace

int vswprintf_s(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list args) {
  if (buffer == nullptr || count == 0 || format == nullptr) return -1;
  const int written = std::vswprintf(buffer, count, format, args);
  if (written < 0) {
    buffer[0] = L'\0';
    return -1;
  }
  return written;
}

int swprintf_s(wchar_t* buffer, std::size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = vswprintf_s(buffer, count, format, args);
  va_end(args);
  return written;
}

wchar_t* _wtempnam(const wchar_t* directory, const wchar_t* prefix) {
  return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
    const auto folder = TemporaryDirectory(directory);
    if (!folder) return nullptr;
    const auto start = qel::win::WideToUtf8(prefix == nullptr ? L"" : prefix);
    if (!start) return nullptr;
    const std::string base = *folder + (folder->back() == '/' ? "" : "/") + *start;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto unique = UniquePart();
      if (!unique) return nullptr;
      const std::string candidate = base + *unique;
      struct stat info;
      if (lstat(candidate.c_str(), &info) == 0 || errno != ENOENT) continue;
      const auto wide = qel::win::Utf8ToWideString(candidate);
      if (!wide) return nullptr;
      return DuplicateWide(*wide);
    }
    return nullptr;
  });
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
  return Guarded<FILE*>(nullptr, [&]() -> FILE* {
    const auto narrowPath = qel::win::WideToUtf8(path);
    const auto narrowMode = qel::win::WideToUtf8(mode);
    if (!narrowPath || !narrowMode || narrowPath->empty()) {
      errno = EINVAL;
      return nullptr;
    }
    const auto parsed = ParseMode(*narrowMode);
    if (!parsed) {
      errno = EINVAL;
      return nullptr;
    }
    const mode_t permissions = parsed->exclusive ? 0600 : 0666;
    const int descriptor = open(narrowPath->c_str(), parsed->flags | O_CLOEXEC, permissions);
    if (descriptor < 0) return nullptr;
    FILE* stream = fdopen(descriptor, parsed->streamMode.c_str());
    if (stream == nullptr) {
      const int saved = errno;
      close(descriptor);
      if (parsed->exclusive) unlink(narrowPath->c_str());  // we made it, so we take it away again
      errno = saved;
    }
    return stream;
  });
}

int _wremove(const wchar_t* path) {
  // A path of ordinary length is converted on the stack: removing a temporary file must not depend
  // on there being memory left.
  char narrow[4096];
  if (path != nullptr && EncodeUtf8(path, narrow, sizeof narrow)) {
    if (narrow[0] == '\0') {
      errno = EINVAL;
      return -1;
    }
    return std::remove(narrow);
  }
  return Guarded<int>(-1, [&]() -> int {
    const auto converted = qel::win::WideToUtf8(path);
    if (!converted || converted->empty()) {
      errno = EINVAL;
      return -1;
    }
    return std::remove(converted->c_str());
  });
}
