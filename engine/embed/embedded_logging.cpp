// One console appender on standard error for the common logger when it has none.
#include "engine/embed/embedded_logging.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include "host/qalog/CommonLogger.h"

namespace qel::engine {

void ConfigureEmbeddedLogging() {
  try {
    log4cplus::Logger common = CommonLogger();
    if (!common.getAllAppenders().empty()) return;
    log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true /* standard error */, true));
    console->setLayout(std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT("%-5p %c: %m%n")));
    common.addAppender(console);
    common.setAdditivity(false);
    common.setLogLevel(log4cplus::WARN_LOG_LEVEL);
  } catch (...) {  // without a log the module still works
  }
}

}  // namespace qel::engine
