// Wide-path conversions at the system-call boundary, and PathFileExistsW, which uses them.
#include "host/win/wide_path.h"

#include <sys/stat.h>

#include "host/win/kernel.h"

namespace qel::win {
namespace {

// Leaves out untouched and returns false for surrogates and for values above 0x10FFFF. Both
// converters below rely on this check to reject bad input.
bool AppendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    // For example, 0x20AC becomes E2 82 AC: its top 4 bits give 2, the middle 6 bits 0x02 and the
    // last 6 bits 0x2C.
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return true;
}

// Runs a conversion; a conversion that runs out of memory gives no string, as an invalid one does,
// so that the callers at the system-call boundary fail the call instead of throwing.
template <typename Body>
auto OrNothing(Body&& body) noexcept -> decltype(body()) {
  // The body has to run inside the try: the function is noexcept, so an exception leaving it would
  // end the process.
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
    for (std::size_t i = 0; text[i] != 0; ++i) {
      char32_t unit = text[i];
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // Reading one unit ahead stays within the text: text[i] is not zero, so the next unit is
        // at worst the terminator, which fails the range test below.
        const char32_t low = text[i + 1];
        if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
      // A low surrogate with no high one before it arrives here unchanged and is refused by
      // AppendUtf8.
      if (!AppendUtf8(out, unit)) return std::nullopt;
    }
    return out;
  });
}

std::optional<std::string> WideToUtf8(const wchar_t* text) {
  return OrNothing([&]() -> std::optional<std::string> {
    if (text == nullptr) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; text[i] != 0; ++i) {
      // Each wchar_t is taken as a whole code point, so surrogates are refused here even when they
      // come in pairs.
      if (!AppendUtf8(out, static_cast<char32_t>(text[i]))) return std::nullopt;
    }
    return out;
  });
}

std::optional<std::wstring> Utf8ToWideString(const std::string& text) {
  return OrNothing([&]() -> std::optional<std::wstring> {
    // Decoding strictly through the UTF-16 converter keeps one UTF-8 decoder in the platform.
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    // The length of -1 makes the count include the terminator, so empty text gives 1 and only a
    // failure gives 0.
    if (units <= 0) return std::nullopt;
    std::u16string utf16(static_cast<std::size_t>(units), u'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, utf16.data(), units) != units) {
      return std::nullopt;
    }
    std::wstring out;
    // Stops one unit early to leave out the converted terminator; a std::wstring supplies its own.
    for (std::size_t i = 0; i + 1 < utf16.size(); ++i) {
      char32_t unit = utf16[i];
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // The low half needs no check, since the strict conversion above yields surrogates only in
        // pairs.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
        ++i;
      }
      out += static_cast<wchar_t>(unit);
    }
    return out;
  });
}

}  // namespace qel::win

BOOL PathFileExistsW(LPCWSTR path) {
  const auto narrow = qel::win::Utf16ToUtf8(path);
  // A null path and one that cannot be converted both end here as "does not exist".
  if (!narrow || narrow->empty()) return FALSE;
  struct stat info;
  // stat follows symbolic links, so a dangling link counts as missing, while a folder counts as
  // existing.
  return stat(narrow->c_str(), &info) == 0 ? TRUE : FALSE;
}
