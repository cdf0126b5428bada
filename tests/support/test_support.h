// Helpers for the module's unit tests: a raw Lua state with the host's pieces the module relies on
// (the "LBitmap" metatable, a recording CallBack), bitmaps in GlobalAlloc memory, a lifted memory
// limit, a fresh temporary directory, a recording log appender and a directory watch.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>
#include <lua.hpp>

#include "host/bitmap/BitmapBuffer.h"
#include "host/win/memory_budget.h"

namespace coretest {

// A bitmap constructed in GlobalAlloc memory, as the engine and the module make them; rows filled
// with a pattern that differs from row to row and byte to byte (padding bytes stay zero).
BitmapBuffer* NewBitmap(unsigned width, unsigned height, unsigned stride, ImageFormat format = Bgr24,
                        int resolution = 96);
void FillPattern(BitmapBuffer* bitmap, unsigned seed = 1);
void DeleteBitmap(BitmapBuffer* bitmap);
// True when the pixel bytes of every row (not the padding) are equal.
bool SameRows(const BitmapBuffer* left, const BitmapBuffer* right);

// A Lua state as the engine gives it to the module: standard libraries, the registry's "LBitmap"
// metatable (whose __gc destroys the bitmap), and a global CallBack that records its argument.
class LuaState {
 public:
  LuaState();
  ~LuaState();
  LuaState(const LuaState&) = delete;
  LuaState& operator=(const LuaState&) = delete;

  lua_State* get() const { return L; }
  // Pushes bitmap as a script's LBitmap value (which then owns it) and stores it as global name.
  void SetBitmapGlobal(const char* name, BitmapBuffer* bitmap);
  // Runs a chunk; fails the test with Lua's message when it raises.
  void Run(const std::string& code);
  // Runs a chunk that must raise; returns the message.
  std::string RunExpectingError(const std::string& code);

  std::vector<std::string> callbacks;  // what CallBack received, in order

 private:
  lua_State* L;
};

using ScopedMemoryLimit = qel::memory::ScopedLimit;

// A new empty directory, removed with its content afterwards; optionally TMP points at it meanwhile.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(bool setTmp = false);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
  bool setTmp_;
  std::string previousTmp_;
  bool hadTmp_ = false;
};

// Names created and deleted in a directory while it is watched (inotify).
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& directory);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  void Collect();
  std::vector<std::string> created;
  std::vector<std::string> deleted;

 private:
  int descriptor_;
};

struct LogRecord {
  int level;
  std::string message;
  std::string file;
  int line;
};

// Records what reaches the "common" logger at or above a level while it lives.
class RecordingLog {
 public:
  explicit RecordingLog(int level);
  ~RecordingLog();
  RecordingLog(const RecordingLog&) = delete;
  RecordingLog& operator=(const RecordingLog&) = delete;
  std::vector<LogRecord> records() const;

 private:
  log4cplus::SharedAppenderPtr appender_;
  int previousLevel_;
  bool previousAdditivity_;
};

}  // namespace coretest
