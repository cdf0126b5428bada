// The module's owned wide strings: runs of the platform's WCHAR units (UTF-16 on every platform).
#pragma once

#include <string>

#include "host/win/win_types.h"

using WideString = std::basic_string<WCHAR>;
