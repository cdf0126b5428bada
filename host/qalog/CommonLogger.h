// The host's common log: the log4cplus logger "common" that the engine configures and every module
// writes to.
#pragma once

#include <log4cplus/logger.h>

log4cplus::Logger CommonLogger();
