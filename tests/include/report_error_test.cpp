// ReportError: the error line on standard error, the ERROR record when the log takes errors, and the
// half-second pause either way.
#include <gtest/gtest.h>

#include <log4cplus/loglevel.h>

#include <chrono>

#include "include/OutputStuff.h"
#include "tests/support/test_support.h"

namespace {

TEST(ReportError, WritesTheLineLogsTheRecordAndPauses) {
  coretest::RecordingLog log(log4cplus::ERROR_LOG_LEVEL);
  // The clock starts before the call and is read after it, so the elapsed time includes the whole
  // pause; a slow machine can only lengthen it, hence just a lower bound.
  const auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  ReportError("##err_unknown##");
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(errors, "Error:##err_unknown##\n");
  const auto records = log.records();
  // Must be an ASSERT: it ends the test before records[0] is read from an empty list.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log4cplus::ERROR_LOG_LEVEL);
  // Same text as on standard error, but without the trailing newline.
  EXPECT_EQ(records[0].message, "Error:##err_unknown##");
  EXPECT_EQ(records[0].file, "Include/OutputStuff");
  EXPECT_EQ(records[0].line, 55);
}

TEST(ReportError, StillWritesAndPausesWhenTheLogTakesNoErrors) {
  // OFF ranks above ERROR in log4cplus, so the error record is filtered out while the standard
  // error line must still appear.
  coretest::RecordingLog log(log4cplus::OFF_LOG_LEVEL);
  const auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  ReportError("##err_no_memory##");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error:##err_no_memory##\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
