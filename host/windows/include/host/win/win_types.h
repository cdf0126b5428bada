// In the Windows build this takes the place of our Linux stand-in host/win/win_types.h: the module's code
// includes the same path and gets the platform's own declarations.
#pragma once

#include "host/windows/platform.h"
