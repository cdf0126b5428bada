// Joins independently compressed raw deflate streams into one: a whole-buffer compressor ends its
// stream with a final block, which is turned into an ordinary one and followed by an empty stored
// block (as zlib's sync flush ends a stream), so that the next stream's bytes can follow directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::codecs::detail {

// Bytes that MakeDeflateStreamJoinable may append.
inline constexpr std::size_t kDeflateJoinBytes = 5;

// Where a raw deflate stream's last block starts and where the stream ends, in bits from the first
// byte (least significant bit first).
struct DeflateStreamEnd {
  std::uint64_t lastBlockBit = 0;
  std::uint64_t endBit = 0;
};

// Walks the blocks of a complete raw deflate stream (decoding its codes without producing output).
// False when the bytes are not one well-formed stream that ends with the last of them.
class DeflateBlockWalker {
 public:
  DeflateBlockWalker();
  bool FindEnd(const std::uint8_t* data, std::size_t size, DeflateStreamEnd& end);

  // A canonical Huffman code: codes of up to kFastBits bits decode with one look-up, longer ones
  // (rare) by walking the code lengths.
  struct HuffmanCode {
    static constexpr unsigned kFastBits = 10;
    std::uint16_t fast[1u << kFastBits];  // symbol << 4 | length, by the next kFastBits bits; 0: longer
    std::uint16_t counts[16];             // codes of each length
    std::uint16_t symbols[288];           // symbols in code order
    bool Build(const std::uint8_t* lengths, unsigned count);
  };
  // Literals need no decoding, only skipping: by the next kRunBits bits, the bits taken by the
  // literal codes that they hold whole, one after another (0 when the first code is not one).
  struct LiteralRuns {
    static constexpr unsigned kRunBits = 12;
    std::uint8_t bits[1u << kRunBits];
    void Build(const HuffmanCode& literals);
  };

 private:
  HuffmanCode literals_, distances_, lengths_;
  HuffmanCode fixedLiterals_, fixedDistances_;
  LiteralRuns runs_, fixedRuns_;
};

// Rewrites stream[0, size) so that more deflate data may follow it: its final block made
// non-final and an empty stored block appended (up to kDeflateJoinBytes; stream must have room).
// Returns the new size, or 0 when the bytes are not a well-formed stream.
std::size_t MakeDeflateStreamJoinable(DeflateBlockWalker& walker, std::uint8_t* stream, std::size_t size);

}  // namespace qel::codecs::detail
