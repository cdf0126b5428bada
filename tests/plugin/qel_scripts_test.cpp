// The Watermark scripts run by qel as a user runs them: the failure table's error lines under their
// rows, and the spool seen from outside (created in TMP, named for the process, removed afterwards)
// on success under --memory-limit and on failure.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// QEL_BIN names the directory that holds the program, not the program itself: "/qel" is appended
// to it just as to the build directory's bin. Only an unset variable selects the build directory;
// one set to nothing gives "/qel".
std::string QelProgram() {
  const char* bin = std::getenv("QEL_BIN");
  return std::string(bin != nullptr ? bin : QEL_BINARY_DIR "/bin") + "/qel";
}

std::string Script(const std::string& name) { return std::string(QEL_SOURCE_DIR) + "/tests/scripts/" + name; }

struct Outcome {
  // The exit code, or -1 when the pipe could not be opened or the shell did not exit normally.
  int status;
  std::string output;  // standard output and standard error, in the order written
};

// The shell parses the command, so the arguments arrive already quoted by the caller, and neither
// tmp nor the program's path may hold an apostrophe. TMP is set for the child alone.
Outcome RunQel(const std::string& tmp, const std::string& arguments) {
  const std::string command = "TMP='" + tmp + "' '" + QelProgram() + "' " + arguments + " 2>&1";
  Outcome outcome{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  // Reading to the end before pclose lets the child write more than the pipe holds without
  // blocking or losing its reader.
  std::size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, read);
  const int status = pclose(pipe);
  // pclose gives a wait status, not an exit code: on Linux an exit code of 3 arrives as 768 and is
  // unpacked to 3 here.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// The lines that begin with one of the prefixes, in order.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::vector<std::string>& prefixes) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    for (const std::string& prefix : prefixes) {
      // With position 0, rfind matches at the start of the line or not at all. The break keeps a
      // line that fits two prefixes from being listed twice.
      if (line.rfind(prefix, 0) == 0) {
        lines.push_back(line);
        break;
      }
    }
  }
  return lines;
}

TEST(QelScripts, TheFailureTableShowsItsErrorLinesUnderTheirRows) {
  coretest::TemporaryDirectory tmp;
  const Outcome outcome = RunQel(tmp.path(), "run '" + Script("watermark_failure_table.lua") + "'");
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  const std::vector<std::string> expected = {
      "registered - Watermark plug-in",
      "row: no arguments",
      "row: top is not a table",
      "row: nothing to draw",
      "row: value of the wrong type",
      "row: name of the wrong type",
      "row: empty parameter table",
      "row: WI that is no LBitmap",
      "row: AL below 0",
      "row: SZ past 32 bits",
      "row: SZ not a number",
      "row: AV infinite",
      "row: IM that is no LBitmap",
      "row: IM of 32 bits",
      "row: IM of format 4",
      "row: text without face",
      "row: text without size",
      "row: no IM",
      "row: result cannot be allocated",
      "Error:##err_no_memory##",
      "row: render fails",
      "Error:##err_no_memory##",
      "Error:##err_no_memory##",
      "row: success",
      "watermark_failure_table: ok",
  };
  // The whole list is compared, so a missing, additional or moved line fails the test, and the
  // full output is printed with it.
  EXPECT_EQ(LinesStartingWith(outcome.output, {"registered", "row: ", "Error:", "watermark_failure_table"}), expected)
      << outcome.output;
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(QelScripts, APageSpooledUnderAMemoryLimitComesOutEqualAndLeavesNoSpool) {
  coretest::TemporaryDirectory tmp;
  // The watch starts before qel does: a spool removed before qel exits would leave nothing for a
  // later look at the directory to find.
  coretest::DirectoryWatch watch(tmp.path());
  const Outcome outcome =
      RunQel(tmp.path(), "--memory-limit 1M run '" + Script("watermark_copy.lua") + "' external-limit");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("watermark_copy: ok"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("Error:"), std::string::npos) << outcome.output;
  watch.Collect();
  // The pattern is built in three calls, then the copy: every call that spooled made one file.
  ASSERT_FALSE(watch.created.empty());
  for (const std::string& name : watch.created) EXPECT_EQ(name.rfind("qelt_", 0), 0u) << name;
  EXPECT_EQ(watch.deleted, watch.created);
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(QelScripts, ASpooledRenderThatFailsLeavesNoSpool) {
  coretest::TemporaryDirectory tmp;
  coretest::DirectoryWatch watch(tmp.path());
  const Outcome outcome = RunQel(tmp.path(), "run '" + Script("watermark_spool_failure.lua") + "'");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  // The script itself exits with 0, so the failed render shows only in these two lines.
  EXPECT_EQ(LinesStartingWith(outcome.output, {"Error:"}),
            (std::vector<std::string>{"Error:##err_no_memory##", "Error:##err_no_memory##"}))
      << outcome.output;
  watch.Collect();
  ASSERT_EQ(watch.created.size(), 1u);
  EXPECT_EQ(watch.deleted, watch.created);
  EXPECT_TRUE(tmp.Entries().empty());
}

}  // namespace
