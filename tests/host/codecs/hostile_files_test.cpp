// Broken and hostile files fail with a status and leave nothing behind: truncated files of every
// format, wrong magic, declared sizes past the pixel limit or the memory budget, bad palette
// indices, RLE runs that overrun, zero sizes and malformed headers. Run under the sanitizers.
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "host/codecs/common/image_pages.h"
#include "host/codecs/common/row_streams.h"
#include "tests/host/codecs/codec_test_support.h"
#include "tests/support/file_builders.h"
#include "host/win/memory_budget.h"

namespace {

using codec_test::Bytes;
using qel::codecs::DecodedImage;
using qel::codecs::DecodeOptions;
using qel::codecs::DecodeStatus;
using qel::codecs::EncodeOptions;
using qel::codecs::FileFormat;
using qel::codecs::PixelLayout;

constexpr FileFormat kAllFormats[] = {FileFormat::Png, FileFormat::Jpeg, FileFormat::Gif,
                                      FileFormat::Bmp, FileFormat::Tiff, FileFormat::Webp};

// The 40 x 30 size is relied on by PixelLimitAndMemoryBudgetAreHonoured, which works out its
// limits from it.
Bytes ValidFile(FileFormat format, PixelLayout layout = PixelLayout::Bgr24) {
  const auto image = codec_test::MakeNoise(40, 30, layout, 5);
  EncodeOptions options;
  options.format = format;
  return codec_test::Encode(image.View(), options);
}

// Decodes and returns the status, and on a failure also checks that the image was left empty.
// Those checks are EXPECTs, so the status still reaches the caller, and the decoded image is freed
// on return, which the budget comparison in TruncatedFilesFail needs.
DecodeStatus DecodeBytes(const Bytes& bytes, DecodeOptions options = {}) {
  DecodedImage image;
  const DecodeStatus status = qel::codecs::DecodeMemory(bytes.data(), bytes.size(), options, image);
  if (status != DecodeStatus::Ok) {
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(image.width, 0u);
  }
  return status;
}

class EveryFormat : public ::testing::TestWithParam<FileFormat> {};

TEST_P(EveryFormat, TruncatedFilesFail) {
  for (PixelLayout layout : {PixelLayout::Bgr24, PixelLayout::Bgra32}) {
    const Bytes whole = ValidFile(GetParam(), layout);
    ASSERT_EQ(DecodeBytes(whole), DecodeStatus::Ok);
    // Taken after a decode that worked, so that memory a codec holds on to from its first use is
    // not counted as a leak of the failures.
    const std::size_t before = qel::memory::InUse();
    for (std::size_t sixteenth = 0; sixteenth < 16; ++sixteenth) {
      // The product is formed before the division: 1000 bytes are cut at 0, 62, 125 and so on up
      // to 937. The first part is therefore empty and the whole file is not among them.
      const Bytes part(whole.begin(), whole.begin() + whole.size() * sixteenth / 16);
      EXPECT_NE(DecodeBytes(part), DecodeStatus::Ok) << "cut at " << part.size() << " of " << whole.size();
    }
    EXPECT_EQ(qel::memory::InUse(), before) << "the budget got back everything the failures took";
  }
}

TEST_P(EveryFormat, PixelLimitAndMemoryBudgetAreHonoured) {
  const Bytes whole = ValidFile(GetParam());
  DecodeOptions small;
  // One pixel below the image's 1200, then exactly 1200 below: the limit itself is still allowed.
  small.maxPixels = 40 * 30 - 1;
  EXPECT_EQ(DecodeBytes(whole, small), DecodeStatus::TooLarge);
  small.maxPixels = 40 * 30;
  EXPECT_EQ(DecodeBytes(whole, small), DecodeStatus::Ok);

  // The limit outlives this test, so it is put back at the end. The check between is an EXPECT, as
  // an ASSERT that failed would return early and leave the small budget to the tests that follow.
  const std::size_t limit = qel::memory::Limit();
  qel::memory::SetLimit(qel::memory::InUse() + 1000);  // far less than 40 x 30 x 3
  EXPECT_EQ(DecodeBytes(whole), DecodeStatus::OutOfMemory);
  qel::memory::SetLimit(limit);
}

TEST_P(EveryFormat, DamagedMagicIsNotTakenForAnotherFormat) {
  Bytes bytes = ValidFile(GetParam());
  // XOR with a non-zero value changes the byte whatever it was: 'B' (0x42) becomes 0x18. The rest
  // of the file stays intact, so only the magic can cause the refusal.
  bytes[0] ^= 0x5A;
  bytes[1] ^= 0x5A;
  EXPECT_EQ(DecodeBytes(bytes), DecodeStatus::UnknownFormat);
}

TEST_P(EveryFormat, FlippedBytesNeverCrash) {
  // Damage spread over the file; each result may be Ok or not, but nothing may misbehave.
  const Bytes whole = ValidFile(GetParam(), PixelLayout::Bgra32);
  // A fixed start makes the damage the same on each run, so a failing round can be repeated.
  std::uint32_t state = 99;
  for (int round = 0; round < 60; ++round) {
    Bytes bytes = whole;
    for (int flip = 0; flip < 4; ++flip) {
      // A linear congruential step; the unsigned arithmetic wraps at 2^32 as the generator needs.
      state = state * 1664525u + 1013904223u;
      // The position comes from the bits above the lowest eight, because the low bits of such a
      // generator repeat after few steps. The result lies between 8 and the last byte, and the
      // file must be longer than 8 bytes or the modulus would be zero.
      const std::size_t at = 8 + (state >> 8) % (bytes.size() - 8);  // keep the magic
      bytes[at] ^= static_cast<std::uint8_t>(1u << (state & 7));
    }
    DecodeOptions options;
    // With metadata wanted, the damaged bytes also reach the code that reads it.
    options.readMetadata = true;
    DecodedImage image;
    if (qel::codecs::DecodeMemory(bytes.data(), bytes.size(), options, image) == DecodeStatus::Ok) {
      ASSERT_FALSE(image.pixels.empty());
      // An image reported as Ok must hold all the rows it declares, since callers step through it
      // by stride and height.
      ASSERT_GE(image.pixels.size(), image.stride * image.height);
    }
  }
}

// gtest accepts only letters, digits and underscores in these suffixes, and they must differ, so
// FormatName has to give such a name for each format in the list.
INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(kAllFormats),
                         [](const auto& info) { return std::string(qel::codecs::FormatName(info.param)); });

