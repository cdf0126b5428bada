// Converts the script's UTF-8 texts to the UTF-16 strings that the drawing code uses.
#pragma once

#include <string>

// Null and empty give an empty string; malformed sequences become U+FFFD. The result stops at the
// first zero.
std::u16string Utf8ToWide(const char* text);
