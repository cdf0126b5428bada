// The command's drawing options for callers that hand pages over in memory (the Python module, the
// image service): read by the command's own parser and checks, with its messages, and the fonts
// chosen as the command chooses them.
#pragma once

#include <string>
#include <vector>

#include "engine/options/watermark_options.h"

namespace qel::engine {

// Reads the options of `qel watermark` (no INPUT and no output among them) from arguments.
// False with the command's message, without its "qel watermark: " prefix.
bool ReadDrawingOptions(const std::vector<std::string>& arguments, WatermarkOptions& options, std::string& error);

// Picks the face of the command's own mark and of each other mark (a name becomes the face found
// for it). False with a message naming the mark.
bool ChooseFonts(WatermarkOptions& options, std::string& error);

}  // namespace qel::engine