TEST(NotAnImage, UnknownFormat) {
  const std::string text = "just some text, not an image at all";
  // Plain text, the first byte of PNG's signature alone, BMP's two letters with nothing after
  // them, and zeros: a magic that is only partly there, or has no header behind it, does not count
  // as a format.
  for (const Bytes& bytes : {Bytes(text.begin(), text.end()), Bytes{0x89}, Bytes{'B', 'M'}, Bytes(64, 0)})
    EXPECT_EQ(DecodeBytes(bytes), DecodeStatus::UnknownFormat);
  DecodedImage image;
  // A null pointer with size zero is treated as empty input.
  EXPECT_EQ(qel::codecs::DecodeMemory(nullptr, 0, {}, image), DecodeStatus::UnknownFormat);
}

TEST(NotAnImage, FilesThatAreMissingOrNotFiles) {
  DecodedImage image;
  EXPECT_EQ(qel::codecs::DecodeFile("/nonexistent/folder/x.png", {}, image), DecodeStatus::NotFound);
  // A directory exists but has no bytes to read, so its status differs from that of a missing
  // path.
  EXPECT_EQ(qel::codecs::DecodeFile("/tmp", {}, image), DecodeStatus::Unreadable);
  const std::string path = codec_test::TempPath("empty.png");
  std::fclose(std::fopen(path.c_str(), "wb"));
  // The .png in the name does not help: the format is judged from the content, and there is none.
  EXPECT_EQ(qel::codecs::DecodeFile(path, {}, image), DecodeStatus::UnknownFormat);
  std::remove(path.c_str());
}

