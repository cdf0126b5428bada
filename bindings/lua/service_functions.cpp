// Lua glue of the service functions. Arguments are read into plain values before any C++ work
// starts, and nothing raises a Lua error while C++ objects are alive.
#include "bindings/lua/service_functions.h"

#include <algorithm>
#include <string>

#include "bindings/lua/request_signature.h"
#include "bindings/lua/service_request.h"

namespace qel::lua {
namespace {

// The size is taken from Lua, so zero bytes inside the string are kept. lua_tolstring turns a
// number on the stack into a string in place, which is why callers test the type first.
std::string StringOf(lua_State* L, int index) {
  std::size_t size = 0;
  const char* text = lua_tolstring(L, index, &size);
  return text != nullptr ? std::string(text, size) : std::string();
}

// Only a real string counts; a missing field, a number or a table reads as empty.
std::string FieldString(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  std::string value = lua_type(L, -1) == LUA_TSTRING ? StringOf(L, -1) : std::string();
  lua_pop(L, 1);
  return value;
}

// The fallback also stands in for a numeric string: "5" is not taken as 5.
double FieldNumber(lua_State* L, int table, const char* name, double fallback) {
  lua_getfield(L, table, name);
  const double value = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : fallback;
  lua_pop(L, 1);
  return value;
}

std::vector<std::string> FieldStrings(lua_State* L, int table, const char* name) {
  std::vector<std::string> values;
  lua_getfield(L, table, name);
  if (lua_istable(L, -1)) {
    // The list ends at the first entry that is not a string, so {"a", "b", 3, "c"} gives "a" and
    // "b".
    for (int i = 1;; ++i) {
      lua_rawgeti(L, -1, i);
      if (lua_type(L, -1) != LUA_TSTRING) {
        lua_pop(L, 1);
        break;
      }
      values.push_back(StringOf(L, -1));
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return values;
}

// A query's arguments as items: a value true is a flag; other values are taken as text.
void ReadItemList(lua_State* L, int table, ServiceRequest& request) {
  // Set before the loop, so an empty table still counts as a list.
  request.itemsAsList = true;
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    // Keys that are not strings are skipped without being converted: changing a numeric key in
    // place would confuse the next lua_next.
    if (lua_type(L, -2) == LUA_TSTRING) {
      std::string key = StringOf(L, -2);
      // The one-byte texts are markers: "\x01" for true and "\x02" for a table or other value that
      // has no text. False becomes the plain word "false".
      if (lua_type(L, -1) == LUA_TBOOLEAN)
        request.itemList.emplace_back(key, lua_toboolean(L, -1) ? "\x01" : "false");
      else if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
        request.itemList.emplace_back(key, std::string(lua_tostring(L, -1)));
      else  // a key given twice comes as a table
        request.itemList.emplace_back(key, "\x02");
    }
    // Only the value is popped; the key stays on the stack because lua_next continues from it.
    lua_pop(L, 1);
  }
  // lua_next promises no order, so sorting by key and then value gives the same list for the same
  // arguments.
  std::sort(request.itemList.begin(), request.itemList.end());
}

int KeyFromHexFunction(lua_State* L) {
  std::size_t size = 0;
  // A wrong argument raises its Lua error here, before the strings below exist; the error may jump
  // past their destructors.
  const char* text = luaL_checklstring(L, 1, &size);
  std::string key, error;
  if (KeyFromHex(std::string(text, size), key, error)) {
    // The key is raw bytes and may hold zeros, so it is pushed with its size.
    lua_pushlstring(L, key.data(), key.size());
    return 1;
  }
  lua_pushnil(L);
  lua_pushlstring(L, error.data(), error.size());
  return 2;
}

int SignFunction(lua_State* L) {
  std::size_t keySize = 0, messageSize = 0;
  const char* key = luaL_checklstring(L, 1, &keySize);
  const char* message = luaL_checklstring(L, 2, &messageSize);
  // If the HMAC fails, the script receives an empty string rather than an error.
  const std::string signature = SignPath(std::string(key, keySize), std::string(message, messageSize));
  lua_pushlstring(L, signature.data(), signature.size());
  return 1;
}

int SignatureMatchesFunction(lua_State* L) {
  std::size_t keySize = 0, messageSize = 0, signatureSize = 0;
  const char* key = luaL_checklstring(L, 1, &keySize);
  const char* message = luaL_checklstring(L, 2, &messageSize);
  const char* signature = luaL_checklstring(L, 3, &signatureSize);
  // All three arguments have been checked by now, so the temporary strings are built only once no
  // argument error can be raised.
  const bool matches = SignatureMatches(std::string(key, keySize), std::string(message, messageSize),
                                        std::string(signature, signatureSize));
  lua_pushboolean(L, matches);
  return 1;
}

// qel.render{root=, path= | body=, items= (text or table), image_folders=, font_folders=, scratch=,
// max_pixels=, max_text=, max_em=, max_tiles=}: body, media type, tag; or nil, status, message.
int RenderFunction(lua_State* L) {
  // Must stay ahead of request, which owns strings that a raised error could leave unreleased.
  luaL_checktype(L, 1, LUA_TTABLE);
  ServiceRequest request;
  request.root = FieldString(L, 1, "root");
  request.path = FieldString(L, 1, "path");
  request.body = FieldString(L, 1, "body");
  request.scratch = FieldString(L, 1, "scratch");
  lua_getfield(L, 1, "items");
  // The table is passed by its absolute index because ReadItemList pushes a key before it uses the
  // index; -1 would then name that key instead of the table.
  if (lua_istable(L, -1)) ReadItemList(L, lua_gettop(L), request);
  else if (lua_type(L, -1) == LUA_TSTRING) request.items = StringOf(L, -1);
  lua_pop(L, 1);
  request.imageFolders = FieldStrings(L, 1, "image_folders");
  request.fontFolders = FieldStrings(L, 1, "font_folders");
  ServiceLimits& limits = request.limits;
  // Each limit's present value is its own fallback, so a field the script leaves out keeps the
  // default. The values pass through double, which holds whole numbers exactly up to 2^53.
  limits.maxPixels = static_cast<std::uint64_t>(FieldNumber(L, 1, "max_pixels", static_cast<double>(limits.maxPixels)));
  limits.maxTextBytes = static_cast<std::size_t>(FieldNumber(L, 1, "max_text", static_cast<double>(limits.maxTextBytes)));
  limits.maxEmPixels = FieldNumber(L, 1, "max_em", limits.maxEmPixels);
  limits.maxTiles = FieldNumber(L, 1, "max_tiles", limits.maxTiles);

  const ServiceAnswer answer = AnswerRequest(request);
  // Both outcomes return three values, so a script must test the first for nil before it reads the
  // second as a status or a media type.
  if (answer.status != 200) {
    lua_pushnil(L);
    lua_pushinteger(L, answer.status);
    lua_pushlstring(L, answer.message.data(), answer.message.size());
    return 3;
  }
  // The body may hold any bytes, so its length goes with it.
  lua_pushlstring(L, reinterpret_cast<const char*>(answer.body.data()), answer.body.size());
  lua_pushlstring(L, answer.mediaType.data(), answer.mediaType.size());
  lua_pushlstring(L, answer.etag.data(), answer.etag.size());
  return 3;
}

}  // namespace

void OpenServiceFunctions(lua_State* L) {
  static const luaL_Reg kFunctions[] = {{"key_from_hex", KeyFromHexFunction},
                                        {"sign", SignFunction},
                                        {"signature_matches", SignatureMatchesFunction},
                                        {"render", RenderFunction},
                                        {nullptr, nullptr}};
  // With a null name luaL_register fills the table on top of the stack and leaves it there;
  // luaopen_qel relies on this, as it returns that top value.
  luaL_register(L, nullptr, kFunctions);
}

}  // namespace qel::lua
