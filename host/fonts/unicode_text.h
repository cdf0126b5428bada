// UTF-8 and UTF-16 conversions for the font stand-ins: face names cross between the UTF-16 of the
// platform's structures and the UTF-8 of fontconfig and FreeType.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::fonts {

// The code points of UTF-16 text; a lone surrogate becomes U+FFFD. sourceIndex[i] is the first code
// unit of code point i.
struct CodePoints {
  std::vector<std::uint32_t> values;
  std::vector<std::size_t> sourceIndex;
};
CodePoints DecodeUtf16(const char16_t* text, std::size_t length);

std::string Utf16ToUtf8(const char16_t* text, std::size_t length);
std::u16string Utf8ToUtf16(const std::string& text);

// At most maximum code units of a fixed-size field that need not hold a terminator.
std::size_t BoundedLength(const char16_t* field, std::size_t maximum);
std::size_t BoundedLength(const char* field, std::size_t maximum);

// Copies text into a field of capacity units, cut (on a character boundary for UTF-8) so that the
// terminator fits, and zero-fills the rest.
void CopyTerminated(const std::u16string& text, char16_t* field, std::size_t capacity);
void CopyTerminated(const std::string& text, char* field, std::size_t capacity);

}  // namespace qel::fonts
