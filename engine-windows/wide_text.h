// UTF-8 and UTF-16 conversions at the Windows system-call boundary of the script host.
#pragma once

#include <string>

namespace qel::engine {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

}  // namespace qel::engine
