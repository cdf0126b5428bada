// Converts the script's UTF-8 texts to the UTF-16 strings that the drawing code uses.
#pragma once

#include "include/WideString.h"

// Null and empty give an empty string; malformed sequences become U+FFFD. The result stops at the
// first zero.
WideString Utf8ToWide(const char* text);
