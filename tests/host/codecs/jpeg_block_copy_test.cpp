// The JPEG block copy: on a table of sources (samplings, progressive, restart markers, grey, odd
// sizes, metadata) and marks drawn at several places, every block outside the MCUs the drawing
// changed is the source's bit for bit and decodes to the same pixels, the tables, sampling, scan
// type and restart interval are the source's, the drawn MCUs hold the drawing within the
// quantisation error, and the file does not depend on the band height.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/codecs/jpeg/jpeg_block_copy.h"
#include "tests/host/codecs/codec_test_support.h"
#include "tests/support/libjpeg_writer.h"

namespace {

using qel::codecs::DecodedImage;
using qel::codecs::DecodeStatus;
using qel::codecs::EncodeOptions;
using qel::codecs::EncodeStatus;
using qel::codecs::JpegBlockCopy;

// One row of the source table. The rows are written by position and leave the tail to the
// defaults, so a new field belongs at the end: put in the middle, it would shift the values of the
// rows after it without a compile error wherever the types convert.
struct Source {
  // Goes into the temporary file's name and, for the table's rows, into the googletest parameter
  // name, which allows only letters, digits and underscores and must be unique.
  const char* name;
  std::uint32_t width, height;
  int quality;
  int lumaH, lumaV;  // luma sampling over 1x1 chroma
  bool progressive = false;
  // Counted in MCUs, as libjpeg does; 0 writes no restart markers.
  unsigned restartInterval = 0;
  bool grey = false;
  bool exif = false;
  bool icc = false;
  bool arithmetic = false;
  bool optimised = false;
};

// A rectangle of page pixels blended half way towards a colour.
struct Box {
  // Right and bottom are exclusive, and a box may reach past the page: DrawBoxes clips it.
  int left, top, right, bottom;
  std::uint8_t blue, green, red;
};

// The page before compression, one byte a pixel for grey and BGR otherwise. Three parts gradient
// to one part noise gives the blocks some detail: 200 and 100 make (600 + 100) / 4 = 175. The
// error check calls this again after SourceFile has compressed the page, so it must give the same
// pixels for the same source.
std::vector<std::uint8_t> SourcePixels(const Source& source) {
  const codec_test::TestImage gradient = codec_test::MakeGradient(source.width, source.height, qel::codecs::PixelLayout::Bgr24);
  const codec_test::TestImage noise = codec_test::MakeNoise(source.width, source.height, qel::codecs::PixelLayout::Bgr24, 5);
  std::vector<std::uint8_t> pixels(std::size_t{source.width} * source.height * (source.grey ? 1 : 3));
  for (std::uint32_t y = 0; y < source.height; ++y)
    for (std::uint32_t x = 0; x < source.width; ++x) {
      const std::uint8_t* g = gradient.Pixel(x, y);
      const std::uint8_t* n = noise.Pixel(x, y);
      if (source.grey) {
        pixels[std::size_t{y} * source.width + x] = static_cast<std::uint8_t>((g[0] + g[1] + n[0] / 4) / 2 + 20);
      } else {
        for (int c = 0; c < 3; ++c)
          pixels[(std::size_t{y} * source.width + x) * 3 + c] = static_cast<std::uint8_t>((g[c] * 3 + n[c]) / 4);
      }
    }
  return pixels;
}

// Compresses the page with libjpeg under the source's settings. The first callback sets
// compression parameters, which libjpeg needs before compression starts; the second writes
// markers, which must come after the start and before the first row of pixels.
std::vector<std::uint8_t> SourceFile(const Source& source) {
  const std::vector<std::uint8_t> pixels = SourcePixels(source);
  return codec_test::LibjpegFile(
      source.width, source.height, source.grey ? 1 : 3, source.grey ? JCS_GRAYSCALE : JCS_EXT_BGR, pixels, {},
      [&](jpeg_compress_struct& info) {
        jpeg_set_quality(&info, source.quality, TRUE);
        // Only the luma factors change, the chroma ones stay 1x1, so 2x2 gives MCUs of 16x16
        // pixels, 2x1 gives 16x8 and 1x1 gives 8x8. A grey file has a single component and keeps
        // the default.
        if (!source.grey) {
          info.comp_info[0].h_samp_factor = source.lumaH;
          info.comp_info[0].v_samp_factor = source.lumaV;
        }
        // The scan script is built from the number of components and the colour space, so those
        // must be set by now.
        if (source.progressive) jpeg_simple_progression(&info);
        info.restart_interval = source.restartInterval;
        info.arith_code = source.arithmetic;
        info.optimize_coding = source.optimised;
      },
      [&](jpeg_compress_struct& info) {
        if (source.exif) {
          // A little-endian TIFF header with an empty directory.
          const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
          jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
        }
        if (source.icc) {
          std::vector<std::uint8_t> profile(3000);
          for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 7);
          jpeg_write_icc_profile(&info, profile.data(), static_cast<unsigned>(profile.size()));
        }
        const char comment[] = "made for the block copy test";
        // The length leaves out the terminating zero. This marker is in every source, so the
        // comparison of comment counts has something to lose.
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment), sizeof comment - 1);
      });
}

