// Pages drawn on the destination's rows where they lie come out byte for byte as through a band
// bitmap, which destinations whose rows GDI+ cannot take as they lie still go through: for texts,
// images, tiles and turned marks, whole and in bands, with the spool under a memory limit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/win/memory_budget.h"
#include "plugin/Utf8ToWide.h"
#include "render/RenderWatermark.h"
#include "tests/support/test_support.h"

namespace {

constexpr unsigned kWidth = 400;
constexpr unsigned kHeight = 600;
constexpr unsigned kRowBytes = kWidth * 3;  // 1200: a multiple of 4
constexpr std::size_t kPageBytes = std::size_t{kRowBytes} * kHeight;
// Destination strides: rows as they lie (packed, padded), and one GDI+ cannot take (not a multiple of 4).
constexpr unsigned kPacked = kRowBytes;
constexpr unsigned kPadded = kRowBytes + 4;
constexpr unsigned kUnaligned = kRowBytes + 2;

struct Rendered {
  bool ok = false;
  std::vector<std::uint8_t> pixels;  // packed rows
  std::size_t contexts = 0;          // drawing contexts made: one a band for a plain mark
  std::size_t spools = 0;            // spool files created
  bool paddingUntouched = true;
};

std::vector<std::uint8_t> PackedRows(const BitmapBuffer* bitmap, bool& paddingUntouched) {
  std::vector<std::uint8_t> pixels(kPageBytes);
  const unsigned char* rows = bitmap->Lock(0, bitmap->height);
  if (rows == nullptr) return {};
  for (unsigned y = 0; y < bitmap->height; ++y) {
    const unsigned char* row = rows + std::size_t{y} * bitmap->stride;
    std::memcpy(pixels.data() + std::size_t{y} * kRowBytes, row, kRowBytes);
    for (unsigned x = kRowBytes; x < bitmap->stride; ++x) paddingUntouched = paddingUntouched && row[x] == 0;
  }
  bitmap->Unlock(rows);
  return pixels;
}

class RenderInPlaceTest : public testing::Test {
 protected:
  RenderInPlaceTest() : tmp(/*setTmp=*/true), watch(tmp.path()) {
    source = coretest::NewBitmap(kWidth, kHeight, kRowBytes);
    coretest::FillPattern(source, 5);
    mark = coretest::NewBitmap(61, 33, 184);
    coretest::FillPattern(mark, 8);
  }
  ~RenderInPlaceTest() override {
    coretest::DeleteBitmap(source);
    coretest::DeleteBitmap(mark);
  }

  // Renders the source into a new destination of the stride. A headroom other than 0 limits the
  // budget to what is in use plus headroom bytes; written: the destination's rows were written (and
  // charged) once before.
  Rendered RenderInto(unsigned stride, std::size_t headroom = 0, bool written = false) {
    BitmapBuffer* destination = coretest::NewBitmap(kWidth, kHeight, stride);
    if (written) destination->Unlock(destination->Lock(0, kHeight));
    const std::size_t contexts = qel::gdiplus::GraphicsContextsMadeCount();
    const std::size_t live = qel::gdiplus::LiveObjectCount();
    Rendered result;
    {
      const BitmapBuffer sourceCopy(source);
      const qel::memory::ScopedLimit limit(headroom != 0 ? qel::memory::InUse() + headroom : 0);
      testing::internal::CaptureStderr();
      result.ok = RenderWatermark(destination, &sourceCopy, &settings, withImage ? mark : nullptr);
      errors = testing::internal::GetCapturedStderr();
    }
    result.contexts = qel::gdiplus::GraphicsContextsMadeCount() - contexts;
    EXPECT_EQ(qel::gdiplus::LiveObjectCount(), live) << "GDI+ objects left alive";
    watch.Collect();
    result.spools = watch.created.size();
    EXPECT_EQ(watch.deleted, watch.created) << "spool files left behind";
    watch.created.clear();
    watch.deleted.clear();
    if (result.ok) result.pixels = PackedRows(destination, result.paddingUntouched);
    coretest::DeleteBitmap(destination);
    return result;
  }

