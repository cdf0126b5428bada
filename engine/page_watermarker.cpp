// The Lua side of one page: everything that can raise runs inside lua_cpcall, on a frame of plain
// values, so that no C++ destructor is skipped by Lua's longjmp. The page goes in as an LBitmap
// anchored in the registry, and both bitmaps are taken back out of their LBitmap values after the
// call, so that the collector never frees what the command owns.
#include "engine/page_watermarker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "engine/bitmap_memory.h"
#include "engine/lbitmap_library.h"
#include "engine/spool_diagnosis.h"
#include "engine/standard_error_capture.h"
#include "host/win/memory_budget.h"
#include "host/codecs/image_codecs.h"

namespace qel::engine {
namespace {

struct CallFrame {
  // In.
  const WatermarkOptions* options;
  BitmapBuffer* page;
  const char* input;
  const char* output;
  std::uint32_t pageNumber;
  std::uint32_t pageCount;
  bool text;
  bool image;
  double opacity;
  const std::uint32_t* pageBand;  // top, page width, page height; null for a whole page
  std::uint32_t colour;
  const char* imageFile;  // the image, or its copy in the page's profile
  // Out.
  BitmapBuffer** pageSlot = nullptr;
  int pageReference = LUA_NOREF;
  BitmapBuffer* result = nullptr;
  bool resultIsPage = false;
  char message[1024] = {};
};

void PushParameter(lua_State* L, const char* key, int valueIndex) {
  lua_createtable(L, 2, 0);
  lua_pushstring(L, key);
  lua_rawseti(L, -2, 1);
  lua_pushvalue(L, valueIndex);
  lua_rawseti(L, -2, 2);
}

void PushStringParameter(lua_State* L, const char* key, const char* value) {
  lua_pushstring(L, value);
  PushParameter(L, key, lua_gettop(L));
  lua_remove(L, -2);
}

void PushNumberParameter(lua_State* L, const char* key, lua_Number value) {
  lua_pushnumber(L, value);
  PushParameter(L, key, lua_gettop(L));
  lua_remove(L, -2);
}

// Pushes the parameter tables, IM first, and returns how many.
int PushParameters(lua_State* L, CallFrame& frame, int pageIndex) {
  const WatermarkOptions& options = *frame.options;
  const int top = lua_gettop(L);
  PushParameter(L, "IM", pageIndex);
  if (frame.pageBand != nullptr) {
    lua_createtable(L, 3, 0);
    for (int i = 0; i < 3; ++i) {
      lua_pushnumber(L, frame.pageBand[i]);
      lua_rawseti(L, -2, i + 1);
    }
    PushParameter(L, "BP", lua_gettop(L));
    lua_remove(L, -2);
  }
  if (frame.text) {
    PushStringParameter(L, "SW", options.text.c_str());
    PushStringParameter(L, "SF", options.font.c_str());
    PushNumberParameter(L, "SZ", options.size);
    PushNumberParameter(L, "NC", frame.colour);
    PushNumberParameter(L, "FS", (options.bold ? 1 : 0) | (options.italic ? 2 : 0));
    if (options.vertical) {
      PushNumberParameter(L, "AS", 1);
    } else if (options.angle != 0) {
      // The module turns clockwise on the page; the command's angle is counter-clockwise.
      PushNumberParameter(L, "AS", 2);
      PushNumberParameter(L, "AV", -options.angle);
    }
  }
  PushNumberParameter(L, "AL", frame.opacity);
  if (frame.image) PushStringParameter(L, "WF", frame.imageFile);
  // Shares in the placement are of the whole page, also when only a band of it is drawn.
  const double pageWidth = frame.pageBand != nullptr ? frame.pageBand[1] : frame.page->width;
  const double pageHeight = frame.pageBand != nullptr ? frame.pageBand[2] : frame.page->height;
  PushPlacementParameters(L, options.placement, pageWidth, pageHeight, PushNumberParameter, PushStringParameter);
  return lua_gettop(L) - top;
}

// Takes the bitmap out of the LBitmap value at index (its __gc then frees nothing).
BitmapBuffer* TakeBitmap(lua_State* L, int index, BitmapBuffer* page, bool& isPage) {
  BitmapBuffer* bitmap = ToBitmap(L, index);
  if (bitmap == nullptr) return nullptr;
  isPage = bitmap == page;
  if (!isPage) *static_cast<BitmapBuffer**>(lua_touserdata(L, index)) = nullptr;
  return bitmap;
}

int ProtectedCall(lua_State* L) {
  auto& frame = *static_cast<CallFrame*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  const bool scripted = !frame.options->script.empty();

  // The page as an LBitmap, kept reachable through the registry until the command takes it back.
  frame.pageSlot = PushEmptyLBitmap(L);
  *frame.pageSlot = frame.page;
  lua_pushvalue(L, 1);
  frame.pageReference = luaL_ref(L, LUA_REGISTRYINDEX);

  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kLastStatusKey);
  lua_getfield(L, LUA_GLOBALSINDEX, scripted ? "watermark" : "Watermark");
  if (!lua_isfunction(L, -1)) {
    std::snprintf(frame.message, sizeof frame.message, "%s",
                  scripted ? "the script defines no function watermark(page, params, info)"
                           : "the Watermark plug-in is not loaded");
    return 0;
  }
  const int function = lua_gettop(L);
  if (scripted) {
    lua_pushvalue(L, 1);
    lua_newtable(L);
    const int count = PushParameters(L, frame, 1);
    for (int i = count; i >= 1; --i) lua_rawseti(L, function + 2, i);
    lua_newtable(L);
    lua_pushstring(L, frame.input);
    lua_setfield(L, -2, "input");
    lua_pushstring(L, frame.output);
    lua_setfield(L, -2, "output");
    lua_pushnumber(L, frame.pageNumber);
    lua_setfield(L, -2, "page");
    lua_pushnumber(L, frame.pageCount);
    lua_setfield(L, -2, "pages");
    lua_call(L, 3, 2);
  } else {
    const int count = PushParameters(L, frame, 1);
    lua_call(L, count, 2);
  }
  frame.result = TakeBitmap(L, function, frame.page, frame.resultIsPage);
  if (frame.result == nullptr) {
    const char* reason = lua_tostring(L, function + 1);
    if (reason == nullptr) {
      lua_getfield(L, LUA_REGISTRYINDEX, kLastStatusKey);
      const char* status = lua_tostring(L, -1);
      std::snprintf(frame.message, sizeof frame.message, "the watermark was not drawn%s%s%s",
                    status ? " (" : "", status ? status : "", status ? ")" : "");
    } else {
      std::snprintf(frame.message, sizeof frame.message, "%s", reason);
    }
  }
  return 0;
}

// ": CAUSE (TOKENS)" for the plug-in's error tokens; an out-of-memory report is explained by the
// spool folder when that is what failed, else by the memory there is.
std::string DescribeReports(const std::vector<std::string>& tokens, std::uint64_t pageBytes) {
  if (tokens.empty()) return {};
  std::string cause;
  if (std::find(tokens.begin(), tokens.end(), "##err_no_memory##") != tokens.end()) {
    cause = DiagnoseSpoolFolder(pageBytes);
    if (cause.empty()) {
      const std::size_t limit = qel::memory::Limit();
      cause = limit == 0 ? "not enough memory for the page"
                         : "not enough memory for the page within the memory limit of " +
                               std::to_string(limit >> 20) + " MiB";
    }
  }
  std::string list;
  for (const std::string& token : tokens) list += (list.empty() ? "" : ", ") + token;
  return (cause.empty() ? "" : ": " + cause) + " [" + list + "]";
}

}  // namespace

