// GdipCreateBitmapFromFile: decoded pixels and formats, failures as statuses, and the cache that
// decodes a file once for the length of a start-up while noticing a changed file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/gdiplus_session.h"
#include "host/codecs/common/image_encoders.h"
#include "host/gdiplus/gdiplus.h"
#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/win/memory_budget.h"

namespace {

// The process id in the name keeps test programs running at once apart. Within one process every
// call gives the same folder, so each test removes it at its end and the next one's call creates
// it again; create_directories accepts a folder that already exists.
std::filesystem::path Folder() {
  const auto folder = std::filesystem::temp_directory_path() / ("qel_gdiplus_file_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  return folder;
}

// Each UTF-8 byte becomes one UTF-16 unit, which is right only for code points below 0x80.
std::u16string Utf16(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  std::u16string wide;
  // The paths here are ASCII but for the one test of a non-ASCII name, which uses u16 literals.
  for (char8_t unit : utf8) wide.push_back(static_cast<char16_t>(unit));
  return wide;
}

// Fills the image with a ramp, byte i being i * 7 + seed modulo 256, so a test can work out the
// pixels it expects from the seed alone. With seed 1 the row starts 1, 8, 15, 22. A failed
// ASSERT_EQ leaves only this helper: the failure is recorded, but the calling test runs on.
void WriteImage(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                qel::codecs::PixelLayout layout, std::uint8_t seed, qel::codecs::FileFormat format) {
  const std::size_t bytes = layout == qel::codecs::PixelLayout::Bgra32 ? 4 : 3;
  std::vector<std::uint8_t> pixels(width * height * bytes);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + seed);
  qel::codecs::EncodeOptions options;
  options.format = format;
  options.quality = 100;
  // Rows are packed without padding, so the stride is width * bytes.
  ASSERT_EQ(qel::codecs::EncodeToPath({pixels.data(), width, height, width * bytes, layout}, nullptr, options,
                                      path.string()),
            qel::codecs::EncodeStatus::Ok);
}

// Holds copies of what a test compares, so it stays valid after the bitmap is disposed. The status
// starts as an error and the rest as zero or empty, which is how a failed load leaves them.
struct Loaded {
  Status status = GenericError;
  UINT width = 0, height = 0;
  PixelFormat format = 0;
  std::vector<std::uint8_t> firstRow;
};

// Loads a file, copies out its properties and top row, then disposes the bitmap, so no call leaves
// a live object behind. It needs a running session to succeed.
Loaded Load(const std::u16string& path) {
  Loaded loaded;
  GpBitmap* bitmap = nullptr;
  loaded.status = GdipCreateBitmapFromFile(path.c_str(), &bitmap);
  if (loaded.status != Ok) {
    // The pointer went in as null and has to come back null on failure, so a caller has nothing to
    // dispose.
    EXPECT_EQ(bitmap, nullptr);
    return loaded;
  }
  const qel::gdiplus::BitmapObject* object = qel::gdiplus::FindBitmap(bitmap);
  loaded.width = object->width;
  loaded.height = object->height;
  loaded.format = object->format;
  // Only the pixel bytes are taken, without any padding after them: 5 pixels at 4 bytes give 20.
  // The copy has to come before the dispose, since object points into the bitmap.
  loaded.firstRow.assign(object->row(0), object->row(0) + object->width * qel::gdiplus::BytesPerPixel(object->format));
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
  return loaded;
}

}  // namespace

