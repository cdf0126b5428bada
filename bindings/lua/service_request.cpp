// Answering one service request: the path confined to its folder, the request's items checked as
// untrusted input and read by the command's own parser, the page read, drawn and encoded.
#include "bindings/lua/service_request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <cstdlib>
#include <memory>
#include <new>

#include "bindings/lua/request_signature.h"
#include "engine/embed/drawing_options.h"
#include "engine/embed/page_drawer.h"
#include "engine/embed/page_in_memory.h"
#include "engine/options/font_choice.h"
#include "engine/options/mark_items.h"
#include "host/codecs/common/row_streams.h"
#include "plugin/Watermark.h"

namespace qel::lua {
namespace {

using engine::MarkItem;

ServiceAnswer Refuse(int status, std::string message) {
  ServiceAnswer answer;
  answer.status = status;
  answer.message = std::move(message);
  return answer;
}

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool Under(const std::string& folder, const std::string& path) {
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder.back() == '/' || path[folder.size()] == '/');
}

// A file under one of the folders: a relative path is looked for in each in turn, an absolute one
// must lead into one of them.
bool ConfinedToAny(const std::vector<std::string>& folders, const std::string& path, std::string& resolved,
                   int& status, std::string& message) {
  status = 404;
  message = "no such file";
  if (!path.empty() && path.front() == '/') {
    for (const std::string& folder : folders) {
      const std::string base = RealPath(folder);
      if (Under(base, path) && ConfinedPath(base, path.substr(base.size() + (base.back() == '/' ? 0 : 1)), resolved,
                                            status, message))
        return true;
    }
    if (status == 404) status = 403, message = "the file is not under the folders the service takes files from";
    return false;
  }
  for (const std::string& folder : folders) {
    int folderStatus = 404;
    std::string folderMessage;
    if (ConfinedPath(folder, path, resolved, folderStatus, folderMessage)) return true;
    if (folderStatus == 403) {
      status = folderStatus;
      message = folderMessage;
      return false;
    }
  }
  return false;
}

// The Lua state that marks are drawn through, one a process, with the module's Watermark in it.
engine::ScriptEngine* DrawingEngine() {
  static std::unique_ptr<engine::ScriptEngine> engine;
  if (!engine) {
    auto made = std::make_unique<engine::ScriptEngine>();
    if (!made->valid()) return nullptr;
    lua_pushcfunction(made->state(), Watermark);
    lua_setfield(made->state(), LUA_GLOBALSINDEX, "Watermark");
    engine = std::move(made);
  }
  return engine.get();
}

// A value as --mark text: as it is when the parser takes it back unchanged, else in quotes.
std::string ItemValueText(const std::string& value) {
  const bool plain = !value.empty() && value.find_first_of(";'\"") == std::string::npos &&
                     value.front() != ' ' && value.back() != ' ';
  if (plain) return value;
  const char quote = value.find('\'') == std::string::npos ? '\'' : '"';
  return quote + value + quote;
}

struct OutputChoice {
  std::string format;  // empty: the page's
  int quality = 90;
};

// The mark's items as the command's --mark text, each value quoted; format and quality taken out.
// Refuses what an untrusted request may not ask: template fields, long texts, files outside the
// configured folders. status and message on refusal.
bool TrustedMark(const ServiceRequest& request, std::vector<MarkItem> items, std::string& mark, OutputChoice& output,
                 int& status, std::string& message) {
  status = 400;
  mark.clear();
  for (MarkItem& item : items) {
    const std::string value = item.value.value_or("");
    if (item.key == "format") {
      output.format = engine::CanonicalFormatName(value);
      if (output.format.empty() || output.format == "rgb") {
        message = "format: '" + value + "' is not one of png, jpeg, tiff, webp, bmp, gif";
        return false;
      }
      continue;
    }
    if (item.key == "quality") {
      char* end = nullptr;
      const long quality = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || quality < 1 || quality > 100) {
        message = "quality: '" + value + "' is not a whole number from 1 to 100";
        return false;
      }
      output.quality = static_cast<int>(quality);
      continue;
    }
    if (item.value && item.value->find('\'') != std::string::npos && item.value->find('"') != std::string::npos) {
      message = item.key + ": a value may not hold both kinds of quote mark";
      return false;
    }
    if (item.key == "text") {
      if (value.size() > request.limits.maxTextBytes) {
        message = "text: longer than the service's limit of " + std::to_string(request.limits.maxTextBytes) + " bytes";
        return false;
      }
      if (value.find_first_of("{}") != std::string::npos) {
        message = "text: template fields ({...}) are not available in the service";
        return false;
      }
    }
    if (item.key == "image" && item.value) {
      std::string resolved;
      if (!ConfinedToAny(request.imageFolders, value, resolved, status, message)) {
        message = "image: " + value + ": " + message;
        if (status == 404) status = 400;
        return false;
      }
      item.value = resolved;
    }
    if (item.key == "font" && item.value && engine::IsFontFilePath(value)) {
      std::string resolved;
      if (!ConfinedToAny(request.fontFolders, value, resolved, status, message)) {
        message = "font: " + value + ": " + message + " (name an installed face, or a font file under the fonts folder)";
        status = 400;
        return false;
      }
      item.value = resolved;
    }
    if (!mark.empty()) mark += ';';
    mark += item.key;
    if (item.value) {
      mark += '=';
      mark += ItemValueText(*item.value);
    }
  }
  return true;
}

