// UTF-8 and UTF-16 conversions for the font stand-ins.
#include "host/fonts/unicode_text.h"

#include <algorithm>

namespace qel::fonts {

// The two vectors grow in step, one entry each per code point. The reserve is an upper bound,
// since a surrogate pair turns two units into one code point.
CodePoints DecodeUtf16(const char16_t* text, std::size_t length) {
  CodePoints decoded;
  decoded.values.reserve(length);
  decoded.sourceIndex.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t unit = text[i];
    decoded.sourceIndex.push_back(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      decoded.values.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
      // The low surrogate is used up here; sourceIndex already holds the position of the high one.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      decoded.values.push_back(0xFFFD);
    } else {
      decoded.values.push_back(unit);
    }
  }
  return decoded;
}

std::string Utf16ToUtf8(const char16_t* text, std::size_t length) {
  std::string out;
  for (std::uint32_t c : DecodeUtf16(text, length).values) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // For example U+20AC becomes E2 82 AC: its top 4 bits, then 6, then 6.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint32_t lead = bytes[i];
    // The number of continuation bytes the lead byte announces; -1 for a byte that cannot start a
    // sequence, such as a stray continuation byte.
    const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    // The shift leaves only the lead's payload bits: mask 0x1F, 0x0F or 0x07 for 1, 2 or 3
    // continuation bytes.
    std::uint32_t c = extra == 0 ? lead : extra > 0 ? (lead & (0x3Fu >> extra)) : 0;
    bool good = extra >= 0 && i + static_cast<std::size_t>(extra) < n + 1;
    for (int k = 1; good && k <= extra; ++k) {
      if (i + k >= n || (bytes[i + k] & 0xC0) != 0x80) good = false;
      else c = (c << 6) | (bytes[i + k] & 0x3F);
    }
    if (!good || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\uFFFD';
      // Only one byte is skipped, so a valid character after a broken sequence survives: E2 82 41
      // gives U+FFFD twice, then "A".
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// The bound is tested before the unit is read, so a completely filled field is not read past its
// end.
std::size_t BoundedLength(const char16_t* field, std::size_t maximum) {
  std::size_t n = 0;
  while (n < maximum && field[n] != 0) ++n;
  return n;
}

std::size_t BoundedLength(const char* field, std::size_t maximum) {
  std::size_t n = 0;
  while (n < maximum && field[n] != 0) ++n;
  return n;
}

void CopyTerminated(const std::u16string& text, char16_t* field, std::size_t capacity) {
  if (capacity == 0) return;
  std::size_t n = std::min(text.size(), capacity - 1);
  // Never leave half a surrogate pair at the cut.
  if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  // Zeroing comes before the copy of at most capacity - 1 units, so a terminator always remains.
  std::fill(field, field + capacity, u'\0');
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), field);
}

void CopyTerminated(const std::string& text, char* field, std::size_t capacity) {
  if (capacity == 0) return;
  // text[n] is the first byte dropped; while it is a continuation byte, the cut moves back. With
  // capacity 3, 61 C3 A9 is cut to 61.
  std::size_t n = std::min(text.size(), capacity - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::fill(field, field + capacity, '\0');
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), field);
}

}  // namespace qel::fonts
