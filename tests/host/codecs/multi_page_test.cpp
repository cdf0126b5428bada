// The page reader and writer: pages written one at a time come back with their own size,
// resolution and compression; animation frames come back as they are seen; and a TIFF whose
// chain of pages lies is refused by page, never read past its end.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "tests/host/codecs/codec_test_support.h"
#include "host/codecs/common/image_pages.h"

using namespace qel::codecs;
using codec_test::MakeGradient;
using codec_test::TestImage;

namespace {

// Drives the page writer and reader against files on disk. WritePages encodes a list of pages to a
// temporary path, a PageReader opens that path, and the tests compare what comes back with the
// list that went in. The test of lying page links instead patches bytes of a file that WritePages
// made, and the last test drives a PageWriter directly on an unnamed file. A writer is used in the
// order Open, one Add per page, Finish, and the file is closed before anything reads it.
class TemporaryFile {
 public:
  TemporaryFile() {
    // mkstemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/qel-pages-XXXXXX";
    const int descriptor = mkstemp(pattern);
    // Only the name is wanted. The empty file stays on disk and keeps the name taken until
    // WritePages reopens it by path.
    if (descriptor >= 0) close(descriptor);
    path_ = pattern;
  }
  ~TemporaryFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct PageToWrite {
  TestImage image;
  ImageMetadata metadata;
  int delay = 0;
};

// Returns void because gtest's ASSERT macros leave the function they stand in with a plain return.
void WritePages(const std::string& path, FileFormat format, const std::vector<PageToWrite>& pages, int plays = 0) {
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  EncodeOptions options;
  options.format = format;
  options.quality = 90;
  PageWriter writer;
  // The number of pages is told to the writer up front, so it has to match the count of Add calls
  // below.
  ASSERT_EQ(writer.Open(file, options, static_cast<std::uint32_t>(pages.size()), plays), EncodeStatus::Ok);
  for (const PageToWrite& page : pages)
    ASSERT_EQ(writer.Add(page.image.View(), &page.metadata, page.delay), EncodeStatus::Ok);
  // Finish completes the file through the stream, so it has to come before fclose.
  ASSERT_EQ(writer.Finish(), EncodeStatus::Ok);
  std::fclose(file);
}

// Largest difference over blue, green and red; alpha is ignored. The loops run over the expected
// size, so the decoded image must be at least that large. Its channel count and stride are its own
// and may differ from the expected image's.
int WorstDifference(const TestImage& expected, const DecodedImage& got) {
  int worst = 0;
  const std::size_t channels = got.layout == PixelLayout::Bgra32 ? 4 : 3;
  for (std::uint32_t y = 0; y < expected.height; ++y)
    for (std::uint32_t x = 0; x < expected.width; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(expected.Pixel(x, y)[c] - got.pixels.data()[y * got.stride + x * channels + c]));
  return worst;
}

TEST(MultiPage, TiffPagesKeepTheirSizeResolutionAndCompression) {
  struct Case {
    std::uint32_t width, height;
    double dpi;
    std::uint16_t compression;
    // Largest channel difference allowed: 0 for the lossless compressions, 12 for JPEG.
    int tolerance;
  };
  const Case cases[] = {{40, 30, 72, COMPRESSION_LZW, 0},
                        {50, 70, 300, COMPRESSION_JPEG, 12},
                        {33, 17, 150, COMPRESSION_PACKBITS, 0},
                        {20, 20, 96, COMPRESSION_CCITTFAX4, 0}};  // not writable for colour: deflate
  std::vector<PageToWrite> pages;
  for (const Case& c : cases) {
    PageToWrite page{MakeGradient(c.width, c.height, PixelLayout::Bgr24), {}, 0};
    page.metadata.dpiX = page.metadata.dpiY = c.dpi;
    page.metadata.tiffCompression = c.compression;
    pages.push_back(std::move(page));
  }
  // Declared before the reader, so that it is destroyed after it and the path is removed last.
  TemporaryFile file;
  WritePages(file.path(), FileFormat::Tiff, pages);
  PageReader reader;
  ASSERT_EQ(reader.Open(file.path(), DecodeOptions{}), DecodeStatus::Ok);
  ASSERT_EQ(reader.PageCount(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    DecodedImage page;
    int delay = -1;
    ASSERT_EQ(reader.Read(i, page, delay), DecodeStatus::Ok);
    EXPECT_EQ(page.width, cases[i].width);
    EXPECT_EQ(page.height, cases[i].height);
    EXPECT_NEAR(page.metadata.dpiX, cases[i].dpi, 0.01);
    // Page 3 asks for CCITT fax coding, which holds only black and white. The writer falls back to
    // deflate for a colour page, which is also why its tolerance can be 0.
    const std::uint16_t expected = i == 3 ? COMPRESSION_ADOBE_DEFLATE : cases[i].compression;
    EXPECT_EQ(page.metadata.tiffCompression, expected);
    EXPECT_LE(WorstDifference(pages[i].image, page), cases[i].tolerance);
  }
}

// Frame 1 opaque; frame 2 half transparent. Written whole, frame 2 must not show frame 1 through.
TEST(MultiPage, AnimationFramesComeBackAsTheyAreSeen) {
  for (FileFormat format : {FileFormat::Gif, FileFormat::Webp}) {
    SCOPED_TRACE(FormatName(format));
    TestImage first = MakeGradient(24, 16, PixelLayout::Bgra32);
    // The copy gives both frames the same size and stride, which an animation needs; the loop then
    // overwrites all its pixels.
    TestImage second = first;
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 24; ++x) {
        std::uint8_t* p = first.pixels.data() + y * first.stride + x * 4;
        p[3] = 255;
        std::uint8_t* q = second.pixels.data() + y * second.stride + x * 4;
        // In BGRA order this is pure red, with alpha 0 in columns 0 to 11 and 255 in columns 12 to
        // 23.
        q[0] = 0, q[1] = 0, q[2] = 255, q[3] = x < 12 ? 0 : 255;
      }
    TemporaryFile file;
    // The two delays differ, so frames that swapped or shared a delay would be noticed.
    WritePages(file.path(), format, {{first, {}, 120}, {second, {}, 340}}, 5);
    PageReader reader;
    ASSERT_EQ(reader.Open(file.path(), DecodeOptions{}), DecodeStatus::Ok);
    ASSERT_EQ(reader.PageCount(), 2u);
    EXPECT_EQ(reader.Plays(), 5);
    DecodedImage frame;
    int delay = 0;
    // Animation frames must be asked for in rising order, so frame 0 is read before frame 1.
    ASSERT_EQ(reader.Read(0, frame, delay), DecodeStatus::Ok);
    EXPECT_EQ(delay, 120);
    ASSERT_EQ(reader.Read(1, frame, delay), DecodeStatus::Ok);
    EXPECT_EQ(delay, 340);
    // The offsets below count 4 bytes a pixel, so the layout has to be settled first.
    ASSERT_EQ(frame.layout, PixelLayout::Bgra32);
    // Pixel (3, 5) lies in the transparent half, and the last + 3 picks its alpha. A frame blended
    // over the opaque first one would give 255 here.
    EXPECT_EQ(frame.pixels.data()[5 * frame.stride + 3 * 4 + 3], 0) << "frame 1 shows through";
    // Pixel (20, 5) lies in the opaque half, and + 2 picks its red byte.
    EXPECT_EQ(frame.pixels.data()[5 * frame.stride + 20 * 4 + 2], 255);
    EXPECT_EQ(reader.Read(0, frame, delay), DecodeStatus::Corrupt) << "frames are read in order";
  }
}

// Reads raw bytes without skipping whitespace. A file that cannot be opened gives an empty vector,
// which the caller's size check catches.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The temporary stream truncates the old file, and is flushed and closed at the end of this
  // statement, so a reader opened next sees all the bytes.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(MultiPage, ATiffWhoseChainOfPagesLiesIsRefusedByPage) {
  // One little-endian page; its directory's link to a next page is rewritten.
  TemporaryFile file;
  WritePages(file.path(), FileFormat::Tiff, {{MakeGradient(16, 8, PixelLayout::Bgr24), {}, 0}});
  const std::vector<std::uint8_t> good = ReadBytes(file.path());
  ASSERT_GE(good.size(), 8u);
  // Bytes 4 to 7 of a TIFF header hold the offset of the first directory, low byte first. The top
  // byte is widened to unsigned before its shift, as a shift by 24 could reach the sign bit of an
  // int.
  const std::uint32_t directory = good[4] | good[5] << 8 | good[6] << 16 | static_cast<std::uint32_t>(good[7]) << 24;
  const std::uint32_t entries = good[directory] | good[directory + 1] << 8;
  // A directory is a 2-byte count, 12 bytes for each entry, then the 4-byte link to the next one.
  // With 10 entries at offset 400 the link is at 400 + 2 + 120 = 522.
  const std::size_t link = directory + 2 + entries * 12;
  struct Case {
    const char* what;
    std::uint32_t next;
  };
  const Case cases[] = {{"past the end", 0x7FFFFF00u}, {"into the pixels", 8}, {"back to itself", directory}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the good bytes, so only one lie is in the file at a time.
    std::vector<std::uint8_t> lying = good;
    // Stored low byte first: 0x7FFFFF00 becomes 00 FF FF 7F.
    for (int b = 0; b < 4; ++b) lying[link + b] = static_cast<std::uint8_t>(c.next >> (8 * b));
    WriteBytes(file.path(), lying);
    PageReader reader;
    const DecodeStatus opened = reader.Open(file.path(), DecodeOptions{});
    if (opened != DecodeStatus::Ok) continue;  // refused outright
    DecodedImage page;
    int delay = 0;
    ASSERT_EQ(reader.Read(0, page, delay), DecodeStatus::Ok);
    // Refusing the whole file or counting just the one good page is also accepted; in the latter
    // case this loop does not run. Any further page the reader counts must fail to read.
    for (std::uint32_t i = 1; i < reader.PageCount(); ++i) EXPECT_NE(reader.Read(i, page, delay), DecodeStatus::Ok);
  }
}

TEST(MultiPage, AWriterRefusesWhatItsFormatCannotHold) {
  for (FileFormat format : {FileFormat::Gif, FileFormat::Webp, FileFormat::Tiff}) {
    SCOPED_TRACE(FormatName(format));
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
      EncodeOptions options;
      options.format = FileFormat::Png;
      // Held in an optional so that reset() can destroy the writer while the file is still open to
      // be measured.
      std::optional<PageWriter> held(std::in_place);
      PageWriter& writer = *held;
      // PNG is refused for two pages, and the refusal must leave the writer fit to be opened again
      // below.
      EXPECT_EQ(writer.Open(file, options, 2, 0), EncodeStatus::InvalidArgument);
      options.format = format;
      ASSERT_EQ(writer.Open(file, options, 2, 0), EncodeStatus::Ok);
      ASSERT_EQ(writer.Add(MakeGradient(8, 8, PixelLayout::Bgr24).View(), nullptr, 0), EncodeStatus::Ok);
      // TIFF pages may differ in size; an animation's frames may not.
      const EncodeStatus second = writer.Add(MakeGradient(9, 8, PixelLayout::Bgr24).View(), nullptr, 0);
      EXPECT_EQ(second, format == FileFormat::Tiff ? EncodeStatus::Ok : EncodeStatus::InvalidArgument);
      // Given up before Finish: nothing more reaches the file when the writer goes.
      std::fflush(file);
      // The position is saved and put back, so that measuring the size does not move the stream
      // under the writer before it is destroyed.
      const long before = std::ftell(file);
      std::fseek(file, 0, SEEK_END);
      const long size = std::ftell(file);
      std::fseek(file, before, SEEK_SET);
      held.reset();
      std::fseek(file, 0, SEEK_END);
      EXPECT_EQ(std::ftell(file), size);
    }
    // The test owns the stream and closes it only once the writer that uses it is gone.
    std::fclose(file);
  }
}

}  // namespace
