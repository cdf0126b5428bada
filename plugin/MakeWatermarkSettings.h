// Derives the render record of a checked Watermark call from its parameters.
#pragma once

#include "include/WatermarkSettings.h"
#include "plugin/WatermarkArgs.h"

// Fills settings field by field; throws std::bad_alloc when the texts cannot be converted.
void MakeWatermarkSettings(const WatermarkArgs& args, WatermarkSettings& settings);
