// TextWithinLimits: the characters are counted no further than the limit, and the em is the size
// the drawing asks for: SZ points at the page's resolution, or SP's share of the page's shorter side.
#include "plugin/CheckTextLimits.h"

#include <algorithm>
#include <string>

#include "host/qalog/CommonLogger.h"
#include "include/WatermarkTextLimits.h"

namespace {

void LogLimit(const std::string& message) noexcept {
  try {
    if (CommonLogger().isEnabledFor(log4cplus::ERROR_LOG_LEVEL))
      CommonLogger().forcedLog(log4cplus::ERROR_LOG_LEVEL, message, "Plugin/CheckTextLimits", __LINE__);
  } catch (...) {
    // The log is best effort; the call fails all the same.
  }
}

// The em of the text in pixels, 0 when a fit to the page's width decides it.
double EmPixels(const WatermarkArgs& args) {
  const BitmapBuffer* source = args.sourceImage;
  if (args.placement.fitShare > 0) return 0;
  if (args.placement.sizeShare > 0) {
    const double width = args.pageBand.given ? args.pageBand.width : source->width;
    const double height = args.pageBand.given ? args.pageBand.height : source->height;
    return args.placement.sizeShare * std::min(width, height);
  }
  return static_cast<double>(args.size) * std::max(source->resolution, 0) / 72.0;
}

}  // namespace

bool TextWithinLimits(const WatermarkArgs& args) noexcept {
  if (args.text.empty() || args.sourceImage == nullptr) return true;
  const std::size_t characters = CountTextCharacters(args.text.data(), args.text.size(), kLongestWatermarkText);
  if (characters > kLongestWatermarkText) {
    LogLimit("Watermark: the text is longer than " + std::to_string(kLongestWatermarkText) +
             " characters, the most that one call lays out");
    return false;
  }
  const double em = EmPixels(args);
  if (em * static_cast<double>(characters) > static_cast<double>(kLargestTextExtent)) {
    LogLimit("Watermark: the text's " + std::to_string(characters) + " characters at an em of " +
             std::to_string(static_cast<long long>(em)) + " pixels come to more than " +
             std::to_string(kLargestTextExtent) + " pixels, longer than any page's side");
    return false;
  }
  return true;
}
