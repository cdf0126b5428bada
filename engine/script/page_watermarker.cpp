// The Lua side of one page: everything that can raise runs inside lua_cpcall, on a frame of plain
// values, so that no C++ destructor is skipped by Lua's longjmp. The page goes in as an LBitmap
// anchored in the registry, and both bitmaps are taken back out of their LBitmap values after the
// call, so that the collector never frees what the command owns.
#include "engine/script/page_watermarker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "engine/images/bitmap_memory.h"
#include "engine/script/lbitmap_library.h"
#include "engine/images/mark_image_cache.h"
#include "engine/images/page_colour.h"
#include "engine/script/spool_diagnosis.h"
#include "engine/script/standard_error_capture.h"
#include "host/qalog/CommonLogger.h"
#include "host/win/memory_budget.h"
#include "include/OffPageNotice.h"
#include "host/codecs/common/image_codecs.h"

namespace qel::engine {
namespace {

struct CallFrame {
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
  const MarkOptions& mark = *frame.mark;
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
    PushStringParameter(L, "SW", frame.markText);
    PushStringParameter(L, "SF", mark.font.c_str());
    PushNumberParameter(L, "SZ", mark.size);
    PushNumberParameter(L, "NC", frame.colour);
    PushNumberParameter(L, "FS", (mark.bold ? 1 : 0) | (mark.italic ? 2 : 0));
    if (mark.vertical) {
      PushNumberParameter(L, "AS", 1);
    } else if (mark.angle != 0) {
      // The module turns clockwise on the page; the command's angle is counter-clockwise.
      PushNumberParameter(L, "AS", 2);
      PushNumberParameter(L, "AV", -mark.angle);
    }
  }
  PushNumberParameter(L, "AL", frame.opacity);
  if (frame.image) PushStringParameter(L, "WF", frame.imageFile);
  // Shares in the placement are of the whole page, also when only a band of it is drawn.
  const double pageWidth = frame.pageBand != nullptr ? frame.pageBand[1] : frame.page->width;
  const double pageHeight = frame.pageBand != nullptr ? frame.pageBand[2] : frame.page->height;
  PushPlacementParameters(L, *frame.placement, pageWidth, pageHeight, PushNumberParameter, PushStringParameter);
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

namespace {

// While it lives, the common log takes INFO, so that the plug-in's line for a mark off the page
// reaches the capture of its standard error.
class InfoLogged {
 public:
  explicit InfoLogged(bool active) {
    if (!active) return;
    log4cplus::Logger common = CommonLogger();
    if (common.isEnabledFor(log4cplus::INFO_LOG_LEVEL)) return;
    previous_ = common.getLogLevel();
    common.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    active_ = true;
  }
  ~InfoLogged() {
    if (active_) CommonLogger().setLogLevel(previous_);
  }
  InfoLogged(const InfoLogged&) = delete;
  InfoLogged& operator=(const InfoLogged&) = delete;

 private:
  log4cplus::LogLevel previous_ = log4cplus::NOT_SET_LOG_LEVEL;
  bool active_ = false;
};

// Takes the plug-in's off-the-page lines out of what it wrote, and says which they were.
void TakeOffPageLines(std::string& reports, bool& text, bool& image) {
  std::string kept;
  for (std::size_t at = 0; at < reports.size();) {
    std::size_t end = reports.find('\n', at);
    end = end == std::string::npos ? reports.size() : end + 1;
    const std::string_view line(reports.data() + at, end - at);
    if (line.find(kTextOffPage) != std::string_view::npos) text = true;
    else if (line.find(kImageOffPage) != std::string_view::npos) image = true;
    else kept.append(line);
    at = end;
  }
  reports = std::move(kept);
}

}  // namespace

OwnedBitmap PageWatermarker::Call(BitmapBuffer& page, const Mark& mark, Pass pass, PageAfterCall after,
                                  const std::string& input, const std::string& output, std::string& error) {
  OffPage offPage;
  OwnedBitmap drawn = CallPlugin(page, mark, pass, after, input, output, error, offPage);
  SayWhatIsOffThePage(mark, input, offPage);
  return drawn;
}

OwnedBitmap PageWatermarker::CallPlugin(BitmapBuffer& page, const Mark& mark, Pass pass, PageAfterCall after,
                                        const std::string& input, const std::string& output, std::string& error,
                                        OffPage& offPage) {
  lua_State* L = engine_.state();
  const MarkOptions& options = *mark.options;
  CallFrame frame{};
  frame.options = &options_;
  frame.mark = &options;
  frame.placement = mark.placement ? &*mark.placement : &options.placement;
  frame.markText = TextOf(mark).c_str();
  frame.page = &page;
  frame.input = input.c_str();
  frame.output = output.c_str();
  frame.pageNumber = pageNumber_;
  frame.pageCount = pageCount_;
  frame.text = !TextOf(mark).empty() && pass != Pass::ImageOnly;
  frame.image = !options.image.empty() && pass != Pass::TextOnly;
  frame.colour = ColourOf(mark);
  frame.imageFile = mark.imageFile.empty() ? options.image.c_str() : mark.imageFile.c_str();
  frame.opacity = pass == Pass::ImageOnly && options.imageOpacity ? *options.imageOpacity : options.opacity;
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
  const bool sayOffPage = options_.verbose && options_.script.empty();
  StandardErrorCapture capture;
  InfoLogged logged(sayOffPage);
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
  std::string reports = capture.Finish();
  if (sayOffPage) TakeOffPageLines(reports, offPage.text, offPage.image);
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

void PageWatermarker::SayWhatIsOffThePage(const Mark& mark, const std::string& input, OffPage offPage) const {
  if (!offPage.text && !offPage.image) return;
  // A page drawn in bands says it with its first band.
  if (pageBand_ != nullptr && pageBand_[0] != 0) return;
  const std::string name = mark.options->label.empty() ? "the mark of --text/--image" : mark.options->label;
  const std::string page = pageCount_ > 1 ? " page " + std::to_string(pageNumber_) : "";
  std::string what;
  if (offPage.text) what = "the text '" + TextOf(mark) + "'";
  if (offPage.image) what += (what.empty() ? "the image " : " and the image ") + mark.options->image;
  std::fprintf(stderr, "qel watermark: %s%s: %s: %s %s entirely off the page; nothing of it is drawn\n", input.c_str(),
               page.c_str(), name.c_str(), what.c_str(), offPage.text && offPage.image ? "lie" : "lies");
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
  // Each mark draws on the page the one before returned, which goes as soon as it is drawn on.
  for (const Mark& mark : marks_) {
    page = DrawMark(std::move(page), mark, input, output, error);
    if (!page) return nullptr;
  }
  return page;
}

}  // namespace qel::engine
