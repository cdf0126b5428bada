// In the Windows build this takes the place of our Linux stand-in host/gdiplus/gdiplus.h: the module's code
// includes the same path and gets the platform's own declarations.
#pragma once

#include "host/windows/platform.h"