// --- hand-made hostile files -------------------------------------------------------------------

struct HostileCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  Bytes bytes;
  DecodeStatus status;
};

class Hostile : public ::testing::TestWithParam<HostileCase> {};

// DecodeBytes also checks that nothing was left in the image, so each case tests the status and
// the clean-up.
TEST_P(Hostile, FailsWithTheRightStatus) { EXPECT_EQ(DecodeBytes(GetParam().bytes), GetParam().status); }

Bytes PngOfSize(std::uint32_t width, std::uint32_t height) {
  codec_test::PngContent content;
  content.width = width;
  content.height = height;
  content.rows = Bytes(3, 0);  // far fewer rows than declared
  content.height = 1;
  Bytes bytes = codec_test::MakePng(content);
  // Rewrite IHDR's size and CRC so that only the declared size is wrong.
  Bytes header(bytes.begin() + 12, bytes.begin() + 29);
  // header holds the chunk type (4 bytes) and IHDR's 13 data bytes, so the width is at 4 and the
  // height at 8, both big-endian: 100000 becomes 00 01 86 A0.
  header[4] = static_cast<std::uint8_t>(width >> 24), header[5] = static_cast<std::uint8_t>(width >> 16);
  header[6] = static_cast<std::uint8_t>(width >> 8), header[7] = static_cast<std::uint8_t>(width);
  header[8] = static_cast<std::uint8_t>(height >> 24), header[9] = static_cast<std::uint8_t>(height >> 16);
  header[10] = static_cast<std::uint8_t>(height >> 8), header[11] = static_cast<std::uint8_t>(height);
  std::copy(header.begin(), header.end(), bytes.begin() + 12);
  // A PNG chunk's CRC covers its type and data but not its length. It must be redone, or the
  // decoder could refuse the file for the checksum before it looks at the size.
  const std::uint32_t crc = codec_test::Crc32(header.data(), header.size());
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return bytes;
}

// A GIF of one frame: a 2-entry colour table and LZW data that names index 3.
Bytes GifWithIndexPastTable() {
  // A minimum code size of 2 allows the literals 0 to 3 and starts with 3-bit codes, packed from
  // the low bit up: 0x5C 0x01 reads as 4 (clear), 3, 5 (end). Index 3 is thus valid LZW, but the
  // table has only entries 0 and 1.
  return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,   // 1x1 screen, 2-entry global table
          0, 0, 0, 255, 255, 255,                                 // the table
          0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,                        // image descriptor
          2, 2, 0x5C, 0x01, 0,                                    // LZW: clear, 3, end
          0x3B};
}

Bytes GifOfScreen(std::uint16_t width, std::uint16_t height) {
  Bytes bytes = GifWithIndexPastTable();
  // Bytes 6 to 9 are the logical screen's size, low byte first. The frame stays 1 x 1, so the
  // cases built here test the screen's size and not the frame's.
  bytes[6] = static_cast<std::uint8_t>(width), bytes[7] = static_cast<std::uint8_t>(width >> 8);
  bytes[8] = static_cast<std::uint8_t>(height), bytes[9] = static_cast<std::uint8_t>(height >> 8);
  return bytes;
}

// A JPEG header whose frame claims 65000 x 65000.
Bytes JpegOfSize() {
  Bytes bytes = ValidFile(FileFormat::Jpeg);
  // Looks for the baseline frame marker, FF C0, from just after the two-byte start marker. The
  // bound keeps i + 8 inside the file. If no marker were found the file would stay valid, and
  // jpeg_huge would fail instead of passing unnoticed.
  for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      // After the marker come the length (2 bytes) and the precision (1), then height and width,
      // high byte first: FD E8 is 253 * 256 + 232 = 65000.
      bytes[i + 5] = 0xFD, bytes[i + 6] = 0xE8, bytes[i + 7] = 0xFD, bytes[i + 8] = 0xE8;
      break;
    }
  return bytes;
}

