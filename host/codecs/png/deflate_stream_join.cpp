// The deflate block walker and the join of whole-buffer deflate streams.
#include "host/codecs/png/deflate_stream_join.h"

#include <bit>
#include <cstring>

namespace qel::codecs::detail {
namespace {

// Deflate allows no code longer than this, so one peek of 15 bits holds any whole code.
constexpr unsigned kMaxCodeBits = 15;

// Reads bits least significant first. Past the end it reads zero bits, which Overrun() reports.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // At least 56 bits in the buffer afterwards.
  void Refill() {
    // Callers refill once and then take several fields, so the widths taken between two refills
    // must add up to 56 bits or less.
    if (available_ >= 56) return;
    if constexpr (std::endian::native == std::endian::little) {
      if (next_ + 8 <= size_) {
        std::uint64_t word;
        std::memcpy(&word, data_ + next_, 8);
        // The bits of a partly taken byte are loaded again, at the same place, by the next refill.
        buffer_ |= word << available_;
        // Counts only the whole bytes that fit: with 20 bits held, (63 - 20) / 8 = 5 bytes are
        // taken and 60 bits are then available.
        const unsigned taken = (63 - available_) / 8;
        next_ += taken;
        available_ += taken * 8;
        return;
      }
    }
    while (available_ <= 56) {
      if (next_ < size_) buffer_ |= std::uint64_t{data_[next_]} << available_;
      // Moves on even past the end, where nothing is loaded; that is what lets Position() exceed
      // the size and Overrun() notice it.
      ++next_;
      available_ += 8;
    }
  }
  std::uint32_t Peek(unsigned count) const {
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << count) - 1));
  }
  // The count must not exceed the bits held, since available_ is unsigned and would wrap.
  void Drop(unsigned count) {
    buffer_ >>= count;
    available_ -= count;
  }
  std::uint32_t Take(unsigned count) {
    const std::uint32_t value = Peek(count);
    Drop(count);
    return value;
  }
  // Bytes loaded less bits not yet used: after 8 bytes with 50 bits left, the position is bit 14.
  std::uint64_t Position() const { return std::uint64_t{next_} * 8 - available_; }
  bool Overrun() const { return Position() > std::uint64_t{size_} * 8; }
  // Loading goes by whole bytes, so the bits left over from the current byte are available_ % 8;
  // with 53 held, 5 are dropped.
  void AlignToByte() { Drop(available_ % 8); }
  // The buffer has to be cleared too: it may hold bits of a partly taken byte above available_,
  // and the next refill would OR new data over them.
  void Seek(std::size_t byte) {
    next_ = byte;
    buffer_ = 0;
    available_ = 0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
  std::uint64_t buffer_ = 0;
  unsigned available_ = 0;
};

// Decodes one symbol (bits in the buffer: at least kMaxCodeBits); -1 for a code that is not there.
inline int Decode(const DeflateBlockWalker::HuffmanCode& code, BitReader& bits) {
  using Code = DeflateBlockWalker::HuffmanCode;
  // A filled entry has a length of at least 1 in its low four bits, so it cannot be 0, not even
  // for symbol 0.
  const std::uint16_t entry = code.fast[bits.Peek(Code::kFastBits)];
  if (entry != 0) {
    bits.Drop(entry & 15u);
    return entry >> 4;
  }
  const std::uint32_t peeked = bits.Peek(kMaxCodeBits);
  // Canonical walk: first is the lowest code of the current length and index is that code's place
  // in symbols. With codes 0, 10 and 11, the bits 1, 1 fail at length 1 (1 - 0 is not below 1),
  // which makes index 1 and first 2; at length 2 value is 3, giving symbols[1 + 3 - 2], the third
  // symbol.
  int value = 0, first = 0, index = 0;
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    value |= static_cast<int>((peeked >> (length - 1)) & 1u);
    const int count = code.counts[length];
    if (value - first < count) {
      bits.Drop(length);
      return code.symbols[index + value - first];
    }
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  return -1;
}

// Symbol 265 gives 4 / 4 = 1 extra bit and 284 gives 23 / 4 = 5; 285 stands apart because it has
// none.
unsigned LengthExtraBits(int symbol) { return symbol < 265 || symbol == 285 ? 0u : static_cast<unsigned>(symbol - 261) / 4; }
unsigned DistanceExtraBits(int symbol) { return symbol < 4 ? 0u : static_cast<unsigned>(symbol - 2) / 2; }

}  // namespace