// The stream is a temporary that closes at the end of the statement, so the bytes are written out
// before the caller opens the path.
void Save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Draws the part of the boxes that falls in page rows top to top + count; rows points at page row
// top. A pixel's result depends only on its own value and the boxes, in their order, so drawing
// band by band gives the same page as drawing it whole. Blending can leave a pixel as it was: 127
// towards 128 gives 255 / 2 = 127.
void DrawBoxes(std::uint8_t* rows, std::size_t stride, std::uint32_t width, std::uint32_t top, std::uint32_t count,
               const std::vector<Box>& boxes) {
  for (const Box& box : boxes)
    for (int y = std::max<int>(box.top, static_cast<int>(top)); y < std::min<int>(box.bottom, static_cast<int>(top + count)); ++y)
      for (int x = std::max(box.left, 0); x < std::min(box.right, static_cast<int>(width)); ++x) {
        std::uint8_t* p = rows + std::size_t(y - static_cast<int>(top)) * stride + std::size_t(x) * 3;
        p[0] = static_cast<std::uint8_t>((p[0] + box.blue) / 2);
        p[1] = static_cast<std::uint8_t>((p[1] + box.green) / 2);
        p[2] = static_cast<std::uint8_t>((p[2] + box.red) / 2);
      }
}

struct Outcome {
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> drawn;       // the page as drawn, BGR
  // Row by row: the MCU at column c of MCU row r is at r * mcusAcross + c.
  std::vector<std::uint8_t> changedMcu;  // 1 for each MCU whose pixels the drawing changed
  std::uint32_t mcuWidth = 0, mcuHeight = 0, mcusAcross = 0;
};

