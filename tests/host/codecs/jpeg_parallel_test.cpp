// The strip-parallel JPEG encoder writes one baseline scan whose restart intervals are the strips:
// libjpeg-turbo decodes it without a warning to exactly the pixels of the serial encoder's file, its
// headers are the serial encoder's plus DRI, the bytes do not depend on the thread count, and a
// failed write is reported with every worker thread gone.
#include <dirent.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <thread>
#include <tuple>
#include <utility>

#include "tests/host/codecs/codec_test_support.h"
#include "host/codecs/jpeg/parallel_jpeg.h"
#include "host/codecs/common/row_streams.h"

namespace {

using qel::codecs::EncodeOptions;
using qel::codecs::EncodeStatus;
using qel::codecs::FileFormat;
using qel::codecs::PixelLayout;
using qel::codecs::detail::JpegChroma;
using qel::codecs::detail::JpegSettings;
using qel::codecs::detail::MetadataToWrite;

std::vector<std::uint8_t> ReadBack(std::FILE* file) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}

std::vector<std::uint8_t> EncodeParallel(const qel::codecs::ImageView& view, const MetadataToWrite& metadata,
                                         const JpegSettings& settings, unsigned threads,
                                         std::uint32_t mcuRowsPerStrip) {
  std::FILE* file = std::tmpfile();
  EXPECT_EQ(qel::codecs::detail::EncodeJpegParallel(view, metadata, settings, threads, mcuRowsPerStrip, file),
            EncodeStatus::Ok);
  return ReadBack(file);
}

std::vector<std::uint8_t> EncodeSerial(const qel::codecs::ImageView& view, const MetadataToWrite& metadata,
                                       const JpegSettings& settings) {
  std::FILE* file = std::tmpfile();
  EXPECT_EQ(qel::codecs::detail::EncodeJpegSerial(view, metadata, settings, file), EncodeStatus::Ok);
  return ReadBack(file);
}

// libjpeg-turbo's own reading of a file: RGB pixels, and the warnings it raised on the way (a
// misplaced restart marker or a damaged segment is a warning, not an error).
struct LibjpegReading {
  bool ok = false;
  int warnings = 0;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

struct CountingError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  int warnings;
};

void CountWarning(j_common_ptr info, int level) {
  if (level < 0) ++reinterpret_cast<CountingError*>(info->err)->warnings;
}
void JumpOnError(j_common_ptr info) { std::longjmp(reinterpret_cast<CountingError*>(info->err)->jump, 1); }