// Fails only when the lengths claim more codes than exist; an incomplete set is accepted, and
// Decode returns -1 for its unassigned codes. After a failure the tables are partly stale and must
// not be used. Each length must be at most 15, as it indexes counts.
bool DeflateBlockWalker::HuffmanCode::Build(const std::uint8_t* lengths, unsigned count) {
  std::memset(counts, 0, sizeof counts);
  for (unsigned symbol = 0; symbol < count; ++symbol) ++counts[lengths[symbol]];
  // Symbols of length 0 have no code; counting them would shift the first code values computed
  // below.
  counts[0] = 0;
  int left = 1;  // codes of the current length still free: more used than there are is an error
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    // Lengths 1, 2, 2 leave 1 and then 0, a full code; three codes of length 2 would leave 4 - 3 =
    // 1, but five would leave -1.
    left = left * 2 - counts[length];
    if (left < 0) return false;
  }
  std::uint16_t offsets[kMaxCodeBits + 2];
  offsets[1] = 0;
  for (unsigned length = 1; length <= kMaxCodeBits; ++length)
    offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + counts[length]);
  std::memset(fast, 0, sizeof fast);
  std::uint32_t nextCode[kMaxCodeBits + 1];
  std::uint32_t value = 0;
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    // For lengths 1, 2, 2 the first codes are 0 for length 1 and (0 + 1) << 1 = 2, binary 10, for
    // length 2.
    value = (value + counts[length - 1]) << 1;
    nextCode[length] = value;
  }
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    symbols[offsets[length]++] = static_cast<std::uint16_t>(symbol);
    const std::uint32_t codeValue = nextCode[length]++;
    // Longer codes leave their table entries 0, which sends Decode to the bit-by-bit walk.
    if (length > kFastBits) continue;
    // The stream holds a code's bits most significant first: reversed, it indexes the table.
    std::uint32_t reversed = 0;
    for (unsigned bit = 0; bit < length; ++bit) reversed |= ((codeValue >> bit) & 1u) << (length - 1 - bit);
    // The bits after the code can be anything, so it fills every entry that begins with it: a
    // 3-bit code takes 128 entries, 8 apart.
    for (std::uint32_t index = reversed; index < (1u << kFastBits); index += 1u << length)
      fast[index] = static_cast<std::uint16_t>(symbol << 4 | length);
  }
  return true;
}

void DeflateBlockWalker::LiteralRuns::Build(const HuffmanCode& literals) {
  static_assert(kRunBits <= HuffmanCode::kFastBits + 8);
  for (std::uint32_t index = 0; index < (1u << kRunBits); ++index) {
    unsigned taken = 0;
    for (;;) {
      // The bits past kRunBits read as zero: a code that fits in the bits left is decoded right.
      const std::uint16_t entry = literals.fast[(index >> taken) & ((1u << HuffmanCode::kFastBits) - 1)];
      const unsigned length = entry & 15u;
      // Stops at a code too long for the fast table, at a symbol that is not a literal, or at a
      // literal cut off by the window. With 8-bit literals one fits into the 12 bits and the
      // second does not, so the entry is 8.
      if (entry == 0 || (entry >> 4) >= 256 || taken + length > kRunBits) break;
      taken += length;
    }
    bits[index] = static_cast<std::uint8_t>(taken);
  }
}

DeflateBlockWalker::DeflateBlockWalker() {
  std::uint8_t lengths[288];
  std::memset(lengths, 8, 144);
  std::memset(lengths + 144, 9, 112);
  std::memset(lengths + 256, 7, 24);
  std::memset(lengths + 280, 8, 8);
  fixedLiterals_.Build(lengths, 288);
  // Thirty 5-bit codes leave two of the 32 unassigned; Build allows that, and Decode reports those
  // two as -1.
  std::memset(lengths, 5, 30);
  fixedDistances_.Build(lengths, 30);
  fixedRuns_.Build(fixedLiterals_);
}

