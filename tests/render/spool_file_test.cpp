// SpoolFile: a new owner-only file named "qelt_<pid>_<unique>" in TMP, a unique name in the
// current directory when no temporary name can be had, and the name removed as soon as the file is
// open, so that not even a killed process leaves it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "render/SpoolFile.h"
#include "tests/support/test_support.h"

namespace {

std::string Prefix() { return "qelt_" + std::to_string(getpid()) + "_"; }

TEST(SpoolFile, OpensANewOwnerOnlyFileInTmpWhoseNameGoesAtOnce) {
  coretest::TemporaryDirectory tmp(/*setTmp=*/true);
  coretest::DirectoryWatch watch(tmp.path());
  SpoolFile first, second;
  ASSERT_TRUE(first.Open());
  ASSERT_TRUE(second.Open());

  // Each was created under a name of its own in TMP, and that name is gone while the file is open.
  watch.Collect();
  ASSERT_EQ(watch.created.size(), 2u);
  for (const std::string& name : watch.created) {
    EXPECT_EQ(name.rfind(Prefix(), 0), 0u) << name;
    EXPECT_GT(name.size(), Prefix().size());
  }
  EXPECT_NE(watch.created[0], watch.created[1]);  // two spools at once have two files
  EXPECT_EQ(watch.deleted, watch.created);
  EXPECT_TRUE(tmp.Entries().empty());
  EXPECT_EQ(first.path, nullptr);

  struct stat info;
  ASSERT_EQ(fstat(fileno(first.file), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_nlink, 0u);

  // The stream still writes and reads the file back.
  ASSERT_EQ(std::fwrite("row", 3, 1, first.file), 1u);
  ASSERT_EQ(std::fseek(first.file, 0, SEEK_SET), 0);
  char back[4] = {};
  ASSERT_EQ(std::fread(back, 3, 1, first.file), 1u);
  EXPECT_STREQ(back, "row");

  first.Close();
  EXPECT_EQ(first.file, nullptr);
  first.Close();  // closing again does nothing
  {
    SpoolFile scoped;
    ASSERT_TRUE(scoped.Open());
  }  // the destructor closes it too
  second.Close();
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(SpoolFile, AProcessKilledWhileItsSpoolIsOpenLeavesNoFile) {
  coretest::TemporaryDirectory tmp(/*setTmp=*/true);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SpoolFile spool;
    if (!spool.Open() || std::fwrite("rows", 4, 1, spool.file) != 1 || std::fflush(spool.file) != 0) _exit(1);
    kill(getpid(), SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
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

  coretest::DirectoryWatch watch(work.path());
  SpoolFile first, second;
  const bool opened = first.Open() && second.Open();
  watch.Collect();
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
  ASSERT_EQ(watch.created.size(), 2u);
  EXPECT_EQ(watch.created[0].rfind(Prefix(), 0), 0u) << watch.created[0];
  EXPECT_GT(watch.created[0].size(), Prefix().size());
  EXPECT_NE(watch.created[0], watch.created[1]);  // never one shared file
  EXPECT_EQ(watch.deleted, watch.created);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(left.empty());
}

}  // namespace
