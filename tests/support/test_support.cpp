// The test helpers' workings.
#include "tests/support/test_support.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include "host/qalog/CommonLogger.h"
#include "host/bitmap/GlobalBitmap.h"
#include "include/LBitmap.h"

namespace coretest {
namespace {

// The engine configures the log; here the root logger gets an appender that drops everything, so
// that log4cplus does not complain on standard error about a log without appenders.
struct QuietLog {
  // This runs when the namespace-scope object below is constructed, so no test has to call it. The
  // root logger shares ownership of the appender.
  QuietLog() { log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender())); }
} quietLog;

}  // namespace

BitmapBuffer* NewBitmap(unsigned width, unsigned height, unsigned stride, ImageFormat format, int resolution) {
  return NewGlobalBitmap(width, height, stride, format, resolution);
}

// ASSERT returns from this helper only, so the calling test runs on after a failed lock. Values
// lie between 1 and 251, never 0, which tells written bytes from zeroed ones: with seed 1, byte
// (0, 0) is 31 + 1 = 32 and its right neighbour is 39.
void FillPattern(BitmapBuffer* bitmap, unsigned seed) {
  unsigned char* rows = bitmap->Lock(0, bitmap->height);
  ASSERT_NE(rows, nullptr);
  for (unsigned y = 0; y < bitmap->height; ++y) {
    for (std::size_t x = 0; x < bitmap->rowBytes(); ++x) {
      rows[std::size_t{y} * bitmap->stride + x] = static_cast<unsigned char>((x * 7 + y * 13 + seed * 31) % 251 + 1);
    }
  }
  bitmap->Unlock(rows);
}

void DeleteBitmap(BitmapBuffer* bitmap) { DeleteGlobalBitmap(bitmap); }

// Strides may differ, since each side steps by its own. Width and format are not compared as such,
// only height and bytes per row. A failed lock counts as different, and whichever side was locked
// is still unlocked.
bool SameRows(const BitmapBuffer* left, const BitmapBuffer* right) {
  if (left->height != right->height || left->rowBytes() != right->rowBytes()) return false;
  const unsigned char* a = left->Lock(0, left->height);
  const unsigned char* b = right->Lock(0, right->height);
  bool same = a != nullptr && b != nullptr;
  for (unsigned y = 0; same && y < left->height; ++y) {
    same = std::memcmp(a + std::size_t{y} * left->stride, b + std::size_t{y} * right->stride, left->rowBytes()) == 0;
  }
  if (a != nullptr) left->Unlock(a);
  if (b != nullptr) right->Unlock(b);
  return same;
}

namespace {

int RecordCallBack(lua_State* L) {
  auto* calls = static_cast<std::vector<std::string>*>(lua_touserdata(L, lua_upvalueindex(1)));
  // luaL_checkstring raises a Lua error for anything but a string or number. It does so before the
  // std::string is built, so the jump out skips no destructor.
  calls->push_back(luaL_checkstring(L, 1));
  return 0;
}

}  // namespace

LuaState::LuaState() : L(luaL_newstate()) {
  luaL_openlibs(L);
  PushLBitmapMetatable(L);
  lua_pop(L, 1);
  // The closure keeps the bare address of callbacks, so this object must stay where it is as long
  // as the Lua state lives.
  lua_pushlightuserdata(L, &callbacks);
  lua_pushcclosure(L, RecordCallBack, 1);
  lua_setglobal(L, "CallBack");
}

// Closing the state runs the remaining __gc handlers, so bitmaps still held by scripts go here,
// while callbacks still exists.
LuaState::~LuaState() { lua_close(L); }

void LuaState::SetBitmapGlobal(const char* name, BitmapBuffer* bitmap) {
  PushLBitmap(L, bitmap);
  lua_setglobal(L, name);
}

void LuaState::Run(const std::string& code) {
  // Non-zero covers both syntax and run-time errors. On success, whatever the chunk returns stays
  // on the stack.
  if (luaL_dostring(L, code.c_str()) != 0) {
    ADD_FAILURE() << "Lua: " << lua_tostring(L, -1) << "\nin: " << code;
    lua_pop(L, 1);
  }
}

