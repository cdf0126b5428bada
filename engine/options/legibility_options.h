// The watermark command's legibility options: --stroke, --shadow, --align and --line-spacing. They
// are part of each mark's placement options (placement_options.h), checked before any file is
// touched and handed to the plug-in as its outline, shadow and line parameters.
#pragma once

#include <cstdint>
#include <string>

#include <lua.hpp>

namespace qel::engine {

struct LegibilityOptions {
  double strokeWidth = 0;  // 0: no outline
  std::uint32_t strokeColour = 0;
  bool shadow = false;
  double shadowX = 0, shadowY = 0, shadowBlur = 0;
  std::uint32_t shadowColour = 0;
  std::string align;       // empty: the lines as the font lays them out
  double lineSpacing = 0;  // 0: the font's

  // The texts as given, for the checks.
  struct Given {
    std::string stroke, shadow, align, lineSpacing;
  } given;
};

// Checks what was given and sets the values; false with a message naming the option and its
// accepted form when a value is refused.
bool CheckLegibilityOptions(LegibilityOptions& legibility, std::string& message);

// Pushes the plug-in's parameter tables for the legibility options; pushNumber and pushString push
// one table of a key and a value.
void PushLegibilityParameters(lua_State* L, const LegibilityOptions& legibility,
                              void (*pushNumber)(lua_State*, const char*, lua_Number),
                              void (*pushString)(lua_State*, const char*, const char*));

}  // namespace qel::engine
