// Reads a fuzzer's bytes as a sequence of choices: small numbers, whole words, picks from a list and
// runs of bytes. Past the end every read gives zero, so any input, however short, means something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  std::size_t remaining() const { return size_ - at_; }

  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  bool Flag() { return (Byte() & 1) != 0; }
  // A number from 0 to count - 1 (count from 1 to 256).
  unsigned Pick(unsigned count) { return count == 0 ? 0 : Byte() % count; }
  // One entry of a table.
  template <typename T, std::size_t N>
  const T& PickFrom(const T (&table)[N]) {
    static_assert(N <= 256);
    return table[Pick(N)];
  }
  std::uint16_t Word16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::uint32_t Word32() { return Word16() | static_cast<std::uint32_t>(Word16()) << 16; }
  std::uint64_t Word64() { return Word32() | static_cast<std::uint64_t>(Word32()) << 32; }
  double RawDouble() {
    const std::uint64_t bits = Word64();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // Up to count bytes (fewer when the input ends).
  std::string Bytes(std::size_t count) {
    if (count > remaining()) count = remaining();
    std::string bytes(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return bytes;
  }
  // A run whose length is the next byte.
  std::string ShortBytes() { return Bytes(Byte()); }
  std::string Rest() { return Bytes(remaining()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace fuzz
