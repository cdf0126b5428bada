// pushBitmap: the new LBitmap value and its three DEBUG records.
#include "include/LBitmap.h"

#include <sstream>
#include <string>

#include "host/qalog/CommonLogger.h"

namespace {

// The message is built only when the log takes DEBUG, so a quiet log costs nothing.
template <typename BuildMessage>
void LogDebug(int line, BuildMessage build) {
  try {
    if (!CommonLogger().isEnabledFor(log4cplus::DEBUG_LOG_LEVEL)) return;
    std::ostringstream message;
    build(message);
    CommonLogger().forcedLog(log4cplus::DEBUG_LOG_LEVEL, message.str(), "Include/LBitmap", line);
  } catch (...) {
    // Logging is best effort; the push goes on.
  }
}

}  // namespace

LBitmap* pushBitmap(BitmapBuffer* bitmap, lua_State* L) {
  if (bitmap == nullptr) return nullptr;
  LBitmap* block = PushLBitmap(L, bitmap);

  LogDebug(416, [&](std::ostream& out) { out << "pushBitmap : " << block->id; });
  LogDebug(417, [&](std::ostream& out) { out << "pushBitmap image : " << static_cast<const void*>(bitmap); });
  LogDebug(418, [&](std::ostream& out) { out << "pushBitmap image w,h: " << bitmap->width << " " << bitmap->height; });
  return block;
}
