// How the plug-in's reports reach the command during one call: an appender on the common logger
// takes the module's ERROR records (its error tokens) and INFO records (a mark off the page) as
// events, and the module's own lines on the error stream are held until the call's end shows
// whether the command says the failure itself, in its own words, or passes them on.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qel::engine {

// What the plug-in reported in one call.
struct PluginReports {
  std::vector<std::string> errorTokens;  // "##err_no_memory##", ..., each once, in order
  bool textOffPage = false;              // heard only when the channel takes the off-page records
  bool imageOffPage = false;
};

class PluginChannel {
 public:
  // Opens the channel for one call. With takeOffPage the common logger takes INFO for the call and
  // the off-page records are the command's to say (and do not show on a console); otherwise they
  // are logged as any record. The logger takes ERROR for the call in any case, so that every token is heard;
  // records below the level it had reach none of its appenders.
  explicit PluginChannel(bool takeOffPage);
  // Closes the channel, if Close was not called, as for a call the command does not report.
  ~PluginChannel();
  PluginChannel(const PluginChannel&) = delete;
  PluginChannel& operator=(const PluginChannel&) = delete;

  // Closes the channel: the logger and the error stream are as they were, and what was held goes
  // on in the order it came. With commandReportsFailure, the module's error lines and error records
  // go nowhere that shows on standard error (the command's own line names the tokens); records go
  // to the other appenders still.
  PluginReports Close(bool commandReportsFailure);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qel::engine
