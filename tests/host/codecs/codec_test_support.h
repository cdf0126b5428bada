// Helpers for the codec tests: synthetic images, encoding into memory, decoding back, and pixel
// comparison with a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "host/codecs/common/image_codecs.h"
#include "host/codecs/common/image_encoders.h"

namespace codec_test {

// Packed rows (stride = width * channels, unless padding is given) with a pattern in every channel.
struct TestImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  qel::codecs::PixelLayout layout = qel::codecs::PixelLayout::Bgr24;
  // Bytes from the start of one row to the start of the next, padding included, so rows must be
  // stepped by this and not by width times channels.
  std::size_t stride = 0;
  std::vector<std::uint8_t> pixels;

  // The view borrows the pixels without copying, so this image must outlive it and its vector must
  // not be resized meanwhile.
  qel::codecs::ImageView View() const { return {pixels.data(), width, height, stride, layout}; }
  const std::uint8_t* Pixel(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + y * stride + x * Channels();
  }
  std::size_t Channels() const { return layout == qel::codecs::PixelLayout::Bgra32 ? 4 : 3; }
};

// A smooth gradient (compresses and survives JPEG) with a few hard details; alpha varies too.
inline TestImage MakeGradient(std::uint32_t width, std::uint32_t height, qel::codecs::PixelLayout layout,
                              std::size_t padding = 0) {
  TestImage image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  image.stride = width * image.Channels() + padding;
  // The loops below overwrite only pixel bytes, so any padding keeps 0xEE and would show up as
  // wrong colour if it were read as pixels.
  image.pixels.assign(image.stride * height, 0xEE);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + y * image.stride + x * image.Channels();
      // Dividing by width - 1 lets the last column reach 255: width 5 gives 0, 63, 127, 191, 255.
      // A width of 1 divides by 1 instead of zero.
      p[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = static_cast<std::uint8_t>((x + y) * 127 / (width + height));
      // Alpha falls by 7 per column and wraps, giving the hard edges: on row 0, x = 36 gives 3 and
      // x = 37 gives 252.
      if (image.Channels() == 4) p[3] = static_cast<std::uint8_t>(255 - (x * 7 + y * 3) % 256);
    }
  }
  return image;
}

// Noise: the worst case for compressors and filters; every byte value appears.
inline TestImage MakeNoise(std::uint32_t width, std::uint32_t height, qel::codecs::PixelLayout layout,
                           std::uint32_t seed = 1) {
  TestImage image = MakeGradient(width, height, layout);
  std::uint32_t state = seed;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image.pixels.data() + y * image.stride;
    for (std::size_t i = 0; i < width * image.Channels(); ++i) {
      // Unsigned arithmetic wraps at 32 bits, so a seed gives the same image on every run. The top
      // byte is used because the low bits of such a generator repeat quickly; seed 1 starts with
      // 60.
      state = state * 1664525u + 1013904223u;
      row[i] = static_cast<std::uint8_t>(state >> 24);
    }
  }
  return image;
}

// Encodes into memory through a temporary FILE*.
inline std::vector<std::uint8_t> Encode(const qel::codecs::ImageView& view, const qel::codecs::EncodeOptions& options,
                                        const qel::codecs::ImageMetadata* metadata = nullptr,
                                        qel::codecs::EncodeStatus* status = nullptr) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  const auto result = qel::codecs::EncodeToFile(view, metadata, options, file);
  // A caller that passes status takes over the check, so an expected refusal does not fail the
  // test here.
  if (status != nullptr) {
    *status = result;
  } else {
    EXPECT_EQ(result, qel::codecs::EncodeStatus::Ok) << qel::codecs::DescribeStatus(result);
  }
  std::vector<std::uint8_t> bytes;
  // The length comes from the end position, and the rewind is needed before reading back.
  std::fseek(file, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(std::ftell(file)));
  std::rewind(file);
  if (!bytes.empty()) {
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  }
  std::fclose(file);
  return bytes;
}

inline qel::codecs::DecodeStatus Decode(const std::vector<std::uint8_t>& bytes, qel::codecs::DecodedImage& image,
                                        bool readMetadata = false) {
  qel::codecs::DecodeOptions options;
  options.readMetadata = readMetadata;
  return qel::codecs::DecodeMemory(bytes.data(), bytes.size(), options, image);
}

// The largest difference of any channel between the two images (alpha included when both have it);
// -1 when the sizes differ.
inline int MaxDifference(const TestImage& expected, const qel::codecs::DecodedImage& actual, bool compareAlpha) {
  if (expected.width != actual.width || expected.height != actual.height) return -1;
  // Each side steps by its own pixel size, so a Bgr24 source can be compared with a Bgra32 result;
  // blue, green and red sit at offsets 0 to 2 in both.
  const std::size_t actualChannels = actual.layout == qel::codecs::PixelLayout::Bgra32 ? 4 : 3;
  // The flag alone decides this, so pass true only when both images are Bgra32.
  const std::size_t channels = compareAlpha ? 4 : 3;
  int worst = 0;
  for (std::uint32_t y = 0; y < expected.height; ++y) {
    for (std::uint32_t x = 0; x < expected.width; ++x) {
      const std::uint8_t* e = expected.Pixel(x, y);
      const std::uint8_t* a = actual.pixels.data() + y * actual.stride + x * actualChannels;
      for (std::size_t c = 0; c < channels; ++c) worst = std::max(worst, std::abs(int{e[c]} - int{a[c]}));
    }
  }
  return worst;
}

// The process id keeps test processes running side by side apart, but the same name twice in one
// process gives the same path. Nothing is created here; the caller writes and removes the file.
inline std::string TempPath(const std::string& name) {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder != nullptr ? folder : "/tmp") + "/qel-codecs-" + std::to_string(::getpid()) + "-" + name;
}

}  // namespace codec_test
