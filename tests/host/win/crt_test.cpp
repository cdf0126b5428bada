// The wide-path file services: temporary names honouring TMP, exclusive owner-only creation that
// never follows an existing file or link, paths converted to UTF-8, and bounded wide formatting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/win/crt.h"
#include "host/win/kernel.h"
#include "tests/support/test_support.h"

namespace {

// For ASCII only: each byte becomes one wide character with no decoding, so a UTF-8 path would
// come out wrong.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string Narrow(const wchar_t* wide) {
  std::string out;
  for (; *wide != 0; ++wide) out += static_cast<char>(*wide);
  return out;
}

// A file that cannot be opened also reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TemporaryNames, UseTmpWhenItNamesADirectory) {
  coretest::TemporaryDirectory tmp(/*setTmp=*/true);
  wchar_t* first = _wtempnam(nullptr, L"qelt_42_");
  wchar_t* second = _wtempnam(nullptr, L"qelt_42_");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const std::string name = Narrow(first);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. No
  // directory was passed in, so the path must come from TMP.
  EXPECT_EQ(name.rfind(tmp.path() + "/qelt_42_", 0), 0u) << name;
  // The 9 is the slash plus the eight characters of the prefix.
  EXPECT_GT(name.size(), tmp.path().size() + 9);  // a unique part follows the prefix
  // The names must differ although the first was never created, so looking for a free name on disk
  // would not be enough.
  EXPECT_NE(name, Narrow(second));
  EXPECT_TRUE(tmp.Entries().empty());  // a name only: nothing is created
  std::free(first);
  std::free(second);
}

TEST(TemporaryNames, FallBackToTheGivenDirectoryWhenTmpIsNoDirectory) {
  coretest::TemporaryDirectory given;
  const char* previous = std::getenv("TMP");
  // Copied, because changing the variable may invalidate the pointer getenv returned.
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TMP", "/nonexistent/qel-test", 1);
  wchar_t* name = _wtempnam(Wide(given.path()).c_str(), L"p_");
  // TMP is put back before the assertion below, which would leave the test early on failure and
  // hand the bad value to later tests.
  if (previous != nullptr) {
    setenv("TMP", saved.c_str(), 1);
  } else {
    unsetenv("TMP");
  }
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(Narrow(name).rfind(given.path() + "/p_", 0), 0u);
  std::free(name);
}

TEST(WideFileOpen, ExclusiveModeCreatesANewOwnerOnlyFile) {
  coretest::TemporaryDirectory dir;
  const std::string path = dir.path() + "/spool";
  FILE* file = _wfopen(Wide(path).c_str(), L"wb+x");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite("rows", 4, 1, file), 1u);
  // C requires a repositioning call between writing and reading on an update stream.
  ASSERT_EQ(std::fseek(file, 0, SEEK_SET), 0);
  char back[4];
  ASSERT_EQ(std::fread(back, 4, 1, file), 1u);  // written and read through the same stream
  EXPECT_EQ(std::string(back, 4), "rows");
  std::fclose(file);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file-type bits. An ordinary open asks for 0666, which a umask of 022 turns
  // into 0644, so 0600 has to be requested at creation.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(_wremove(Wide(path).c_str()), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(WideFileOpen, ExclusiveModeNeverOpensAnExistingFileOrLink) {
  coretest::TemporaryDirectory dir;
  const std::string existing = dir.path() + "/existing";
  const std::string target = dir.path() + "/target";
  const std::string link = dir.path() + "/link";
  std::ofstream(existing) << "keep";
  std::ofstream(target) << "precious";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string dangling = dir.path() + "/dangling";
  // A link to nothing is the subtle case: a check that follows links reports no file, and an open
  // that follows them would create the target.
  ASSERT_EQ(symlink((dir.path() + "/would-be-created").c_str(), dangling.c_str()), 0);

  for (const std::string& path : {existing, link, dangling}) {
    // Cleared each time so that EEXIST can only come from this call.
    errno = 0;
    EXPECT_EQ(_wfopen(Wide(path).c_str(), L"wb+x"), nullptr) << path;
    EXPECT_EQ(errno, EEXIST) << path;
  }
  EXPECT_EQ(ReadFile(existing), "keep");
  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_NE(access((dir.path() + "/would-be-created").c_str(), F_OK), 0);

  // Without 'x' the ordinary modes behave as the C library's.
  FILE* truncating = _wfopen(Wide(existing).c_str(), L"wb");
  ASSERT_NE(truncating, nullptr);
  std::fclose(truncating);
  EXPECT_EQ(ReadFile(existing), "");
  // A mode must begin with r, w or a.
  EXPECT_EQ(_wfopen(Wide(existing).c_str(), L"q"), nullptr);
  EXPECT_EQ(_wfopen(Wide(dir.path() + "/missing").c_str(), L"rb"), nullptr);
}

TEST(WideFileOpen, NonAsciiPathsReachTheDiskAsUtf8) {
  coretest::TemporaryDirectory dir;
  const std::wstring path = Wide(dir.path()) + L"/\u00E9t\u00E9-\U0001F600.bin";
  FILE* file = _wfopen(path.c_str(), L"wb+x");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  // The expected bytes are spelled out: é is C3 A9, and the emoji is one four-byte sequence, F0 9F
  // 98 80.
  EXPECT_EQ(access((dir.path() + "/\xC3\xA9t\xC3\xA9-\xF0\x9F\x98\x80.bin").c_str(), F_OK), 0);

  // The shell's test takes UTF-16 paths.
  const std::u16string utf16 =
      std::u16string(dir.path().begin(), dir.path().end()) + u"/\u00E9t\u00E9-\U0001F600.bin";
  // In UTF-16 the emoji is the pair D83D DE00, which must be joined into one code point before
  // encoding to find the same file.
  EXPECT_TRUE(PathFileExistsW(utf16.c_str()));
  EXPECT_TRUE(PathFileExistsW(std::u16string(dir.path().begin(), dir.path().end()).c_str()));
  EXPECT_FALSE(PathFileExistsW((utf16 + u"x").c_str()));
  EXPECT_FALSE(PathFileExistsW(u"\xD800"));  // an unpaired surrogate names no file
  EXPECT_FALSE(PathFileExistsW(u"/tmp/\xDC00"));
  // Longer than the system takes (and than the conversion's buffer): no file, nothing written past it.
  EXPECT_FALSE(PathFileExistsW((u"/" + std::u16string(PATH_MAX + 100, u'a')).c_str()));
  EXPECT_FALSE(PathFileExistsW(nullptr));
  EXPECT_EQ(_wremove(path.c_str()), 0);
}

TEST(WideFormat, BoundedAndAlwaysTerminated) {
  wchar_t buffer[20];
  // Five characters, ten digits and an underscore make 16, the terminator not counted. The number
  // is the largest 32-bit value, so no other gives a longer name.
  EXPECT_EQ(swprintf_s(buffer, 20, L"qelt_%u_", 4294967295u), 16);
  EXPECT_EQ(std::wstring(buffer), L"qelt_4294967295_");
  // Eight characters and a terminator do not fit in 5, and the result is an empty string, not a
  // shortened one.
  EXPECT_EQ(swprintf_s(buffer, 5, L"%ls", L"too long"), -1);
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(swprintf_s(nullptr, 5, L"x"), -1);
}

}  // namespace
