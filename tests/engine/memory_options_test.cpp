// The memory options keep their promise as far as a result can show it: a limit of the input and
// result pages plus 2 % is enough, and it gives the file an unlimited run gives. (The peaks they
// reach are measured by bench/memory_options.sh.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/page/banded_page.h"
#include "engine_test_support.h"
#include "host/win/memory_budget.h"

using enginetest::Pattern;
using enginetest::ReadText;
using enginetest::RunQel;
using enginetest::ScratchFolder;
using enginetest::WritePicture;

TEST(MemoryLimit, TwoPagesAndTwoPercentAreEnoughAndGiveTheUnlimitedFile) {
  ScratchFolder folder;
  ScratchFolder temporary;
  constexpr std::uint32_t kWidth = 1800, kHeight = 1700;  // 9.2 MB of pixels, a "large" page
  WritePicture(folder / "page.png", Pattern(kWidth, kHeight, false), qel::codecs::FileFormat::Png);
  WritePicture(folder / "logo.png", Pattern(60, 30, false), qel::codecs::FileFormat::Png);
  const std::size_t pageBytes = std::size_t{(kWidth * 3 + 3) / 4 * 4} * kHeight;
  const std::string limit = std::to_string(pageBytes * 2 * 102 / 100);
  const std::vector<std::string> environment = {"TMPDIR=" + temporary.path(), "TMP=" + temporary.path()};
  auto run = [&](std::vector<std::string> before, const std::string& out, std::vector<std::string> after) {
    std::vector<std::string> arguments = std::move(before);
    for (const std::string& argument :
         {std::string("watermark"), std::string("--text"), std::string("LIMITED"), std::string("--size"),
          std::string("40"), std::string("--angle"), std::string("20"), std::string("--image"), folder / "logo.png",
          std::string("--image-opacity"), std::string("0.8"), std::string("--format"), std::string("bmp"),
          folder / "page.png", std::string("-o"), out})
      arguments.push_back(argument);
    arguments.insert(arguments.end(), after.begin(), after.end());
    return RunQel(arguments, environment);
  };
  const auto free = run({}, folder / "free.bmp", {});
  ASSERT_EQ(free.exitCode, 0) << free.err;
  const auto limited = run({"--memory-limit", limit}, folder / "limited.bmp", {});
  EXPECT_EQ(limited.exitCode, 0) << limited.err;
  const auto both = run({"--memory-limit", limit}, folder / "both.bmp", {"--low-memory"});
  EXPECT_EQ(both.exitCode, 0) << both.err;
  const auto low = run({}, folder / "low.bmp", {"--low-memory"});
  EXPECT_EQ(low.exitCode, 0) << low.err;
  const std::string expected = ReadText(folder / "free.bmp");
  for (const char* name : {"limited.bmp", "both.bmp", "low.bmp"}) EXPECT_EQ(ReadText(folder / name), expected) << name;
  EXPECT_THAT(temporary.Entries(), ::testing::IsEmpty());
}

// The automatic band asks the budget: as many rows as its width chooses while they fit, eight
// copies of them at once, fewer under a limit that leaves less room, and one row at the least.
TEST(MemoryLimit, TheAutomaticBandTakesTheRowsThatFit) {
  using qel::engine::AutomaticBandRows;
  qel::memory::Budget& budget = qel::memory::Budget::Process();
  qel::memory::ScopedLimit unlimited(0);
  EXPECT_EQ(AutomaticBandRows(1000), 256u);   // 3000-byte rows: the most a band has
  EXPECT_EQ(AutomaticBandRows(20000), 17u);   // about a MiB of rows
  EXPECT_EQ(AutomaticBandRows(100000), 16u);  // the fewest while they fit
  const std::size_t stride = 3000;            // 1000 pixels
  {
    qel::memory::ScopedLimit limit(budget.InUse() + stride * qel::engine::kBandCopiesHeld * 40);
    EXPECT_EQ(AutomaticBandRows(1000), 40u);
  }
  {
    qel::memory::ScopedLimit limit(budget.InUse() + 10);
    EXPECT_EQ(AutomaticBandRows(1000), 1u);
  }
}

// --max-pixels sets the pixel limit: a page past it fails with the limit named and exit 1, and
// nothing written; a page within it is drawn; a value that is no count is an option error.
TEST(MaxPixels, RefusesPagesPastItAndTakesOnlyCounts) {
  ScratchFolder folder;
  WritePicture(folder / "page.png", Pattern(100, 50, false), qel::codecs::FileFormat::Png);
  auto run = [&](const std::string& limit, const std::string& out) {
    return RunQel({"--max-pixels", limit, "watermark", "--text", "X", folder / "page.png", "-o", folder / out});
  };
  const auto past = run("4999", "past.png");
  EXPECT_EQ(past.exitCode, 1);
  EXPECT_THAT(past.err, ::testing::HasSubstr("page.png: the image has more pixels than the limit of 4999 a page"));
  EXPECT_FALSE(std::filesystem::exists(folder / "past.png"));
  for (const char* within : {"5000", "5K", "0"}) EXPECT_EQ(run(within, std::string(within) + ".png").exitCode, 0) << within;
  for (const char* wrong : {"-1", "1.5", "12x", "99999999999999"}) {
    const auto refused = run(wrong, "wrong.png");
    EXPECT_EQ(refused.exitCode, 2) << wrong;
    EXPECT_THAT(refused.err, ::testing::HasSubstr("--max-pixels")) << wrong;
  }
}