// Only block boundaries matter here, so symbols are decoded just to learn how many bits they take.
// Use end only when the result is true, as it is filled in before the last check.
bool DeflateBlockWalker::FindEnd(const std::uint8_t* data, std::size_t size, DeflateStreamEnd& end) {
  static constexpr std::uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  BitReader bits(data, size);
  for (;;) {
    bits.Refill();
    if (bits.Overrun()) return false;
    // Taken before the header is read, so it addresses the final-block flag itself, the bit that
    // MakeDeflateStreamJoinable clears.
    const std::uint64_t blockBit = bits.Position();
    const bool isFinal = bits.Take(1) != 0;
    const std::uint32_t type = bits.Take(2);
    const HuffmanCode* literals = &fixedLiterals_;
    const HuffmanCode* distances = &fixedDistances_;
    const LiteralRuns* runs = &fixedRuns_;
    if (type == 0) {
      bits.AlignToByte();
      const std::uint64_t at = bits.Position() / 8;
      if (at + 4 > size) return false;
      // Stored lengths and data are whole bytes, so they are read straight from data and the
      // reader then jumps past them.
      const std::size_t length = data[at] | std::size_t{data[at + 1]} << 8;
      const std::size_t complement = data[at + 2] | std::size_t{data[at + 3]} << 8;
      if ((length ^ 0xFFFFu) != complement || at + 4 + length > size) return false;
      bits.Seek(static_cast<std::size_t>(at + 4 + length));
    } else if (type == 3) {
      return false;
    } else {
      if (type == 2) {
        const unsigned literalCount = bits.Take(5) + 257, distanceCount = bits.Take(5) + 1;
        const unsigned lengthCount = bits.Take(4) + 4;
        if (literalCount > 286 || distanceCount > 30) return false;
        std::uint8_t lengths[320] = {};
        for (unsigned i = 0; i < lengthCount; ++i) {
          // Sixteen 3-bit lengths need 48 bits, which one refill covers; the up to 19 lengths need
          // a second one.
          if (i % 16 == 0) bits.Refill();
          lengths[kLengthOrder[i]] = static_cast<std::uint8_t>(bits.Take(3));
        }
        if (!lengths_.Build(lengths, 19)) return false;
        std::memset(lengths, 0, sizeof lengths);
        // Literal and distance lengths form one sequence, and a repeat may run from the first set
        // into the second, so they are split only after all are read.
        const unsigned total = literalCount + distanceCount;
        for (unsigned i = 0; i < total;) {
          bits.Refill();
          const int symbol = Decode(lengths_, bits);
          if (symbol < 0) return false;
          if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
          }
          unsigned repeat;
          std::uint8_t value = 0;
          if (symbol == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + bits.Take(2);
          } else if (symbol == 17) {
            repeat = 3 + bits.Take(3);
          } else {
            repeat = 11 + bits.Take(7);
          }
          if (i + repeat > total) return false;
          std::memset(lengths + i, value, repeat);
          i += repeat;
        }
        // Symbol 256 ends the block, so a code without it could never finish one.
        if (bits.Overrun() || lengths[256] == 0) return false;
        if (!literals_.Build(lengths, literalCount) || !distances_.Build(lengths + literalCount, distanceCount))
          return false;
        runs_.Build(literals_);
        literals = &literals_;
        distances = &distances_;
        runs = &runs_;
      }
      for (;;) {
        bits.Refill();
        // Runs of literals, up to three look-ups a refill (the buffer holds 56 bits or more).
        unsigned run = runs->bits[bits.Peek(LiteralRuns::kRunBits)];
        if (run != 0) {
          bits.Drop(run);
          for (int more = 0; more < 2 && run != 0; ++more) {
            run = runs->bits[bits.Peek(LiteralRuns::kRunBits)];
            bits.Drop(run);
          }
          if (bits.Overrun()) return false;
          continue;
        }
        // A full refill precedes this path, and a match needs at most 15 + 5 + 15 + 13 = 48 bits,
        // so no further refill is needed before the distance.
        const int symbol = Decode(*literals, bits);
        if (symbol < 256) {
          if (symbol < 0) return false;
          continue;
        }
        if (symbol == 256) break;
        if (symbol > 285) return false;
        bits.Drop(LengthExtraBits(symbol));
        const int distance = Decode(*distances, bits);
        if (distance < 0 || distance > 29) return false;
        bits.Drop(DistanceExtraBits(distance));
        if (bits.Overrun()) return false;
      }
    }
    if (bits.Overrun()) return false;
    if (isFinal) {
      end.lastBlockBit = blockBit;
      end.endBit = bits.Position();
      // The stream must end in the buffer's last byte: an end at bit 83 rounds up to 11 bytes, and
      // any other size is refused.
      return (end.endBit + 7) / 8 == size;
    }
  }
}

std::size_t MakeDeflateStreamJoinable(DeflateBlockWalker& walker, std::uint8_t* stream, std::size_t size) {
  DeflateStreamEnd end;
  // Nothing has been written yet at this point, so a refused stream keeps its bytes.
  if (!walker.FindEnd(stream, size, end)) return 0;
  stream[end.lastBlockBit / 8] = static_cast<std::uint8_t>(stream[end.lastBlockBit / 8] & ~(1u << end.lastBlockBit % 8));
  // With 5 bits used, the three header bits just fit; with 6, the header spills into an added zero
  // byte, making the full 5 bytes appended.
  const unsigned usedBits = static_cast<unsigned>(end.endBit % 8);
  // Bits after the old end were mere padding, but now they are read as the next block's header, so
  // they have to be zero.
  if (usedBits != 0) stream[size - 1] = static_cast<std::uint8_t>(stream[size - 1] & ((1u << usedBits) - 1));
  // An empty stored block: three zero header bits, zero bits to the byte's end, then its length 0
  // and the length's complement. The header fits in the last byte when it has three bits free.
  if (usedBits == 0 || usedBits > 5) stream[size++] = 0;
  const std::uint8_t emptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(stream + size, emptyStored, 4);
  return size + 4;
}

}  // namespace qel::codecs::detail
