// IPTC records inside Photoshop resource blocks: found among other resources, and malformed blocks
// (lengths past the end, names past the end, other signatures) give nothing rather than a bad read.
#include <gtest/gtest.h>

#include "host/codecs/metadata/iptc_block.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qel::codecs::detail::IptcFromPhotoshop;
using qel::codecs::detail::PhotoshopFromIptc;

const Bytes kRecords = {0x1C, 2, 5, 0, 3, 'a', 'b', 'c'};

// The block after the APP13 signature.
Bytes Resources(const Bytes& payload) { return Bytes(payload.begin() + 14, payload.end()); }

TEST(IptcBlock, RecordsComeBackFromTheirResourceAmongOthers) {
  const Bytes written = PhotoshopFromIptc(kRecords);
  ASSERT_EQ(std::string(written.begin(), written.begin() + 13), "Photoshop 3.0");
  Bytes found;
  ASSERT_TRUE(IptcFromPhotoshop(Resources(written).data(), Resources(written).size(), found));
  EXPECT_EQ(found, kRecords);
  // Another resource first (id 0x03ED, a three-letter name, five bytes of data and their padding).
  Bytes block = {'8', 'B', 'I', 'M', 0x03, 0xED, 3, 'a', 'b', 'c', 0, 0, 0, 5, 1, 2, 3, 4, 5, 0};
  const Bytes iptc = Resources(written);
  block.insert(block.end(), iptc.begin(), iptc.end());
  found.clear();
  ASSERT_TRUE(IptcFromPhotoshop(block.data(), block.size(), found));
  EXPECT_EQ(found, kRecords);
}

TEST(IptcBlock, MalformedBlocksGiveNothing) {
  const Bytes good = Resources(PhotoshopFromIptc(kRecords));
  Bytes lyingLength = good;
  lyingLength[8] = 0x7F;  // the data length's high byte
  Bytes longName = good;
  longName[6] = 0xFF;  // a name longer than the block
  Bytes otherSignature = good;
  otherSignature[0] = 'X';
  const Bytes cut(good.begin(), good.begin() + 15);
  for (const Bytes& block : {lyingLength, longName, otherSignature, cut, Bytes{}}) {
    Bytes found;
    EXPECT_FALSE(IptcFromPhotoshop(block.data(), block.size(), found));
    EXPECT_TRUE(found.empty());
  }
}

}  // namespace
