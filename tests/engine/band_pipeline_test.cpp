// The band stages, overlapped or in turn: every row reaches the writer once and in order, drawn as
// the draw stage drew it, over page and band heights that leave a short last band or one band of
// one row, also when the drawn band shares its rows with the band read (a copy made on write);
// a failure in any stage, at any band, stops the page with that stage's message, the one met first
// in turn when two stages fail, and no stage runs past it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/page/band_pipeline.h"
#include "engine/images/bitmap_locks.h"
#include "engine/images/bitmap_memory.h"

namespace {

using qel::engine::BandOverlap;
using qel::engine::BandStages;
using qel::engine::BandTimes;
using qel::engine::OwnedBitmap;

constexpr std::uint32_t kWidth = 5;  // 15 bytes a row, 16 with the stride's padding

std::uint8_t Pixel(std::uint32_t row, std::uint32_t byte) { return static_cast<std::uint8_t>(row * 7 + byte); }

// A reader, a drawing and a writer of a page whose rows are told by their number. Each stage can
// be made to fail at the band holding a given row.
struct FakePage {
  enum class Drawing { NewBitmap, SharedCopy, EveryOtherShared };
  Drawing drawing = Drawing::NewBitmap;
  std::uint32_t readFailsAt = UINT32_MAX;
  std::uint32_t drawFailsAt = UINT32_MAX;
  std::uint32_t writeFailsAt = UINT32_MAX;
  bool readThrows = false;

  std::uint32_t rowsRead = 0;
  std::uint32_t rowsDrawn = 0;
  std::uint32_t bandsDrawn = 0;
  std::vector<bool> shared;  // by row: drawn as a copy sharing the band's rows
  std::string written;  // the rows' bytes as the writer got them
  std::uint32_t writes = 0;
  std::thread::id caller = std::this_thread::get_id();
  bool readElsewhere = false;  // a read ran on another thread than the caller's
  bool writtenElsewhere = false;

  BandStages Stages() {
    BandStages stages;
    stages.read = [this](BitmapBuffer& band, std::string& error) {
      readElsewhere |= std::this_thread::get_id() != caller;
      if (rowsRead <= readFailsAt && readFailsAt < rowsRead + band.height) {
        if (readThrows) throw std::runtime_error("thrown while reading");
        error = "the image data is truncated or malformed";
        return false;
      }
      qel::engine::WriteLock lock(band);
      for (std::uint32_t y = 0; y < band.height; ++y, ++rowsRead)
        for (std::uint32_t x = 0; x < band.rowBytes(); ++x) lock.rows()[std::size_t{y} * band.stride + x] = Pixel(rowsRead, x);
      return true;
    };
    stages.draw = [this](BitmapBuffer& band, std::uint32_t top, std::string& error) -> OwnedBitmap {
      EXPECT_EQ(top, rowsDrawn);
      if (top <= drawFailsAt && drawFailsAt < top + band.height) {
        error = "the watermark was not drawn";
        return nullptr;
      }
      rowsDrawn += band.height;
      // A band with nothing to draw on it comes back as a copy that shares the band's rows.
      const bool share = drawing == Drawing::SharedCopy || (drawing == Drawing::EveryOtherShared && bandsDrawn++ % 2 == 0);
      shared.resize(rowsDrawn, share);
      if (share) return OwnedBitmap(qel::engine::CopyBitmap(&band));
      OwnedBitmap drawn(qel::engine::NewBitmap(band.width, band.height, Bgr24, band.resolution));
      qel::engine::ReadLock from(band);
      qel::engine::WriteLock to(*drawn);
      for (std::size_t i = 0; i < std::size_t{band.stride} * band.height; ++i) to.rows()[i] = from.rows()[i] ^ 0xFF;
      return drawn;
    };
    stages.write = [this](const BitmapBuffer& drawn, std::string& error) {
      writtenElsewhere |= std::this_thread::get_id() != caller;
      ++writes;
      const std::uint32_t top = static_cast<std::uint32_t>(written.size() / drawn.rowBytes());
      if (top <= writeFailsAt && writeFailsAt < top + drawn.height) {
        error = "cannot write out.png: No space left on device";
        return false;
      }
      qel::engine::ReadLock lock(drawn);
      for (std::uint32_t y = 0; y < drawn.height; ++y)
        written.append(reinterpret_cast<const char*>(lock.rows()) + std::size_t{y} * drawn.stride, drawn.rowBytes());
      return true;
    };
    return stages;
  }

