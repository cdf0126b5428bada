// The options of one mark: their registration on a parser and the checks of their values.
#include "engine/options/mark_options.h"

#include <cmath>
#include <memory>

#include "engine/options/colour_names.h"
#include "engine/base/input_files.h"
#include "engine/images/mark_image_cache.h"
#include "engine/base/number_text.h"
#include "host/codecs/common/image_codecs.h"
#include "include/WatermarkTextLimits.h"

namespace qel::engine {

void AddMarkOptions(CLI::App& app, MarkOptions& mark, MarkTexts& texts, const char* group, const char* placementGroup) {
  app.add_option("--text", mark.text, "the text to draw (UTF-8); \\n starts a new line; fields in braces are filled in for each file: "
                 "{name} {stem} {ext} {dir} {width} {height} {page} {pages} {n} {date} {date:%Y-%m-%d} {year} "
                 "{mtime:FORMAT} {exif:TAG} {env:NAME}, {exif:Artist|fallback} when missing, {{ for a brace")
      ->type_name("TEXT")->group(group);
  app.add_option("--font", mark.font, "font face name (default DejaVu Sans; qel fonts lists them; a face that is not installed is drawn with another, which a line names), or a font file (a value with a / or ending in .ttf, .otf, .ttc, .otc); a leading @ lays the text out vertically, which with --vertical gives a column of upright characters")
      ->type_name("FACE|FILE")->group(group);
  app.add_option("--font-index", texts.fontIndex, "the face of a font collection file (.ttc) given to --font, from 0 (default 0)")
      ->type_name("N")->group(group);
  app.add_option("--size", texts.size, "text size in points, 1 to 10000 (default 48), scaled by the page resolution; or N% of the page's shorter side (the em), e.g. --size 4%")
      ->type_name("POINTS|N%")->group(group);
  app.add_flag("--bold", mark.bold, "bold text")->group(group);
  app.add_flag("--italic", mark.italic, "italic text")->group(group);
  app.add_option("--color,--colour", texts.colour, "text colour: #RRGGBB, RRGGBB, #RGB, rgb(R,G,B) or a CSS name (default #808080); #RRGGBBAA or rgba(R,G,B,A) give an alpha, which multiplies the text's --opacity")
      ->type_name("COLOUR")->group(group);
  app.add_option("--opacity", texts.opacity, "opacity of text and image: 0 to 1 or 0% to 100% (default 0.5)")
      ->type_name("OPACITY")->group(group);
  app.add_option("--angle", texts.angle,
                 "turn the text and the image by degrees, -360 to 360, rounded to a whole degree; positive is counter-clockwise (the baseline rises to the right); --image-angle gives the image its own")
      ->type_name("DEGREES")->group(group);
  app.add_flag("--vertical", mark.vertical, "turn the text by 90 degrees (clockwise, reading downward)")->group(group);
  app.add_option("--image", mark.image, "a watermark image file, drawn unscaled and centred (turned by --angle or --image-angle)")->type_name("FILE")->group(group);
  app.add_option("--image-opacity", texts.imageOpacity,
                 "opacity of the image when it is to differ from --opacity; the image is then drawn over the text")
      ->type_name("OPACITY")->group(group);
  AddPlacementOptions(app, mark.placement, placementGroup);
}

bool CheckMarkOptions(const MarkTexts& texts, MarkOptions& mark, std::time_t now, std::string& message) {
  const auto refuse = [&](const std::string& text) {
    message = text;
    return false;
  };
  long value = 0;
  if (!texts.fontIndex.empty()) {
    if (!CheckWholeOption("--font-index", texts.fontIndex, 0, 65535, "a face index", value, message)) return false;
    mark.fontIndex = static_cast<int>(value);
  }
  if (!texts.size.empty() && texts.size.back() != '%') {
    if (!CheckWholeOption("--size", texts.size, 1, 10000, "a whole number of points", value, message)) return false;
    mark.size = static_cast<int>(value);
  }
  double colourAlpha = 1;
  if (!texts.colour.empty()) {
    const auto colour = ParseColourWithAlpha(texts.colour);
    if (!colour)
      return refuse("--color: '" + texts.colour + "' is not a colour (#RRGGBB, #RRGGBBAA, RRGGBB, #RGB, rgb(R,G,B), "
                    "rgba(R,G,B,A) or a CSS name such as white)");
    mark.colour = colour->rgb;
    colourAlpha = colour->alpha;
  }
  if (!texts.opacity.empty()) {
    const auto opacity = ParseOpacity(texts.opacity);
    if (!opacity) return refuse("--opacity: '" + texts.opacity + "' is not 0 to 1 or 0% to 100%");
    mark.opacity = *opacity;
  }
  if (!texts.imageOpacity.empty()) {
    const auto opacity = ParseOpacity(texts.imageOpacity);
    if (!opacity) return refuse("--image-opacity: '" + texts.imageOpacity + "' is not 0 to 1 or 0% to 100%");
    mark.imageOpacity = *opacity;
  }
  if (colourAlpha < 1) {
    // The colour's alpha is the text's: the image keeps the opacity it had.
    if (!mark.image.empty() && !mark.imageOpacity) mark.imageOpacity = mark.opacity;
    mark.opacity *= colourAlpha;
  }
  if (!texts.angle.empty()) {
    // The plug-in turns text by whole degrees: a fraction is rounded to the nearest.
    const auto angle = ParseReal(texts.angle);
    if (!angle || *angle < -360 || *angle > 360)
      return refuse("--angle: '" + texts.angle + "' is not degrees from -360 to 360 (e.g. --angle 30 or --angle 22.5)");
    mark.angle = static_cast<int>(std::lround(*angle));
  }

  // The two characters \n start a new line, as a shell cannot easily pass one.
  if (mark.text.find("\\n") != std::string::npos) {
    std::string lines;
    lines.reserve(mark.text.size());
    for (std::size_t at = 0; at < mark.text.size(); ++at) {
      const bool newLine = mark.text[at] == '\\' && at + 1 < mark.text.size() && mark.text[at + 1] == 'n';
      lines += newLine ? '\n' : mark.text[at];
      if (newLine) ++at;
    }
    mark.text = std::move(lines);
  }
  if (const std::string problem = TextLengthProblem(mark.text); !problem.empty()) return refuse("--text: " + problem);
  if (std::string error; !mark.textTemplate.Parse(mark.text, now, error)) return refuse("--text: " + error);
  if (!mark.textTemplate.HasFields()) mark.text = mark.textTemplate.Expand({});
  if (mark.font.empty() || mark.font == "@") return refuse("--font: the face name is empty");
  if (mark.vertical && !texts.angle.empty()) return refuse("--vertical and --angle cannot be combined");
  if (!CheckPlacementOptions(texts.size, mark.angle, mark.placement, message)) return false;
  std::string reason;
  if (!mark.image.empty() && !CheckInputFile(mark.image, reason)) return refuse("--image: " + mark.image + ": " + reason);
  if (!mark.image.empty()) {
    std::shared_ptr<const codecs::DecodedImage> probe;
    std::string variant;
    const codecs::DecodeStatus status = DecodeMarkImage(mark.image, probe, &variant);
    if (status != codecs::DecodeStatus::Ok)
      return refuse("--image: " + mark.image + ": " + codecs::DescribeFailure(status, variant));
  }
  return true;
}

std::string TextLengthProblem(const std::string& text) {
  if (CountTextCharacters(text.data(), text.size(), kLongestWatermarkText) <= kLongestWatermarkText) return {};
  return "the text is longer than " + std::to_string(kLongestWatermarkText) + " characters, the most that a mark draws";
}

std::string FirstPlacementOption(const MarkOptions& mark, const MarkTexts& texts) {
  const PlacementOptions::Given& given = mark.placement.given;
  const std::pair<bool, const char*> options[] = {
      {!given.gravity.empty(), "--gravity"}, {!given.margin.empty(), "--margin"},
      {!given.offset.empty(), "--offset"},   {!given.fit.empty(), "--fit"},
      {!given.imageScale.empty(), "--image-scale"}, {mark.placement.tile, "--tile"},
      {!given.tileGap.empty(), "--tile-gap"}, {mark.placement.stagger, "--tile-stagger"},
      {!given.imageAngle.empty(), "--image-angle"},
      {!texts.angle.empty(), "--angle"},     {mark.vertical, "--vertical"},
  };
  for (const auto& [given_, name] : options)
    if (given_) return name;
  return {};
}

}  // namespace qel::engine
