// Answering one service request: the path confined to the root, the request's items checked as
// untrusted input and read by the command's own parser, the page read, drawn and encoded.
#include "bindings/lua/service_request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdlib>
#include <memory>
#include <new>

#include "bindings/lua/request_signature.h"
#include "bindings/lua/served_paths.h"
#include "bindings/lua/untrusted_mark.h"
#include "engine/embed/drawing_options.h"
#include "engine/embed/page_drawer.h"
#include "engine/embed/page_in_memory.h"
#include "engine/options/mark_items.h"
#include "host/codecs/common/row_streams.h"
#include "plugin/Watermark.h"

namespace qel::lua {
namespace {

using engine::MarkItem;

// Used for each early exit of AnswerOrThrow: body, mediaType and etag stay empty, so a refusal
// never carries half an image or a cacheable tag.
ServiceAnswer Refuse(int status, std::string message) {
  ServiceAnswer answer;
  answer.status = status;
  answer.message = std::move(message);
  return answer;
}

// The Lua state that marks are drawn through, one a process, with the module's Watermark in it.
engine::ScriptEngine* DrawingEngine() {
  // Stays null until a state has proved valid and has Watermark set, so a failed attempt is not
  // kept: the caller answers 503 and the next request tries again.
  static std::unique_ptr<engine::ScriptEngine> engine;
  if (!engine) {
    auto made = std::make_unique<engine::ScriptEngine>();
    if (!made->valid()) return nullptr;
    // The function linked into this module is pushed and stored as a global directly, so no
    // plug-in file has to be found or loaded here.
    lua_pushcfunction(made->state(), Watermark);
    lua_setfield(made->state(), LUA_GLOBALSINDEX, "Watermark");
    engine = std::move(made);
  }
  return engine.get();
}

// Tells a reader's failure as an HTTP status. The default also takes Ok, so a page that fails
// without a more exact decode status is answered 422 and not as a success.
int StatusOfDecode(codecs::DecodeStatus status) {
  switch (status) {
    case codecs::DecodeStatus::NotFound: return 404;
    case codecs::DecodeStatus::Unreadable: return 403;
    case codecs::DecodeStatus::UnknownFormat: return 415;
    case codecs::DecodeStatus::TooLarge: return 413;
    case codecs::DecodeStatus::OutOfMemory: return 503;
    default: return 422;
  }
}

// The answer's tag: the file's identity (device, inode, size, change time) or the body's digest,
// with the items.
std::string EntityTag(const std::string& file, const ServiceRequest& request, const std::string& mark,
                      const OutputChoice& output) {
  // The file's contents are not read for the tag: a changed size or modification time gives a new
  // identity, as does another file put in its place. Only a body, which has no such identity, is
  // hashed whole.
  std::string identity;
  struct stat info {};
  if (!file.empty() && stat(file.c_str(), &info) == 0) {
    identity = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) +
               ":" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  } else {
    identity = Sha256Hex(request.body);
  }
  // The mark here is the text TrustedMark built, without format and quality, so both are added:
  // the same mark at quality 80 and 90 gets two tags. An answer in the page's own format has an
  // empty format, as in ":90". The first 32 hex digits keep 128 bits of the digest, and the quotes
  // are part of an HTTP entity tag.
  return "\"" + Sha256Hex(identity + '\n' + mark + '\n' + output.format + ':' + std::to_string(output.quality)).substr(0, 32) +
         "\"";
}

// The mark's options as the command reads them, with its fonts chosen; the last few marks' are kept,
// since a site asks for the same marks over and over.
bool ReadOptions(const std::string& mark, engine::WatermarkOptions& options, std::string& error) {
  static std::map<std::string, engine::WatermarkOptions> kept;
  // The caller gets a copy, so the threads, quality and force that AnswerOrThrow sets afterwards
  // do not leak into the kept options. Those are not part of the key, so they must not be stored
  // with it.
  if (const auto found = kept.find(mark); found != kept.end()) {
    options = found->second;
    return true;
  }
  // Both steps must succeed before anything is kept, so a refused mark is parsed again each time
  // and gives its message again.
  if (!engine::ReadDrawingOptions({"--mark", mark}, options, error)) return false;
  if (!engine::ChooseFonts(options, error)) return false;
  constexpr std::size_t kMostKept = 256;
  // The whole store is dropped once it holds 256 marks, which bounds memory without tracking use;
  // the 257th different mark starts it afresh and the earlier ones are parsed again when next
  // asked for.
  if (kept.size() >= kMostKept) kept.clear();
  kept.emplace(mark, options);
  return true;
}

// A file whose rows can be read in bands (PNG, JPEG, TIFF without alpha or turns) is drawn as the
// command draws it, through a scratch file; drawn says whether it was. False with a status when
// the file is refused (over the pixel limit, a mark over its limits, a damaged file).
bool DrawFileInBands(const ServiceRequest& request, const std::string& file, const engine::WatermarkOptions& options,
                     const OutputChoice& output, engine::PageDrawer& drawer, ServiceAnswer& answer, bool& drawn,
                     int& status, std::string& error) {
  // There are three outcomes: true with drawn set means answer holds the image, true without it
  // sends AnswerOrThrow on to draw the page in memory, and false ends the request with status and
  // error.
  drawn = false;
  if (request.scratch.empty() || access(request.scratch.c_str(), W_OK) != 0) return true;
  codecs::DecodeOptions probe;
  // The metadata is needed for dpiX, from which WithinPageLimits works out the em of a mark sized
  // in points.
  probe.readMetadata = true;
  probe.maxPixels = request.limits.maxPixels;
  std::unique_ptr<codecs::RowReader> reader;
  codecs::DecodeStatus decoded = codecs::DecodeStatus::Ok;
  const codecs::RowReaderOpening opening = codecs::OpenRowReader(file, probe, reader, decoded);
  // Too many pixels is final, since the whole-page way has the same maxPixels. Other failures to
  // open are left to that way.
  if (opening == codecs::RowReaderOpening::Failed && decoded == codecs::DecodeStatus::TooLarge) {
    status = 413;
    error = codecs::DescribeStatus(decoded);
    return false;
  }
  if (opening != codecs::RowReaderOpening::Opened) return true;  // the whole-page way says what is wrong
  // This settles the scratch file's extension and the media type. The drawer is still given
  // output.format, which may be empty.
  const std::string format = output.format.empty() ? std::string(codecs::FormatName(reader->format())) : output.format;
  // The limits are checked from the size and resolution the reader reports, before any drawing is
  // paid for.
  for (const engine::MarkOptions& each : options.marks) {
    if (!WithinPageLimits(each, reader->width(), reader->height(), reader->metadata().dpiX, options, request.limits,
                          error)) {
      status = 400;
      return false;
    }
  }
  // The reader served only to learn the format, size and resolution; it is let go here because the
  // drawer is given the path, not the reader.
  reader.reset();

  // The process id keeps workers sharing one scratch folder apart, and the counter keeps one
  // worker's answers apart: process 412's third PNG is answer-412-3.png.
  static unsigned long counter = 0;
  const std::string scratch = request.scratch + "/answer-" + std::to_string(getpid()) + "-" + std::to_string(++counter) +
                              "." + engine::ExtensionForFormat(format);
  const engine::BandedOutcome outcome = drawer.DrawFileInBands(file, scratch, output.format, error);
  if (outcome == engine::BandedOutcome::NotSuitable) return true;
  if (outcome == engine::BandedOutcome::Failed) {
    unlink(scratch.c_str());
    status = 422;
    return false;
  }
  std::FILE* written = std::fopen(scratch.c_str(), "rb");
  // Removing the name straight after opening leaves the data readable through the open stream
  // until fclose, so no later return has to clean up. It also removes the file when opening it
  // failed.
  unlink(scratch.c_str());
  if (written == nullptr) {
    status = 503;
    error = "the drawn page could not be read back";
    return false;
  }
  std::uint8_t chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, written)) > 0;)
    answer.body.insert(answer.body.end(), chunk, chunk + got);
  // fread gives 0 both at the end and on an error, so the error flag is what tells a short read
  // from a finished one. It has to be read before fclose ends the stream.
  const bool failed = std::ferror(written) != 0;
  std::fclose(written);
  if (failed) {
    status = 503;
    error = "the drawn page could not be read back";
    return false;
  }
  answer.mediaType = engine::MediaTypeOf(format);
  drawn = true;
  return true;
}