// An 8-bit BMP whose palette has two entries of four bytes, so only the indices 0 and 1 are valid.
// With compression 1 the pixels are RLE8 pairs: {10, 1, 0, 1} is a run of ten pixels in a row of
// four, then the end mark, while {2, 7, 0, 1} is a run that fits but names index 7.
codec_test::BmpContent Bmp8(Bytes pixels, std::int32_t width = 4, std::int32_t height = 1, std::uint32_t compression = 0) {
  codec_test::BmpContent content;
  content.width = width;
  content.height = height;
  content.bitCount = 8;
  content.compression = compression;
  content.palette = {1, 2, 3, 0, 4, 5, 6, 0};
  content.coloursUsed = 2;
  content.pixels = std::move(pixels);
  return content;
}

// Overwrites four bytes, low byte first, in its own copy; at + 3 must lie inside the file. Writing
// 7 at 28 therefore also covers the low half of the compression field at 30, which was zero
// already for an uncompressed BMP.
Bytes Patched(Bytes bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

Bytes Bmp(const codec_test::BmpContent& content) { return codec_test::MakeBmp(content); }

// The amount of pixel data is given apart from the size, so that the two can disagree: 4 x 4 at 24
// bits needs four rows of 12 bytes, 48 in all, and bmp_rows_missing passes 40.
codec_test::BmpContent Bmp24(std::int32_t width, std::int32_t height, std::size_t pixelBytes) {
  codec_test::BmpContent content;
  content.width = width;
  content.height = height;
  content.pixels = Bytes(pixelBytes, 7);
  return content;
}

codec_test::BmpContent Bmp16(std::vector<std::uint32_t> masks) {
  codec_test::BmpContent content;
  content.bitCount = 16;
  // Compression 3 means that the channel masks are stored in the file. bmp_broken_mask passes
  // 0xF0F0, whose set bits are not in one run.
  content.compression = 3;
  content.masks = std::move(masks);
  content.pixels = Bytes(4, 0xFF);
  return content;
}

// A little-endian TIFF whose only directory declares width x height 8-bit RGB in one strip of
// 12 bytes. With blankEntry, an entry of all zeros (tag 0 of no type, as some writers pad their
// directories) sits among the others, and RowsPerStrip is left out.
Bytes TiffOfSize(std::uint32_t width, std::uint32_t height, std::uint16_t orientation = 1, bool grey = false,
                 bool blankEntry = false) {
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Must equal the number of entry() calls below. The blank entry takes the place of RowsPerStrip,
  // so the count is 10 either way.
  const std::uint16_t entries = 10;
  codec_test::PutLittle16(out, entries);
  // The directory ends at 8 + 2 + 120 + 4 = 134, where the three 16-bit sample sizes go; the
  // pixels follow at 140.
  const std::uint32_t bitsAt = 8 + 2 + entries * 12 + 4, pixelsAt = bitsAt + 6;
  auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
    codec_test::PutLittle16(out, tag);
    codec_test::PutLittle16(out, type);
    codec_test::PutLittle32(out, count);
    // The value is written as 32 bits even for the 16-bit type 3. That works because the file is
    // little-endian: the two bytes that count come first and the rest are zero.
    codec_test::PutLittle32(out, value);
  };
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  // Three 16-bit sizes take six bytes and do not fit in the value field, so RGB stores an offset;
  // grey's single size is stored in the entry.
  entry(258, 3, grey ? 1 : 3, grey ? 8 : bitsAt);
  entry(259, 3, 1, 1);  // no compression
  entry(262, 3, 1, grey ? 1 : 2);  // black-is-zero grey, or RGB
  entry(273, 4, 1, pixelsAt);
  entry(274, 3, 1, orientation);
  entry(277, 3, 1, grey ? 1 : 3);
  if (blankEntry) entry(0, 0, 0, 0);
  else entry(278, 4, 1, height);
  // Stays 12 whatever the size declared: right for 2 x 2 RGB, too little for the 2 x 4 of
  // tiff_strip_too_short, which needs 24. A 2 x 2 grey image uses only the first four bytes.
  entry(279, 4, 1, 12);
  codec_test::PutLittle32(out, 0);
  // Written for grey as well, though nothing points to them then, so that pixelsAt holds in both
  // cases.
  for (int i = 0; i < 3; ++i) codec_test::PutLittle16(out, 8);
  for (std::uint8_t i = 0; i < 12; ++i) out.push_back(static_cast<std::uint8_t>(0x40 + i));
  return out;
}

