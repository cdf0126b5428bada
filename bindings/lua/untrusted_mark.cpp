// Untrusted marks: each item checked before the command's parser reads the mark.
#include "bindings/lua/untrusted_mark.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "bindings/lua/served_paths.h"
#include "engine/options/font_choice.h"

namespace qel::lua {
namespace {

using engine::MarkItem;

// A value as --mark text: as it is when the parser takes it back unchanged, else in quotes.
std::string ItemValueText(const std::string& value) {
  // An empty value, a semicolon, a quote mark or outer white space calls for quotes: A;B becomes
  // 'A;B', where bare it would read as two items. The casts matter because isspace is undefined
  // for negative char values, which bytes above 127 can be.
  const bool plain = !value.empty() && value.find_first_of(";'\"") == std::string::npos &&
                     !std::isspace(static_cast<unsigned char>(value.front())) &&
                     !std::isspace(static_cast<unsigned char>(value.back()));
  if (plain) return value;
  // Single quotes unless the value holds one, so it's is put in double quotes. This works because
  // TrustedMark turns away a value holding both kinds, as no escape is written here.
  const char quote = value.find('\'') == std::string::npos ? '\'' : '"';
  return quote + value + quote;
}

}  // namespace

// Takes the items by value because image and font paths are replaced by their resolved form before
// being written out. The items keep their order in mark. On false, mark may hold the items before
// the refused one, so callers must use it only on true.
bool TrustedMark(const ServiceRequest& request, std::vector<MarkItem> items, std::string& mark, OutputChoice& output,
                 int& status, std::string& message) {
  // The default for the refusals below; only the folder check for an image can change it to
  // something else.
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
      // Skips the appending at the end of the loop, which is what keeps format and quality out of
      // the mark text.
      continue;
    }
    if (item.key == "quality") {
      char* end = nullptr;
      const long quality = std::strtol(value.c_str(), &end, 10);
      // The end pointer catches trailing characters, as in 90x, and the empty test is needed
      // because strtol on an empty string also stops at the terminator. A number too large for
      // long comes back as the largest long and fails the range.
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
      // The limit counts bytes, not characters: 128 two-byte UTF-8 letters already fill the
      // default of 256.
      if (value.size() > request.limits.maxTextBytes) {
        message = "text: longer than the service's limit of " + std::to_string(request.limits.maxTextBytes) + " bytes";
        return false;
      }
      // A single brace of either kind is enough to refuse the text, so no template syntax has to
      // be parsed here.
      if (value.find_first_of("{}") != std::string::npos) {
        message = "text: template fields ({...}) are not available in the service";
        return false;
      }
    }
    if (item.key == "image" && item.value) {
      std::string resolved;
      if (!ConfinedToAny(request.imageFolders, value, resolved, status, message)) {
        message = "image: " + value + ": " + message;
        // A missing mark image is a bad item, not a missing page, so it must not be answered 404.
        // Other statuses from the folder check are kept.
        if (status == 404) status = 400;
        return false;
      }
      item.value = resolved;
    }
    // Only a value that looks like a font file is confined to folders; a face name goes on
    // unchanged.
    if (item.key == "font" && item.value && engine::IsFontFilePath(value)) {
      std::string resolved;
      if (!ConfinedToAny(request.fontFolders, value, resolved, status, message)) {
        message = "font: " + value + ": " + message + " (name an installed face, or a font file under the fonts folder)";
        status = 400;
        return false;
      }
      // The resolved path, not the one given, goes into the mark, so the parser reads the path
      // that was checked.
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
  // Marks without text, such as images, have no em and pass.
  if (mark.text.empty()) return true;
  // The dpi option wins over the page's resolution, which is used only when it lies between 0 and
  // a million; otherwise 96 is taken.
  const double dpi = options.dpi ? *options.dpi : (resolution > 0 && resolution < 1e6 ? resolution : 96);
  double em = 0;
  // A share is a percentage of the page's shorter side: 10 on a 4000 x 3000 page is 300 pixels. A
  // size in points goes by the dpi: 36 at 96 dpi is 48 pixels. A fitted text has neither, so em
  // stays 0 and both limits pass it.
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
    // On a 1600 x 1200 page the diagonal is 2000. With no gaps, an em of 40 gives 51 each way,
    // about 2601 copies, over the default of 2000; an em of 48 gives about 1820 and passes.
    // Negative gaps count as 0, so the divisor never falls below the em.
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

}  // namespace qel::lua
