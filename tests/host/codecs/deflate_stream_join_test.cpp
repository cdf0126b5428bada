// Streams that libdeflate compressed one by one, joined, inflate with zlib as one stream to the
// joined input, whatever their block types and wherever their last bit falls in its byte; and the
// walker refuses bytes that are not one whole stream.
#include <libdeflate.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "host/codecs/png/deflate_stream_join.h"

namespace {

using qel::codecs::detail::DeflateBlockWalker;
using qel::codecs::detail::DeflateStreamEnd;
using qel::codecs::detail::kDeflateJoinBytes;
using qel::codecs::detail::MakeDeflateStreamJoinable;
using Bytes = std::vector<std::uint8_t>;

Bytes Compress(const Bytes& input, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(compressor, input.size()) + kDeflateJoinBytes);
  out.resize(libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

Bytes InflateRaw(const Bytes& stream, int& outcome) {
  z_stream z{};
  inflateInit2(&z, -15);
  Bytes out(1 << 22);
  z.next_in = const_cast<std::uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  outcome = inflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  if (z.avail_in != 0) outcome = Z_DATA_ERROR;  // bytes left over after the end
  inflateEnd(&z);
  return out;
}

// Text-like bytes (matches), noise (literals, stored blocks when incompressible) and runs.
Bytes Piece(std::mt19937& random, std::size_t size, int kind) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    if (kind == 0) bytes[i] = static_cast<std::uint8_t>("the quick brown fox "[(i * 7 + random() % 3) % 20]);
    else if (kind == 1) bytes[i] = static_cast<std::uint8_t>(random());
    else bytes[i] = static_cast<std::uint8_t>(i / 97);
  }
  return bytes;
}

TEST(DeflateStreamJoin, JoinedStreamsInflateToTheJoinedInput) {
  std::mt19937 random(7);
  DeflateBlockWalker walker;
  std::set<unsigned> lastBitPlaces;
  for (int level : {0, 1, 6, 9, 12}) {
    for (int round = 0; round < 12; ++round) {
      Bytes expected, joined;
      const int pieces = 1 + round % 4;
      for (int p = 0; p < pieces; ++p) {
        // Sizes from empty to several blocks' worth.
        const std::size_t size = round == 0 ? 0 : (random() % 5 == 0 ? 300000 + random() % 1000 : random() % 3000);
        const Bytes input = Piece(random, size, static_cast<int>(random() % 3));
        Bytes stream = Compress(input, level);
        if (p + 1 < pieces) {
          DeflateStreamEnd end;
          ASSERT_TRUE(walker.FindEnd(stream.data(), stream.size(), end));
          lastBitPlaces.insert(static_cast<unsigned>(end.endBit % 8));
          const std::size_t size = stream.size();
          stream.resize(size + kDeflateJoinBytes);
          stream.resize(MakeDeflateStreamJoinable(walker, stream.data(), size));
          ASSERT_GT(stream.size(), size) << "level " << level;
        }
        expected.insert(expected.end(), input.begin(), input.end());
        joined.insert(joined.end(), stream.begin(), stream.end());
      }
      int outcome = Z_OK;
      const Bytes inflated = InflateRaw(joined, outcome);
      EXPECT_EQ(outcome, Z_STREAM_END) << "level " << level << " round " << round;
      EXPECT_EQ(inflated, expected) << "level " << level << " round " << round;
    }
  }
  // Both ways of appending the empty stored block were taken: its header in the last byte's free
  // bits (0 < used bits <= 5) and in a byte of its own.
  EXPECT_TRUE(lastBitPlaces.count(0) + lastBitPlaces.count(6) + lastBitPlaces.count(7) > 0);
  EXPECT_TRUE(lastBitPlaces.count(1) + lastBitPlaces.count(3) + lastBitPlaces.count(5) > 0);
}

TEST(DeflateStreamJoin, RefusesWhatIsNotOneWholeStream) {
  std::mt19937 random(3);
  DeflateBlockWalker walker;
  DeflateStreamEnd end;
  const Bytes stream = Compress(Piece(random, 20000, 0), 6);
  ASSERT_TRUE(walker.FindEnd(stream.data(), stream.size(), end));

  Bytes truncated(stream.begin(), stream.end() - 3);
  EXPECT_FALSE(walker.FindEnd(truncated.data(), truncated.size(), end));
  Bytes extended = stream;
  extended.push_back(0);
  EXPECT_FALSE(walker.FindEnd(extended.data(), extended.size(), end));
  Bytes reservedType = stream;
  reservedType[0] |= 0x06;  // block type 3
  EXPECT_FALSE(walker.FindEnd(reservedType.data(), reservedType.size(), end));
  EXPECT_EQ(MakeDeflateStreamJoinable(walker, truncated.data(), truncated.size()), 0u);
  // Noise must be walked safely, whatever the answer (the sanitizers watch the reads).
  for (int trial = 0; trial < 200; ++trial) {
    Bytes noise = Piece(random, 1 + random() % 400, 1);
    walker.FindEnd(noise.data(), noise.size(), end);
    Bytes flipped = stream;
    flipped[random() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    walker.FindEnd(flipped.data(), flipped.size(), end);
  }
}

}  // namespace
