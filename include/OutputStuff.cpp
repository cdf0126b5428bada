// ReportError: the error line, the log record at the location the host's logs have always shown,
// and the pause that spaces out repeated reports.
#include "include/OutputStuff.h"

#include <iostream>
#include <string>

#include "host/qalog/CommonLogger.h"
#include "include/PluginLogRecords.h"
#include "host/win/kernel.h"

void ReportError(const char* token) {
  std::cerr << "Error:" << token << std::endl;
  try {
    if (CommonLogger().isEnabledFor(log4cplus::ERROR_LOG_LEVEL)) {
      const std::string message = std::string(kErrorRecordOpening) + token;
      CommonLogger().forcedLog(log4cplus::ERROR_LOG_LEVEL, message, kErrorRecordFile, kErrorRecordLine);
    }
  } catch (...) {
    // The log is best effort: a failing appender must not turn a report into a crash.
  }
  std::cerr.flush();
  Sleep(500);
}
