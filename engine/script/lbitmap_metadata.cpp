// Metadata holders and the environment tables that tie them to their LBitmap values. A value that
// was never given metadata keeps the environment Lua gave it, which holds no holder under our key.
#include "engine/script/lbitmap_metadata.h"

#include <new>
#include <utility>

namespace qel::engine {
namespace {

constexpr const char* kHolderMetatable = "qel.LBitmapMetadata";

// The key of the holder in an environment table: an address no script can make.
const char kHolderKey = 0;

// True when the value at index is a full userdata with the holders' metatable.
bool IsHolder(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return false;
  lua_getfield(L, LUA_REGISTRYINDEX, kHolderMetatable);
  const bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same;
}

// The finaliser checks its argument: a script with the debug library may call it with anything.
int CollectHolder(lua_State* L) {
  if (IsHolder(L, 1)) static_cast<MetadataHolder*>(lua_touserdata(L, 1))->Destroy();
  return 0;
}

int Absolute(lua_State* L, int index) {
  return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

// Pushes the holder userdata of the value at index, or nothing and false.
bool PushHolder(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA) return false;
  lua_getfenv(L, index);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return false;
  }
  lua_pushlightuserdata(L, const_cast<char*>(&kHolderKey));
  lua_rawget(L, -2);
  lua_remove(L, -2);
  if (IsHolder(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

}  // namespace

void MetadataHolder::Keep(codecs::ImageMetadata&& metadata) noexcept {
  Destroy();
  metadata_ = new (storage_) codecs::ImageMetadata(std::move(metadata));
}

void MetadataHolder::Destroy() noexcept {
  if (metadata_ == nullptr) return;
  metadata_->~ImageMetadata();
  metadata_ = nullptr;
}

MetadataHolder* PushMetadataHolder(lua_State* L) {
  auto* holder = static_cast<MetadataHolder*>(lua_newuserdata(L, sizeof(MetadataHolder)));
  new (holder) MetadataHolder();
  if (luaL_newmetatable(L, kHolderMetatable) != 0) {
    lua_pushcfunction(L, CollectHolder);
    lua_setfield(L, -2, "__gc");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");  // scripts can neither read nor replace it
  }
  lua_setmetatable(L, -2);
  return holder;
}

void AttachMetadata(lua_State* L, int bitmapIndex, int holderIndex) {
  bitmapIndex = Absolute(L, bitmapIndex);
  holderIndex = Absolute(L, holderIndex);
  lua_createtable(L, 0, 1);
  lua_pushlightuserdata(L, const_cast<char*>(&kHolderKey));
  lua_pushvalue(L, holderIndex);
  lua_rawset(L, -3);
  lua_setfenv(L, bitmapIndex);
}

void ShareMetadata(lua_State* L, int fromIndex, int toIndex) {
  toIndex = Absolute(L, toIndex);
  if (!PushHolder(L, fromIndex)) return;
  AttachMetadata(L, toIndex, -1);
  lua_pop(L, 1);
}

const codecs::ImageMetadata* MetadataOf(lua_State* L, int index) {
  if (!PushHolder(L, index)) return nullptr;
  const auto* holder = static_cast<const MetadataHolder*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return holder->get();
}

}  // namespace qel::engine
