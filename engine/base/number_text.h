// Numbers read from the command line's text: the whole text must be the number, finite and in range
// of its type, or there is none.
#pragma once

#include <optional>
#include <string>

namespace qel::engine {

std::optional<long> ParseWhole(const std::string& text);
std::optional<double> ParseReal(const std::string& text);
// An opacity: "0.35" or "35%", from 0 to 1.
std::optional<double> ParseOpacity(std::string text);
// A whole number from low to high for an option; false with "OPTION: 'TEXT' is not UNIT from LOW to
// HIGH" in message.
bool CheckWholeOption(const std::string& option, const std::string& text, long low, long high, const char* unit,
                      long& value, std::string& message);

}  // namespace qel::engine
