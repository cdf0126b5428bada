// The module's bound on its own work: a text too long to lay out, or too large at its size for any
// page, fails the call before anything is allocated, with an ERROR record that names the limit.
#pragma once

#include "plugin/WatermarkArgs.h"

// True when the text of args is within the limits of include/WatermarkTextLimits.h (an empty text
// always is); otherwise writes an ERROR record to the host's log saying which limit it passes and
// returns false.
bool TextWithinLimits(const WatermarkArgs& args) noexcept;
