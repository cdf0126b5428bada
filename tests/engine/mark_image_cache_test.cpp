// The watermark image is decoded once while its file stays the same, and again when the file
// changes; a file that cannot be read is reported as the decoder reports it and nothing is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/images/mark_image_cache.h"
#include "engine_test_support.h"

namespace {

using namespace enginetest;
using qel::codecs::DecodeStatus;
using qel::codecs::DecodedImage;
using qel::codecs::FileFormat;

TEST(MarkImageCache, KeepsTheDecodeUntilTheFileChanges) {
  ScratchFolder folder;
  const std::string logo = folder / "logo.png";
  WritePicture(logo, Pattern(30, 20, true, 1), FileFormat::Png);

  std::shared_ptr<const DecodedImage> first, again;
  ASSERT_EQ(qel::engine::DecodeMarkImage(logo, first), DecodeStatus::Ok);
  ASSERT_EQ(qel::engine::DecodeMarkImage(logo, again), DecodeStatus::Ok);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(first->width, 30u);

  // The same name, other pixels: written elsewhere and renamed over it, as editors save.
  WritePicture(folder / "new.png", Pattern(12, 8, true, 2), FileFormat::Png);
  std::filesystem::rename(folder / "new.png", logo);
  std::shared_ptr<const DecodedImage> changed;
  ASSERT_EQ(qel::engine::DecodeMarkImage(logo, changed), DecodeStatus::Ok);
  EXPECT_EQ(changed->width, 12u);
  EXPECT_EQ(first->width, 30u) << "an image handed out stays as it was";

  WriteText(logo, "not an image");
  std::shared_ptr<const DecodedImage> broken;
  std::string variant;
  EXPECT_EQ(qel::engine::DecodeMarkImage(logo, broken, &variant), DecodeStatus::UnknownFormat);
  EXPECT_EQ(broken, nullptr);
  EXPECT_EQ(qel::engine::DecodeMarkImage(folder / "missing.png", broken), DecodeStatus::NotFound);
  qel::engine::ForgetMarkImages();
}

}  // namespace
