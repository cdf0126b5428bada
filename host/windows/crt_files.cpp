// Temporary names and exclusive creation on the platform's own calls: CreateFileW with CREATE_NEW,
// the handle then given to the C run time as a stream.
#include "host/windows/crt_files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "host/windows/platform.h"
#include <bcrypt.h>

namespace qel::windows {
namespace {

// The comparison with INVALID_FILE_ATTRIBUTES is essential: that value has every bit set, so a
// missing path would otherwise pass the directory test.
bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring TemporaryFolder(const wchar_t* directory) {
  if (const wchar_t* tmp = _wgetenv(L"TMP"); tmp != nullptr && IsFolder(tmp)) return tmp;
  if (directory != nullptr && IsFolder(directory)) return directory;
  wchar_t system[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, system);
  // On success GetTempPathW returns the length without the terminator; when the buffer is too
  // small it returns the size needed, which is above MAX_PATH here. An empty result tells
  // TemporaryName that there is no folder.
  return length > 0 && length <= MAX_PATH ? std::wstring(system, length) : std::wstring();
}

bool UniquePart(std::wstring& part) {
  static constexpr wchar_t kAlphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8];
  if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
  part.clear();
  // The - 1 drops the literal's terminator, leaving 36 characters; a byte of 200 picks index 200 %
  // 36 = 20, the letter u.
  for (unsigned char byte : random) part += kAlphabet[byte % (sizeof kAlphabet / sizeof kAlphabet[0] - 1)];
  return true;
}

}  // namespace

wchar_t* TemporaryName(const wchar_t* directory, const wchar_t* prefix) {
  try {
    std::wstring folder = TemporaryFolder(directory);
    if (folder.empty()) return nullptr;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    const std::wstring base = folder + (prefix != nullptr ? prefix : L"");
    std::wstring unique;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (!UniquePart(unique)) return nullptr;
      const std::wstring candidate = base + unique;
      // The name is only looked up, not created, so it is not reserved for the caller; an
      // exclusive open through OpenWide settles who gets it.
      if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
      // Allocated with malloc because the caller releases it with free, as it would a name from
      // _wtempnam.
      auto* copy = static_cast<wchar_t*>(std::malloc((candidate.size() + 1) * sizeof(wchar_t)));
      if (copy == nullptr) return nullptr;
      std::wmemcpy(copy, candidate.c_str(), candidate.size() + 1);
      return copy;
    }
  } catch (...) {
  }
  return nullptr;
}

FILE* OpenWide(const wchar_t* path, const wchar_t* mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // This must reach the run time's own function. The macro in host/win/crt.h would turn the call
  // into OpenWide itself, so that header must not be included here.
  if (std::wcschr(mode, L'x') == nullptr) return ::_wfopen(path, mode);
  // Exclusive creation goes only with writing: "wx" and "w+xb" pass, "rx" and "ax" give EINVAL.
  if (std::wcschr(mode, L'w') == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const bool readable = std::wcschr(mode, L'+') != nullptr;
  HANDLE handle = CreateFileW(path, GENERIC_WRITE | (readable ? GENERIC_READ : 0), 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return nullptr;
  }
  // The stream is binary whether or not the mode has a "b". On success the descriptor takes over
  // the handle, so from then on _close releases both.
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), (readable ? _O_RDWR : _O_WRONLY) | _O_BINARY);
  if (descriptor == -1) {
    // The handle is still ours here. It is closed before the delete because it was opened without
    // sharing, which would make DeleteFileW fail.
    CloseHandle(handle);
    DeleteFileW(path);
    errno = EMFILE;
    return nullptr;
  }
  FILE* stream = _fdopen(descriptor, readable ? "w+b" : "wb");
  if (stream == nullptr) {
    // Saved because the clean-up calls may change errno, and the caller should see why _fdopen
    // failed.
    const int saved = errno;
    _close(descriptor);
    DeleteFileW(path);  // we made it, so we take it away again
    errno = saved;
  }
  return stream;
}

}  // namespace qel::windows