bool PageWatermarker::Prepare(std::string& error) {
  lua_State* L = engine_.state();
  if (!options_.image.empty()) {
    codecs::DecodedImage image;
    if (codecs::DecodeFile(options_.image, codecs::DecodeOptions{}, image) == codecs::DecodeStatus::Ok)
      imageExtent_ = std::max(image.width, image.height);
  }
  if (options_.script.empty()) {
    lua_getfield(L, LUA_GLOBALSINDEX, "Watermark");
    const bool loaded = lua_isfunction(L, -1);
    lua_pop(L, 1);
    if (!loaded) error = "the Watermark plug-in is not loaded (qel_Watermark.so on the plug-in path; see qel --help)";
    return loaded;
  }
  if (engine_.RunFile(options_.script, {}) != 0) {
    error = "--script: " + options_.script + " failed (see above)";
    return false;
  }
  lua_getfield(L, LUA_GLOBALSINDEX, "watermark");
  const bool defined = lua_isfunction(L, -1);
  lua_pop(L, 1);
  if (!defined) error = "--script: " + options_.script + " defines no function watermark(page, params, info)";
  return defined;
}

OwnedBitmap PageWatermarker::Call(BitmapBuffer& page, Pass pass, PageAfterCall after, const std::string& input,
                                  const std::string& output, std::string& error) {
  lua_State* L = engine_.state();
  CallFrame frame{};
  frame.options = &options_;
  frame.page = &page;
  frame.input = input.c_str();
  frame.output = output.c_str();
  frame.pageNumber = pageNumber_;
  frame.pageCount = pageCount_;
  frame.text = !options_.text.empty() && pass != Pass::ImageOnly;
  frame.image = !options_.image.empty() && pass != Pass::TextOnly;
  frame.colour = textColour_.value_or(options_.colour);
  frame.imageFile = imageFile_.c_str();
  frame.opacity = pass == Pass::ImageOnly && options_.imageOpacity ? *options_.imageOpacity : options_.opacity;
  frame.pageBand = pageBand_;

  // A script may keep or read the page in ways the command cannot see: only the plug-in's own call
  // lets its copy give the page back.
  const bool discard = after == PageAfterCall::DoneWith && options_.script.empty();
  if (discard) page.DiscardRowsAfterCopyRead();
  // The plug-in reports a failure on standard error, once per layer it passes; the command says it
  // once, with the cause, and passes everything else on.
  if (lost_) {
    error = "not drawn: the script state was lost to an earlier failure";
    return nullptr;
  }
  StandardErrorCapture capture;
  int status = 0;
  try {
    status = lua_cpcall(L, ProtectedCall, &frame);
  } catch (const std::exception& thrown) {
    // Something thrown through the Lua call leaves the state unusable: this page fails, and so do
    // the pages after it, each with the reason.
    lost_ = true;
    capture.Finish();
    if (discard) page.DiscardRowsAfterCopyRead(false);
    error = dynamic_cast<const std::bad_alloc*>(&thrown) != nullptr
                ? std::string("out of memory (the call threw it)")
                : std::string("the call threw: ") + thrown.what();
    return nullptr;
  }
  const std::string reports = capture.Finish();
  if (discard) page.DiscardRowsAfterCopyRead(false);
  if (frame.pageSlot != nullptr) *frame.pageSlot = nullptr;  // the page is the command's again
  luaL_unref(L, LUA_REGISTRYINDEX, frame.pageReference);
  if (status != 0) {
    std::fputs(reports.c_str(), stderr);
    const char* message = lua_tostring(L, -1);
    error = message ? message : "the call raised an error";
    lua_settop(L, 0);
    if (frame.result != nullptr && !frame.resultIsPage) DeleteBitmap(frame.result);
    return nullptr;
  }
  lua_settop(L, 0);
  if (frame.result == nullptr) {
    const ReportedErrors reported = SplitErrorReports(reports);
    std::fputs(reported.otherText.c_str(), stderr);
    error = frame.message + DescribeReports(reported.tokens, std::uint64_t{page.rowBytes()} * page.height);
    return nullptr;
  }
  std::fputs(reports.c_str(), stderr);
  if (frame.resultIsPage) {
    if (page.rowsDiscarded()) {
      error = "the plug-in returned the page it had read and given back";
      return nullptr;
    }
    OwnedBitmap copy(CopyBitmap(&page));
    if (!copy) error = "out of memory";
    return copy;
  }
  if (frame.result->format != Bgr24 && frame.result->format != Bgr24Alt) {
    // A script may return any bitmap; the command writes 24-bit pages.
    const int format = frame.result->format;
    DeleteBitmap(frame.result);
    error = "the script returned a bitmap of format " + std::to_string(format) + ", not 24-bit (3)";
    return nullptr;
  }
  return OwnedBitmap(frame.result);
}

