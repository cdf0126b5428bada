// The common logger is looked up by name each time, so that it follows the engine's configuration.
#include "host/qalog/CommonLogger.h"

log4cplus::Logger CommonLogger() { return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("common")); }
