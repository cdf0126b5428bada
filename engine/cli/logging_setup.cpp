// The engine's log set-up: one console appender on standard error for "common", or a properties file.
#include "engine/cli/logging_setup.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include "host/qalog/CommonLogger.h"

namespace qel::engine {

bool ParseLogLevel(const std::string& name, int& level) {
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == "WARNING") upper = "WARN";
  static const struct {
    const char* name;
    int level;
  } kLevels[] = {
      {"TRACE", log4cplus::TRACE_LOG_LEVEL}, {"DEBUG", log4cplus::DEBUG_LOG_LEVEL},
      {"INFO", log4cplus::INFO_LOG_LEVEL},   {"WARN", log4cplus::WARN_LOG_LEVEL},
      {"ERROR", log4cplus::ERROR_LOG_LEVEL}, {"FATAL", log4cplus::FATAL_LOG_LEVEL},
      {"OFF", log4cplus::OFF_LOG_LEVEL},
  };
  for (const auto& entry : kLevels) {
    if (upper == entry.name) {
      level = entry.level;
      return true;
    }
  }
  return false;
}

bool ConfigureLogging(int level, const std::string& configFile, std::string& error) {
  log4cplus::Logger common = CommonLogger();
  common.removeAllAppenders();
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true /* standard error */, true));
  console->setLayout(std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT("%-5p %c: %m%n")));
  common.addAppender(console);
  common.setAdditivity(false);
  common.setLogLevel(level);

  if (configFile.empty()) return true;
  std::ifstream probe(configFile);
  if (!probe) {
    error = "cannot read log configuration " + configFile;
    return false;
  }
  probe.close();
  // A properties file takes over the logger: its appenders replace the default console one when it
  // names any for "common", and its level wins.
  common.removeAllAppenders();
  common.setAdditivity(true);
  log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_TEXT(configFile));
  if (common.getAllAppenders().empty() && log4cplus::Logger::getRoot().getAllAppenders().empty()) {
    common.addAppender(console);
    common.setAdditivity(false);
  }
  return true;
}

}  // namespace qel::engine
