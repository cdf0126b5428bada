// RenderWatermark without a watermark to draw: every page comes out equal to its source, in one
// band (no spool file) or through the spool (created, filled, removed), and each failure reports once
// and leaves no file behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/win/memory_budget.h"
#include "render/RenderWatermark.h"
#include "tests/support/test_support.h"

namespace {

struct Geometry {
  unsigned width, height, stride;
};

class RenderTest : public testing::Test {
 protected:
  RenderTest() : tmp(/*setTmp=*/true), watch(tmp.path()) {}

  // Renders a patterned source of the geometry into a new destination of the same geometry.
  bool Render(const Geometry& g, BitmapBuffer*& source, BitmapBuffer*& destination) {
    source = coretest::NewBitmap(g.width, g.height, g.stride);
    coretest::FillPattern(source, g.width + g.height);
    destination = coretest::NewBitmap(g.width, g.height, g.stride);
    const BitmapBuffer sourceCopy(source);
    testing::internal::CaptureStderr();
    const bool rendered = RenderWatermark(destination, &sourceCopy, &settings, nullptr);
    errors = testing::internal::GetCapturedStderr();
    watch.Collect();
    return rendered;
  }

  std::string SpoolPrefix() const { return "qelt_" + std::to_string(getpid()) + "_"; }

