// Draws the command's watermark on one page through the same call a script makes: the page as an
// LBitmap, the options as Watermark's parameter tables ({"IM", page}, {"SW", text}, ...), or a
// user's watermark(page, params, info) function when --script is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/image_in_page_profile.h"
#include "engine/page_files.h"
#include "engine/script_engine.h"
#include "engine/watermark_options.h"

namespace qel::engine {

class PageWatermarker {
 public:
  PageWatermarker(ScriptEngine& engine, const WatermarkOptions& options)
      : engine_(engine), options_(options), imageInProfile_(options.image), imageFile_(options.image) {}

  // The text colour (0xRRGGBB) for the pages that follow, as the page's pixels hold it; the
  // options' colour until this is called.
  void SetTextColour(std::uint32_t colour) { textColour_ = colour; }
  // The watermark image for the pages that follow, in the colours of their profile (the page's
  // metadata says which); the image file as it is until this is called.
  void SetImageProfile(const codecs::ImageMetadata& page) { imageFile_ = imageInProfile_.FileFor(page); }

  // Runs the --script file (once) and checks that the function to call exists. False with a message.
  bool Prepare(std::string& error);

  // Which page of the input the next Draw is (from 1), for a script's info.page and info.pages.
  void SetPage(std::uint32_t number, std::uint32_t count) {
    pageNumber_ = number;
    pageCount_ = count;
  }

  // The drawn page (a new bitmap), or null with a message. The page is taken, so that its memory
  // goes as soon as it is no longer needed.
  OwnedBitmap Draw(OwnedBitmap page, const std::string& input, const std::string& output, std::string& error);

  // True when a page can be drawn band by band: the plug-in's own call (no --script).
  bool DrawsInBands() const;
  // The drawn band (a new bitmap), or null with a message: band holds the rows from top on of a
  // page pageWidth x pageHeight, and the plug-in draws the part of the page's watermark on them.
  OwnedBitmap DrawBand(BitmapBuffer& band, std::uint32_t top, std::uint32_t pageWidth, std::uint32_t pageHeight,
                       const std::string& input, const std::string& output, std::string& error);

 private:
  enum class Pass { Everything, TextOnly, ImageOnly };
  // The image at an opacity of its own is drawn in a pass after the text.
  bool TwoPasses() const;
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
  const std::uint32_t* pageBand_ = nullptr;  // while a band is drawn: its top, the page's width and height
  std::optional<std::uint32_t> textColour_;
  ImageInPageProfile imageInProfile_;
  std::string imageFile_;  // what the plug-in is given as the image file
  std::uint32_t pageNumber_ = 1;
  std::uint32_t pageCount_ = 1;
};

}  // namespace qel::engine
