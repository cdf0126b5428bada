// NotifyScript and BoundedAppend: the callback expression is assembled without heap memory, so that
// a call that ran out of memory can still tell the script. An error that the script's own CallBack
// raises is reported, not dropped.
#include "plugin/NotifyScript.h"

#include <cstring>

#include "include/OutputStuff.h"

std::size_t BoundedAppend(char* buffer, const char* text) {
  const std::size_t appended = std::strlen(text);
  const void* end = std::memchr(buffer, '\0', kNotifyBufferSize);
  if (end == nullptr) return kNotifyBufferSize + appended;
  const std::size_t existing = static_cast<const char*>(end) - buffer;
  std::size_t at = existing;
  for (std::size_t i = 0; i < appended && at + 1 < kNotifyBufferSize; ++i) buffer[at++] = text[i];
  buffer[at] = '\0';
  return existing + appended;
}

namespace {

// Whether the script has a CallBack of its own (read without metamethods, which could raise).
bool CallBackIsDefined(lua_State* L) {
  lua_pushliteral(L, "CallBack");
  lua_rawget(L, LUA_GLOBALSINDEX);
  const bool defined = !lua_isnil(L, -1);
  lua_pop(L, 1);
  return defined;
}

// Reports the error that the script's CallBack raised, its message on top of the stack, cut to the
// buffer; a script without a CallBack is no error.
void ReportCallBackError(lua_State* L) {
  char report[kNotifyBufferSize] = "CallBack raised an error: ";
  const char* message = lua_tostring(L, -1);
  BoundedAppend(report, message != nullptr ? message : "(an error value that is not a string)");
  ReportError(report);
}

}  // namespace

void NotifyScript(lua_State* L, const char* name, const char* status) {
  char message[kNotifyBufferSize];
  std::strncpy(message, name, kNotifyBufferSize - 1);
  message[kNotifyBufferSize - 1] = '\0';
  BoundedAppend(message, status);

  const int height = lua_gettop(L);

  char expression[kNotifyBufferSize] = "CallBack('";
  if (BoundedAppend(expression, message) >= kNotifyBufferSize) ReportError("String too long");
  if (BoundedAppend(expression, "')") >= kNotifyBufferSize) ReportError("String too long");

  if (luaL_loadstring(L, expression) == 0 && lua_pcall(L, 0, LUA_MULTRET, 0) != 0 && CallBackIsDefined(L)) {
    ReportCallBackError(L);
  }
  lua_settop(L, height);
}
