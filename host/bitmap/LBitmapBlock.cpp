// LBitmap blocks: making, recognising and collecting them.
#include "host/bitmap/LBitmapBlock.h"

#include "host/bitmap/GlobalBitmap.h"

namespace {

int CollectLBitmap(lua_State* L) {
  if (LBitmap* block = ToLBitmap(L, 1)) {
    DeleteGlobalBitmap(block->bitmap);
    // Clearing the pointer makes a second collection harmless, since DeleteGlobalBitmap ignores
    // null.
    block->bitmap = nullptr;
  }
  return 0;
}

}  // namespace

LBitmap* PushLBitmap(lua_State* L, BitmapBuffer* bitmap) {
  auto* block = static_cast<LBitmap*>(lua_newuserdata(L, sizeof(LBitmap)));
  block->bitmap = bitmap;
  block->id = 0;
  // The id is the low 32 bits of the block's address: 0x7F1234567890 gives 0x34567890.
  block->id = static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block)));
  lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapMetatable);
  // From here the collector owns the bitmap, provided PushLBitmapMetatable ran earlier in this
  // state; otherwise nil is set and __gc never runs.
  lua_setmetatable(L, -2);
  return block;
}

LBitmap* ToLBitmap(lua_State* L, int index) {
  void* data = lua_touserdata(L, index);
  // When there is no metatable nothing has been pushed, so returning here leaves the stack
  // balanced.
  if (data == nullptr || lua_islightuserdata(L, index) || !lua_getmetatable(L, index)) return nullptr;
  lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapMetatable);
  const bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same ? static_cast<LBitmap*>(data) : nullptr;
}

void PushLBitmapMetatable(lua_State* L) {
  if (luaL_newmetatable(L, kLBitmapMetatable) == 0) return;
  lua_pushcfunction(L, CollectLBitmap);
  lua_setfield(L, -2, "__gc");
}
