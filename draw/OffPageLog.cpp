// The off-the-page test and its INFO record.
#include "draw/OffPageLog.h"

#include <cstdio>

#include "host/qalog/CommonLogger.h"
#include "include/PluginLogRecords.h"

namespace place_mark {

// Tests whether a mark's box overlaps the page and writes the record for a mark that is left out.
// The comparisons are strict, so a box that only touches an edge, such as one with left + width
// equal to 0, does not meet the page.
bool MeetsPage(double left, double top, double width, double height, double pageWidth, double pageHeight) {
  return left < pageWidth && top < pageHeight && left + width > 0 && top + height > 0;
}

void LogOffPage(OffPageMark mark, double left, double top, double width, double height, double pageWidth,
                double pageHeight) {
  try {
    // Tested before formatting, so a disabled level costs no work; forcedLog below does not test
    // the level again.
    if (!CommonLogger().isEnabledFor(log4cplus::INFO_LOG_LEVEL)) return;
    char message[256];
    std::snprintf(message, sizeof message, "%s (its box of %.1f x %.1f at %.1f, %.1f on a page of %.0f x %.0f); not drawn",
                  mark == OffPageMark::Text ? kTextOffPage : kImageOffPage, width, height, left, top, pageWidth, pageHeight);
    CommonLogger().forcedLog(log4cplus::INFO_LOG_LEVEL, message, kOffPageRecordFile, kOffPageRecordLine);
  } catch (...) {
    // Logging is best effort; the drawing goes on.
  }
}

}  // namespace place_mark