  WatermarkSettings settings;
  coretest::TemporaryDirectory tmp;
  coretest::DirectoryWatch watch;
  std::string errors;
};

TEST_F(RenderTest, APageThatFitsIsCopiedInOneBandWithoutASpool) {
  const Geometry pages[] = {
      {37, 23, 112},  // 111-byte rows padded to 112
      {10, 9, 40},    // rows padded by 10 bytes
      {16, 16, 48},   // packed rows
      {7, 1, 24}, {7, 2, 24}, {7, 3, 24}, {7, 4, 24}, {7, 5, 21},  // small pages are tried at full height
  };
  for (const Geometry& g : pages) {
    BitmapBuffer *source, *destination;
    EXPECT_TRUE(Render(g, source, destination)) << g.width << "x" << g.height;
    EXPECT_TRUE(coretest::SameRows(destination, source)) << g.width << "x" << g.height << " stride " << g.stride;
    // The padding of each destination row is left alone.
    const unsigned char* rows = static_cast<const BitmapBuffer*>(destination)->Lock(0, g.height);
    bool paddingZero = true;
    for (unsigned y = 0; y < g.height; ++y) {
      for (unsigned x = g.width * 3; x < g.stride; ++x) paddingZero = paddingZero && rows[y * g.stride + x] == 0;
    }
    destination->Unlock(rows);
    EXPECT_TRUE(paddingZero);
    EXPECT_EQ(errors, "");
    coretest::DeleteBitmap(source);
    coretest::DeleteBitmap(destination);
  }
  EXPECT_TRUE(watch.created.empty());
}

TEST_F(RenderTest, APageThatDoesNotFitGoesThroughOneSpoolFileThatIsRemoved) {
  // Rows of 600 bytes (one padded), heights with and without a shorter last band.
  const Geometry pages[] = {{200, 1000, 600}, {199, 997, 600}};
  for (const Geometry& g : pages) {
    BitmapBuffer* source = coretest::NewBitmap(g.width, g.height, g.stride);
    coretest::FillPattern(source, 11);
    BitmapBuffer* destination = coretest::NewBitmap(g.width, g.height, g.stride);
    const std::size_t page = std::size_t{g.stride} * g.height;
    bool rendered;
    {
      // A whole band and its trial block do not fit beside the source; a quarter band does.
      coretest::ScopedMemoryLimit limit(qel::memory::InUse() + page + page / 8);
      const BitmapBuffer sourceCopy(source);
      testing::internal::CaptureStderr();
      rendered = RenderWatermark(destination, &sourceCopy, &settings, nullptr);
      errors = testing::internal::GetCapturedStderr();
    }
    watch.Collect();
    EXPECT_TRUE(rendered) << errors;
    EXPECT_TRUE(coretest::SameRows(destination, source)) << g.width << "x" << g.height;
    coretest::DeleteBitmap(source);
    coretest::DeleteBitmap(destination);
  }
  ASSERT_EQ(watch.created.size(), 2u);
  for (const std::string& name : watch.created) EXPECT_EQ(name.rfind(SpoolPrefix(), 0), 0u) << name;
  EXPECT_EQ(watch.deleted, watch.created);
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST_F(RenderTest, AWatermarkAcrossBandBoundariesComesOutAsInOneBand) {
  // A tall watermark image centred on the page crosses every band boundary of the banded render,
  // whose last band goes through the spool.
  BitmapBuffer* mark = coretest::NewBitmap(12, 900, 36);
  coretest::FillPattern(mark, 7);
  settings.alpha = 0.6;
  BitmapBuffer* source = coretest::NewBitmap(199, 997, 600);
  coretest::FillPattern(source, 3);
  const std::size_t page = std::size_t{600} * 997;

  BitmapBuffer* direct = coretest::NewBitmap(199, 997, 600);
  BitmapBuffer* spooled = coretest::NewBitmap(199, 997, 600);
  {
    const BitmapBuffer sourceCopy(source);
    EXPECT_TRUE(RenderWatermark(direct, &sourceCopy, &settings, mark));
  }
  watch.Collect();
  EXPECT_TRUE(watch.created.empty());
  {
    // No whole band with its trial block, but half bands and room for drawing the image; the rows
    // of the second band cannot be had beside it, so that band goes through the spool.
    coretest::ScopedMemoryLimit limit(qel::memory::InUse() + page + 140000);
    const BitmapBuffer sourceCopy(source);
    EXPECT_TRUE(RenderWatermark(spooled, &sourceCopy, &settings, mark));
  }
  watch.Collect();
  EXPECT_EQ(watch.created.size(), 1u);
  EXPECT_FALSE(coretest::SameRows(direct, source));  // the watermark was drawn
  EXPECT_TRUE(coretest::SameRows(spooled, direct));
  for (BitmapBuffer* bitmap : {mark, source, direct, spooled}) coretest::DeleteBitmap(bitmap);
}

// Renders a page of the geometry, filled with the pattern of seed, through the spool: memory for the
// page and an eighth of it beside what is in use, and files that may grow to fileLimit bytes only.
// A page rendered must equal its source.
bool RenderSpooledWithFileLimit(const WatermarkSettings& settings, const Geometry& page, unsigned seed,
                                rlim_t fileLimit, std::string& errors) {
  struct rlimit previous;
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  BitmapBuffer* source = coretest::NewBitmap(page.width, page.height, page.stride);
  coretest::FillPattern(source, seed);
  BitmapBuffer* destination = coretest::NewBitmap(page.width, page.height, page.stride);
  bool rendered;
  {
    const std::size_t pageBytes = std::size_t{page.height} * page.stride;
    coretest::ScopedMemoryLimit limit(qel::memory::InUse() + pageBytes + pageBytes / 8);
    const BitmapBuffer sourceCopy(source);
    testing::internal::CaptureStderr();
    struct rlimit small = previous;
    small.rlim_cur = fileLimit;
    setrlimit(RLIMIT_FSIZE, &small);
    rendered = RenderWatermark(destination, &sourceCopy, &settings, nullptr);
    setrlimit(RLIMIT_FSIZE, &previous);
    errors = testing::internal::GetCapturedStderr();
  }
  std::signal(SIGXFSZ, previousHandler);
  if (rendered) {
    EXPECT_TRUE(coretest::SameRows(destination, source));
  }
  coretest::DeleteBitmap(source);
  coretest::DeleteBitmap(destination);
  return rendered;
}

TEST_F(RenderTest, TheSpoolHoldsTheRowBytesOfTheRowsItTakesAndNothingMore) {
  // Half bands: the first goes straight into the destination, and the second, whose rows cannot be
  // had beside the band, takes 30 bytes a row for 10000 rows: exactly 300000 bytes fit, one byte less
  // does not.
  // A 10-pixel-wide page: 30-byte rows, 32-byte band rows.
  const Geometry page{10, 20000, 32};
  EXPECT_TRUE(RenderSpooledWithFileLimit(settings, page, 4, 300000, errors)) << errors;
  EXPECT_FALSE(RenderSpooledWithFileLimit(settings, page, 4, 299999, errors));
  EXPECT_EQ(errors, "Error:##err_no_memory##\n");
  watch.Collect();
  ASSERT_EQ(watch.created.size(), 2u);
  EXPECT_EQ(watch.deleted, watch.created);
}

TEST_F(RenderTest, ASourceThatCannotBeLockedOrABandThatCannotBeHadFails) {
  {
    BitmapBuffer source(8, 8, 24, Bgr24, 96, 0, nullptr, false);
    BitmapBuffer destination(8, 8, 24, Bgr24, 96, 0, nullptr, false);
    const unsigned char* held = static_cast<const BitmapBuffer&>(source).Lock(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RenderWatermark(&destination, &source, &settings, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error:##err_no_memory##\n");
    source.Unlock(held);
  }
  {
    BitmapBuffer source(100, 100, 300, Bgr24, 96, 0, nullptr, false);
    BitmapBuffer destination(100, 100, 300, Bgr24, 96, 0, nullptr, false);
    const std::size_t before = qel::memory::InUse();
    const std::size_t liveObjects = qel::gdiplus::LiveObjectCount();
    {
      coretest::ScopedMemoryLimit limit(before + 1000);
      testing::internal::CaptureStderr();
      EXPECT_FALSE(RenderWatermark(&destination, &source, &settings, nullptr));
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error:##err_no_memory##\n");
    }
    // Every attempt of the band search gave back its band, its trial block and its locks.
    EXPECT_EQ(qel::memory::InUse(), before);
    EXPECT_EQ(qel::gdiplus::LiveObjectCount(), liveObjects);
    const unsigned char* sourceRows = static_cast<const BitmapBuffer&>(source).Lock(0, 100);
    EXPECT_NE(sourceRows, nullptr);
    source.Unlock(sourceRows);
    unsigned char* destinationRows = destination.Lock(0, 100);
    EXPECT_NE(destinationRows, nullptr);
    destination.Unlock(destinationRows);
  }
  watch.Collect();
  EXPECT_TRUE(watch.created.empty());
}

TEST_F(RenderTest, ASpoolThatCannotBeWrittenFailsTheRenderAndIsRemoved) {
  // Files of this process may grow to 4 KiB only: the spool's writes fail part way.
  const bool rendered = RenderSpooledWithFileLimit(settings, {200, 1000, 600}, 2, 4096, errors);
  watch.Collect();
  EXPECT_FALSE(rendered);
  EXPECT_EQ(errors, "Error:##err_no_memory##\n");
  ASSERT_EQ(watch.created.size(), 1u);
  EXPECT_EQ(watch.deleted, watch.created);
  EXPECT_TRUE(tmp.Entries().empty());
}

}  // namespace
