// The blend helpers against the exact rational results they promise, over every input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "host/gdiplus/blend.h"

using namespace qel::gdiplus;

// Compares the integer blend helpers with results worked out in floating point or by hand.
// DivideBy255 and BlendChannel are run over their whole input ranges, MultiplyUnit on chosen
// values. The two pixel blends are then held against each other on opaque destinations, and
// BlendOverStraight alone on translucent ones, where the destination's alpha enters the result.
TEST(Blend, DivideBy255RoundsToNearestOverItsWholeRange) {
  for (std::uint32_t value = 0; value <= 255u * 255u + 127u; ++value) {
    // As 255 is odd, no whole number divided by it falls halfway between two results, so there are
    // no ties to settle.
    ASSERT_EQ(DivideBy255(value), static_cast<std::uint32_t>(std::lround(value / 255.0))) << value;
  }
}

TEST(Blend, ChannelIsTheRoundedExactBlendForEveryInput) {
  for (int alpha = 0; alpha < 256; ++alpha) {
    for (int source = 0; source < 256; ++source) {
      for (int destination = 0; destination < 256; ++destination) {
        // The two weights add up to 255, so the blend stays between source and destination and
        // fits a byte.
        const double exact = (source * alpha + destination * (255.0 - alpha)) / 255.0;
        ASSERT_EQ(BlendChannel(static_cast<std::uint8_t>(source), static_cast<std::uint8_t>(destination),
                               static_cast<std::uint8_t>(alpha)),
                  std::lround(exact))
            << source << " over " << destination << " at " << alpha;
      }
    }
  }
}

TEST(Blend, EndpointsAndKnownValues) {
  EXPECT_EQ(BlendChannel(200, 10, 255), 200);
  EXPECT_EQ(BlendChannel(200, 10, 0), 10);
  // Half opacity as the colour matrix makes it (alpha 0.5 -> 128): (200*128 + 10*127) / 255 = 105.37.
  EXPECT_EQ(BlendChannel(200, 10, 128), 105);
  EXPECT_EQ(MultiplyUnit(255, 255), 255);
  EXPECT_EQ(MultiplyUnit(128, 255), 128);
  EXPECT_EQ(MultiplyUnit(128, 128), 64);  // 64.25
  EXPECT_EQ(MultiplyUnit(0, 200), 0);
}

TEST(Blend, OverStraightMatchesOverOpaqueOnOpaqueDestinations) {
  // The steps thin out the 16.7 million combinations. Alpha and source still reach 255, as 85 * 3
  // and 51 * 5.
  for (int alpha = 0; alpha < 256; alpha += 3) {
    for (int source = 0; source < 256; source += 5) {
      for (int destination = 0; destination < 256; destination += 7) {
        // The first channel sweeps while the other two stay at the extremes, 0 over 255 and 255
        // over 0.
        const std::uint8_t sourceBgr[3] = {static_cast<std::uint8_t>(source), 0, 255};
        std::uint8_t opaque[3] = {static_cast<std::uint8_t>(destination), 255, 0};
        std::uint8_t straight[4] = {static_cast<std::uint8_t>(destination), 255, 0, 255};
        BlendOverOpaque(sourceBgr, static_cast<std::uint8_t>(alpha), opaque);
        BlendOverStraight(sourceBgr, static_cast<std::uint8_t>(alpha), straight);
        ASSERT_EQ(opaque[0], straight[0]);
        ASSERT_EQ(opaque[1], straight[1]);
        ASSERT_EQ(opaque[2], straight[2]);
        ASSERT_EQ(straight[3], 255);
      }
    }
  }
}

TEST(Blend, OverStraightOnTranslucentDestinations) {
  // One blend's inputs and expected results, with colours not multiplied by their alpha.
  struct Case {
    std::uint8_t source, alpha, destination, destinationAlpha, expectColour, expectAlpha;
  };
  // Colour: (s*a*255 + d*da*(255-a)) / (a*255 + da*(255-a)); alpha: that denominator / 255.
  const Case cases[] = {
      {200, 128, 100, 0, 200, 128},     // over nothing: the source as it is
      {200, 0, 100, 60, 100, 60},       // a transparent source changes nothing
      {200, 255, 100, 60, 200, 255},    // an opaque source replaces
      {255, 128, 0, 128, 170, 192},     // 255*128*255 / (128*255 + 128*127) = 170.2; alpha 191.75
      {0, 64, 255, 255, 191, 255},      // onto opaque: the plain blend, (255*191)/255
  };
  for (const Case& c : cases) {
    const std::uint8_t sourceBgr[3] = {c.source, c.source, c.source};
    // The three colours of a case are equal, so channel 0 stands for them all below, and channel 3
    // is the alpha.
    std::uint8_t destination[4] = {c.destination, c.destination, c.destination, c.destinationAlpha};
    BlendOverStraight(sourceBgr, c.alpha, destination);
    EXPECT_EQ(destination[0], c.expectColour) << int(c.source) << "@" << int(c.alpha) << " over " << int(c.destination)
                                              << "@" << int(c.destinationAlpha);
    EXPECT_EQ(destination[3], c.expectAlpha);
  }
}
