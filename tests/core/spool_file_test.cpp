// SpoolFile: a new owner-only file named "qelt_<pid>_<unique>" in TMP, a unique name in the
// current directory when no temporary name can be had, and removal on every close.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "render/SpoolFile.h"
#include "test_support.h"

namespace {

std::string Narrow(const wchar_t* wide) {
  std::string out;
  for (; *wide != 0; ++wide) out += static_cast<char>(*wide);
  return out;
}

std::string Prefix() { return "qelt_" + std::to_string(getpid()) + "_"; }

TEST(SpoolFile, OpensANewOwnerOnlyFileInTmpAndRemovesItOnClose) {
  coretest::TemporaryDirectory tmp(/*setTmp=*/true);
  SpoolFile first, second;
  ASSERT_TRUE(first.Open());
  ASSERT_TRUE(second.Open());
  const std::string path = Narrow(first.path);
  EXPECT_EQ(path.rfind(tmp.path() + "/" + Prefix(), 0), 0u) << path;
  EXPECT_GT(path.size(), (tmp.path() + "/" + Prefix()).size());
  EXPECT_NE(path, Narrow(second.path));  // two spools at once have two files

  struct stat info;
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  ASSERT_EQ(std::fwrite("row", 3, 1, first.file), 1u);

  first.Close();
  EXPECT_EQ(first.file, nullptr);
  EXPECT_EQ(first.path, nullptr);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  first.Close();  // closing again does nothing
  {
    SpoolFile scoped;
    ASSERT_TRUE(scoped.Open());
  }  // the destructor removes it too
  second.Close();
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(SpoolFile, UsesAUniqueNameInTheCurrentDirectoryWhenNoTemporaryNameCanBeHad) {
  // TMP names a directory whose name no wide path can hold, so no temporary name can be had there.
  coretest::TemporaryDirectory outer;
  const std::string unnamable = outer.path() + "/\xFF\xFE";
  ASSERT_EQ(mkdir(unnamable.c_str(), 0700), 0);
  coretest::TemporaryDirectory work;
  const auto previousDirectory = std::filesystem::current_path();
  const char* previousTmp = std::getenv("TMP");
  const std::string savedTmp = previousTmp != nullptr ? previousTmp : "";
  setenv("TMP", unnamable.c_str(), 1);
  std::filesystem::current_path(work.path());

  SpoolFile first, second;
  const bool opened = first.Open() && second.Open();
  std::string firstName, secondName;
  if (opened) {
    firstName = Narrow(first.path);
    secondName = Narrow(second.path);
  }
  const auto entries = work.Entries();
  first.Close();
  second.Close();
  const auto left = work.Entries();

  std::filesystem::current_path(previousDirectory);
  if (previousTmp != nullptr) {
    setenv("TMP", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMP");
  }

  ASSERT_TRUE(opened);
  EXPECT_EQ(firstName.rfind(Prefix(), 0), 0u) << firstName;
  EXPECT_GT(firstName.size(), Prefix().size());
  EXPECT_NE(firstName, secondName);  // never one shared file
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_TRUE(left.empty());
}

}  // namespace
