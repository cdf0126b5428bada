// Utf8ToWide through MultiByteToWideChar: ask for the length, convert into a temporary buffer.
#include "plugin/Utf8ToWide.h"

#include <memory>

#include "host/win/kernel.h"

WideString Utf8ToWide(const char* text) {
  if (text == nullptr) return {};
  const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (units <= 1) return {};
  auto buffer = std::make_unique<WCHAR[]>(static_cast<std::size_t>(units));
  MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer.get(), units);
  return WideString(buffer.get());
}
