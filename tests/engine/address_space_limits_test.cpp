// qel under an address-space limit (ulimit -v): it runs, or it says it is out of memory and exits
// with status 1; it never aborts. (The sanitizers reserve far more address space than any such
// limit allows, so these tests do not run in a sanitizer build.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_test_support.h"

using enginetest::Pattern;
using enginetest::RunQelLimited;
using enginetest::ScratchFolder;
using enginetest::WritePicture;
using enginetest::WriteText;
using ::testing::HasSubstr;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

TEST(AddressSpaceLimit, TheCommandRunsInFortyEightMegabytesAndSaysWhenItCannotStart) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
  ScratchFolder folder;
  WritePicture(folder / "page.png", Pattern(64, 48, false), qel::codecs::FileFormat::Png);
  const std::vector<std::string> job = {"watermark", "--text", "MARK", "--size", "12", folder / "page.png", "-o",
                                        folder / "out.png", "-f"};
  const auto roomy = RunQelLimited("-v 48000", job);
  EXPECT_EQ(roomy.exitCode, 0) << roomy.err;
  EXPECT_TRUE(enginetest::Exists(folder / "out.png"));

  // Tighter, some start-up step fails: the loader's own message (127), or ours with status 1.
  for (const char* limit : {"-v 16000", "-v 20000", "-v 24000", "-v 28000", "-v 32000"}) {
    const auto tight = RunQelLimited(limit, job);
    EXPECT_THAT(tight.exitCode, ::testing::AnyOf(0, 1, 127)) << limit << ": " << tight.err;
    if (tight.exitCode == 1) {
      // Where the limit bites decides who says it: the start-up, the decoder or the plug-in.
      EXPECT_THAT(tight.err, ::testing::AnyOf(HasSubstr("out of memory"), HasSubstr("not enough memory"),
                                              HasSubstr("does not fit in the memory budget")))
          << limit;
    }
    EXPECT_THAT(tight.err, ::testing::Not(HasSubstr("terminate called"))) << limit;
  }
}

TEST(AddressSpaceLimit, AHugeTextEndsAsAFailureNotAnAbort) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
  ScratchFolder folder;
  WriteText(folder / "huge.lua",
            "local page = LBitmap.new(200, 100, 0xFFFFFF)\n"
            "local text = string.rep('A', 10 * 1024 * 1024)\n"
            "local result = Watermark({'IM', page}, {'SW', text}, {'SF', 'DejaVu Sans'}, {'SZ', 20})\n"
            "print(result, qel.last_status())\n");
  const auto outcome = RunQelLimited("-v 1000000", {"run", folder / "huge.lua"});
  EXPECT_THAT(outcome.exitCode, ::testing::AnyOf(0, 1)) << outcome.err;
  EXPECT_THAT(outcome.out + outcome.err, ::testing::AnyOf(HasSubstr("memory"), HasSubstr("Watermark:OK")));
  EXPECT_THAT(outcome.err, ::testing::Not(HasSubstr("terminate called")));
}