// The block copy of the file at path with the boxes drawn, in bands of bandMcuRows MCU rows (0:
// the whole page in one band), the blocks read on a thread of their own.
Outcome RunBlockCopy(const std::string& path, const std::vector<Box>& boxes, std::uint32_t bandMcuRows) {
  // If the file cannot be opened the outcome goes back with an empty file, which the main test
  // checks for before it reads any blocks.
  Outcome outcome;
  std::string reason;
  DecodeStatus status = DecodeStatus::Corrupt;
  std::unique_ptr<JpegBlockCopy> copy = JpegBlockCopy::Open(path, reason, status);
  EXPECT_TRUE(copy) << reason;
  if (!copy) return outcome;
  // Runs while this thread reads and replaces rows of the same object. The checks from here to the
  // join are EXPECT, not ASSERT: an early return would destroy a thread that is still joinable,
  // which ends the program, and would free the copy while the thread uses it.
  std::thread reading([&copy] { EXPECT_EQ(copy->ReadBlocks(), DecodeStatus::Ok); });
  const std::uint32_t width = copy->width(), height = copy->height();
  outcome.mcuWidth = copy->mcuWidth();
  outcome.mcuHeight = copy->mcuHeight();
  // Rounded up, so a partly filled MCU at the right edge counts: 203 pixels in MCUs of 16 make 13.
  outcome.mcusAcross = (width + outcome.mcuWidth - 1) / outcome.mcuWidth;
  const std::uint32_t mcusDown = (height + outcome.mcuHeight - 1) / outcome.mcuHeight;
  outcome.changedMcu.assign(std::size_t{outcome.mcusAcross} * mcusDown, 0);
  const std::size_t stride = std::size_t{width} * 3;
  outcome.drawn.resize(stride * height);
  // Bands are whole MCU rows, so no MCU is split between two calls of Replace. With MCUs 16 high
  // and three rows to a band, 157 rows come as 48, 48, 48 and a last band of 13.
  const std::uint32_t bandRows = bandMcuRows == 0 ? height : bandMcuRows * outcome.mcuHeight;
  std::vector<std::uint8_t> decoded;
  for (std::uint32_t top = 0; top < height; top += bandRows) {
    const std::uint32_t count = std::min(bandRows, height - top);
    decoded.resize(stride * count);
    EXPECT_EQ(copy->ReadRows(decoded.data(), stride, count), DecodeStatus::Ok);
    std::uint8_t* drawn = outcome.drawn.data() + stride * top;
    // The drawing goes on a copy because Replace takes both the rows as decoded and the rows as
    // drawn.
    std::memcpy(drawn, decoded.data(), stride * count);
    DrawBoxes(drawn, stride, width, top, count, boxes);
    // MCUs are marked by comparing pixels rather than from the boxes' edges, since blending may
    // leave a pixel unchanged. With 13 MCUs of 16x16 across, a change at (170, 140) marks 8 * 13 +
    // 10 = 114.
    for (std::uint32_t y = 0; y < count; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        if (std::memcmp(decoded.data() + y * stride + x * 3, drawn + y * stride + x * 3, 3) != 0)
          outcome.changedMcu[std::size_t{(top + y) / outcome.mcuHeight} * outcome.mcusAcross + x / outcome.mcuWidth] = 1;
    EXPECT_EQ(copy->Replace(decoded.data(), stride, drawn, stride, top, count), EncodeStatus::Ok);
  }
  // Comes after the last row has been read; the blocks' thread is then joined, so that both
  // readings are over before Write starts.
  EXPECT_EQ(copy->FinishRows(), DecodeStatus::Ok);
  reading.join();
  std::FILE* file = std::tmpfile();
  EncodeOptions options;
  options.format = qel::codecs::FileFormat::Jpeg;
  options.pixelsOriented = true;
  EXPECT_EQ(copy->Write(copy->metadata(), options, file), EncodeStatus::Ok);
  // Takes the position after writing as the file's size, so it relies on Write leaving the file at
  // its end.
  outcome.file.resize(static_cast<std::size_t>(std::ftell(file)));
  // Besides going back to the start, C requires a repositioning like this between writing to a
  // stream and reading from it.
  std::rewind(file);
  EXPECT_EQ(std::fread(outcome.file.data(), 1, outcome.file.size(), file), outcome.file.size());
  std::fclose(file);
  return outcome;
}

// A file's blocks and the parameters that must be kept, as libjpeg-turbo reads them.
struct Blocks {
  int components = 0;
  // Real blocks per component, without those that only fill up the last MCU: 200 pixels of 2x1
  // luma are 25 blocks across, though the 13 MCUs have room for 26.
  std::vector<std::uint32_t> across, down;
  std::vector<int> h, v;
  std::vector<std::vector<JCOEF>> coefficients;  // per component, 64 per block, row by row
  // One entry of 64 values for each table slot the file defines, in slot order.
  std::vector<std::vector<std::uint16_t>> tables;
  bool progressive = false, arithmetic = false;
  unsigned restartInterval = 0;
  int comments = 0;
  bool exif = false, icc = false;
};

// Reads the quantised coefficients without turning them into pixels, so two files can be compared
// exactly, free of rounding in the inverse transform or the colour conversion.
Blocks ReadBlocksOf(const std::vector<std::uint8_t>& bytes) {
  Blocks blocks;
  jpeg_decompress_struct info{};
  jpeg_error_mgr error{};
  // Set before the decompressor is created, because creating it can already report an error
  // through this handler.
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Markers are kept only if asked for before the header is read; otherwise marker_list would lack
  // them and the metadata checks would compare nothing. 0xFFFF keeps them at full length.
  jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
  blocks.components = info.num_components;
  blocks.progressive = info.progressive_mode;
  blocks.arithmetic = info.arith_code;
  blocks.restartInterval = info.restart_interval;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
    blocks.comments += marker->marker == JPEG_COM;
    blocks.exif |= marker->marker == JPEG_APP0 + 1 && std::memcmp(marker->data, "Exif", 4) == 0;
    // Any APP2 marker counts as a profile here; its contents are not looked at.
    blocks.icc |= marker->marker == JPEG_APP0 + 2;
  }
  for (int t = 0; t < NUM_QUANT_TBLS; ++t)
    if (info.quant_tbl_ptrs[t] != nullptr)
      blocks.tables.emplace_back(info.quant_tbl_ptrs[t]->quantval, info.quant_tbl_ptrs[t]->quantval + 64);
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    blocks.across.push_back(component.width_in_blocks);
    blocks.down.push_back(component.height_in_blocks);
    blocks.h.push_back(component.h_samp_factor);
    blocks.v.push_back(component.v_samp_factor);
    std::vector<JCOEF> all;
    for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
      // Asks for one row of blocks, read only. The pointer holds only until the next access, and
      // the arrays belong to the decompressor, so the coefficients are copied out before it is
      // destroyed.
      JBLOCKARRAY line = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[c], row, 1, FALSE);
      for (JDIMENSION column = 0; column < component.width_in_blocks; ++column)
        all.insert(all.end(), line[0][column], line[0][column] + 64);
    }
    blocks.coefficients.push_back(std::move(all));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return blocks;
}