std::string LuaState::RunExpectingError(const std::string& code) {
  if (luaL_dostring(L, code.c_str()) == 0) {
    ADD_FAILURE() << "expected an error from: " << code;
    return {};
  }
  // The message is copied before the pop, because Lua may collect the string once it is off the
  // stack.
  std::string message = lua_tostring(L, -1);
  lua_pop(L, 1);
  return message;
}

TemporaryDirectory::TemporaryDirectory(bool setTmp) : setTmp_(setTmp) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-core-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, hence the writable buffer.
  path_ = mkdtemp(pattern.data());
  if (setTmp_) {
    if (const char* tmp = std::getenv("TMP")) {
      hadTmp_ = true;
      // The value is copied because setenv may invalidate the pointer from getenv. hadTmp_
      // separates an unset TMP from an empty one.
      previousTmp_ = tmp;
    }
    setenv("TMP", path_.c_str(), 1);
  }
}

// TMP goes back to what this object found, so overlapping objects that set it must end in reverse
// order. The error_code overload keeps a failed removal from throwing out of the destructor.
TemporaryDirectory::~TemporaryDirectory() {
  if (setTmp_) {
    if (hadTmp_) {
      setenv("TMP", previousTmp_.c_str(), 1);
    } else {
      unsetenv("TMP");
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Names come in no specified order, and subdirectories are not entered.
std::vector<std::string> TemporaryDirectory::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  return names;
}

// Non-blocking mode lets Collect stop once the queue is empty instead of waiting. Renames are not
// reported, as they raise move events rather than IN_CREATE or IN_DELETE.
DirectoryWatch::DirectoryWatch(const std::string& directory) : descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  inotify_add_watch(descriptor_, directory.c_str(), IN_CREATE | IN_DELETE);
}

DirectoryWatch::~DirectoryWatch() { close(descriptor_); }

// Appends what has queued up since the last call, so call it after the activity under test and
// before looking at created and deleted.
void DirectoryWatch::Collect() {
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t length = read(descriptor_, buffer, sizeof buffer);
    if (length <= 0) return;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = event->len > 0 ? event->name : "";
      if ((event->mask & IN_CREATE) != 0) created.push_back(name);
      if ((event->mask & IN_DELETE) != 0) deleted.push_back(name);
      // Records vary in length: a 16-byte header plus len bytes of padded name. With len = 16, the
      // next record starts 32 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

namespace {

// Logging threads append while a test reads, so the mutex guards the list and records() returns a
// copy. log4cplus needs destructorImpl() called in the derived destructor, while close() can still
// be dispatched to this class.
class RecordingAppender : public log4cplus::Appender {
 public:
  ~RecordingAppender() override { destructorImpl(); }
  void close() override {}
  std::vector<LogRecord> records() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return records_;
  }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    std::lock_guard<std::mutex> hold(mutex_);
    records_.push_back({event.getLogLevel(), event.getMessage(), event.getFile(), event.getLine()});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace

RecordingLog::RecordingLog(int level) : appender_(new RecordingAppender()) {
  log4cplus::Logger logger = CommonLogger();
  previousLevel_ = logger.getLogLevel();
  previousAdditivity_ = logger.getAdditivity();
  logger.setLogLevel(level);
  // Without additivity, events stop at this logger and do not reach its ancestors' appenders. The
  // destructor restores both settings, so nested recordings must end in reverse order.
  logger.setAdditivity(false);
  logger.addAppender(appender_);
}

RecordingLog::~RecordingLog() {
  log4cplus::Logger logger = CommonLogger();
  logger.removeAppender(appender_);
  logger.setLogLevel(previousLevel_);
  logger.setAdditivity(previousAdditivity_);
}

std::vector<LogRecord> RecordingLog::records() const {
  // The cast holds because the constructor puts nothing but a RecordingAppender into appender_.
  return static_cast<const RecordingAppender*>(appender_.get())->records();
}

}  // namespace coretest