OwnedBitmap PageWatermarker::DrawImageOnCrop(BitmapBuffer& page, const std::string& input, const std::string& output,
                                             std::string& error, bool& handled) {
  handled = false;
  if (imageExtent_ == 0) return nullptr;
  // A margin of a few pixels takes the edge of a half-pixel placement; the crop keeps the parity of
  // the page's size so that the image falls on the same fraction of a pixel.
  auto side = [&](std::uint32_t pageSide, std::uint32_t& start) -> std::uint32_t {
    std::uint64_t length = std::uint64_t{imageExtent_} + 8;
    if ((pageSide - length) % 2 != 0) ++length;
    if (length >= pageSide) return 0;
    start = static_cast<std::uint32_t>((pageSide - length) / 2);
    return static_cast<std::uint32_t>(length);
  };
  std::uint32_t left = 0, top = 0;
  const std::uint32_t width = side(page.width, left);
  const std::uint32_t height = side(page.height, top);
  if (width == 0 || height == 0 || std::uint64_t{width} * height * 4 > std::uint64_t{page.width} * page.height)
    return nullptr;

  OwnedBitmap crop(NewBitmap(width, height, page.format, page.resolution));
  if (!crop) return nullptr;
  {
    unsigned char* to = crop->Lock(0, height);
    const unsigned char* from = to != nullptr ? page.Lock(top, height) : nullptr;
    if (from == nullptr) {
      if (to != nullptr) crop->Unlock(to);
      return nullptr;
    }
    for (std::uint32_t y = 0; y < height; ++y)
      std::memcpy(to + std::size_t{y} * crop->stride, from + std::size_t{y} * page.stride + std::size_t{left} * 3,
                  std::size_t{width} * 3);
    page.Unlock(from);
    crop->Unlock(to);
  }
  handled = true;
  OwnedBitmap drawn = Call(*crop, Pass::ImageOnly, PageAfterCall::DoneWith, input, output, error);
  if (!drawn) return nullptr;
  unsigned char* to = page.Lock(top, height);
  const unsigned char* from = to != nullptr ? static_cast<const BitmapBuffer&>(*drawn).Lock(0, height) : nullptr;
  if (from == nullptr) {
    if (to != nullptr) page.Unlock(to);
    error = "out of memory";
    return nullptr;
  }
  for (std::uint32_t y = 0; y < height; ++y)
    std::memcpy(to + std::size_t{y} * page.stride + std::size_t{left} * 3, from + std::size_t{y} * drawn->stride,
                std::size_t{width} * 3);
  static_cast<const BitmapBuffer&>(*drawn).Unlock(from);
  page.Unlock(to);
  return drawn;
}

