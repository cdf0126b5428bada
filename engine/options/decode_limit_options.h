// --max-pixels: the decoding limits of the process, raised or lowered from their defaults. One
// number sets the pixels of a page; the frames of an animation may hold eight times as many.
#pragma once

#include <string>

#include "host/codecs/common/image_codecs.h"

namespace qel::engine {

// How many times a page's pixel limit an animation's frames may hold together.
constexpr unsigned kFrameAreaPages = 8;

// "N" pixels, or "NK", "NM", "NG" (thousands, millions, billions); 0 lifts the limits. False, with
// the reason in message, when the text is no such count.
bool ParseMaxPixels(const std::string& text, codecs::DecodeLimits& limits, std::string& message);

}  // namespace qel::engine
