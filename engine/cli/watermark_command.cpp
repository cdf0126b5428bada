// qel watermark: the options read and their fonts chosen, the files planned, standard output set
// aside for a page written there, and the batch run.
#include "engine/cli/watermark_command.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "engine/batch/watermark_batch.h"
#include "engine/cli/global_options.h"
#include "engine/images/standard_streams.h"
#include "engine/options/font_choice.h"
#include "engine/options/watermark_options.h"
#include "engine/page/watermark_jobs.h"

namespace qel::engine {
namespace {

// Puts the face each mark's --font stands for in its place, and says (unless -q) which one stands in
// for a face that is not installed. False when a font file cannot be used, with the message said.
bool ChooseFonts(WatermarkOptions& options) {
  FontChoice font;
  std::string error;
  if (!ChooseFont(options.font, options.fontIndex, options.bold, options.italic, font, error)) {
    std::fprintf(stderr, "qel watermark: %s\n", error.c_str());
    return false;
  }
  options.font = font.faceName;
  if (!font.notice.empty() && !options.quiet && !options.text.empty()) std::fprintf(stderr, "qel watermark: %s\n", font.notice.c_str());
  for (MarkOptions& mark : options.marks) {
    if (!ChooseFont(mark.font, mark.fontIndex, mark.bold, mark.italic, font, error)) {
      std::fprintf(stderr, "qel watermark: %s: %s\n", mark.label.c_str(), error.c_str());
      return false;
    }
    mark.font = font.faceName;
    if (!font.notice.empty() && !options.quiet && !mark.text.empty())
      std::fprintf(stderr, "qel watermark: %s: %s\n", mark.label.c_str(), font.notice.c_str());
  }
  return true;
}

}  // namespace

int WatermarkCommand(const GlobalOptions& global, const std::vector<std::string>& arguments) {
  WatermarkOptions options;
  int exitCode = 0;
  if (ParseWatermarkOptions(arguments, options, exitCode, global.names) == ParseOutcome::Exit) return exitCode;
  const bool toStandardOutput = IsStandardStream(options.output);
  if (toStandardOutput && isatty(1)) {
    std::fprintf(stderr, "qel watermark: -o -: standard output is a terminal; send it to a file or a pipe\n");
    return 2;
  }
  if (!ChooseFonts(options)) return 2;

  // Page-sized buffers of the decoders (a TIFF strip, say) are mapped and unmapped each time: left
  // to glibc's rising threshold they would come from the heap after the first page and keep a
  // page's worth there for the rest of a long document.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);

  std::vector<WatermarkJob> planned = PlanJobs(options);
  if (planned.empty()) {
    std::fprintf(stderr, "qel watermark: no image files in the inputs\n");
    return 1;
  }
  // Names that --out-name gives badly refuse the run before any file is touched.
  for (const WatermarkJob& job : planned) {
    if (!job.nameRefused) continue;
    std::fprintf(stderr, "qel watermark: --out-name: %s\n", job.failure.c_str());
    return 2;
  }
  if (toStandardOutput && planned.size() > 1) {
    std::fprintf(stderr, "qel watermark: -o - (standard output) takes one page, and the inputs hold %zu files\n",
                 planned.size());
    return 2;
  }
  // With -o -, whatever prints to standard output (the plug-in, a script, -v) goes to standard error.
  std::optional<StandardOutputForPage> pageOutput;
  if (toStandardOutput) {
    pageOutput.emplace();
    if (!pageOutput->valid()) {
      std::fprintf(stderr, "qel watermark: -o -: standard output is closed\n");
      return 2;
    }
  }
  return RunWatermarkBatch(options, std::move(planned), BatchSettings{global.pluginsFolder, global.memoryLimitBytes != 0, global.batchInProcess});
}

}  // namespace qel::engine
