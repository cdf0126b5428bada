// One call of the plug-in's Watermark (or of a --script's watermark function) on a page, run
// inside lua_cpcall on a frame of plain values, so that no C++ destructor is skipped by Lua's
// longjmp: the frame says what to draw, and the call fills in what came back.
#pragma once

#include <cstdint>

#include "engine/options/watermark_options.h"
#include "engine/script/script_engine.h"
#include "host/bitmap/BitmapBuffer.h"

namespace qel::engine {

struct PluginCallFrame {
  // In.
  const WatermarkOptions* options;
  const MarkOptions* mark;
  const PlacementOptions* placement;  // the mark's, its outline and shadow colours in the page's profile
  const char* markText;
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
  BitmapBuffer** pageSlot = nullptr;  // the page's LBitmap block, to be emptied after the call
  int pageReference = LUA_NOREF;      // the page's LBitmap value in the registry, to be released
  BitmapBuffer* result = nullptr;
  bool resultIsPage = false;
  char message[1024] = {};            // why there is no result
};

// Calls the plug-in (or the script) as the frame says, through lua_cpcall; its status (0 when the
// call raised no error, whose message is then on top of the stack).
int CallPluginProtected(lua_State* L, PluginCallFrame& frame);

}  // namespace qel::engine