// The limits that depend on the page: the text's em and the copies of a tiled text.
bool WithinPageLimits(const engine::MarkOptions& mark, double width, double height, double resolution,
                      const engine::WatermarkOptions& options, const ServiceLimits& limits, std::string& message) {
  if (mark.text.empty()) return true;
  const double dpi = options.dpi ? *options.dpi : (resolution > 0 && resolution < 1e6 ? resolution : 96);
  double em = 0;
  if (mark.placement.sizeShare > 0)
    em = mark.placement.sizeShare * std::min(width, height) / 100.0;
  else if (mark.placement.fitShare <= 0)
    em = mark.size * dpi / 72.0;
  if (em > limits.maxEmPixels) {
    message = "size: the text's em would be " + std::to_string(static_cast<long>(em)) +
              " pixels on this page, over the service's limit of " + std::to_string(static_cast<long>(limits.maxEmPixels));
    return false;
  }
  if (mark.placement.tile && em > 0) {
    // A copy is at least an em each way; the pattern turned as a whole covers the page's diagonal.
    const double diagonal = std::hypot(width, height);
    const double across = diagonal / (em + std::max(0.0, mark.placement.gapX.In(width))) + 1;
    const double down = diagonal / (em + std::max(0.0, mark.placement.gapY.In(height))) + 1;
    if (across * down > limits.maxTiles) {
      message = "tile: about " + std::to_string(static_cast<long>(across * down)) +
                " copies on this page, over the service's limit of " + std::to_string(static_cast<long>(limits.maxTiles)) +
                " (give a larger size or tile-gap)";
      return false;
    }
  }
  return true;
}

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
  std::string identity;
  struct stat info {};
  if (!file.empty() && stat(file.c_str(), &info) == 0) {
    identity = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) +
               ":" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  } else {
    identity = Sha256Hex(request.body);
  }
  return "\"" + Sha256Hex(identity + '\n' + mark + '\n' + output.format + ':' + std::to_string(output.quality)).substr(0, 32) +
         "\"";
}

// The mark's options as the command reads them, with its fonts chosen; the last few marks' are kept,
// since a site asks for the same marks over and over.
bool ReadOptions(const std::string& mark, engine::WatermarkOptions& options, std::string& error) {
  static std::map<std::string, engine::WatermarkOptions> kept;
  if (const auto found = kept.find(mark); found != kept.end()) {
    options = found->second;
    return true;
  }
  if (!engine::ReadDrawingOptions({"--mark", mark}, options, error)) return false;
  if (!engine::ChooseFonts(options, error)) return false;
  constexpr std::size_t kMostKept = 256;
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
  drawn = false;
  if (request.scratch.empty() || access(request.scratch.c_str(), W_OK) != 0) return true;
  codecs::DecodeOptions probe;
  probe.readMetadata = true;
  probe.maxPixels = request.limits.maxPixels;
  std::unique_ptr<codecs::RowReader> reader;
  codecs::DecodeStatus decoded = codecs::DecodeStatus::Ok;
  const codecs::RowReaderOpening opening = codecs::OpenRowReader(file, probe, reader, decoded);
  if (opening == codecs::RowReaderOpening::Failed && decoded == codecs::DecodeStatus::TooLarge) {
    status = 413;
    error = codecs::DescribeStatus(decoded);
    return false;
  }
  if (opening != codecs::RowReaderOpening::Opened) return true;  // the whole-page way says what is wrong
  const std::string format = output.format.empty() ? std::string(codecs::FormatName(reader->format())) : output.format;
  for (const engine::MarkOptions& each : options.marks) {
    if (!WithinPageLimits(each, reader->width(), reader->height(), reader->metadata().dpiX, options, request.limits,
                          error)) {
      status = 400;
      return false;
    }
  }
  reader.reset();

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
  unlink(scratch.c_str());
  if (written == nullptr) {
    status = 503;
    error = "the drawn page could not be read back";
    return false;
  }
  std::uint8_t chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, written)) > 0;)
    answer.body.insert(answer.body.end(), chunk, chunk + got);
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
  if (mark.empty()) return Refuse(400, "nothing to draw: give text= or image=");

  engine::WatermarkOptions options;
  if (!ReadOptions(mark, options, error)) return Refuse(400, error);

  engine::ScriptEngine* drawing = DrawingEngine();
  if (drawing == nullptr) return Refuse(503, "cannot create a Lua state (out of memory)");
  options.threads = 1;  // a worker is one core's worth
  options.quality = output.quality;
  options.force = true;
  engine::PageDrawer drawer(*drawing, options);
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
    for (const engine::MarkOptions& each : options.marks)
      if (!WithinPageLimits(each, page.colour->width, page.colour->height, page.colour->resolution, options,
                            request.limits, error))
        return Refuse(400, error);
    engine::OwnedBitmap bitmap = drawer.Draw(page, request.path.empty() ? "body" : request.path, error);
    if (!bitmap) return Refuse(422, error);
    engine::PageWriteOptions write;
    write.format = output.format.empty() ? page.format : output.format;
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

bool ConfinedPath(const std::string& root, const std::string& path, std::string& resolved, int& status,
                  std::string& message) {
  status = 403;
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) {
    message = "the path must be relative to the served folder";
    return false;
  }
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0) {
      message = "the path may not climb out of the served folder";
      return false;
    }
    start = end + 1;
  }
  const std::string base = RealPath(root);
  if (base.empty()) {
    status = 404;
    message = "the served folder is missing";
    return false;
  }
  resolved = RealPath(base + "/" + path);
  if (resolved.empty()) {
    status = 404;
    message = "no such file";
    return false;
  }
  if (!Under(base, resolved)) {
    message = "the path leads out of the served folder";
    return false;
  }
  struct stat info {};
  if (stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    status = 404;
    message = "no such file";
    return false;
  }
  return true;
}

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
