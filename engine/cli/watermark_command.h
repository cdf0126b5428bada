// `qel watermark`: draws a text and/or image watermark on image files through the Watermark plug-in.
#pragma once

#include <string>
#include <vector>

namespace qel::engine {

struct GlobalOptions;

// Returns the process's exit code: 0 all written, 1 some inputs failed, 2 bad options.
int WatermarkCommand(const GlobalOptions& options, const std::vector<std::string>& arguments);

}  // namespace qel::engine
