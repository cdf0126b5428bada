// Configures the log4cplus logger "common" that the engine and its plug-ins write to: by default
// WARN and above on standard error, or a level given on the command line, or a properties file.
#pragma once

#include <string>

namespace qel::engine {

// Parses a level name (TRACE, DEBUG, INFO, WARN, ERROR, FATAL, OFF; any case); false when unknown.
bool ParseLogLevel(const std::string& name, int& level);

// Sets up the default console appender at the level; when configFile is not empty the file is read
// as a log4cplus properties file on top. Returns false with a message when the file cannot be read.
bool ConfigureLogging(int level, const std::string& configFile, std::string& error);

}  // namespace qel::engine