  std::string Expected(std::uint32_t rows) const {
    std::string expected;
    for (std::uint32_t row = 0; row < rows; ++row)
      for (std::uint32_t x = 0; x < kWidth * 3; ++x)
        expected += static_cast<char>(shared[row] ? Pixel(row, x) : Pixel(row, x) ^ 0xFF);
    return expected;
  }
};

// In turn; reading ahead only; reading ahead and writing behind.
constexpr BandOverlap kOverlaps[] = {{false, false}, {true, false}, {true, true}};

std::string Describe(BandOverlap overlap) {
  return !overlap.readAhead ? "in turn" : overlap.writeBehind ? "read ahead, written behind" : "read ahead";
}

TEST(BandPipeline, EveryRowIsWrittenOnceInOrderOverPageAndBandHeights) {
  for (const BandOverlap overlap : kOverlaps) {
    for (const FakePage::Drawing drawing :
         {FakePage::Drawing::NewBitmap, FakePage::Drawing::SharedCopy, FakePage::Drawing::EveryOtherShared}) {
      for (const std::uint32_t height : {1u, 2u, 256u, 601u, 1000u}) {
        for (const std::uint32_t bandRows : {1u, 50u, 256u, 601u}) {
          FakePage page;
          page.drawing = drawing;
          BandTimes times;
          std::string error;
          ASSERT_TRUE(qel::engine::RunBands(kWidth, height, bandRows, 96, overlap, page.Stages(), times, error))
              << error;
          const std::string where = Describe(overlap) + ", " + std::to_string(height) +
                                    " rows in bands of " + std::to_string(bandRows) +
                                    ", drawing " + std::to_string(static_cast<int>(drawing));
          EXPECT_EQ(page.rowsRead, height) << where;
          EXPECT_TRUE(page.written == page.Expected(height)) << where;
          // Overlapped, a page of more than one band reads or writes beside the drawing.
          EXPECT_EQ(page.readElsewhere, overlap.readAhead && height > bandRows) << where;
          EXPECT_EQ(page.writtenElsewhere, overlap.writeBehind && height > bandRows) << where;
        }
      }
    }
  }
}

TEST(BandPipeline, AFailureInAnyStageStopsThePageWithItsMessage) {
  struct Case {
    const char* what;
    std::uint32_t FakePage::*failsAt;
    std::uint32_t row;
    const char* message;
  } cases[] = {
      {"read of the first band", &FakePage::readFailsAt, 0, "the image data is truncated or malformed"},
      {"read mid-page", &FakePage::readFailsAt, 260, "the image data is truncated or malformed"},
      {"read of the last, short band", &FakePage::readFailsAt, 600, "the image data is truncated or malformed"},
      {"draw of the first band", &FakePage::drawFailsAt, 0, "the watermark was not drawn"},
      {"draw mid-page", &FakePage::drawFailsAt, 300, "the watermark was not drawn"},
      {"write of the first band", &FakePage::writeFailsAt, 10, "cannot write out.png: No space left on device"},
      {"write mid-page", &FakePage::writeFailsAt, 400, "cannot write out.png: No space left on device"},
      {"write of the last band", &FakePage::writeFailsAt, 600, "cannot write out.png: No space left on device"},
  };
  for (const BandOverlap overlap : kOverlaps) {
    for (const Case& c : cases) {
      FakePage page;
      page.*c.failsAt = c.row;
      BandTimes times;
      std::string error;
      const std::string where = Describe(overlap) + ", " + c.what;
      EXPECT_FALSE(qel::engine::RunBands(kWidth, 601, 100, 96, overlap, page.Stages(), times, error)) << where;
      EXPECT_EQ(error, c.message) << where;
      // The bands before the failing one were written and no write was tried after it; reading
      // ahead goes no further than two bands on.
      const std::uint32_t bandTop = c.row / 100 * 100;
      EXPECT_TRUE(page.written == page.Expected(bandTop)) << where;
      EXPECT_LE(page.writes, bandTop / 100 + 1) << where;
      EXPECT_LE(page.rowsRead, std::min(bandTop + 300, 601u)) << where;
    }
  }
}

TEST(BandPipeline, TheFailureMetFirstInTurnIsTheOneReported) {
  for (const BandOverlap overlap : kOverlaps) {
    const std::string where = Describe(overlap);
    // The band before is written before the next band is read or drawn.
    FakePage writeThenRead;
    writeThenRead.writeFailsAt = 150;
    writeThenRead.readFailsAt = 250;
    FakePage writeThenDraw;
    writeThenDraw.writeFailsAt = 150;
    writeThenDraw.drawFailsAt = 250;
    // The band is drawn before the next band is read.
    FakePage drawThenRead;
    drawThenRead.drawFailsAt = 150;
    drawThenRead.readFailsAt = 250;
    for (auto [page, message] : {std::pair{&writeThenRead, "cannot write out.png: No space left on device"},
                                 std::pair{&writeThenDraw, "cannot write out.png: No space left on device"},
                                 std::pair{&drawThenRead, "the watermark was not drawn"}}) {
      BandTimes times;
      std::string error;
      EXPECT_FALSE(qel::engine::RunBands(kWidth, 601, 100, 96, overlap, page->Stages(), times, error)) << where;
      EXPECT_EQ(error, message) << where;
    }
  }
}

TEST(BandPipeline, WhatAStageThrowsReachesTheCallerAfterEveryStageEnded) {
  for (const BandOverlap overlap : kOverlaps) {
    FakePage page;
    page.readFailsAt = 350;
    page.readThrows = true;
    BandTimes times;
    std::string error;
    EXPECT_THROW(qel::engine::RunBands(kWidth, 601, 100, 96, overlap, page.Stages(), times, error),
                 std::runtime_error);
    EXPECT_TRUE(page.written == page.Expected(300)) << Describe(overlap);
    // The stage threads are free for the next page.
    FakePage next;
    EXPECT_TRUE(qel::engine::RunBands(kWidth, 601, 100, 96, overlap, next.Stages(), times, error)) << error;
    EXPECT_TRUE(next.written == next.Expected(601));
  }
}

}  // namespace