DecodedImage DecodeBytes(const std::vector<std::uint8_t>& bytes) {
  DecodedImage image;
  EXPECT_EQ(codec_test::Decode(bytes, image), DecodeStatus::Ok);
  return image;
}

// True when page pixel (x, y) is in a changed MCU or within one pixel of one (where the
// decoder's upsampling of chroma reaches into a neighbouring block).
bool NearChanged(const Outcome& outcome, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  // Looks at the pixel and its eight neighbours. If the MCU covering columns 160 to 175 changed,
  // columns 159 and 176 beside it count as near and 158 does not.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      // Signed, so that the neighbour left of column 0 becomes -1 and is skipped instead of
      // wrapping to a huge column.
      const long nx = long{x} + dx, ny = long{y} + dy;
      if (nx < 0 || ny < 0 || nx >= long{width} || ny >= long{height}) continue;
      if (outcome.changedMcu[std::size_t(ny / outcome.mcuHeight) * outcome.mcusAcross + std::size_t(nx / outcome.mcuWidth)])
        return true;
    }
  return false;
}

class JpegBlockCopyTest : public ::testing::TestWithParam<Source> {};

// Makes the copy at three band heights, then checks the result twice: by coefficients, which must
// match exactly outside the changed MCUs, and by decoded pixels, which also shows that the drawing
// arrived in the right place.
TEST_P(JpegBlockCopyTest, KeepsEveryUntouchedBlockAndTheSourcesParameters) {
  const Source& source = GetParam();
  const std::string path = codec_test::TempPath(std::string("block-copy-") + source.name + ".jpg");
  const std::vector<std::uint8_t> sourceBytes = SourceFile(source);
  Save(path, sourceBytes);
  const int w = static_cast<int>(source.width), h = static_cast<int>(source.height);
  // A grey page accepts only marks with equal channels, as Replace refuses colour on it, so the
  // first box takes 250 for all three there.
  const bool grey = source.grey;
  // A corner mark against the odd bottom-right edge, one across a top edge, one in the middle.
  const std::vector<Box> boxes = {
      {w - 37, h - 21, w + 5, h + 5, 250, grey ? std::uint8_t{250} : std::uint8_t{240}, grey ? std::uint8_t{250} : std::uint8_t{10}},
      {3, -4, 29, 11, 0, 0, 0},
      {w / 2 - 13, h / 2 - 7, w / 2 + 19, h / 2 + 9, 128, 128, 128}};
  // On a page of 157 rows with MCUs 16 high, these three runs use ten bands, one band and four.
  const Outcome banded = RunBlockCopy(path, boxes, 1);
  const Outcome whole = RunBlockCopy(path, boxes, 0);
  const Outcome threeRows = RunBlockCopy(path, boxes, 3);
  EXPECT_EQ(banded.file, whole.file) << "the band height changed the file";
  EXPECT_EQ(banded.file, threeRows.file) << "the band height changed the file";
  // Runs that failed to open would all give empty files, which compare equal above, so this has to
  // be checked separately.
  ASSERT_FALSE(banded.file.empty());

  // The blocks: the source's outside the changed MCUs, the parameters all the source's.
  const Blocks before = ReadBlocksOf(sourceBytes);
  const Blocks after = ReadBlocksOf(banded.file);
  ASSERT_EQ(after.components, before.components);
  EXPECT_EQ(after.tables, before.tables);
  EXPECT_EQ(after.h, before.h);
  EXPECT_EQ(after.v, before.v);
  EXPECT_EQ(after.progressive, before.progressive);
  EXPECT_EQ(after.arithmetic, before.arithmetic);
  EXPECT_EQ(after.restartInterval, before.restartInterval);
  EXPECT_EQ(after.comments, before.comments);
  EXPECT_EQ(after.exif, before.exif);
  EXPECT_EQ(after.icc, before.icc);
  std::size_t untouchedBlocks = 0, differingBlocks = 0, replacedBlocks = 0;
  for (int c = 0; c < before.components; ++c) {
    // The sizes must agree before going on, because one offset, worked out from the source's
    // width, indexes both files' coefficients.
    ASSERT_EQ(after.across[c], before.across[c]);
    ASSERT_EQ(after.down[c], before.down[c]);
    for (std::uint32_t row = 0; row < before.down[c]; ++row)
      for (std::uint32_t column = 0; column < before.across[c]; ++column) {
        // Dividing by the sampling factors leads from a block to its MCU. With 2x2 luma and 13
        // MCUs across, luma block row 17, column 21 is in MCU 8 * 13 + 10 = 114, and so is chroma
        // block row 8, column 10.
        const std::size_t mcu = std::size_t(row / static_cast<std::uint32_t>(before.v[c])) * banded.mcusAcross +
                                column / static_cast<std::uint32_t>(before.h[c]);
        const std::size_t at = (std::size_t{row} * before.across[c] + column) * 64;
        const bool same = std::equal(before.coefficients[c].begin() + at, before.coefficients[c].begin() + at + 64,
                                     after.coefficients[c].begin() + at);
        // A block in a changed MCU may still come out equal to the source's, for instance when the
        // mark touched another part of the MCU, so only the total of replaced blocks is checked.
        if (banded.changedMcu[mcu]) {
          replacedBlocks += !same;
        } else {
          ++untouchedBlocks;
          differingBlocks += !same;
        }
      }
  }
  EXPECT_EQ(differingBlocks, 0u) << "of " << untouchedBlocks << " untouched blocks";
  EXPECT_GT(replacedBlocks, 0u);

  // The pixels: the source's away from the changed MCUs, the drawing's within them.
  const DecodedImage original = DecodeBytes(sourceBytes);
  const DecodedImage written = DecodeBytes(banded.file);
  ASSERT_EQ(written.width, source.width);
  ASSERT_EQ(written.height, source.height);
  std::size_t changedAway = 0, drawnPixels = 0;
  long drawnError = 0;
  int worstDrawn = 0;
  for (std::uint32_t y = 0; y < source.height; ++y)
    for (std::uint32_t x = 0; x < source.width; ++x) {
      const std::uint8_t* o = original.pixels.data() + y * original.stride + x * 3;
      const std::uint8_t* n = written.pixels.data() + y * written.stride + x * 3;
      const std::uint8_t* d = banded.drawn.data() + (std::size_t{y} * source.width + x) * 3;
      const std::size_t mcu = std::size_t{y / banded.mcuHeight} * banded.mcusAcross + x / banded.mcuWidth;
      // Covers the whole MCU, not only the marked pixels: the drawn page holds the decoded source
      // around the mark, and that was compressed again too.
      if (banded.changedMcu[mcu]) {
        for (int c = 0; c < 3; ++c) {
          const int difference = std::abs(int{n[c]} - int{d[c]});
          drawnError += difference;
          worstDrawn = std::max(worstDrawn, difference);
        }
        ++drawnPixels;
      } else if (!NearChanged(banded, x, y, source.width, source.height) && std::memcmp(o, n, 3) != 0) {
        // Pixels that are outside the changed MCUs but next to one are in neither count, since
        // their chroma may rightly differ.
        ++changedAway;
      }
    }
  EXPECT_EQ(changedAway, 0u);
  ASSERT_GT(drawnPixels, 0u);
  // The drawn MCUs were compressed once more with the source's tables: about the error the source's
  // own compression made on the page.
  const std::vector<std::uint8_t> exact = SourcePixels(source);
  long sourceError = 0;
  for (std::uint32_t y = 0; y < source.height; ++y)
    for (std::uint32_t x = 0; x < source.width; ++x)
      for (int c = 0; c < 3; ++c) {
        // The grey page has one value a pixel, while its decoded image has three, so that value is
        // compared with all three channels.
        const int value = grey ? exact[std::size_t{y} * source.width + x] : exact[(std::size_t{y} * source.width + x) * 3 + c];
        sourceError += std::abs(value - int{original.pixels.data()[y * original.stride + x * 3 + c]});
      }
  const double sourceMean = static_cast<double>(sourceError) / (std::size_t{source.width} * source.height * 3);
  // Both sides are means per channel. The limit scales with the source's quality: a source mean of
  // 2 allows anything below 1.5 * 2 + 1 = 4.
  EXPECT_LT(static_cast<double>(drawnError) / (drawnPixels * 3), 1.5 * sourceMean + 1) << "the source's " << sourceMean;
  // Catches a single badly wrong spot that the mean over many pixels would hide.
  EXPECT_LT(worstDrawn, 96);
  // Few MCUs were new: the file is about the source's size.
  EXPECT_LT(banded.file.size(), sourceBytes.size() * 103 / 100 + 4096);
  std::remove(path.c_str());
}

