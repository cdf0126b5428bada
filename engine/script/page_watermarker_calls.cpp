// PageWatermarker's calls of the plug-in: each with the plug-in's channel open, the failure said
// once with its cause and tokens, and what it found off the page said with -v.
#include "engine/script/page_watermarker.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

#include "engine/images/bitmap_memory.h"
#include "engine/script/plugin_call.h"
#include "engine/script/plugin_channel.h"
#include "engine/script/spool_diagnosis.h"
#include "host/win/memory_budget.h"

namespace qel::engine {
namespace {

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
  PluginCallFrame frame{};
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
  if (lost_) {
    error = "not drawn: the script state was lost to an earlier failure";
    return nullptr;
  }
  // The plug-in reports a failure once per layer it passes; the command says it once, with the
  // cause, and everything else the call logs or writes goes on as it came.
  PluginChannel channel(options_.verbose && options_.script.empty());
  int status = 0;
  try {
    status = CallPluginProtected(L, frame);
  } catch (const std::exception& thrown) {
    // Something thrown through the Lua call leaves the state unusable: this page fails, and so do
    // the pages after it, each with the reason.
    lost_ = true;
    channel.Close(true);
    if (discard) page.DiscardRowsAfterCopyRead(false);
    error = dynamic_cast<const std::bad_alloc*>(&thrown) != nullptr
                ? std::string("out of memory (the call threw it)")
                : std::string("the call threw: ") + thrown.what();
    return nullptr;
  }
  const bool failed = status == 0 && frame.result == nullptr;
  const PluginReports reports = channel.Close(failed);
  offPage.text = reports.textOffPage;
  offPage.image = reports.imageOffPage;
  if (discard) page.DiscardRowsAfterCopyRead(false);
  if (frame.pageSlot != nullptr) *frame.pageSlot = nullptr;  // the page is the command's again
  luaL_unref(L, LUA_REGISTRYINDEX, frame.pageReference);
  if (status != 0) {
    const char* message = lua_tostring(L, -1);
    error = message ? message : "the call raised an error";
    lua_settop(L, 0);
    if (frame.result != nullptr && !frame.resultIsPage) DeleteBitmap(frame.result);
    return nullptr;
  }
  lua_settop(L, 0);
  if (failed) {
    error = frame.message + DescribeReports(reports.errorTokens, std::uint64_t{page.rowBytes()} * page.height);
    return nullptr;
  }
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

void PageWatermarker::SayWhatIsOffThePage(const Mark& mark, const std::string& input, OffPage offPage) const {
  if (!sayOffPage_ || (!offPage.text && !offPage.image)) return;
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

}  // namespace qel::engine
