// Conversions through the platform's own MultiByteToWideChar and WideCharToMultiByte.
#include "engine-windows/wide_text.h"

#include "host/windows/platform.h"

namespace qel::engine {

// Converts between UTF-8 and UTF-16 with two calls each way: one measures, the other fills a
// string of exactly that size. Empty input returns early because Windows rejects a length of zero,
// and a failed measurement gives an empty string. Lengths are passed explicitly, so no terminator
// is counted.
std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

}  // namespace qel::engine