  BitmapBuffer* source = nullptr;
  BitmapBuffer* mark = nullptr;
  bool withImage = false;
  WatermarkSettings settings;
  std::string errors;
  coretest::TemporaryDirectory tmp;
  coretest::DirectoryWatch watch;
};

struct MarkCase {
  const char* name;
  bool image;
  std::function<void(WatermarkSettings&)> setUp;
};

void TurnedText(WatermarkSettings& settings) {
  settings.text = Utf8ToWide("In place");
  settings.faceName = Utf8ToWide("DejaVu Sans");
  settings.size = 40;
  settings.style = 1;
  settings.angle = 30;
  settings.colour = 0x2050A0;
  settings.alpha = 0.5;
}

const MarkCase kMarks[] = {
    {"turned text", false, TurnedText},
    {"image at half pixels", true, [](WatermarkSettings& s) { s.alpha = 0.6; }},
    {"tiled text", false,
     [](WatermarkSettings& s) {
       TurnedText(s);
       s.size = 14;
       s.angle = -20;
       s.placement.tile = true;
       s.placement.tileGapX = 20;
       s.placement.tileGapY = 30;
     }},
    {"turned image under a text", true,
     [](WatermarkSettings& s) {
       TurnedText(s);
       s.alpha = 0.8;
       s.placement.imageAngle = 25;
     }},
};

TEST_F(RenderInPlaceTest, RowsDrawnWhereTheyLieEqualTheBandPathWholeAndInBands) {
  bool unused = true;
  const std::vector<std::uint8_t> plain = PackedRows(source, unused);
  for (const MarkCase& c : kMarks) {
    SCOPED_TRACE(c.name);
    settings = WatermarkSettings{};
    c.setUp(settings);
    withImage = c.image;

    const Rendered whole = RenderInto(kPacked);
    ASSERT_TRUE(whole.ok) << errors;
    ASSERT_NE(whole.pixels, plain) << "the watermark was drawn";
    EXPECT_EQ(whole.spools, 0u);
    for (unsigned stride : {kPadded, kUnaligned}) {
      const Rendered other = RenderInto(stride);
      ASSERT_TRUE(other.ok) << "stride " << stride << ": " << errors;
      EXPECT_TRUE(other.pixels == whole.pixels) << "stride " << stride;
      EXPECT_TRUE(other.paddingUntouched) << "stride " << stride;
    }

    // Room for bands of a quarter page and their trial blocks beside rows written before: every
    // band is drawn where its rows lie, or on the band bitmap.
    for (unsigned stride : {kPacked, kUnaligned}) {
      const Rendered banded = RenderInto(stride, kPageBytes * 9 / 10, /*written=*/true);
      ASSERT_TRUE(banded.ok) << "stride " << stride << ": " << errors;
      EXPECT_EQ(banded.contexts, 4 * whole.contexts) << "stride " << stride << " rendered in four bands";
      EXPECT_EQ(banded.spools, 0u) << "stride " << stride;
      EXPECT_TRUE(banded.pixels == whole.pixels) << "stride " << stride;
    }
    // About 1.2 pages beside the source, the destination's rows not yet charged: half bands, the
    // first one into the destination, the second through the spool.
    for (unsigned stride : {kPacked, kUnaligned}) {
      const Rendered spooled = RenderInto(stride, kPageBytes * 6 / 5);
      ASSERT_TRUE(spooled.ok) << "stride " << stride << ": " << errors;
      EXPECT_EQ(spooled.contexts, 2 * whole.contexts) << "stride " << stride << " rendered in two bands";
      EXPECT_EQ(spooled.spools, 1u) << "stride " << stride;
      EXPECT_TRUE(spooled.pixels == whole.pixels) << "stride " << stride;
    }
  }
}

}  // namespace
