// Colours as people write them: "#RRGGBB", "RRGGBB", "#RGB" or a CSS colour name ("white",
// "rebeccapurple"), case-insensitive.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel::engine {

// 0xRRGGBB, or nothing when the text is not a colour.
std::optional<std::uint32_t> ParseColour(std::string_view text);

}  // namespace qel::engine
