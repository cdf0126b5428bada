// Colours as people write them: "#RRGGBB", "RRGGBB", "#RGB" or a CSS colour name ("white",
// "rebeccapurple"), case-insensitive.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel::engine {

// 0xRRGGBB, or nothing when the text is not a colour.
std::optional<std::uint32_t> ParseColour(std::string_view text);

struct ColourWithAlpha {
  std::uint32_t rgb = 0;  // 0xRRGGBB
  double alpha = 1;       // 0 to 1
};

// The forms of ParseColour and those with an alpha: "#RRGGBBAA", "#RGBA", "rgb(R,G,B)" and
// "rgba(R,G,B,A)" (R, G, B from 0 to 255 or 0% to 100%; A from 0 to 1 or 0% to 100%).
std::optional<ColourWithAlpha> ParseColourWithAlpha(std::string_view text);

}  // namespace qel::engine
