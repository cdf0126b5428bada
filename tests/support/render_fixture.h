// Pages, watermark bitmaps and renders for the image-watermark tests: bitmaps of the engine's
// library filled by formula, and RenderWatermark run with GDI+ object accounting checked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/bitmap/BitmapBuffer.h"
#include "include/WatermarkSettings.h"

namespace imaging_test {

// A 24-bit page of packed rows, each byte from a fixed pseudo-random sequence of the seed.
std::unique_ptr<BitmapBuffer> MakePage(unsigned width, unsigned height, unsigned seed);

// A bitmap of any format whose rowBytes bytes of each row come from fill(x, y) for each byte x.
std::unique_ptr<BitmapBuffer> MakeBitmap(unsigned width, unsigned height, ImageFormat format, unsigned stride,
                                         const std::function<std::uint8_t(unsigned, unsigned)>& fill,
                                         const qel_palette* palette = nullptr);

// All rows of a bitmap, packed at the given row size.
std::vector<std::uint8_t> ReadRows(const BitmapBuffer& bitmap, std::size_t rowBytes);

struct RenderResult {
  bool ok = false;
  std::vector<std::uint8_t> pixels;  // 3 * width bytes a row
  std::size_t bands = 0;
};

// Renders page with the watermark; checks that every GDI+ object was released before shut-down.
// A headroom other than 0 charges the destination's rows, then limits the memory budget to what is
// in use plus headroom bytes for the length of the render, which makes the renderer work in bands.
RenderResult Render(const BitmapBuffer& page, const WatermarkSettings& settings, const BitmapBuffer* watermark,
                    std::size_t headroom = 0);

WatermarkSettings ImageSettings(double alpha, const std::string& imagePath = "");
std::u16string Widen(const std::string& ascii);
std::string FixturePath(const std::string& name);

}  // namespace imaging_test
