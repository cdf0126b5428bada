// Drawing options read through the command's parser, its message taken from standard error.
#include "engine/embed/drawing_options.h"

#include "engine/embed/standard_error_text.h"
#include "engine/options/font_choice.h"

namespace qel::engine {
namespace {


// The parser's one-line message without the command's prefix and the line's end.
std::string MessageOf(std::string text) {
  const std::string prefix = "qel watermark: ";
  if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.empty() ? std::string("the options were refused") : text;
}

}  // namespace

bool ReadDrawingOptions(const std::vector<std::string>& arguments, WatermarkOptions& options, std::string& error) {
  std::vector<std::string> full = arguments;
  // A stand-in for the input and the output, which the caller gives in its own way.
  full.insert(full.end(), {"-", "-o", "-"});
  int exitCode = 0;
  StandardErrorText capture;
  const ParseOutcome outcome = ParseWatermarkOptions(full, options, exitCode);
  const std::string said = capture.Finish();
  if (outcome == ParseOutcome::Run) return true;
  error = exitCode == 0 ? std::string("help is not available here") : MessageOf(said);
  return false;
}

bool ChooseFonts(WatermarkOptions& options, std::string& error) {
  FontChoice font;
  if (!ChooseFont(options.font, options.fontIndex, options.bold, options.italic, font, error)) return false;
  options.font = font.faceName;
  for (MarkOptions& mark : options.marks) {
    if (!ChooseFont(mark.font, mark.fontIndex, mark.bold, mark.italic, font, error)) {
      error = mark.label + ": " + error;
      return false;
    }
    mark.font = font.faceName;
  }
  return true;
}

}  // namespace qel::engine