// Compares DecodeRegion with the rows ReadRows gave for the same page, byte for byte. That
// includes the part's edges, where chroma upsampling needs samples from outside the part.
// ReadBlocks is not called here, so DecodeRegion has to succeed without the caller doing so first.
TEST_P(JpegBlockCopyTest, DecodesAnyPartFromTheBlocksAsTheWholePageDecodes) {
  const Source& source = GetParam();
  const std::string path = codec_test::TempPath(std::string("block-region-") + source.name + ".jpg");
  Save(path, SourceFile(source));
  std::string reason;
  DecodeStatus status = DecodeStatus::Corrupt;
  std::unique_ptr<JpegBlockCopy> copy = JpegBlockCopy::Open(path, reason, status);
  ASSERT_TRUE(copy) << reason;
  const std::uint32_t w = copy->width(), h = copy->height();
  std::vector<std::uint8_t> whole(std::size_t{w} * 3 * h);
  ASSERT_EQ(copy->ReadRows(whole.data(), std::size_t{w} * 3, h), DecodeStatus::Ok);
  // Corners, edges, the middle, one pixel, a part that is no whole MCU, the whole page.
  const std::uint32_t parts[][4] = {{0, 0, 16, 16}, {w - 21, h - 13, 21, 13}, {w / 2 - 17, h / 2 - 9, 35, 19},
                                    {0, h / 3, w, 17}, {w / 3, 0, 9, h}, {w - 1, 5, 1, 1}, {17, 9, 33, 40}, {0, 0, w, h}};
  // The parts are worked out in unsigned numbers and one has a fixed place, columns 17 to 49 and
  // rows 9 to 48, so a source added to the table must be at least 50 by 49 pixels.
  for (const auto& part : parts) {
    const std::uint32_t left = part[0], top = part[1], width = part[2], height = part[3];
    std::vector<std::uint8_t> rows(std::size_t{width} * 3 * height);
    ASSERT_EQ(copy->DecodeRegion(left, top, width, height, rows.data(), std::size_t{width} * 3), DecodeStatus::Ok);
    for (std::uint32_t y = 0; y < height; ++y)
      ASSERT_EQ(std::memcmp(rows.data() + std::size_t{y} * width * 3,
                            whole.data() + (std::size_t{top + y} * w + left) * 3, std::size_t{width} * 3),
                0)
          << left << "," << top << " " << width << "x" << height << ": row " << y;
  }
  std::remove(path.c_str());
}

