// The page watermarker's marks, passes and bands (its calls of the plug-in are in
// page_watermarker_calls.cpp); a whole page's drawing has its share of the memory budget.
#include "engine/script/page_watermarker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/images/bitmap_memory.h"
#include "engine/images/mark_image_cache.h"
#include "engine/images/page_colour.h"
#include "engine/script/page_memory_share.h"
#include "host/codecs/common/image_codecs.h"
#include "host/win/memory_budget.h"

namespace qel::engine {
namespace {

// The side of a square about the image's centre that holds the image turned by degrees.
std::uint32_t TurnedExtent(std::uint32_t width, std::uint32_t height, int degrees) {
  if (degrees % 90 == 0) return std::max(width, height);
  return static_cast<std::uint32_t>(std::min(std::ceil(std::hypot(static_cast<double>(width), static_cast<double>(height))), 4294967000.0));
}

}  // namespace

bool PageWatermarker::Prepare(std::string& error) {
  lua_State* L = engine_.state();
  marks_.clear();
  if (DrawsSomething(options_) || !options_.script.empty()) marks_.push_back(Mark{&options_, true, {}, {}, {}, 0, {}});
  for (const MarkOptions& mark : options_.marks) marks_.push_back(Mark{&mark, false, mark.text, {}, {}, 0, {}});
  for (Mark& mark : marks_) {
    if (mark.options->image.empty()) continue;
    std::shared_ptr<const codecs::DecodedImage> image;
    if (DecodeMarkImage(mark.options->image, image) == codecs::DecodeStatus::Ok && image)
      mark.imageExtent = TurnedExtent(image->width, image->height, mark.options->placement.imageAngle);
    std::unique_ptr<ImageInPageProfile>& inProfile = imagesInProfile_[mark.options->image];
    if (!inProfile) inProfile = std::make_unique<ImageInPageProfile>(mark.options->image);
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

void PageWatermarker::SetImageProfile(const codecs::ImageMetadata& page) {
  for (Mark& mark : marks_) {
    const auto found = imagesInProfile_.find(mark.options->image);
    if (found != imagesInProfile_.end()) mark.imageFile = found->second->FileFor(page);
  }
}

bool PageWatermarker::PreparePage(const codecs::ImageMetadata& metadata, const TemplateContext& context,
                                  std::string& error) {
  for (Mark& mark : marks_) {
    // The outline and shadow take the page's profile as the text colour does.
    const LegibilityOptions& legibility = mark.options->placement.legibility;
    mark.placement.reset();
    if (legibility.strokeWidth > 0 || legibility.shadow) {
      mark.placement = mark.options->placement;
      mark.placement->legibility.strokeColour = TextColourForPage(metadata, legibility.strokeColour);
      mark.placement->legibility.shadowColour = TextColourForPage(metadata, legibility.shadowColour);
    }
    if (mark.own) continue;
    const MarkOptions& options = *mark.options;
    mark.colour = TextColourForPage(metadata, options.colour);
    if (!options.textTemplate.HasFields()) continue;
    mark.text = options.textTemplate.Expand(context);
    if (mark.text.empty() && options.image.empty()) {
      error = options.label + ": the text is empty for this file: its fields have no value here (give a fallback, as in "
              "{exif:Artist|unknown})";
      return false;
    }
  }
  return true;
}

std::uint32_t PageWatermarker::ColourOf(const Mark& mark) const {
  if (mark.own) return textColour_.value_or(options_.colour);
  return mark.colour.value_or(mark.options->colour);
}

OwnedBitmap PageWatermarker::DrawImageOnCrop(BitmapBuffer& page, const Mark& mark, const std::string& input,
                                             const std::string& output, std::string& error, bool& handled) {
  handled = false;
  // Placed anywhere but the centre, or scaled or tiled, the image is not where the crop is.
  if (mark.imageExtent == 0 || !ImageCentredUnscaled(mark)) return nullptr;
  const std::uint32_t imageExtent = mark.imageExtent;
  // A margin of a few pixels takes the edge of a half-pixel placement; the crop keeps the parity of
  // the page's size so that the image falls on the same fraction of a pixel.
  auto side = [&](std::uint32_t pageSide, std::uint32_t& start) -> std::uint32_t {
    std::uint64_t length = std::uint64_t{imageExtent} + 8;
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
  OwnedBitmap drawn = Call(*crop, mark, Pass::ImageOnly, PageAfterCall::DoneWith, input, output, error);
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

OwnedBitmap PageWatermarker::DrawMarkOnBand(BitmapBuffer& band, const Mark& mark, std::uint32_t top,
                                            std::uint32_t pageHeight, const std::string& input,
                                            const std::string& output, std::string& error) {
  // The band's pages are kept for the next band's rows rather than given back after the copy: a
  // band is little memory, and pages given back fault again when they are next written.
  if (!TwoPasses(*mark.options)) {
    return Call(band, mark, Pass::Everything, PageAfterCall::ReadAgain, input, output, error);
  }
  // The image at its own opacity, over the text, as on a whole page; a band the image cannot
  // reach keeps the text pass's result.
  OwnedBitmap withText = Call(band, mark, Pass::TextOnly, PageAfterCall::ReadAgain, input, output, error);
  if (!withText || ImageMissesRows(mark, top, band.height, pageHeight)) return withText;
  return Call(*withText, mark, Pass::ImageOnly, PageAfterCall::ReadAgain, input, output, error);
}

OwnedBitmap PageWatermarker::DrawBand(BitmapBuffer& band, std::uint32_t top, std::uint32_t pageWidth,
                                      std::uint32_t pageHeight, const std::string& input, const std::string& output,
                                      std::string& error) {
  const std::uint32_t pageBand[3] = {top, pageWidth, pageHeight};
  pageBand_ = pageBand;
  // Each mark draws on the band the one before returned; that one goes as soon as it is drawn on.
  OwnedBitmap drawn;
  for (const Mark& mark : marks_) {
    drawn = DrawMarkOnBand(drawn ? *drawn : band, mark, top, pageHeight, input, output, error);
    if (!drawn) break;
  }
  if (marks_.empty()) error = "nothing to draw";
  pageBand_ = nullptr;
  return drawn;
}

bool PageWatermarker::TwoPasses(const MarkOptions& mark) const {
  return options_.script.empty() && !mark.text.empty() && !mark.image.empty() && mark.imageOpacity &&
         *mark.imageOpacity != mark.opacity;
}

bool PageWatermarker::ImageCentredUnscaled(const Mark& mark) const {
  const PlacementOptions& placement = mark.options->placement;
  return (placement.gravity.empty() || placement.gravity == "center") && !placement.margin &&
         placement.offsetX == 0 && placement.offsetY == 0 && placement.sizeShare == 0 && placement.fitShare == 0 &&
         placement.imageFactor == 0 && placement.imageWidthShare == 0 && !placement.tile;
}

bool PageWatermarker::ImageMissesRows(const Mark& mark, std::uint32_t top, std::uint32_t rows,
                                      std::uint32_t pageHeight) const {
  if (mark.imageExtent == 0 || !ImageCentredUnscaled(mark)) return false;
  // The unscaled image centred on the page, its larger side either way, with a few rows for a
  // placement that falls between pixels.
  const double middle = pageHeight / 2.0;
  const double reach = mark.imageExtent / 2.0 + 4;
  return top + static_cast<double>(rows) <= middle - reach || top >= middle + reach;
}

OwnedBitmap PageWatermarker::DrawMark(OwnedBitmap page, const Mark& mark, const std::string& input,
                                      const std::string& output, std::string& error) {
  if (!TwoPasses(*mark.options)) {
    return Call(*page, mark, Pass::Everything, PageAfterCall::DoneWith, input, output, error);
  }
  // The image at its own opacity, over the text.
  OwnedBitmap withText = Call(*page, mark, Pass::TextOnly, PageAfterCall::DoneWith, input, output, error);
  page.reset();
  if (!withText) return nullptr;
  bool handled = false;
  OwnedBitmap drawnCrop = DrawImageOnCrop(*withText, mark, input, output, error, handled);
  if (handled) return drawnCrop ? std::move(withText) : nullptr;
  return Call(*withText, mark, Pass::ImageOnly, PageAfterCall::DoneWith, input, output, error);
}

OwnedBitmap PageWatermarker::Draw(OwnedBitmap page, const std::string& input, const std::string& output,
                                  std::string& error) {
  if (marks_.empty()) {
    error = "nothing to draw";
    return nullptr;
  }
  memory::Budget& budget = memory::Budget::Process();
  const memory::BudgetShare share(budget, PageShareBytes(budget, std::size_t{page->stride} * page->height,
                                                         options_.lowMemory));
  // Each mark draws on the page the one before returned, which goes as soon as it is drawn on.
  for (const Mark& mark : marks_) {
    page = DrawMark(std::move(page), mark, input, output, error);
    if (!page) return nullptr;
  }
  return page;
}

}  // namespace qel::engine
