// Photoshop image resources: "8BIM", a 16-bit id, a Pascal name padded to an even length, a 32-bit
// big-endian size and the data padded to an even length. Every length is checked against the block.
#include "host/codecs/metadata/iptc_block.h"

#include <cstring>

namespace qel::codecs::detail {
namespace {

constexpr std::uint16_t kIptcResource = 0x0404;

std::uint32_t Big32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

}  // namespace

bool IptcFromPhotoshop(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& iptc) {
  std::size_t at = 0;
  // Twelve bytes make the smallest resource: 4 for the tag, 2 for the id, 2 for an empty name and
  // 4 for the size. A shorter remainder ends the search.
  while (size - at >= 12) {
    if (std::memcmp(data + at, "8BIM", 4) != 0) return false;
    const std::uint16_t id = static_cast<std::uint16_t>(data[at + 4] << 8 | data[at + 5]);
    // The length byte counts towards the padding, so an empty name takes 2 bytes and a
    // three-letter one takes 4.
    std::size_t name = 1 + std::size_t{data[at + 6]};
    name += name % 2;
    if (size - at - 6 < name + 4) return false;
    const std::size_t sizeAt = at + 6 + name;
    const std::uint32_t length = Big32(data + sizeAt);
    const std::size_t start = sizeAt + 4;
    if (length > size - start) return false;
    // An empty resource is passed over and the search goes on; iptc is written only on success.
    if (id == kIptcResource && length > 0) {
      iptc.assign(data + start, data + start + length);
      return true;
    }
    at = start + length + length % 2;
    // When odd-sized data ends the block without its padding byte, at passes size, and size - at
    // in the loop condition would wrap to a huge number.
    if (at > size) return false;
  }
  return false;
}

std::vector<std::uint8_t> PhotoshopFromIptc(const std::vector<std::uint8_t>& iptc) {
  const std::uint32_t length = static_cast<std::uint32_t>(iptc.size());
  const std::uint8_t header[12] = {'8', 'B', 'I', 'M', kIptcResource >> 8, kIptcResource & 0xFF, 0, 0,
                                   static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                   static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  constexpr std::size_t kSignatureBytes = sizeof kPhotoshopSignature;
  // The zero fill supplies the padding byte, while the header keeps the unpadded length: 5 bytes
  // of records give 14 + 12 + 5 + 1 = 32.
  std::vector<std::uint8_t> out(kSignatureBytes + sizeof header + iptc.size() + iptc.size() % 2, 0);
  std::memcpy(out.data(), kPhotoshopSignature, kSignatureBytes);
  std::memcpy(out.data() + kSignatureBytes, header, sizeof header);
  if (!iptc.empty()) std::memcpy(out.data() + kSignatureBytes + sizeof header, iptc.data(), iptc.size());
  return out;
}

std::string RawProfileText(const char* name, const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "\n" + std::string(name) + "\n" + std::to_string(bytes.size()) + "\n";
  text.reserve(text.size() + bytes.size() * 2 + bytes.size() / 36 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
    // Breaks the line after 72 digits. A length that is a multiple of 36 therefore ends in two
    // newlines, counting the one added below.
    if (i % 36 == 35) text += '\n';
  }
  text += '\n';
  return text;
}

}  // namespace qel::codecs::detail
