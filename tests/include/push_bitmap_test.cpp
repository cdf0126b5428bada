// pushBitmap: the LBitmap block on the stack with the registry's metatable, and its DEBUG records,
// which are built only when the log takes DEBUG.
#include <gtest/gtest.h>

#include <log4cplus/loglevel.h>

#include <sstream>

#include "include/LBitmap.h"
#include "tests/support/test_support.h"

namespace {

TEST(PushBitmap, PushesABlockWithTheBitmapItsIdAndTheLBitmapMetatable) {
  coretest::LuaState lua;
  lua_State* L = lua.get();
  BitmapBuffer* bitmap = coretest::NewBitmap(640, 480, 1920);
  lua_pushinteger(L, 1);

  LBitmap* block = pushBitmap(bitmap, L);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(lua_type(L, -1), LUA_TUSERDATA);
  EXPECT_EQ(lua_touserdata(L, -1), block);
  EXPECT_EQ(lua_objlen(L, -1), sizeof(LBitmap));
  EXPECT_EQ(block->bitmap, bitmap);
  EXPECT_EQ(static_cast<std::uint32_t>(block->id),
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block)));
  ASSERT_TRUE(lua_getmetatable(L, -1));
  luaL_getmetatable(L, kLBitmapMetatable);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_pop(L, 2);
  // The block is the pointer, then the 32-bit id.
  EXPECT_EQ(offsetof(LBitmap, bitmap), 0u);
  EXPECT_EQ(offsetof(LBitmap, id), sizeof(void*));
  // The LBitmap owns the bitmap now: closing the state frees it (the sanitizer run checks).
}

TEST(PushBitmap, PushesNothingForANullBitmap) {
  coretest::LuaState lua;
  EXPECT_EQ(pushBitmap(nullptr, lua.get()), nullptr);
  EXPECT_EQ(lua_gettop(lua.get()), 0);
}

TEST(PushBitmap, LogsThreeDebugRecordsWhenDebugIsEnabled) {
  coretest::LuaState lua;
  coretest::RecordingLog log(log4cplus::DEBUG_LOG_LEVEL);
  BitmapBuffer* bitmap = coretest::NewBitmap(640, 480, 1920);
  LBitmap* block = pushBitmap(bitmap, lua.get());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 3u);
  std::ostringstream address;
  address << static_cast<const void*>(bitmap);
  const std::string expected[] = {"pushBitmap : " + std::to_string(block->id), "pushBitmap image : " + address.str(),
                                  "pushBitmap image w,h: 640 480"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].level, log4cplus::DEBUG_LOG_LEVEL);
    EXPECT_EQ(records[i].message, expected[i]);
    EXPECT_EQ(records[i].file, "Include/LBitmap");
    EXPECT_EQ(records[i].line, 416 + i);
  }
}

TEST(PushBitmap, LogsNothingWhenDebugIsDisabled) {
  coretest::LuaState lua;
  coretest::RecordingLog log(log4cplus::INFO_LOG_LEVEL);
  EXPECT_NE(pushBitmap(coretest::NewBitmap(4, 4, 12), lua.get()), nullptr);
  EXPECT_TRUE(log.records().empty());
}

// The bitmap library's own view of the values: only userdata with the LBitmap metatable are
// LBitmaps, and collecting one destroys its bitmap and gives its memory back.
TEST(LBitmapBlock, RecognisesOnlyValuesWithTheLBitmapMetatable) {
  coretest::LuaState lua;
  lua_State* L = lua.get();
  lua.Run("other = newproxy(true) file = io.stdout table_value = {} number_value = 1");
  for (const char* name : {"other", "file", "table_value", "number_value", "missing"}) {
    lua_getglobal(L, name);
    EXPECT_EQ(ToLBitmap(L, -1), nullptr) << name;
    lua_pop(L, 1);
  }
  static char marker;
  lua_pushlightuserdata(L, &marker);
  EXPECT_EQ(ToLBitmap(L, -1), nullptr);
  LBitmap* empty = PushLBitmap(L, nullptr);
  EXPECT_EQ(ToLBitmap(L, -1), empty);
  EXPECT_EQ(ToLBitmap(L, -2), nullptr);
  EXPECT_EQ(lua_gettop(L), 2);
}

TEST(LBitmapBlock, CollectingAValueFreesItsBitmap) {
  coretest::LuaState lua;
  lua_State* L = lua.get();
  lua_gc(L, LUA_GCCOLLECT, 0);
  const std::size_t before = qel::memory::InUse();
  BitmapBuffer* bitmap = coretest::NewBitmap(300, 200, 0);
  coretest::FillPattern(bitmap);
  ASSERT_GE(qel::memory::InUse(), before + 300 * 200 * 3);
  PushLBitmap(L, bitmap);
  lua_pop(L, 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(qel::memory::InUse(), before);
}

}  // namespace
