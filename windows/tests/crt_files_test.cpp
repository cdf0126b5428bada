// The Windows build's temporary names and exclusive creation, run under wine by
// scripts/test-windows.sh: exits non-zero with a message on the first fault.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "host/windows/crt_files.h"
#include "host/windows/platform.h"

namespace {

int failures = 0;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "crt_files_test: %s\n", what);
  ++failures;
}

std::string ReadAll(const wchar_t* path) {
  std::string text;
  if (FILE* file = _wfopen(path, L"rb")) {
    char buffer[64];
    std::size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, read);
    std::fclose(file);
  }
  return text;
}

}  // namespace

int main() {
  wchar_t folder[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, folder);
  const std::wstring existing = std::wstring(folder) + L"qel_crt_files_test_existing";

  // An existing file is neither opened nor truncated by an exclusive creation.
  if (FILE* file = _wfopen(existing.c_str(), L"wb")) {
    std::fputs("keep", file);
    std::fclose(file);
  }
  errno = 0;
  FILE* refused = qel::windows::OpenWide(existing.c_str(), L"wb+x");
  Check(refused == nullptr, "an exclusive creation opened an existing file");
  Check(errno == EEXIST, "an existing file does not give EEXIST");
  if (refused != nullptr) std::fclose(refused);
  Check(ReadAll(existing.c_str()) == "keep", "an exclusive creation changed an existing file");
  DeleteFileW(existing.c_str());

  // A new name: prefix, eight characters of [a-z0-9], nothing there yet; it can be created, written,
  // read back and removed.
  wchar_t* name = qel::windows::TemporaryName(nullptr, L"qelt_42_");
  Check(name != nullptr, "no temporary name");
  if (name != nullptr) {
    const std::wstring path = name;
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring file = path.substr(slash + 1);
    Check(file.rfind(L"qelt_42_", 0) == 0 && file.size() == 16, "the name is not prefix + 8 characters");
    Check(file.find_first_not_of(L"_abcdefghijklmnopqrstuvwxyz0123456789") == std::wstring::npos,
          "the name has characters outside [a-z0-9]");
    Check(GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES, "the name is taken");
    FILE* created = qel::windows::OpenWide(name, L"wb+x");
    Check(created != nullptr, "a new name cannot be created exclusively");
    if (created != nullptr) {
      std::fputs("spool", created);
      std::rewind(created);
      char back[8] = {};
      Check(std::fread(back, 1, 5, created) == 5 && std::string(back) == "spool", "the stream does not read back");
      std::fclose(created);
    }
    Check(_wremove(name) == 0, "the file cannot be removed");
    std::free(name);
  }
  if (failures == 0) std::puts("crt_files_test: ok");
  return failures == 0 ? 0 : 1;
}