// Runs the checks from cheap to costly: path, items, mark text, options, and only then the page.
// The banded way is tried first for a file; a body, or a file it does not suit, is read whole,
// drawn and encoded. The tag is made last, so only a finished answer has one.
ServiceAnswer AnswerOrThrow(const ServiceRequest& request) {
  std::string file;
  if (!request.path.empty()) {
    int status = 0;
    std::string message;
    if (!ConfinedPath(request.root, request.path, file, status, message)) return Refuse(status, message);
  }
  std::vector<MarkItem> items;
  std::string error;
  if (request.itemsAsList) {
    for (const auto& [key, value] : request.itemList) {
      // In the list form a value of the single byte 2 stands for a key given more than once, and
      // byte 1 for an item without a value. A truly empty value is refused, so text with an empty
      // value is not mistaken for a bare text.
      if (value == "\x02") return Refuse(400, key + ": given more than once");
      if (value.empty()) return Refuse(400, key + ": no value given");
      items.push_back(MarkItem{key, value == "\x01" ? std::nullopt : std::optional(value)});
    }
  } else if (!engine::SplitMarkItems(request.items, items, error)) {
    return Refuse(400, error);
  }
  std::string mark;
  OutputChoice output;
  int status = 0;
  if (!TrustedMark(request, items, mark, output, status, error)) return Refuse(status, error);
  // Items of only format and quality pass TrustedMark but leave no mark text.
  if (mark.empty()) return Refuse(400, "nothing to draw: give text= or image=");

  engine::WatermarkOptions options;
  if (!ReadOptions(mark, options, error)) return Refuse(400, error);

  engine::ScriptEngine* drawing = DrawingEngine();
  if (drawing == nullptr) return Refuse(503, "cannot create a Lua state (out of memory)");
  options.threads = 1;  // a worker is one core's worth
  options.quality = output.quality;
  options.force = true;
  engine::PageDrawer drawer(*drawing, options);
  // Prepare comes before any page is read, so a mark that cannot be prepared is refused with 400
  // whatever the image is.
  if (!drawer.Prepare(error)) return Refuse(400, error);

  ServiceAnswer answer;
  bool drawn = false;
  if (!file.empty()) {
    int status = 0;
    if (!DrawFileInBands(request, file, options, output, drawer, answer, drawn, status, error)) return Refuse(status, error);
  }
  if (!drawn) {
    engine::Page page;
    codecs::DecodeStatus decoded = codecs::DecodeStatus::Ok;
    if (!engine::ReadPageFrom(file, reinterpret_cast<const std::uint8_t*>(request.body.data()), request.body.size(),
                              request.limits.maxPixels, page, decoded, error))
      return Refuse(StatusOfDecode(decoded), error);
    // Checked again here because this page may come from a body or from a file that the banded way
    // gave up before its own check.
    for (const engine::MarkOptions& each : options.marks)
      if (!WithinPageLimits(each, page.colour->width, page.colour->height, page.colour->resolution, options,
                            request.limits, error))
        return Refuse(400, error);
    engine::OwnedBitmap bitmap = drawer.Draw(page, request.path.empty() ? "body" : request.path, error);
    if (!bitmap) return Refuse(422, error);
    engine::PageWriteOptions write;
    write.format = output.format.empty() ? page.format : output.format;
    // TrustedMark refuses rgb as a requested format, so it can only come from the page itself;
    // such a page, or one with no format name, is answered as PNG.
    if (write.format == "rgb" || write.format.empty()) write.format = "png";
    write.quality = output.quality;
    write.threads = 1;
    if (!engine::EncodePage(*bitmap, page, write, answer.body, error)) return Refuse(422, error);
    answer.mediaType = engine::MediaTypeOf(write.format);
  }
  answer.status = 200;
  answer.etag = EntityTag(file, request, mark, output);
  return answer;
}

}  // namespace

// Turns exceptions into answers. bad_alloc derives from std::exception, so it must be caught first
// or running out of memory would be answered 500 instead of 503.
ServiceAnswer AnswerRequest(const ServiceRequest& request) {
  try {
    return AnswerOrThrow(request);
  } catch (const std::bad_alloc&) {
    return Refuse(503, "out of memory");
  } catch (const std::exception& failure) {
    return Refuse(500, failure.what());
  }
}

}  // namespace qel::lua
