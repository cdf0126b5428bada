// MultiByteToWideChar for UTF-8. A malformed sequence becomes one U+FFFD per maximal invalid
// subpart (the longest prefix of a well-formed sequence, or else one byte), the replacement practice
// of the Unicode standard; with MB_ERR_INVALID_CHARS the whole call fails instead.
#include "host/win/kernel.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Decodes one sequence at text[0..available). Sets length to the bytes consumed and returns the code
// point, or -1 for a maximal invalid subpart of that length.
long DecodeOne(const unsigned char* text, std::size_t available, std::size_t& length) {
  const unsigned char lead = text[0];
  length = 1;
  if (lead < 0x80) return lead;

  std::size_t needed;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  long value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }

  for (std::size_t i = 1; i <= needed; ++i) {
    if (i >= available) return -1;
    const unsigned char next = text[i];
    const unsigned char lowest = i == 1 ? low : 0x80;
    const unsigned char highest = i == 1 ? high : 0xBF;
    if (next < lowest || next > highest) return -1;
    value = (value << 6) | (next & 0x3F);
    length = i + 1;
  }
  return value;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int textLength, WCHAR* output,
                        int outputUnits) {
  // The ANSI code page is UTF-8 here as well.
  if (codePage != CP_UTF8 && codePage != CP_ACP) return 0;
  if (text == nullptr || textLength == 0 || textLength < -1 || outputUnits < 0) return 0;
  if (outputUnits > 0 && output == nullptr) return 0;

  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t total = 0;
  if (textLength == -1) {
    while (bytes[total] != 0) ++total;
    ++total;  // the terminator is converted too
  } else {
    total = static_cast<std::size_t>(textLength);
  }

  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  std::size_t written = 0;
  auto emit = [&](char16_t unit) {
    if (outputUnits > 0) {
      if (written >= static_cast<std::size_t>(outputUnits)) return false;
      output[written] = unit;
    }
    ++written;
    return written <= static_cast<std::size_t>(INT32_MAX);
  };

  for (std::size_t at = 0; at < total;) {
    std::size_t length = 0;
    const long codePoint = DecodeOne(bytes + at, total - at, length);
    at += length;
    bool fits;
    if (codePoint < 0) {
      if (strict) return 0;
      fits = emit(kReplacement);
    } else if (codePoint >= 0x10000) {
      const long offset = codePoint - 0x10000;
      fits = emit(static_cast<char16_t>(0xD800 + (offset >> 10))) &&
             emit(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      fits = emit(static_cast<char16_t>(codePoint));
    }
    if (!fits) return 0;  // the output is too small
  }
  return static_cast<int>(written);
}