// Holds no destructors on its frame: libjpeg's errors longjmp back into it.
void DecodeInto(jpeg_decompress_struct& info, CountingError& error, const std::vector<std::uint8_t>& bytes,
                LibjpegReading& reading) {
  if (setjmp(error.jump)) return;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  reading.width = info.output_width;
  reading.height = info.output_height;
  reading.rgb.resize(static_cast<std::size_t>(reading.width) * reading.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = reading.rgb.data() + static_cast<std::size_t>(info.output_scanline) * reading.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  reading.ok = true;
}

LibjpegReading ReadWithLibjpeg(const std::vector<std::uint8_t>& bytes) {
  LibjpegReading reading;
  jpeg_decompress_struct info{};
  CountingError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JumpOnError;
  error.manager.emit_message = CountWarning;
  DecodeInto(info, error, bytes, reading);
  jpeg_destroy_decompress(&info);
  reading.warnings = error.warnings;
  return reading;
}

// The file's markers up to and including SOS, each as its code and payload, and the number of
// restart markers in the scan.
struct JpegLayout {
  std::vector<std::pair<int, std::vector<std::uint8_t>>> headers;
  int restartMarkers = 0;
  bool wellFormed = false;
};

JpegLayout LayoutOf(const std::vector<std::uint8_t>& bytes) {
  JpegLayout layout;
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return layout;
  std::size_t at = 2;
  for (;;) {
    if (at + 4 > bytes.size() || bytes[at] != 0xFF) return layout;
    const int marker = bytes[at + 1];
    const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (at + 2 + length > bytes.size()) return layout;
    layout.headers.emplace_back(marker, std::vector<std::uint8_t>(bytes.begin() + at + 4,
                                                                  bytes.begin() + at + 2 + length));
    at += 2 + length;
    if (marker == 0xDA) break;
  }
  int expectedRestart = 0;
  for (; at + 1 < bytes.size(); ++at) {
    if (bytes[at] != 0xFF || bytes[at + 1] == 0x00) continue;
    const int marker = bytes[at + 1];
    if (marker == 0xD9) {
      layout.wellFormed = at + 2 == bytes.size();
      return layout;
    }
    if (marker < 0xD0 || marker > 0xD7 || marker - 0xD0 != expectedRestart) return layout;  // out of sequence
    expectedRestart = (expectedRestart + 1) % 8;
    ++layout.restartMarkers;
    ++at;
  }
  return layout;
}

// Noise over the top half, a gradient below, rows padded: strips both costly and cheap to code.
codec_test::TestImage MakePage(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  auto image = codec_test::MakeGradient(width, height, layout, 5);
  const auto noise = codec_test::MakeNoise(width, (height + 1) / 2, layout, 7);
  for (std::uint32_t y = 0; y < noise.height; ++y)
    std::memcpy(image.pixels.data() + y * image.stride, noise.pixels.data() + y * noise.stride,
                width * image.Channels());
  return image;
}

struct StripCase {
  PixelLayout layout;
  std::uint32_t width, height;
  JpegChroma chroma;
  std::uint32_t mcuRowsPerStrip;
  int strips;  // what the encoder should make of it
};

class ParallelJpeg : public ::testing::TestWithParam<StripCase> {};

TEST_P(ParallelJpeg, DecodesToTheSerialPixels) {
  const StripCase& test = GetParam();
  const auto image = MakePage(test.width, test.height, test.layout);
  const JpegSettings settings{90, test.chroma};
  const auto parallel = EncodeParallel(image.View(), {}, settings, 4, test.mcuRowsPerStrip);
  const auto serial = EncodeSerial(image.View(), {}, settings);

  const JpegLayout layout = LayoutOf(parallel);
  ASSERT_TRUE(layout.wellFormed);
  EXPECT_EQ(layout.restartMarkers, test.strips - 1);
  const LibjpegReading fromParallel = ReadWithLibjpeg(parallel);
  const LibjpegReading fromSerial = ReadWithLibjpeg(serial);
  ASSERT_TRUE(fromParallel.ok);
  ASSERT_TRUE(fromSerial.ok);
  EXPECT_EQ(fromParallel.warnings, 0);
  EXPECT_EQ(fromParallel.width, test.width);
  EXPECT_EQ(fromParallel.height, test.height);
  EXPECT_TRUE(fromParallel.rgb == fromSerial.rgb);

  // The engine's own decoder reads it too, close to the source (JPEG is lossy).
  qel::codecs::DecodedImage decoded;
  ASSERT_EQ(codec_test::Decode(parallel, decoded), qel::codecs::DecodeStatus::Ok);
  EXPECT_EQ(decoded.width, test.width);
  EXPECT_EQ(decoded.height, test.height);
}

INSTANTIATE_TEST_SUITE_P(
    Strips, ParallelJpeg,
    ::testing::Values(StripCase{PixelLayout::Bgr24, 301, 203, JpegChroma::Subsampled420, 1, 13},  // last strip 11 rows
                      StripCase{PixelLayout::Bgra32, 257, 170, JpegChroma::Subsampled420, 2, 6},
                      StripCase{PixelLayout::Bgr24, 300, 201, JpegChroma::Full444, 1, 26},
                      StripCase{PixelLayout::Bgra32, 33, 9, JpegChroma::Full444, 1, 2},
                      StripCase{PixelLayout::Bgr24, 17, 17, JpegChroma::Subsampled420, 1, 2},  // last strip 1 row
                      StripCase{PixelLayout::Bgr24, 1, 1, JpegChroma::Subsampled420, 1, 1},
                      StripCase{PixelLayout::Bgra32, 2, 40, JpegChroma::Subsampled420, 1, 3},
                      StripCase{PixelLayout::Bgr24, 640, 1000, JpegChroma::Subsampled420, 0, 2},  // default: 816 rows a strip
                      StripCase{PixelLayout::Bgr24, 9, 100, JpegChroma::Full444, 50, 1},  // asks for more than the image
                      // 8188 MCUs a row: 9 rows of them would overflow DRI's 16 bits, so strips hold 8.
                      StripCase{PixelLayout::Bgr24, 65500, 72, JpegChroma::Full444, 9, 2}),
    [](const auto& info) {
      const StripCase& test = info.param;
      return std::string(test.layout == PixelLayout::Bgra32 ? "Bgra" : "Bgr") + std::to_string(test.width) + "x" +
             std::to_string(test.height) + (test.chroma == JpegChroma::Full444 ? "_444_" : "_420_") +
             std::to_string(test.mcuRowsPerStrip) + "McuRows";
    });

TEST(ParallelJpegOutput, HeadersAreTheSerialOnesWithRestartInterval) {
  const auto image = MakePage(203, 130, PixelLayout::Bgr24);
  MetadataToWrite metadata;
  metadata.dpiX = 300;
  metadata.dpiY = 150;
  metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  metadata.xmp.assign(500, 'x');
  metadata.icc.assign(70000, 3);  // two APP2 markers
  for (int quality : {35, 90}) {
    const JpegSettings settings{quality, JpegChroma::Subsampled420};
    const JpegLayout parallel = LayoutOf(EncodeParallel(image.View(), metadata, settings, 3, 1));
    JpegLayout serial = LayoutOf(EncodeSerial(image.View(), metadata, settings));
    ASSERT_FALSE(serial.headers.empty());
    // DRI, 13 MCUs of 16x16 in a strip of one MCU row, goes right before SOS.
    serial.headers.insert(serial.headers.end() - 1, {0xDD, {0, 13}});
    EXPECT_TRUE(parallel.headers == serial.headers) << quality;
    EXPECT_EQ(parallel.restartMarkers, 8);
  }
}

TEST(ParallelJpegOutput, SameBytesForAnyThreadCount) {
  const auto image = MakePage(250, 333, PixelLayout::Bgra32);
  const JpegSettings settings{90, JpegChroma::Subsampled420};
  const auto one = EncodeParallel(image.View(), {}, settings, 1, 1);
  for (unsigned threads : {2u, 15u, 0u}) EXPECT_TRUE(EncodeParallel(image.View(), {}, settings, threads, 1) == one) << threads;
}

TEST(ParallelJpegOutput, EncodeToFileSplitsLargeImagesWhenThreadsAllow) {
  // 2 megapixels: the smallest image the parallel encoder takes.
  const auto image = MakePage(2000, 1000, PixelLayout::Bgr24);
  EncodeOptions options;
  options.format = FileFormat::Jpeg;
  options.threads = 1;
  const auto oneThread = codec_test::Encode(image.View(), options);
  EXPECT_TRUE(oneThread == EncodeSerial(image.View(), {}, JpegSettings{}));
  EXPECT_EQ(LayoutOf(oneThread).restartMarkers, 0);
  options.threads = 2;
  const auto twoThreads = codec_test::Encode(image.View(), options);
  options.threads = 15;
  EXPECT_TRUE(codec_test::Encode(image.View(), options) == twoThreads);
  EXPECT_GT(LayoutOf(twoThreads).restartMarkers, 0);
  EXPECT_TRUE(ReadWithLibjpeg(twoThreads).rgb == ReadWithLibjpeg(oneThread).rgb);

  const auto smaller = MakePage(1999, 1000, PixelLayout::Bgr24);
  EXPECT_EQ(LayoutOf(codec_test::Encode(smaller.View(), options)).restartMarkers, 0);
}

// Rows given band by band, as the streaming command gives them; packed copies rows into a buffer
// with no padding first (the writer's path for rows back to back).
std::vector<std::uint8_t> EncodeByRows(const codec_test::TestImage& image, const EncodeOptions& options,
                                       const qel::codecs::ImageMetadata* metadata, std::uint32_t bandRows,
                                       bool packed) {
  std::FILE* file = std::tmpfile();
  qel::codecs::EncodeStatus status = EncodeStatus::Ok;
  auto writer = qel::codecs::OpenRowWriter(image.width, image.height, metadata, options, file, status);
  EXPECT_EQ(status, EncodeStatus::Ok);
  if (!writer) return {};
  const std::size_t rowBytes = std::size_t{image.width} * 3;
  std::vector<std::uint8_t> band;
  for (std::uint32_t top = 0; top < image.height; top += bandRows) {
    const std::uint32_t rows = std::min(bandRows, image.height - top);
    const std::uint8_t* first = image.pixels.data() + top * image.stride;
    std::size_t stride = image.stride;
    if (packed) {
      band.resize(rowBytes * rows);
      for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(band.data() + r * rowBytes, first + r * image.stride, rowBytes);
      first = band.data();
      stride = rowBytes;
    }
    EXPECT_EQ(writer->Write(first, stride, rows), EncodeStatus::Ok);
  }
  EXPECT_EQ(writer->Finish(), EncodeStatus::Ok);
  writer.reset();
  std::fseek(file, 0, SEEK_END);
  return ReadBack(file);
}

// Rows give the bytes of the whole-image strip encoder, whether one compressor writes the strips'
// restart markers on a thread behind the caller (pages of a few megapixels) or on the caller's own
// thread (rows at a decoder's pace, any size), or workers compress the strips (from 16 MP), whose
// buffers are kept from page to page: pages of other widths and heights, one after the other, in
// bands of any height, with metadata in the first strip's headers or none.
TEST(ParallelJpegOutput, RowsAfterPagesOfOtherSizesGiveTheWholeImageBytes) {
  struct Case {
    std::uint32_t width, height, bandRows;
    unsigned threads;
    bool packed;
    bool metadata;
    bool atDecodingPace = false;
  };
  const Case cases[] = {
      {2600, 1100, 256, 4, false, false}, {1500, 1400, 37, 2, true, true},   {2600, 1100, 1100, 15, true, false},
      {3001, 900, 1, 3, false, false},    {4100, 4000, 256, 8, false, true}, {4000, 4001, 100, 3, true, false},
      {1500, 1400, 256, 4, true, false},  {4100, 4000, 87, 8, false, true, true}, {2600, 1100, 37, 2, true, false, true},
  };
  qel::codecs::ImageMetadata metadata;
  metadata.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  metadata.icc.assign(3000, 0x5A);
  for (const Case& test : cases) {
    const auto image = MakePage(test.width, test.height, PixelLayout::Bgr24);
    EncodeOptions options;
    options.format = FileFormat::Jpeg;
    options.threads = test.threads;
    const qel::codecs::ImageMetadata* given = test.metadata ? &metadata : nullptr;
    const auto whole = codec_test::Encode(image.View(), options, given);
    EXPECT_GT(LayoutOf(whole).restartMarkers, 0) << test.width;
    options.rowsAtDecodingPace = test.atDecodingPace;
    EXPECT_TRUE(EncodeByRows(image, options, given, test.bandRows, test.packed) == whole)
        << test.width << "x" << test.height << " in bands of " << test.bandRows;
  }
}

std::size_t ThreadsOfThisProcess() {
  std::size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

// The threads of this process once those that were joined have left /proc: a joined thread may
// still be listed for a moment after it is reaped, so the count is read again for up to 2 s while
// it is above expected.
std::size_t ThreadsOnceJoinedOnesLeft(std::size_t expected) {
  std::size_t count = ThreadsOfThisProcess();
  for (int wait = 0; wait < 200 && count > expected; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadsOfThisProcess();
  }
  return count;
}

TEST(ParallelJpegOutput, FailedWritesAreReportedAndWorkersEnd) {
  const auto image = MakePage(2000, 1200, PixelLayout::Bgr24);
  EncodeOptions options;
  options.format = FileFormat::Jpeg;
  options.threads = 8;
  const std::size_t threadsBefore = ThreadsOfThisProcess();

  // A full disk fails the first write, while the workers are still busy.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(qel::codecs::EncodeToFile(image.View(), nullptr, options, full), EncodeStatus::WriteFailed);
  std::fclose(full);
  EXPECT_EQ(ThreadsOnceJoinedOnesLeft(threadsBefore), threadsBefore);

  // A file that fills up part way through the scan.
  std::vector<char> room(100 * 1024);
  std::FILE* small = fmemopen(room.data(), room.size(), "wb");
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(qel::codecs::EncodeToFile(image.View(), nullptr, options, small), EncodeStatus::WriteFailed);
  std::fclose(small);
  EXPECT_EQ(ThreadsOnceJoinedOnesLeft(threadsBefore), threadsBefore);
}

// Rows written onto a full disk or into a file that fills part way: the failure comes back from a
// Write or from Finish, never Ok, and no thread of the writer outlives it, also when the writer is
// dropped before its end.
TEST(ParallelJpegOutput, RowWritersReportFailedWritesAndLeaveNoThread) {
  const std::size_t threadsBefore = ThreadsOfThisProcess();
  for (const auto& [width, height, atDecodingPace] :
       {std::tuple{2600u, 1100u, false}, std::tuple{4100u, 4000u, false}, std::tuple{4100u, 4000u, true}}) {
    const auto image = MakePage(width, height, PixelLayout::Bgr24);
    EncodeOptions options;
    options.format = FileFormat::Jpeg;
    options.threads = 4;
    options.rowsAtDecodingPace = atDecodingPace;
    std::vector<char> room(100 * 1024);
    for (int target = 0; target < 3; ++target) {
      std::FILE* file = target == 0 ? std::fopen("/dev/full", "wb") : fmemopen(room.data(), room.size(), "wb");
      ASSERT_NE(file, nullptr);
      EncodeStatus status = EncodeStatus::Ok;
      auto writer = qel::codecs::OpenRowWriter(width, height, nullptr, options, file, status);
      ASSERT_TRUE(writer) << width;
      const std::uint32_t rowsGiven = target == 2 ? height / 2 : height;  // the last is dropped half way
      for (std::uint32_t top = 0; top < rowsGiven && status == EncodeStatus::Ok; top += 256)
        status = writer->Write(image.pixels.data() + top * image.stride, image.stride, std::min(256u, rowsGiven - top));
      if (target != 2) {
        if (status == EncodeStatus::Ok) status = writer->Finish();
        EXPECT_EQ(status, EncodeStatus::WriteFailed) << width << " target " << target;
      }
      writer.reset();
      std::fclose(file);
      EXPECT_EQ(ThreadsOnceJoinedOnesLeft(threadsBefore), threadsBefore) << width << " target " << target;
    }
  }
}

}  // namespace
