// Conversions of wide paths to the UTF-8 bytes that the system calls take, and back: UTF-16 (WCHAR)
// for the shell's functions, UTF-32 (wchar_t) for the C run time's. Internal to host/win.
#pragma once

#include <optional>
#include <string>

#include "host/win/win_types.h"

namespace qel::win {

// Nothing when the text holds unpaired surrogates or values that are no code point.
std::optional<std::string> Utf16ToUtf8(const WCHAR* text);
// True when the text has no unpaired surrogate: its conversion then fails only for lack of memory.
bool IsWellFormedUtf16(const WCHAR* text);
std::optional<std::string> WideToUtf8(const wchar_t* text);
// Nothing when the bytes are not well-formed UTF-8.
std::optional<std::wstring> Utf8ToWideString(const std::string& text);

}  // namespace qel::win
