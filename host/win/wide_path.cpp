// Wide-path conversions at the system-call boundary, and PathFileExistsW, which uses them.
#include "host/win/wide_path.h"

#include <limits.h>
#include <sys/stat.h>

#include <cstring>

#include "host/win/kernel.h"

namespace qel::win {
namespace {

// The UTF-8 bytes of a code point; 0 when it is no code point (a surrogate, or past U+10FFFF).
std::size_t EncodeUtf8(char32_t codePoint, char (&bytes)[4]) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  if (codePoint < 0x80) {
    bytes[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    bytes[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    bytes[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (codePoint >> 18));
  bytes[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

bool AppendUtf8(std::string& out, char32_t codePoint) {
  char bytes[4];
  const std::size_t count = EncodeUtf8(codePoint, bytes);
  out.append(bytes, count);
  return count != 0;
}

// Calls each with the code points of a UTF-16 text; false at an unpaired surrogate or when each
// says to stop.
template <typename Each>
bool ForEachCodePoint(const WCHAR* text, Each&& each) {
  for (std::size_t i = 0; text[i] != 0; ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const char32_t low = text[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
    if (!each(unit)) return false;
  }
  return true;
}

// Runs a conversion; a conversion that runs out of memory gives no string, as an invalid one does,
// so that the callers at the system-call boundary fail the call instead of throwing.
template <typename Body>
auto OrNothing(Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> Utf16ToUtf8(const WCHAR* text) {
  return OrNothing([&]() -> std::optional<std::string> {
    if (text == nullptr) return std::nullopt;
    std::string out;
    if (!ForEachCodePoint(text, [&](char32_t codePoint) { return AppendUtf8(out, codePoint); })) return std::nullopt;
    return out;
  });
}

bool IsWellFormedUtf16(const WCHAR* text) {
  return text != nullptr && ForEachCodePoint(text, [](char32_t) { return true; });
}

std::optional<std::string> WideToUtf8(const wchar_t* text) {
  return OrNothing([&]() -> std::optional<std::string> {
    if (text == nullptr) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; text[i] != 0; ++i) {
      if (!AppendUtf8(out, static_cast<char32_t>(text[i]))) return std::nullopt;
    }
    return out;
  });
}

std::optional<std::wstring> Utf8ToWideString(const std::string& text) {
  return OrNothing([&]() -> std::optional<std::wstring> {
    // Decoding strictly through the UTF-16 converter keeps one UTF-8 decoder in the platform.
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::u16string utf16(static_cast<std::size_t>(units), u'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, utf16.data(), units) != units) {
      return std::nullopt;
    }
    std::wstring out;
    for (std::size_t i = 0; i + 1 < utf16.size(); ++i) {
      char32_t unit = utf16[i];
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
        ++i;
      }
      out += static_cast<wchar_t>(unit);
    }
    return out;
  });
}

}  // namespace qel::win

// Converted on the stack: the answer must not turn into "no such file" when memory runs out. A path
// longer than the system takes names no file.
BOOL PathFileExistsW(LPCWSTR path) {
  if (path == nullptr || path[0] == 0) return FALSE;
  char narrow[PATH_MAX];
  std::size_t length = 0;
  const bool converted = qel::win::ForEachCodePoint(path, [&](char32_t codePoint) {
    char bytes[4];
    const std::size_t count = qel::win::EncodeUtf8(codePoint, bytes);
    if (count == 0 || length + count >= sizeof narrow) return false;
    std::memcpy(narrow + length, bytes, count);
    length += count;
    return true;
  });
  if (!converted) return FALSE;
  narrow[length] = 0;
  struct stat info;
  return stat(narrow, &info) == 0 ? TRUE : FALSE;
}
