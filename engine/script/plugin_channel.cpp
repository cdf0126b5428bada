// PluginChannel: for the call, the common logger's one appender is the channel's listener, which
// keeps every record in order with what the module wrote on std::cerr meanwhile (held in a string
// buffer); at the close the logger's own appenders get the records that they would have had.
#include "engine/script/plugin_channel.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <sstream>
#include <utility>

#include <log4cplus/appender.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include "host/qalog/CommonLogger.h"
#include "include/PluginLogRecords.h"

namespace qel::engine {
namespace {

enum class RecordKind { ModuleError, OffPage, Other };

RecordKind KindOf(const log4cplus::spi::InternalLoggingEvent& event) {
  const log4cplus::LogLevel level = event.getLogLevel();
  if (level == log4cplus::ERROR_LOG_LEVEL && event.getFile() == kErrorRecordFile && event.getLine() == kErrorRecordLine)
    return RecordKind::ModuleError;
  if (level == log4cplus::INFO_LOG_LEVEL && event.getFile() == kOffPageRecordFile &&
      event.getLine() == kOffPageRecordLine)
    return RecordKind::OffPage;
  return RecordKind::Other;
}

bool Opens(const std::string& text, const char* opening) { return text.rfind(opening, 0) == 0; }

// One thing that happened during the call, in order: the module's text on std::cerr, or a record.
struct Held {
  std::string text;
  std::unique_ptr<log4cplus::spi::InternalLoggingEvent> record;
  RecordKind kind = RecordKind::Other;
};

// Sends the record to every appender that the logger's configuration gives it, but the consoles.
void AppendBesideConsoles(const log4cplus::spi::InternalLoggingEvent& record) {
  log4cplus::Logger logger = CommonLogger();
  const log4cplus::Logger root = log4cplus::Logger::getRoot();
  for (;;) {
    for (const log4cplus::SharedAppenderPtr& appender : logger.getAllAppenders())
      if (dynamic_cast<log4cplus::ConsoleAppender*>(appender.get()) == nullptr) appender->doAppend(record);
    if (!logger.getAdditivity() || logger.getName() == root.getName()) break;
    logger = logger.getParent();
  }
}

}  // namespace

// The appender that stands in for the logger's own during the call.
class ChannelListener final : public log4cplus::Appender {
 public:
  explicit ChannelListener(std::stringbuf& moduleText) : moduleText_(moduleText) {}
  ~ChannelListener() override { destructorImpl(); }
  void close() override {}

  std::vector<Held> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    KeepModuleText();
    return std::move(held_);
  }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    KeepModuleText();
    held_.push_back(Held{{}, event.clone(), KindOf(event)});
  }

 private:
  // What the module wrote on std::cerr since the last record comes before this one.
  void KeepModuleText() {
    std::string text = moduleText_.str();
    if (text.empty()) return;
    moduleText_.str({});
    held_.push_back(Held{std::move(text), nullptr, RecordKind::Other});
  }

  std::stringbuf& moduleText_;
  std::mutex mutex_;
  std::vector<Held> held_;
};

struct PluginChannel::State {
  bool takeOffPage = false;
  log4cplus::LogLevel level = log4cplus::NOT_SET_LOG_LEVEL;    // the logger's own setting
  log4cplus::LogLevel inForce = log4cplus::NOT_SET_LOG_LEVEL;  // what it took, its parents' or its own
  bool additivity = true;
  log4cplus::SharedAppenderPtrList appenders;
  std::stringbuf moduleText;
  std::streambuf* standardError = nullptr;
  log4cplus::helpers::SharedObjectPtr<ChannelListener> listener;
};

PluginChannel::PluginChannel(bool takeOffPage) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.takeOffPage = takeOffPage;
  log4cplus::Logger common = CommonLogger();
  state.level = common.getLogLevel();
  state.inForce = common.getChainedLogLevel();
  state.additivity = common.getAdditivity();
  state.appenders = common.getAllAppenders();
  const log4cplus::LogLevel needed = takeOffPage ? log4cplus::INFO_LOG_LEVEL : log4cplus::ERROR_LOG_LEVEL;
  if (state.inForce > needed) common.setLogLevel(needed);

  std::cerr.flush();
  state.standardError = std::cerr.rdbuf(&state.moduleText);
  state.listener = new ChannelListener(state.moduleText);
  common.removeAllAppenders();
  common.setAdditivity(false);
  common.addAppender(log4cplus::SharedAppenderPtr(state.listener.get()));
}

PluginChannel::~PluginChannel() {
  if (!state_) return;
  try {
    Close(false);
  } catch (...) {
    // Out of memory while the held records went on: they are lost, the logger is back.
  }
}

PluginReports PluginChannel::Close(bool commandReportsFailure) {
  PluginReports reports;
  if (!state_) return reports;
  const std::unique_ptr<State> state = std::move(state_);
  std::cerr.flush();
  std::cerr.rdbuf(state->standardError);
  log4cplus::Logger common = CommonLogger();
  common.removeAppender(log4cplus::SharedAppenderPtr(state->listener.get()));
  for (const log4cplus::SharedAppenderPtr& appender : state->appenders) common.addAppender(appender);
  common.setAdditivity(state->additivity);
  common.setLogLevel(state->level);

  for (const Held& held : state->listener->Take()) {
    if (!held.record) {
      if (!commandReportsFailure) std::cerr << held.text;
      continue;
    }
    const log4cplus::spi::InternalLoggingEvent& record = *held.record;
    const std::string& message = record.getMessage();
    if (held.kind == RecordKind::ModuleError && Opens(message, kErrorRecordOpening)) {
      const std::string token = message.substr(std::char_traits<char>::length(kErrorRecordOpening));
      if (std::find(reports.errorTokens.begin(), reports.errorTokens.end(), token) == reports.errorTokens.end())
        reports.errorTokens.push_back(token);
    }
    const bool offPage = held.kind == RecordKind::OffPage && state->takeOffPage;
    if (offPage && Opens(message, kTextOffPage)) reports.textOffPage = true;
    if (offPage && Opens(message, kImageOffPage)) reports.imageOffPage = true;
    // The records the logger took only for the channel stop here; what the command says in its own
    // words is not shown on a console beside that.
    if (record.getLogLevel() < state->inForce) continue;
    if (offPage || (held.kind == RecordKind::ModuleError && commandReportsFailure)) AppendBesideConsoles(record);
    else common.callAppenders(record);
  }
  std::cerr.flush();
  return reports;
}

}  // namespace qel::engine