// Sizes such as 203x157 leave the last MCUs partly empty (13 by 10 MCUs of 16 cover 208x160),
// while 160x96 and 96x80 fill theirs exactly. Values go by the order of Source's fields: the 3 in
// "restarts" follows the progressive flag and is the restart interval.
INSTANTIATE_TEST_SUITE_P(
    Sources, JpegBlockCopyTest,
    ::testing::Values(Source{"q75_420", 203, 157, 75, 2, 2}, Source{"q85_422", 200, 120, 85, 2, 1},
                      Source{"q90_444", 117, 93, 90, 1, 1}, Source{"progressive", 203, 157, 80, 2, 2, true},
                      Source{"restarts", 203, 157, 75, 2, 2, false, 3},
                      Source{"grey", 131, 77, 75, 1, 1, false, 0, true},
                      Source{"exif_icc_optimised", 160, 96, 75, 2, 2, false, 0, false, true, true, false, true},
                      Source{"arithmetic", 96, 80, 75, 2, 2, false, 0, false, false, false, true}),
    [](const ::testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

// Replace still runs for each band, but with equal rows before and after. No MCU may then count as
// changed, so the coefficients are compared as a whole, with no exceptions.
TEST(JpegBlockCopy, ANothingDrawnPageKeepsEveryBlock) {
  const Source source{"untouched", 203, 157, 75, 2, 2};
  const std::string path = codec_test::TempPath("block-copy-untouched.jpg");
  const std::vector<std::uint8_t> bytes = SourceFile(source);
  Save(path, bytes);
  const Outcome outcome = RunBlockCopy(path, {}, 2);
  EXPECT_EQ(ReadBlocksOf(outcome.file).coefficients, ReadBlocksOf(bytes).coefficients);
  const DecodedImage written = DecodeBytes(outcome.file), original = DecodeBytes(bytes);
  // Row by row, because an image's stride may be wider than its pixels.
  for (std::uint32_t y = 0; y < source.height; ++y)
    ASSERT_EQ(std::memcmp(written.pixels.data() + y * written.stride, original.pixels.data() + y * original.stride,
                          std::size_t{source.width} * 3),
              0)
        << "row " << y;
  std::remove(path.c_str());
}

// The box is pure red, so a grey of 100 becomes 50, 50, 177 and no longer fits in one component.
// Replace must report that rather than drop the colour.
TEST(JpegBlockCopy, AGreyPageDrawnInColourIsRefused) {
  const Source source{"grey-colour", 64, 48, 75, 1, 1, false, 0, true};
  const std::string path = codec_test::TempPath("block-copy-grey-colour.jpg");
  Save(path, SourceFile(source));
  std::string reason;
  DecodeStatus status = DecodeStatus::Corrupt;
  std::unique_ptr<JpegBlockCopy> copy = JpegBlockCopy::Open(path, reason, status);
  ASSERT_TRUE(copy) << reason;
  std::vector<std::uint8_t> decoded(64 * 3 * 48), drawn;
  ASSERT_EQ(copy->ReadRows(decoded.data(), 64 * 3, 48), DecodeStatus::Ok);
  drawn = decoded;
  DrawBoxes(drawn.data(), 64 * 3, 64, 0, 48, {{10, 10, 20, 20, 0, 0, 255}});
  EXPECT_EQ(copy->Replace(decoded.data(), 64 * 3, drawn.data(), 64 * 3, 0, 48), EncodeStatus::InvalidArgument);
  std::remove(path.c_str());
}

// Open returns null in two different ways. A readable file that the block copy does not support
// gives status Ok and a reason that names the obstacle, so the caller can tell it from a file that
// cannot be read.
TEST(JpegBlockCopy, FilesItCannotKeepSayWhy) {
  // A CMYK file and a file whose EXIF turns its pixels.
  std::vector<std::uint8_t> cmyk(32 * 16 * 4, 90);
  const std::vector<std::uint8_t> cmykFile =
      codec_test::LibjpegFile(32, 16, 4, JCS_CMYK, cmyk, {}, [](jpeg_compress_struct&) {});
  const std::string cmykPath = codec_test::TempPath("block-copy-cmyk.jpg");
  Save(cmykPath, cmykFile);
  std::string reason;
  DecodeStatus status = DecodeStatus::Corrupt;
  EXPECT_FALSE(JpegBlockCopy::Open(cmykPath, reason, status));
  EXPECT_EQ(status, DecodeStatus::Ok);
  EXPECT_NE(reason.find("CMYK"), std::string::npos) << reason;

  // Orientation 6 in a one-entry EXIF directory.
  Source turned{"turned", 48, 32, 75, 2, 2};
  std::vector<std::uint8_t> bytes = SourceFile(turned);
  // A complete APP1 segment. Its length of 34 counts itself but not the two marker bytes: 2, then
  // 6 for the Exif header, 8 for the TIFF header, 2 for the entry count, 12 for the entry and 4
  // for the next directory's offset.
  const std::uint8_t exif[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                               1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  // Two bytes in is right after the start-of-image marker, which must stay first in the file.
  bytes.insert(bytes.begin() + 2, exif, exif + sizeof exif);
  const std::string turnedPath = codec_test::TempPath("block-copy-turned.jpg");
  Save(turnedPath, bytes);
  EXPECT_FALSE(JpegBlockCopy::Open(turnedPath, reason, status));
  EXPECT_EQ(status, DecodeStatus::Ok);
  EXPECT_NE(reason.find("orientation"), std::string::npos) << reason;

  // Not a JPEG at all: a failure to read, said as such.
  const std::string junkPath = codec_test::TempPath("block-copy-junk.jpg");
  // Starts with a proper start-of-image marker, so looking at the first two bytes is not enough to
  // reject it.
  Save(junkPath, {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3});
  EXPECT_FALSE(JpegBlockCopy::Open(junkPath, reason, status));
  EXPECT_FALSE(reason.empty());
  std::remove(cmykPath.c_str());
  std::remove(turnedPath.c_str());
  std::remove(junkPath.c_str());
}

}  // namespace
