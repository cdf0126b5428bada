// Small files that claim huge memory: a PNG row of 2^31 - 1 pixels, a PNG chunk that declares
// 2 GB, an animated WebP on a 16383 x 16383 canvas, and one of hundreds of large frames. Each is
// refused by the pixel limits without a memory limit, and under one by the budget, before the
// decoding library takes the memory: the resident size of a process that decodes one grows by
// far less than it claims.
#include <sys/resource.h>
#include <zlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/host/codecs/codec_test_support.h"
#include "tests/support/file_builders.h"
#include "tests/support/libjpeg_writer.h"
#include "host/codecs/common/image_pages.h"
#include "host/win/memory_budget.h"

namespace {

using codec_test::Bytes;
using qel::codecs::DecodedImage;
using qel::codecs::DecodeLimits;
using qel::codecs::DecodeOptions;
using qel::codecs::DecodeStatus;
using qel::codecs::PageReader;

constexpr std::size_t kLimit = std::size_t{64} << 20;
// What a decode may add to the resident size beyond the limit: the process's own fixed costs.
constexpr long kSlackKilobytes = 48 << 10;

// A PNG of the declared size with one short row of data.
Bytes PngDeclaring(std::uint32_t width, std::uint32_t height, const std::vector<std::pair<std::string, Bytes>>& chunks = {}) {
  Bytes out = codec_test::PngHead(width, height, 8, 2);
  for (const auto& [type, data] : chunks) codec_test::PngChunk(out, type.c_str(), data);
  codec_test::PngChunk(out, "IDAT", codec_test::StoredZlib(Bytes(4, 0)));
  codec_test::PngChunk(out, "IEND", {});
  return out;
}

// A PNG of 8 x 8 pixels with a zTXt chunk whose length field says 2 GB (its data is a few bytes).
Bytes PngWithHugeText() {
  const Bytes whole = codec_test::MakePng({8, 8, 8, 2, Bytes(8 * 8 * 3, 50), {}, {}, {{"zTXt", Bytes(40, 'a')}}});
  Bytes bytes = whole;
  const std::size_t at = 8 + 25;  // the zTXt chunk follows IHDR
  bytes[at] = 0x7F, bytes[at + 1] = 0xFF, bytes[at + 2] = 0xF0, bytes[at + 3] = 0;
  return bytes;
}

void PutLittle24(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void RiffChunk(Bytes& out, const char* type, const Bytes& data) {
  out.insert(out.end(), type, type + 4);
  codec_test::PutLittle32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2 != 0) out.push_back(0);
}

// An animation of frames of one pixel each on a canvas of the size given.
Bytes AnimatedWebp(std::uint32_t width, std::uint32_t height, int frames) {
  const auto pixel = codec_test::MakeNoise(1, 1, qel::codecs::PixelLayout::Bgr24, 1);
  qel::codecs::EncodeOptions options;
  options.format = qel::codecs::FileFormat::Webp;
  const Bytes still = codec_test::Encode(pixel.View(), options);
  const Bytes bitstream(still.begin() + 12, still.end());  // the VP8 or VP8L chunk, header included
  Bytes body = {'W', 'E', 'B', 'P'};
  Bytes extended = {0x12, 0, 0, 0};  // animation and alpha
  PutLittle24(extended, width - 1);
  PutLittle24(extended, height - 1);
  RiffChunk(body, "VP8X", extended);
  RiffChunk(body, "ANIM", Bytes(6, 0));
  for (int i = 0; i < frames; ++i) {
    Bytes frame;
    for (std::uint32_t field : {0u, 0u, 0u, 0u, 100u}) PutLittle24(frame, field);
    frame.push_back(0);
    frame.insert(frame.end(), bitstream.begin(), bitstream.end());
    RiffChunk(body, "ANMF", frame);
  }
  Bytes out = {'R', 'I', 'F', 'F'};
  codec_test::PutLittle32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct ChildRun {
  DecodeStatus status = DecodeStatus::Ok;
  long grownKilobytes = 0;  // resident size added by the decode
};

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Decodes (every page, through PageReader, when pages is set) in a child process under the memory
// limit and pixel limits given, so that a decoder that takes what the file claims cannot harm the
// test and its resident size can be read.
template <typename Decode>
ChildRun InChild(std::size_t memoryLimit, const DecodeLimits& limits, Decode decode) {
  int answer[2];
  if (pipe(answer) != 0) return {DecodeStatus::Unreadable, -1};
  const pid_t child = fork();
  if (child == 0) {
    close(answer[0]);
    qel::memory::SetLimit(memoryLimit);
    qel::codecs::SetDecodeLimits(limits);
    const long before = PeakKilobytes();
    ChildRun run;
    run.status = decode();
    run.grownKilobytes = PeakKilobytes() - before;
    const ssize_t written = write(answer[1], &run, sizeof run);
    _exit(written == sizeof run ? 0 : 1);
  }
  close(answer[1]);
  ChildRun run{DecodeStatus::Unreadable, -1};
  const ssize_t got = read(answer[0], &run, sizeof run);
  close(answer[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(got, static_cast<ssize_t>(sizeof run)) << "the child ended with status " << status;
  return run;
}

ChildRun DecodeInChild(const Bytes& bytes, std::size_t memoryLimit, const DecodeLimits& limits) {
  return InChild(memoryLimit, limits, [&] {
    DecodedImage image;
    return qel::codecs::DecodeMemory(bytes.data(), bytes.size(), DecodeOptions{}, image);
  });
}

// Opens the file as pages and reads the first.
ChildRun PagesInChild(const Bytes& bytes, std::size_t memoryLimit, const DecodeLimits& limits, std::string* problem = nullptr) {
  const std::string path = codec_test::TempPath("bomb.webp");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  int channel[2];
  EXPECT_EQ(pipe(channel), 0);
  const ChildRun run = InChild(memoryLimit, limits, [&] {
    PageReader reader;
    DecodeStatus status = reader.Open(path, DecodeOptions{});
    if (status == DecodeStatus::Ok) {
      DecodedImage page;
      int delay = 0;
      status = reader.Read(0, page, delay);
    }
    const std::string said = reader.problem().substr(0, 200);
    [[maybe_unused]] const ssize_t ignored = write(channel[1], said.data(), said.size());
    return status;
  });
  close(channel[1]);
  char said[256] = {};
  const ssize_t got = read(channel[0], said, sizeof said - 1);
  close(channel[0]);
  if (problem != nullptr && got > 0) *problem = std::string(said, static_cast<std::size_t>(got));
  std::remove(path.c_str());
  return run;
}

const DecodeLimits kDefaults{};
const DecodeLimits kNoPixelLimits{0, 0};

TEST(MemoryBombs, APngRowOfTwoBillionPixelsIsRefusedBeforeItsRowsAreTaken) {
  const Bytes bomb = PngDeclaring(0x7FFFFFFF, 1);
  ASSERT_LT(bomb.size(), 120u);
  for (const auto& [name, limits, memory, expected] :
       {std::tuple{"pixel limit", kDefaults, std::size_t{0}, DecodeStatus::TooLarge},
        std::tuple{"memory limit", kNoPixelLimits, kLimit, DecodeStatus::OutOfMemory}}) {
    const ChildRun run = DecodeInChild(bomb, memory, limits);
    EXPECT_EQ(run.status, expected) << name;
    EXPECT_LT(run.grownKilobytes, kSlackKilobytes + long(memory >> 10)) << name;
  }
}

TEST(MemoryBombs, AChunkPastTheMetadataCapIsRefusedUnread) {
  const ChildRun run = DecodeInChild(PngWithHugeText(), 0, kDefaults);
  EXPECT_EQ(run.status, DecodeStatus::MetadataTooLarge);
  EXPECT_LT(run.grownKilobytes, kSlackKilobytes);
  EXPECT_NE(std::string(qel::codecs::DescribeStatus(DecodeStatus::MetadataTooLarge)).find("16 MB"), std::string::npos);
  // A chunk within the cap is read as before.
  const Bytes fine = codec_test::MakePng({8, 8, 8, 2, Bytes(8 * 8 * 3, 50), {}, {}, {{"tEXt", Bytes(1000, 'a')}}});
  EXPECT_EQ(DecodeInChild(fine, 0, kDefaults).status, DecodeStatus::Ok);
}

// Texts each within the cap that inflate, together, past four times it: libpng would keep them all.
TEST(MemoryBombs, TextsThatInflatePastTheCapTogetherAreRefused) {
  const Bytes zeros(std::size_t{15} << 20, 'a');
  uLongf packedSize = compressBound(zeros.size());
  Bytes packed(packedSize);
  ASSERT_EQ(compress2(packed.data(), &packedSize, zeros.data(), zeros.size(), 9), Z_OK);
  packed.resize(packedSize);
  Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  text.insert(text.end(), packed.begin(), packed.end());
  codec_test::PngContent content{8, 8, 8, 2, Bytes(8 * 8 * 3, 50), {}, {}, {}};
  for (int i = 0; i < 2; ++i) content.extraChunks.push_back({"zTXt", text});
  EXPECT_EQ(DecodeInChild(codec_test::MakePng(content), 0, kDefaults).status, DecodeStatus::Ok) << "two are read";
  for (int i = 0; i < 6; ++i) content.extraChunks.push_back({"zTXt", text});
  const Bytes bomb = codec_test::MakePng(content);
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  const ChildRun run = DecodeInChild(bomb, 0, kDefaults);
  EXPECT_EQ(run.status, DecodeStatus::MetadataTooLarge);
  EXPECT_LT(run.grownKilobytes, kSlackKilobytes + (64 << 10));
}

// Pixels are no metadata: one IDAT past the cap, and (its rows not compressing) past what libpng
// expects of them, decodes as before.
TEST(MemoryBombs, ALargePixelChunkIsNotTakenForMetadata) {
  constexpr std::uint32_t kWidth = 8000, kHeight = 700;
  Bytes raw;
  raw.reserve(std::size_t{kHeight} * (kWidth * 4 + 1));
  std::uint32_t state = 5;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    raw.push_back(0);
    for (std::uint32_t i = 0; i < kWidth * 4; ++i) raw.push_back(static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 23));
  }
  uLongf packedSize = compressBound(raw.size());
  Bytes packed(packedSize);
  ASSERT_EQ(compress2(packed.data(), &packedSize, raw.data(), raw.size(), 1), Z_OK);
  packed.resize(packedSize);
  ASSERT_GT(packed.size(), qel::codecs::kMaxMetadataBytes);
  Bytes png = codec_test::PngHead(kWidth, kHeight, 8, 6);
  codec_test::PngChunk(png, "IDAT", packed);
  codec_test::PngChunk(png, "IEND", {});
  EXPECT_EQ(DecodeInChild(png, 0, kDefaults).status, DecodeStatus::Ok);
}

// A progressive JPEG's coefficients (all scans are read before the first row) are held on the
// budget before libjpeg takes them: pixels that fit with room to spare are not enough.
TEST(MemoryBombs, AProgressiveJpegsCoefficientsAreCountedOnTheBudget) {
  constexpr std::uint32_t kSide = 2000;  // 12 MB of BGR pixels, 12 MB of 4:2:0 coefficients
  const Bytes samples(std::size_t{kSide} * kSide * 3, 128);
  const Bytes progressive = codec_test::LibjpegFile(kSide, kSide, 3, JCS_RGB, samples, {},
                                                    [](jpeg_compress_struct& info) { jpeg_simple_progression(&info); });
  EXPECT_EQ(DecodeInChild(progressive, std::size_t{20} << 20, kDefaults).status, DecodeStatus::OutOfMemory);
  EXPECT_EQ(DecodeInChild(progressive, std::size_t{40} << 20, kDefaults).status, DecodeStatus::Ok);
  const Bytes sequential = codec_test::LibjpegFile(kSide, kSide, 3, JCS_RGB, samples, {}, [](jpeg_compress_struct&) {});
  EXPECT_EQ(DecodeInChild(sequential, std::size_t{20} << 20, kDefaults).status, DecodeStatus::Ok);
}

TEST(MemoryBombs, AnAnimationOnAHugeCanvasIsRefusedBeforeItsCanvasesAreTaken) {
  const Bytes bomb = AnimatedWebp(16383, 16383, 3);
  ASSERT_LT(bomb.size(), 300u);
  for (const bool pages : {false, true}) {
    SCOPED_TRACE(pages ? "as pages" : "as one image");
    for (const auto& [name, limits, memory, expected] :
         {std::tuple{"pixel limit", kDefaults, std::size_t{0}, DecodeStatus::TooLarge},
          std::tuple{"memory limit", kNoPixelLimits, kLimit, DecodeStatus::OutOfMemory}}) {
      const ChildRun run = pages ? PagesInChild(bomb, memory, limits) : DecodeInChild(bomb, memory, limits);
      EXPECT_EQ(run.status, expected) << name;
      EXPECT_LT(run.grownKilobytes, kSlackKilobytes + long(memory >> 10)) << name;
    }
  }
}

TEST(MemoryBombs, ManyLargeFramesAreRefusedByTheFrameAreaLimit) {
  // 300 frames of 4000 x 4000: each page is within the pixel limit, all of them are not.
  const Bytes bomb = AnimatedWebp(4000, 4000, 300);
  std::string problem;
  const ChildRun run = PagesInChild(bomb, 0, kDefaults, &problem);
  EXPECT_EQ(run.status, DecodeStatus::TooLarge);
  EXPECT_NE(problem.find("300 frames of 4000 x 4000"), std::string::npos) << problem;
  // Fewer, smaller frames are read.
  EXPECT_EQ(PagesInChild(AnimatedWebp(400, 400, 30), 0, kDefaults).status, DecodeStatus::Ok);
}

}  // namespace
