// One page watermarked for a caller that holds it in memory or names a scratch output: the
// command's own page preparation (resolution, text colour and images in the page's profile, the
// text's fields) and strategies, with the marks drawn through the Watermark function registered in
// the engine's Lua state.
#pragma once

#include <string>

#include "engine/images/page_files.h"
#include "engine/options/watermark_options.h"
#include "engine/page/banded_page.h"
#include "engine/script/page_watermarker.h"
#include "engine/script/script_engine.h"

namespace qel::engine {

class PageDrawer {
 public:
  // The engine's state must have Watermark registered; both it and the options outlive the drawer.
  PageDrawer(ScriptEngine& engine, WatermarkOptions& options);

  // Runs a --script file and checks that what is to be called exists. False with a message.
  bool Prepare(std::string& error);

  // The drawn page (a new bitmap), or null with a message; the page's colour rows are taken. name
  // is what the text's {name} fields and messages call the page.
  OwnedBitmap Draw(Page& page, const std::string& name, std::string& error);

  // Draws the image file at input band by band, as the command does, into the file output in
  // format (empty: the input's); NotSuitable when the file must go the whole-page way.
  BandedOutcome DrawFileInBands(const std::string& input, const std::string& output, const std::string& format,
                                std::string& error);

 private:
  WatermarkOptions& options_;
  std::string textTemplate_;  // the own mark's text as given, for pages whose fields differ
  PageWatermarker watermarker_;
};

}  // namespace qel::engine
