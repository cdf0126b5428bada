// Draws the command's watermark on one page through the same call a script makes: the page as an
// LBitmap, the options as Watermark's parameter tables ({"IM", page}, {"SW", text}, ...), or a
// user's watermark(page, params, info) function when --script is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/page_files.h"
#include "engine/script_engine.h"
#include "engine/watermark_options.h"

namespace qel::engine {

class PageWatermarker {
 public:
  PageWatermarker(ScriptEngine& engine, const WatermarkOptions& options) : engine_(engine), options_(options) {}

  // The text colour (0xRRGGBB) for the pages that follow, as the page's pixels hold it; the
  // options' colour until this is called.
  void SetTextColour(std::uint32_t colour) { textColour_ = colour; }

  // Runs the --script file (once) and checks that the function to call exists. False with a message.
  bool Prepare(std::string& error);

  // The drawn page (a new bitmap), or null with a message. The page is taken, so that its memory
  // goes as soon as it is no longer needed.
  OwnedBitmap Draw(OwnedBitmap page, const std::string& input, const std::string& output, std::string& error);

 private:
  enum class Pass { Everything, TextOnly, ImageOnly };
  // DoneWith: the command does not read the page after the call, so that the plug-in's copy of it
  // may give the page's memory back once it has read it (the plug-in then holds two pages, not three).
  enum class PageAfterCall { ReadAgain, DoneWith };
  OwnedBitmap Call(BitmapBuffer& page, Pass pass, PageAfterCall after, const std::string& input,
                   const std::string& output, std::string& error);

  // The second pass draws the image on the part of the page it can touch: a crop centred where the
  // page is, with the same half-pixel offset, which is then put back. Null when no crop is smaller.
  OwnedBitmap DrawImageOnCrop(BitmapBuffer& page, const std::string& input, const std::string& output,
                              std::string& error, bool& handled);

  ScriptEngine& engine_;
  const WatermarkOptions& options_;
  std::uint32_t imageExtent_ = 0;  // the larger side of the watermark image, 0 when unknown
  bool lost_ = false;               // an exception went through the Lua state, which is not safe to use
  std::optional<std::uint32_t> textColour_;
};

}  // namespace qel::engine
