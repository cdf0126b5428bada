// What the tests of `qel watermark` through the real command share: the fixture with a scratch
// folder and a one-colour logo, and the comparisons of pictures and of temporary names.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace enginetest {

// The scratch folder's names that look like temporary outputs.
inline std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().filename().string().find(".qel-") != std::string::npos) found.push_back(entry.path());
  return found;
}

inline int MaxDifference(const Picture& a, const Picture& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  if (a.width != b.width || a.height != b.height) return 256;
  int worst = 0;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.at(x, y)[c] - b.at(x, y)[c]));
  return worst;
}

// The watermark used where pixels are compared exactly is an image of one colour: at opacity 0 it
// leaves the page as it was, at opacity 1 it covers a known rectangle.
class WatermarkCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    logo_ = folder_ / "logo.png";
    WritePicture(logo_, Solid(4, 2, 10, 200, 30), qel::codecs::FileFormat::Png);
  }
  enginetest::Outcome Watermark(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "watermark");
    return RunQel(arguments);
  }
  ScratchFolder folder_;
  std::string logo_;
};

}  // namespace enginetest