TEST(GdiplusFile, AlphaImagesBecomeArgbAndOthersTwentyFourBit) {
  GdiplusSession session;
  const auto folder = Folder();
  WriteImage(folder / "alpha.png", 5, 3, qel::codecs::PixelLayout::Bgra32, 1, qel::codecs::FileFormat::Png);
  WriteImage(folder / "plain.png", 6, 2, qel::codecs::PixelLayout::Bgr24, 2, qel::codecs::FileFormat::Png);
  WriteImage(folder / "photo.jpg", 7, 4, qel::codecs::PixelLayout::Bgr24, 3, qel::codecs::FileFormat::Jpeg);

  const Loaded alpha = Load(Utf16(folder / "alpha.png"));
  ASSERT_EQ(alpha.status, Ok);
  EXPECT_EQ(alpha.format, PixelFormat32bppARGB);
  EXPECT_EQ(alpha.width, 5u);
  EXPECT_EQ(alpha.height, 3u);
  // PNG is lossless, so the ramp must return exactly. The first pixel has alpha 22, so this also
  // shows that the colour bytes are not multiplied by alpha.
  for (std::size_t i = 0; i < alpha.firstRow.size(); ++i) EXPECT_EQ(alpha.firstRow[i], static_cast<std::uint8_t>(i * 7 + 1));

  const Loaded plain = Load(Utf16(folder / "plain.png"));
  ASSERT_EQ(plain.status, Ok);
  EXPECT_EQ(plain.format, PixelFormat24bppRGB);
  for (std::size_t i = 0; i < plain.firstRow.size(); ++i) EXPECT_EQ(plain.firstRow[i], static_cast<std::uint8_t>(i * 7 + 2));

  const Loaded photo = Load(Utf16(folder / "photo.jpg"));
  ASSERT_EQ(photo.status, Ok);
  // JPEG is lossy even at quality 100, so only format and size are compared, not pixels.
  EXPECT_EQ(photo.format, PixelFormat24bppRGB);
  EXPECT_EQ(photo.width, 7u);
  EXPECT_EQ(photo.height, 4u);
  std::filesystem::remove_all(folder);
}

TEST(GdiplusFile, FailuresAreStatusesAndMakeNoObject) {
  const auto folder = Folder();
  std::ofstream(folder / "text.png") << "no image here";
  std::ofstream(folder / "empty.png").close();
  {
    // Before the start-up nothing loads.
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromFile(u"/x.png", &bitmap), GdiplusNotInitialized);
  }
  GdiplusSession session;
  // Counted once the session is running, so that the comparison at the end covers just the failed
  // loads.
  const std::size_t live = qel::gdiplus::LiveObjectCount();
  // A path with nothing behind it gives FileNotFound, while one that exists but holds no image,
  // the folder included, gives UnknownImageFormat. An empty path and one with an unpaired
  // surrogate, which is not valid UTF-16, are refused as parameters.
  struct Case {
    std::u16string path;
    Status status;
  } cases[] = {
      {Utf16(folder / "missing.png"), FileNotFound},
      {Utf16(folder / "text.png"), UnknownImageFormat},
      {Utf16(folder / "empty.png"), UnknownImageFormat},
      {Utf16(folder), UnknownImageFormat},
      {u"", InvalidParameter},
      {std::u16string(u"/tmp/bad\xD800surrogate.png"), InvalidParameter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Load(c.path).status, c.status) << std::string(c.path.begin(), c.path.end());
  }
  // Called directly because Load takes a string and cannot pass a null path.
  EXPECT_EQ(GdipCreateBitmapFromFile(nullptr, nullptr), InvalidParameter);
  EXPECT_EQ(qel::gdiplus::LiveObjectCount(), live);
  std::filesystem::remove_all(folder);
}

TEST(GdiplusFile, NonAsciiPathsAreFound) {
  GdiplusSession session;
  const auto folder = Folder();
  const std::filesystem::path file = folder / std::filesystem::path(u8"w\u00e4ssrig \u2713.png");
  WriteImage(file, 3, 3, qel::codecs::PixelLayout::Bgr24, 4, qel::codecs::FileFormat::Png);
  // Built from a UTF-16 literal because Utf16() would split the umlaut into two units, 0xC3 and
  // 0xA4, and name another file.
  const std::u16string path = std::filesystem::path(folder).u16string() + u"/w\u00e4ssrig \u2713.png";
  const Loaded loaded = Load(path);
  EXPECT_EQ(loaded.status, Ok);
  EXPECT_EQ(loaded.width, 3u);
  std::filesystem::remove_all(folder);
}

