// Draws the command's watermark on one page through the same call a script makes: the page as an
// LBitmap, the options as Watermark's parameter tables ({"IM", page}, {"SW", text}, ...), or a
// user's watermark(page, params, info) function when --script is given. Several marks are one call
// each, in order, each on the bitmap the one before returned.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/images/image_in_page_profile.h"
#include "engine/images/page_files.h"
#include "engine/script/script_engine.h"
#include "engine/options/watermark_options.h"

namespace qel::engine {

class PageWatermarker {
 public:
  PageWatermarker(ScriptEngine& engine, const WatermarkOptions& options)
      : engine_(engine), options_(options) {}

  // The text colour (0xRRGGBB) of the command's own mark for the pages that follow, as the page's
  // pixels hold it; the options' colour until this is called.
  void SetTextColour(std::uint32_t colour) { textColour_ = colour; }
  // The marks' watermark images for the pages that follow, in the colours of their profile (the
  // page's metadata says which); the image files as they are until this is called.
  void SetImageProfile(const codecs::ImageMetadata& page);

  // For the marks of --mark and --marks: their texts filled in from the page's fields and their
  // colours in the page's terms (the command's own mark is filled in by the caller, into the
  // options' text, and coloured by SetTextColour). False with a message when a mark's text is empty
  // for this file and it has no image.
  bool PreparePage(const codecs::ImageMetadata& metadata, const TemplateContext& context, std::string& error);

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
  // Whether the next calls say (with -v) what they found off the page; on until told. A page drawn
  // more than once (the JPEG block copy's probes, then its drawing) says it once.
  void SayOffPage(bool say) { sayOffPage_ = say; }
  // The drawn band (a new bitmap), or null with a message: band holds the rows from top on of a
  // page pageWidth x pageHeight, and the plug-in draws the part of the page's watermark on them.
  OwnedBitmap DrawBand(BitmapBuffer& band, std::uint32_t top, std::uint32_t pageWidth, std::uint32_t pageHeight,
                       const std::string& input, const std::string& output, std::string& error);

 private:
  // One mark as it is drawn on the page.
  struct Mark {
    const MarkOptions* options = nullptr;
    bool own = false;       // the command's own mark, whose text is the options' (filled in by the caller)
    std::string text;       // the others' text for the page
    std::optional<std::uint32_t> colour;
    std::optional<PlacementOptions> placement;  // for the page, when its outline or shadow colour was converted
    std::uint32_t imageExtent = 0;  // the larger side of the watermark image, 0 when unknown
    std::string imageFile;          // what the plug-in is given as the image: empty for the file itself
  };
  const std::string& TextOf(const Mark& mark) const { return mark.own ? options_.text : mark.text; }
  std::uint32_t ColourOf(const Mark& mark) const;

  OwnedBitmap DrawMark(OwnedBitmap page, const Mark& mark, const std::string& input, const std::string& output,
                       std::string& error);
  OwnedBitmap DrawMarkOnBand(BitmapBuffer& band, const Mark& mark, std::uint32_t top, std::uint32_t pageHeight,
                             const std::string& input, const std::string& output, std::string& error);

  enum class Pass { Everything, TextOnly, ImageOnly };
  // The image at an opacity of its own is drawn in a pass after the text.
  bool TwoPasses(const MarkOptions& mark) const;
  // True when the placement leaves the mark's image unscaled at the page's centre, one of it.
  bool ImageCentredUnscaled(const Mark& mark) const;
  // True when the mark's image, centred and unscaled, cannot touch rows [top, top + rows) of a page
  // pageHeight high; false whenever that is not known.
  bool ImageMissesRows(const Mark& mark, std::uint32_t top, std::uint32_t rows, std::uint32_t pageHeight) const;
  // DoneWith: the command does not read the page after the call, so that the plug-in's copy of it
  // may give the page's memory back once it has read it (the plug-in then holds two pages, not three).
  enum class PageAfterCall { ReadAgain, DoneWith };
  // Calls the plug-in for the mark, then says (with -v) what it found entirely off the page.
  OwnedBitmap Call(BitmapBuffer& page, const Mark& mark, Pass pass, PageAfterCall after, const std::string& input,
                   const std::string& output, std::string& error);
  // What the plug-in said lay off the page, with -v.
  struct OffPage {
    bool text = false;
    bool image = false;
  };
  OwnedBitmap CallPlugin(BitmapBuffer& page, const Mark& mark, Pass pass, PageAfterCall after,
                         const std::string& input, const std::string& output, std::string& error, OffPage& offPage);

  // The second pass draws the image on the part of the page it can touch: a crop centred where the
  // page is, with the same half-pixel offset, which is then put back. Null when no crop is smaller.
  OwnedBitmap DrawImageOnCrop(BitmapBuffer& page, const Mark& mark, const std::string& input,
                              const std::string& output, std::string& error, bool& handled);

  // With -v: says which part of the mark the plug-in found entirely off the page (once a page).
  void SayWhatIsOffThePage(const Mark& mark, const std::string& input, OffPage offPage) const;

  ScriptEngine& engine_;
  const WatermarkOptions& options_;
  std::vector<Mark> marks_;
  bool lost_ = false;               // an exception went through the Lua state, which is not safe to use
  const std::uint32_t* pageBand_ = nullptr;  // while a band is drawn: its top, the page's width and height
  std::optional<std::uint32_t> textColour_;
  std::map<std::string, std::unique_ptr<ImageInPageProfile>> imagesInProfile_;  // by image file, once each
  bool sayOffPage_ = true;
  std::uint32_t pageNumber_ = 1;
  std::uint32_t pageCount_ = 1;
};

}  // namespace qel::engine
