// The fault library's Lua table "fault", opened with package.loadlib(library, "luaopen_fault"):
// arming and reading the allocation countdown, the file faults and the GDI+ faults, two counters that scripts check
// after each case (open descriptors, entries of a folder), and a fast comparison of two LBitmaps.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "fault_library.h"
#include "host/bitmap/LBitmapBlock.h"

namespace {

// fault.allocations(k [, onwards]): arms the countdown; k = 0 only counts.
int LuaArmAllocations(lua_State* L) {
  faults::ArmAllocations(static_cast<long>(luaL_optinteger(L, 1, 0)), lua_toboolean(L, 2) != 0);
  return 0;
}

// fault.stop_allocations() -> allocations counted, allocations failed.
int LuaDisarmAllocations(lua_State* L) {
  long counted = 0, failed = 0;
  faults::DisarmAllocations(counted, failed);
  lua_pushinteger(L, static_cast<lua_Integer>(counted));
  lua_pushinteger(L, static_cast<lua_Integer>(failed));
  return 2;
}

// fault.io(folder [, "kind:n:error"]): tracks files opened under folder from now on and arms the
// fault (none given: only counts).
int LuaArmIo(lua_State* L) {
  faults::SetFolder(luaL_checkstring(L, 1));
  if (!faults::SetPlan(lua_isnoneornil(L, 2) ? nullptr : luaL_checkstring(L, 2)))
    return luaL_argerror(L, 2, "not kind:n:error");
  faults::ArmIo();
  return 0;
}

// fault.stop_io() -> a table of the calls counted per kind, and how many faults happened.
int LuaDisarmIo(lua_State* L) {
  long counts[faults::kKinds] = {};
  long fired = 0;
  faults::DisarmIo(counts, fired);
  lua_createtable(L, 0, faults::kKinds);
  for (int kind = 0; kind < faults::kKinds; ++kind) {
    lua_pushinteger(L, static_cast<lua_Integer>(counts[kind]));
    lua_setfield(L, -2, faults::KindName(kind));
  }
  lua_pushinteger(L, static_cast<lua_Integer>(fired));
  return 2;
}

// fault.gdiplus(call, n, status [, onwards [, width, height]]): the n-th call of call ("bitmap",
// "file", "draw", "string" or "fill") answers status (a number); with width and height only calls on an image of that
// size count.
int LuaArmGdiplus(lua_State* L) {
  static const char* const kCalls[] = {"bitmap", "file", "draw", "string", "fill", nullptr};
  static const faults::GdiplusCall kKinds[] = {faults::GdiplusCall::kMakeBitmap, faults::GdiplusCall::kDecodeFile,
                                               faults::GdiplusCall::kDrawImage, faults::GdiplusCall::kDrawString,
                                               faults::GdiplusCall::kFillPath};
  faults::GdiplusPlan plan;
  plan.call = kKinds[luaL_checkoption(L, 1, nullptr, kCalls)];
  plan.target = static_cast<long>(luaL_checkinteger(L, 2));
  plan.status = static_cast<int>(luaL_checkinteger(L, 3));
  plan.onwards = lua_toboolean(L, 4) != 0;
  plan.width = static_cast<int>(luaL_optinteger(L, 5, 0));
  plan.height = static_cast<int>(luaL_optinteger(L, 6, 0));
  faults::ArmGdiplus(plan);
  return 0;
}

// fault.stop_gdiplus() -> calls counted, calls failed on purpose.
int LuaDisarmGdiplus(lua_State* L) {
  long counted = 0, fired = 0;
  faults::DisarmGdiplus(counted, fired);
  lua_pushinteger(L, static_cast<lua_Integer>(counted));
  lua_pushinteger(L, static_cast<lua_Integer>(fired));
  return 2;
}

// fault.open_descriptors() -> the number of entries in /proc/self/fd, counted without opening a
// Lua file.
int LuaOpenDescriptors(lua_State* L) {
  // Descriptors lie below the soft limit; the bound keeps the count cheap enough to take once a case.
  rlimit limit{};
  int bound = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
    bound = static_cast<int>(limit.rlim_cur);
  int count = 0;
  for (int descriptor = 0; descriptor < bound; ++descriptor)
    if (fcntl(descriptor, F_GETFD) != -1) ++count;
  lua_pushinteger(L, count);
  return 1;
}

// fault.files(folder) -> the number of entries in folder (without "." and ".."), or nil.
int LuaCountFiles(lua_State* L) {
  DIR* folder = opendir(luaL_checkstring(L, 1));
  if (folder == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = readdir(folder))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  closedir(folder);
  lua_pushinteger(L, count);
  return 1;
}

// The bitmap of the LBitmap argument at index; raises when it is not one or holds none.
const BitmapBuffer* CheckBitmap(lua_State* L, int index) {
  const LBitmap* block = ToLBitmap(L, index);
  if (block == nullptr || block->bitmap == nullptr) luaL_argerror(L, index, "not an LBitmap with a bitmap");
  return block->bitmap;
}

// Releases a read lock when the comparison ends, however it ends.
class ReadLock {
 public:
  explicit ReadLock(const BitmapBuffer* bitmap) : bitmap_(bitmap), rows_(bitmap->Lock(0, bitmap->height)) {}
  ~ReadLock() {
    if (rows_ != nullptr) bitmap_->Unlock(rows_);
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  const unsigned char* rows() const { return rows_; }

 private:
  const BitmapBuffer* bitmap_;
  const unsigned char* rows_;
};

// fault.same_pixels(a, b) -> whether two LBitmaps have the same geometry, format and row bytes
// (the padding after each row aside). Raises when either cannot be read.
int LuaSamePixels(lua_State* L) {
  const BitmapBuffer* first = CheckBitmap(L, 1);
  const BitmapBuffer* second = CheckBitmap(L, 2);
  if (first->width != second->width || first->height != second->height || first->format != second->format ||
      first->rowBytes() != second->rowBytes()) {
    lua_pushboolean(L, 0);
    return 1;
  }
  // The locks end before any Lua error, which would jump past their release.
  bool locked = false, same = false;
  {
    const ReadLock a(first);
    const ReadLock b(second);
    locked = a.rows() != nullptr && b.rows() != nullptr;
    same = locked;
    for (unsigned int row = 0; locked && same && row < first->height; ++row)
      same = std::memcmp(a.rows() + std::size_t{row} * first->stride, b.rows() + std::size_t{row} * second->stride,
                         first->rowBytes()) == 0;
  }
  if (!locked) return luaL_error(L, "same_pixels: the rows of a bitmap cannot be locked");
  lua_pushboolean(L, same ? 1 : 0);
  return 1;
}

}  // namespace

QEL_EXPORT int luaopen_fault(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"allocations", LuaArmAllocations},
      {"stop_allocations", LuaDisarmAllocations},
      {"io", LuaArmIo},
      {"stop_io", LuaDisarmIo},
      {"gdiplus", LuaArmGdiplus},
      {"stop_gdiplus", LuaDisarmGdiplus},
      {"open_descriptors", LuaOpenDescriptors},
      {"files", LuaCountFiles},
      {"same_pixels", LuaSamePixels},
      {nullptr, nullptr},
  };
  luaL_register(L, "fault", functions);
  return 1;
}