// A WebP container whose VP8X chunk declares a 2^24 x 2^24 canvas.
Bytes WebpOfHugeCanvas() {
  // VP8X stores each canvas side less one in 24 bits, so FF FF FF stands for 2^24. No image chunk
  // follows. The status expected is Corrupt, unlike the TooLarge of the other huge files.
  Bytes out = {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
               0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return out;
}

// Each case should carry one fault, so that its status can be traced to it. The bytes are built
// when the tests are registered, before the first one runs, so JpegOfSize already calls the
// encoder at that point.
INSTANTIATE_TEST_SUITE_P(
    Files, Hostile,
    ::testing::Values(
        HostileCase{"png_huge", PngOfSize(100000, 100000), DecodeStatus::TooLarge},
        HostileCase{"png_zero_width", PngOfSize(0, 5), DecodeStatus::Corrupt},
        HostileCase{"png_rows_missing", PngOfSize(1, 50), DecodeStatus::Corrupt},
        HostileCase{"gif_index_past_table", GifWithIndexPastTable(), DecodeStatus::Corrupt},
        HostileCase{"gif_huge_screen", GifOfScreen(65535, 65535), DecodeStatus::TooLarge},
        HostileCase{"gif_zero_screen", GifOfScreen(0, 0), DecodeStatus::Corrupt},
        HostileCase{"jpeg_huge", JpegOfSize(), DecodeStatus::TooLarge},
        HostileCase{"tiff_huge", TiffOfSize(100000, 100000), DecodeStatus::TooLarge},
        HostileCase{"tiff_zero_width", TiffOfSize(0, 2), DecodeStatus::Corrupt},
        HostileCase{"tiff_strip_too_short", TiffOfSize(2, 4), DecodeStatus::Corrupt},
        HostileCase{"webp_huge_canvas", WebpOfHugeCanvas(), DecodeStatus::Corrupt},
        HostileCase{"bmp_huge", Bmp(Bmp24(100000, 100000, 16)), DecodeStatus::TooLarge},
        HostileCase{"bmp_zero_width", Bmp(Bmp24(0, 4, 16)), DecodeStatus::Corrupt},
        HostileCase{"bmp_negative_width", Bmp(Bmp24(-4, 4, 64)), DecodeStatus::Corrupt},
        HostileCase{"bmp_height_int_min", Bmp(Bmp24(1, INT32_MIN, 16)), DecodeStatus::Corrupt},
        HostileCase{"bmp_rows_missing", Bmp(Bmp24(4, 4, 40)), DecodeStatus::Corrupt},
        HostileCase{"bmp_index_past_palette", Bmp(Bmp8({0, 1, 5, 0})), DecodeStatus::Corrupt},
        HostileCase{"bmp_rle8_run_past_row", Bmp(Bmp8({10, 1, 0, 1}, 4, 1, 1)), DecodeStatus::Corrupt},
        HostileCase{"bmp_rle8_literal_past_end", Bmp(Bmp8({0, 8, 1, 1}, 8, 1, 1)), DecodeStatus::Corrupt},
        HostileCase{"bmp_rle8_delta_past_image", Bmp(Bmp8({0, 2, 9, 9, 0, 1}, 4, 1, 1)), DecodeStatus::Corrupt},
        HostileCase{"bmp_rle8_no_end", Bmp(Bmp8({2, 1}, 4, 2, 1)), DecodeStatus::Corrupt},
        HostileCase{"bmp_rle8_rows_past_height", Bmp(Bmp8({0, 0, 0, 0, 0, 0, 1, 1}, 4, 2, 1)), DecodeStatus::Corrupt},
        HostileCase{"bmp_rle8_bad_index", Bmp(Bmp8({2, 7, 0, 1}, 4, 1, 1)), DecodeStatus::Corrupt},
        HostileCase{"bmp_rle_top_down", Bmp(Bmp8({2, 1, 0, 1}, 4, -1, 1)), DecodeStatus::Corrupt},
        HostileCase{"bmp_pixel_offset_past_end", Patched(Bmp(Bmp24(1, 1, 4)), 10, 0xFFFFFF00), DecodeStatus::Corrupt},
        HostileCase{"bmp_header_size_past_end", Patched(Bmp(Bmp24(1, 1, 4)), 14, 0x7FFFFFFF), DecodeStatus::Corrupt},
        HostileCase{"bmp_bit_count_7", Patched(Bmp(Bmp24(1, 1, 4)), 28, 7), DecodeStatus::Corrupt},
        HostileCase{"bmp_palette_count_past_256", Patched(Bmp(Bmp8({0, 0, 0, 0})), 46, 100000), DecodeStatus::Corrupt},
        HostileCase{"bmp_palette_past_pixels", Patched(Bmp(Bmp8({0, 0, 0, 0})), 46, 200), DecodeStatus::Corrupt},
        HostileCase{"bmp_broken_mask", Bmp(Bmp16({0xF0F0, 0x0F00, 0x000F})), DecodeStatus::Corrupt},
        HostileCase{"bmp_compression_jpeg", Patched(Bmp(Bmp24(1, 1, 4)), 30, 4), DecodeStatus::Corrupt},
        HostileCase{"bmp_header_only", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0}, DecodeStatus::Corrupt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostileBuilders, TheUndamagedTiffDecodes) {
  // So that the TIFF cases above fail for the damage they carry, not for the builder.
  const Bytes bytes = TiffOfSize(2, 2);
  DecodedImage image;
  ASSERT_EQ(qel::codecs::DecodeMemory(bytes.data(), bytes.size(), {}, image), DecodeStatus::Ok);
  // The file stores red first and the decoded pixels are in blue, green, red order, so the first
  // byte of the strip arrives at index 2.
  EXPECT_EQ(image.pixels.data()[2], 0x40);  // red of the first pixel
}

TEST(TiffOrientation, PixelsComeAsStoredAndTheTagIsReported) {
  // 2 x 2 RGB, pixels 0x40.. in file order, whatever the tag says.
  for (std::uint16_t orientation : {1, 3, 6, 8}) {
    const Bytes bytes = TiffOfSize(2, 2, orientation);
    DecodeOptions options;
    options.readMetadata = true;
    DecodedImage image;
    ASSERT_EQ(qel::codecs::DecodeMemory(bytes.data(), bytes.size(), options, image), DecodeStatus::Ok);
    EXPECT_EQ(image.metadata.orientation, orientation);
    EXPECT_EQ(image.pixels.data()[2], 0x40);
    // The second row starts at the stride, which may include padding, and its second pixel three
    // bytes later. Blue is the last of that pixel's samples in the file, hence byte 11 of the
    // strip.
    EXPECT_EQ(image.pixels.data()[image.stride + 3], 0x40 + 11);  // blue of the last pixel
  }
  // Grey goes through libtiff's RGBA interface, which must not flip the rows either.
  for (std::uint16_t orientation : {1, 4, 7}) {
    const Bytes bytes = TiffOfSize(2, 2, orientation, true);
    DecodeOptions options;
    options.readMetadata = true;
    DecodedImage image;
    ASSERT_EQ(qel::codecs::DecodeMemory(bytes.data(), bytes.size(), options, image), DecodeStatus::Ok);
    EXPECT_EQ(image.metadata.orientation, orientation);
    // The stored rows are 40 41 and 42 43. If orientation 4 (bottom row first) were applied, 0x42
    // would come first here.
    EXPECT_EQ(image.pixels.data()[0], 0x40) << orientation;
    EXPECT_EQ(image.pixels.data()[3], 0x41) << orientation;
    EXPECT_EQ(image.pixels.data()[image.stride], 0x42) << orientation;
  }
}

// An entry libtiff cannot take (it reports an error, and reads the directory without it) spoils
// no pixels: the file decodes whole, as pages and by rows, as libtiff's own tools read it.
TEST(TiffDirectories, AnEntryLibtiffSkipsDoesNotFailTheFile) {
  for (const bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "grey, through the RGBA interface" : "RGB, by strips");
    const Bytes bytes = TiffOfSize(2, 2, 1, grey, true);
    DecodedImage image;
    ASSERT_EQ(qel::codecs::DecodeMemory(bytes.data(), bytes.size(), {}, image), DecodeStatus::Ok);
    // Grey has the same value in all three channels, so index 0 serves; for RGB the first file
    // byte is red, at index 2.
    EXPECT_EQ(image.pixels.data()[grey ? 0 : 2], 0x40);

    // The page and row readers open a path, so the bytes have to go through a file.
    const std::string path = codec_test::TempPath("blank-entry.tif");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    qel::codecs::PageReader pages;
    ASSERT_EQ(pages.Open(path, {}), DecodeStatus::Ok);
    int delay = 0;
    EXPECT_EQ(pages.Read(0, image, delay), DecodeStatus::Ok);
    std::unique_ptr<qel::codecs::RowReader> rows;
    DecodeStatus status = DecodeStatus::Corrupt;
    const auto opening = qel::codecs::OpenRowReader(path, {}, rows, status);
    // A row reader may decline a file and ask for a whole decode, which is accepted here; an
    // opening that failed is not.
    if (opening == qel::codecs::RowReaderOpening::Opened) {
      std::uint8_t pixels[2 * 2 * 3];
      // Six bytes a row without padding, two rows: exactly the 12 bytes of the buffer.
      EXPECT_EQ(rows->Read(pixels, 6, 2), DecodeStatus::Ok);
      EXPECT_EQ(pixels[2], 0x40);
    } else {
      EXPECT_EQ(opening, qel::codecs::RowReaderOpening::WholeImageNeeded) << qel::codecs::DescribeStatus(status);
    }
    std::remove(path.c_str());
  }
}

// libtiff's own test images, where present (QEL_LIBTIFF_IMAGES names their folder, as the source
// package's test/images): every one that libtiff's RGBA interface reads decodes.
TEST(TiffDirectories, LibtiffsTestImagesThatItsRgbaInterfaceReadsDecode) {
  const char* folder = std::getenv("QEL_LIBTIFF_IMAGES");
  if (folder == nullptr || !std::filesystem::is_directory(folder)) GTEST_SKIP() << "QEL_LIBTIFF_IMAGES is not set";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".tif" && entry.path().extension() != ".tiff") continue;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) continue;
    // The zeros stay if a size tag is missing, and the file then counts as unreadable below.
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // Widened before multiplying, as the product of two 32-bit sizes can wrap: 70000 x 70000 is
    // more than 2^32.
    std::vector<std::uint32_t> raster(std::size_t{width} * height);
    // The last argument makes libtiff stop at the first error, so a file it could read only in
    // part is not demanded of the decoder. The size checks come first and spare it an empty
    // raster.
    const bool readable = width > 0 && height > 0 && TIFFReadRGBAImage(tiff, width, height, raster.data(), 1) != 0;
    TIFFClose(tiff);
    if (!readable) continue;
    DecodedImage image;
    EXPECT_EQ(qel::codecs::DecodeFile(path, {}, image), DecodeStatus::Ok) << path;
    ++checked;
  }
  // Without this, a folder with no usable TIFF in it would pass with nothing tested.
  EXPECT_GT(checked, 0);
}

}  // namespace
