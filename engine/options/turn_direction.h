// Which way the command's angles turn. --angle and --image-angle are counter-clockwise (the baseline
// rises to the right), the plug-in's AV and IA turn clockwise on the page: the one conversion.
#pragma once

namespace qel::engine {

// The plug-in's clockwise degrees for the command's counter-clockwise ones.
constexpr int PluginDegrees(int counterClockwise) { return -counterClockwise; }

}  // namespace qel::engine