TEST(GdiplusFile, DecodesOncePerStartupAndAgainWhenTheFileChanges) {
  const auto folder = Folder();
  const auto file = folder / "logo.png";
  WriteImage(file, 4, 4, qel::codecs::PixelLayout::Bgra32, 10, qel::codecs::FileFormat::Png);
  const std::u16string path = Utf16(file);
  {
    GdiplusSession session;
    // Counts are compared as differences from this baseline, so decodes made by earlier tests do
    // not matter.
    const std::size_t decodes = qel::gdiplus::FileDecodeCount();
    const Loaded first = Load(path);
    const Loaded second = Load(path);
    ASSERT_EQ(first.status, Ok);
    EXPECT_EQ(second.firstRow, first.firstRow);
    EXPECT_EQ(qel::gdiplus::FileDecodeCount(), decodes + 1);

    // A new file at the same path (other size and time) is decoded again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteImage(file, 5, 4, qel::codecs::PixelLayout::Bgra32, 20, qel::codecs::FileFormat::Png);
    const Loaded changed = Load(path);
    ASSERT_EQ(changed.status, Ok);
    EXPECT_EQ(changed.width, 5u);
    // The first byte of the ramp is the seed itself, so 20 means the new file and 10 would mean
    // the old rows.
    EXPECT_EQ(changed.firstRow[0], 20);
    EXPECT_EQ(qel::gdiplus::FileDecodeCount(), decodes + 2);

    // A removed file is gone, whatever the cache held.
    std::filesystem::remove(file);
    EXPECT_EQ(Load(path).status, FileNotFound);
  }
  WriteImage(file, 5, 4, qel::codecs::PixelLayout::Bgra32, 20, qel::codecs::FileFormat::Png);
  for (int startup = 0; startup < 2; ++startup) {
    // The last shut-down forgets every decoded file.
    GdiplusSession session;
    // The file stays the same between the two rounds, so the one decode expected in the second
    // round shows that nothing was kept from the first.
    const std::size_t decodes = qel::gdiplus::FileDecodeCount();
    EXPECT_EQ(Load(path).status, Ok);
    EXPECT_EQ(qel::gdiplus::FileDecodeCount(), decodes + 1);
  }
  std::filesystem::remove_all(folder);
}

// Bitmaps loaded from one file share its decoded rows until one of them is written: then that one
// gets a copy, and neither the cache nor the other bitmaps see the change.
TEST(GdiplusFile, LoadsShareRowsUntilWritten) {
  const auto folder = Folder();
  WriteImage(folder / "shared.png", 64, 64, qel::codecs::PixelLayout::Bgra32, 5, qel::codecs::FileFormat::Png);
  const std::u16string path = Utf16(folder / "shared.png");
  GdiplusSession session;
  GpBitmap* first = nullptr;
  GpBitmap* second = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(path.c_str(), &first), Ok);
  // Taken after the first load, so the decoded rows are already counted. Another copy of them
  // would be 64 * 64 * 4 = 16384 bytes.
  const std::size_t afterFirst = qel::memory::InUse();
  ASSERT_EQ(GdipCreateBitmapFromFile(path.c_str(), &second), Ok);
  EXPECT_EQ(qel::memory::InUse(), afterFirst) << "the second load shares the rows";

  // Written through a read lock in its own format, as the band renderer writes.
  BitmapData data{};
  // The null rectangle locks the whole bitmap. The requested format is the bitmap's own, and the
  // write below must reach its rows although the lock is for reading.
  ASSERT_EQ(GdipBitmapLockBits(first, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
  static_cast<std::uint8_t*>(data.Scan0)[0] = 0xAB;
  ASSERT_EQ(GdipBitmapUnlockBits(first, &data), Ok);
  // The growth is the private copy of the rows that the first bitmap now holds.
  EXPECT_GT(qel::memory::InUse(), afterFirst);
  ASSERT_EQ(GdipImageRotateFlip(second, RotateNoneFlipY), Ok);

  // Byte 0 must still be the seed, 5, and not the 0xAB written through the first bitmap.
  const Loaded third = Load(path);
  EXPECT_EQ(third.firstRow[0], 5) << "the cached rows changed";
  // A second lock shows that the write outlived the unlock and stayed with this bitmap.
  ASSERT_EQ(GdipBitmapLockBits(first, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
  EXPECT_EQ(static_cast<std::uint8_t*>(data.Scan0)[0], 0xAB);
  ASSERT_EQ(GdipBitmapUnlockBits(first, &data), Ok);
  // A drawing context on a loaded bitmap draws into its own rows.
  GpGraphics* graphics = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(second, &graphics), Ok);
  // Draws the top left pixel of the first bitmap, the one changed above, onto the same place in
  // the second.
  ASSERT_EQ(GdipDrawImageRectRect(graphics, first, 0, 0, 1, 1, 0, 0, 1, 1, UnitPixel, nullptr, nullptr, nullptr), Ok);
  EXPECT_EQ(GdipDeleteGraphics(graphics), Ok);
  // The new load is compared with the row copied before the drawing, so a draw that reached the
  // cached rows would show here.
  EXPECT_EQ(Load(path).firstRow, third.firstRow);
  EXPECT_EQ(GdipDisposeImage(first), Ok);
  EXPECT_EQ(GdipDisposeImage(second), Ok);
  std::filesystem::remove_all(folder);
}