bool PageWatermarker::DrawsInBands() const { return options_.script.empty(); }

OwnedBitmap PageWatermarker::DrawBand(BitmapBuffer& band, std::uint32_t top, std::uint32_t pageWidth,
                                      std::uint32_t pageHeight, const std::string& input, const std::string& output,
                                      std::string& error) {
  const std::uint32_t pageBand[3] = {top, pageWidth, pageHeight};
  pageBand_ = pageBand;
  OwnedBitmap drawn;
  if (!TwoPasses()) {
    drawn = Call(band, Pass::Everything, PageAfterCall::DoneWith, input, output, error);
  } else {
    // The image at its own opacity, over the text, as on a whole page.
    OwnedBitmap withText = Call(band, Pass::TextOnly, PageAfterCall::DoneWith, input, output, error);
    if (withText) drawn = Call(*withText, Pass::ImageOnly, PageAfterCall::DoneWith, input, output, error);
  }
  pageBand_ = nullptr;
  return drawn;
}

bool PageWatermarker::TwoPasses() const {
  return options_.script.empty() && !options_.text.empty() && !options_.image.empty() && options_.imageOpacity &&
         *options_.imageOpacity != options_.opacity;
}

OwnedBitmap PageWatermarker::Draw(OwnedBitmap page, const std::string& input, const std::string& output,
                                  std::string& error) {
  if (!TwoPasses()) return Call(*page, Pass::Everything, PageAfterCall::DoneWith, input, output, error);
  // The image at its own opacity, over the text.
  OwnedBitmap withText = Call(*page, Pass::TextOnly, PageAfterCall::DoneWith, input, output, error);
  page.reset();
  if (!withText) return nullptr;
  bool handled = false;
  OwnedBitmap drawnCrop = DrawImageOnCrop(*withText, input, output, error, handled);
  if (handled) return drawnCrop ? std::move(withText) : nullptr;
  return Call(*withText, Pass::ImageOnly, PageAfterCall::DoneWith, input, output, error);
}

}  // namespace qel::engine
