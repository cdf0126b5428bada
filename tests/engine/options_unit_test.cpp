// The command-line units in-process: what the watermark options parse into, byte sizes and log
// levels, and the format names the command accepts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <log4cplus/loglevel.h>

#include "engine/byte_size.h"
#include "engine/logging_setup.h"
#include "engine/watermark_options.h"

using qel::engine::ParseOutcome;
using qel::engine::WatermarkOptions;

namespace {

ParseOutcome Parse(const std::vector<std::string>& arguments, WatermarkOptions& options, int& exitCode,
                   std::string* errors = nullptr) {
  ::testing::internal::CaptureStderr();
  const ParseOutcome outcome = qel::engine::ParseWatermarkOptions(arguments, options, exitCode);
  const std::string written = ::testing::internal::GetCapturedStderr();
  if (errors != nullptr) *errors = written;
  return outcome;
}

}  // namespace

TEST(WatermarkOptionsUnit, EveryValueLandsInItsFieldAndTheRestKeepTheirDefaults) {
  WatermarkOptions options;
  int exitCode = -1;
  ASSERT_EQ(Parse({"--text", "TOP\\nSECRET", "--size", "30", "--bold", "--color", "gold", "--opacity", "35%",
                   "--angle", "-45", "--dpi", "300", "--quality", "80", "--compression", "2", "--format", "JPG",
                   "-j", "3", "--threads", "2", "--low-memory", "a.png", "b.png", "--out-dir", "out"},
                  options, exitCode),
            ParseOutcome::Run);
  EXPECT_EQ(options.text, "TOP\nSECRET");
  EXPECT_EQ(options.size, 30);
  EXPECT_TRUE(options.bold);
  EXPECT_FALSE(options.italic);
  EXPECT_EQ(options.colour, 0xFFD700u);
  EXPECT_DOUBLE_EQ(options.opacity, 0.35);
  EXPECT_FALSE(options.imageOpacity.has_value());
  EXPECT_EQ(options.angle, -45);
  EXPECT_EQ(options.dpi, 300);
  EXPECT_EQ(options.quality, 80);
  EXPECT_EQ(options.compression, 2);
  EXPECT_EQ(options.format, "jpeg");
  EXPECT_EQ(options.jobs, 3);
  EXPECT_EQ(options.threads, 2u);
  EXPECT_TRUE(options.lowMemory);
  EXPECT_EQ(options.inputs, (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(options.outDir, "out");
  EXPECT_EQ(options.font, "DejaVu Sans");
  EXPECT_FALSE(options.force);
}

TEST(WatermarkOptionsUnit, ABadValueStopsWithExitCode2AndOneLine) {
  WatermarkOptions options;
  int exitCode = -1;
  std::string errors;
  EXPECT_EQ(Parse({"--text", "x", "--opacity", "2", "a.png", "-o", "b.png"}, options, exitCode, &errors),
            ParseOutcome::Exit);
  EXPECT_EQ(exitCode, 2);
  EXPECT_EQ(errors, "qel watermark: --opacity: '2' is not 0 to 1 or 0% to 100%\n");
}

TEST(ByteSizeUnit, SizesAsPeopleWriteThem) {
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"0", 0},
      {"4096", 4096},
      {"512k", 512u << 10},
      {"64M", std::size_t{64} << 20},
      {"64MiB", std::size_t{64} << 20},
      {"2GB", std::size_t{2} << 30},
      {"1T", std::size_t{1} << 40},
      {"10B", 10},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-1", std::nullopt},
      {"1.5G", std::nullopt},
      {"12Q", std::nullopt},
      {"1BB", std::nullopt},
      {"18446744073709551616", std::nullopt},  // 2^64
      {"17179869184G", std::nullopt},          // 2^64 bytes
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(qel::engine::ParseByteSize(text), bytes) << text;
}

TEST(LogLevelUnit, NamesInAnyCase) {
  int level = -1;
  EXPECT_TRUE(qel::engine::ParseLogLevel("debug", level));
  EXPECT_EQ(level, log4cplus::DEBUG_LOG_LEVEL);
  EXPECT_TRUE(qel::engine::ParseLogLevel("OFF", level));
  EXPECT_EQ(level, log4cplus::OFF_LOG_LEVEL);
  EXPECT_FALSE(qel::engine::ParseLogLevel("LOUD", level));
}

TEST(FormatNamesUnit, CanonicalNamesExtensionsAndPaths) {
  using qel::engine::CanonicalFormatName;
  using qel::engine::ExtensionForFormat;
  using qel::engine::FormatOfPath;
  EXPECT_EQ(CanonicalFormatName("JPG"), "jpeg");
  EXPECT_EQ(CanonicalFormatName(".tif"), "tiff");
  EXPECT_EQ(CanonicalFormatName("raw"), "rgb");
  EXPECT_EQ(CanonicalFormatName("tga"), "");
  EXPECT_EQ(ExtensionForFormat("jpeg"), "jpg");
  EXPECT_EQ(ExtensionForFormat("png"), "png");
  EXPECT_EQ(FormatOfPath("scans/Page.PNG"), "png");
  EXPECT_EQ(FormatOfPath("scans.v2/page"), "");
  EXPECT_EQ(FormatOfPath("page.RGB"), "rgb");
}
