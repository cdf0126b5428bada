// Fuzz target: the argument parser of `qel watermark`. The input is the argument list, one argument a
// line. Parsing never crashes or throws; it ends in help (status 0), a refusal (status 2) or options
// that keep every value within what the help promises. The run works in a folder of its own holding a
// few files that --image, --script and INPUT may name (it is the current folder only while parsing);
// arguments that reach outside it are skipped.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/options/watermark_options.h"
#include "fuzz/support/fuzz_checks.h"

namespace {

namespace fs = std::filesystem;

const fs::path& WorkingFolder() {
  // The name lives in static storage, so that the exit handler that removes the folder can still read it.
  static char made[] = "/tmp/qel-fuzz-options-XXXXXX";
  static const fs::path folder = [] {
    if (mkdtemp(made) == nullptr) fuzz::Broken("a working folder can be made");
    const fs::path here = made;
    const fs::path fixtures = fs::path(QEL_SOURCE_DIR) / "tests" / "support" / "fixtures";
    std::error_code error;
    fs::copy_file(fixtures / "alpha_logo.png", here / "logo.png", error);
    fs::copy_file(fixtures / "not_an_image.png", here / "broken.png", error);
    fs::create_directory(here / "pages", error);
    fs::copy_file(fixtures / "alpha_logo.png", here / "pages" / "page.png", error);
    if (std::FILE* script = std::fopen((here / "mark.lua").c_str(), "w")) {
      std::fputs("function watermark(page, params, info) return page end\n", script);
      std::fclose(script);
    }
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(made, ignored);
    });
    return here;
  }();
  return folder;
}

// The working folder is the current one while it lives.
class InWorkingFolder {
 public:
  InWorkingFolder() : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (previous_ < 0 || chdir(WorkingFolder().c_str()) != 0) fuzz::Broken("the working folder can be entered");
  }
  ~InWorkingFolder() {
    if (fchdir(previous_) != 0) fuzz::Broken("the folder before can be entered again");
    close(previous_);
  }
  InWorkingFolder(const InWorkingFolder&) = delete;
  InWorkingFolder& operator=(const InWorkingFolder&) = delete;

 private:
  int previous_;
};

bool InRange(long value, long low, long high) { return value >= low && value <= high; }

// What holds for every mark, the command's own and each of --mark and --marks.
void CheckMark(const qel::engine::MarkOptions& mark) {
  if (mark.font.empty() || mark.font == "@") fuzz::Broken("the face has a name");
  if (!InRange(mark.size, 1, 10000)) fuzz::Broken("--size is 1 to 10000");
  if (!(mark.opacity >= 0.0 && mark.opacity <= 1.0)) fuzz::Broken("--opacity is 0 to 1");
  if (mark.imageOpacity && !(*mark.imageOpacity >= 0.0 && *mark.imageOpacity <= 1.0))
    fuzz::Broken("--image-opacity is 0 to 1");
  if (!InRange(mark.angle, -360, 360)) fuzz::Broken("--angle is -360 to 360");
  if (!InRange(mark.placement.imageAngle, -360, 360)) fuzz::Broken("--image-angle is -360 to 360");
  if (mark.colour > 0xFFFFFF) fuzz::Broken("the colour is 24-bit");
  if (mark.vertical && mark.angle != 0) fuzz::Broken("--vertical has no --angle");
}

void CheckOptions(const qel::engine::WatermarkOptions& options) {
  if (options.text.empty() && options.image.empty() && options.script.empty() && options.marks.empty())
    fuzz::Broken("something is drawn");
  if (!options.script.empty() && !options.marks.empty()) fuzz::Broken("a script takes no marks");
  CheckMark(options);
  for (const qel::engine::MarkOptions& mark : options.marks) {
    CheckMark(mark);
    if (mark.text.empty() && mark.image.empty()) fuzz::Broken("every mark draws something");
  }
  if (options.dpi && !InRange(*options.dpi, 1, 100000)) fuzz::Broken("--dpi is 1 to 100000");
  if (!InRange(options.quality, 1, 100)) fuzz::Broken("--quality is 1 to 100");
  if (!InRange(options.compression, 0, 9)) fuzz::Broken("--compression is 0 to 9");
  if (!InRange(options.jobs, 1, 256)) fuzz::Broken("-j is 1 to 256");
  // 0 leaves the share of the cores to the command, which knows how many files there are.
  if (options.threads > 256) fuzz::Broken("--threads is 1 to 256, or 0 when not given");
  if (!options.format.empty() && qel::engine::CanonicalFormatName(options.format) != options.format)
    fuzz::Broken("--format is a canonical name");
  if (options.rawSize && !(InRange(options.rawSize->first, 1, 1 << 20) && InRange(options.rawSize->second, 1, 1 << 20)))
    fuzz::Broken("--raw-size is 1 to 1048576 each way");
  if (options.inputs.empty()) fuzz::Broken("at least one INPUT");
  const int outputs = !options.output.empty() + !options.outDir.empty() + options.inPlace;
  if (outputs != 1 && !(outputs == 0 && !options.outName.empty())) fuzz::Broken("one kind of output");
  if (!options.outName.empty() && (options.inPlace || !options.output.empty())) fuzz::Broken("--out-name only with --out-dir or alone");
  if (!options.keepExifTags.empty() && !options.strip) fuzz::Broken("--keep only with --strip");
  if (!options.output.empty() && options.inputs.size() != 1) fuzz::Broken("-o takes one INPUT");
  if (options.quiet && options.verbose) fuzz::Broken("--quiet and --verbose exclude each other");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) arguments.push_back(current);
  for (const std::string& argument : arguments) {
    // Only the working folder's files: no absolute paths, no way up, and no devices that would block.
    if (!argument.empty() && argument.front() == '/') return -1;
    if (argument.find("..") != std::string::npos) return -1;
  }

  qel::engine::WatermarkOptions options;
  int exitCode = -1;
  qel::engine::ParseOutcome outcome = qel::engine::ParseOutcome::Exit;
  try {
    InWorkingFolder here;
    outcome = qel::engine::ParseWatermarkOptions(arguments, options, exitCode);
  } catch (...) {
    fuzz::Broken("parsing throws nothing");
  }
  if (outcome == qel::engine::ParseOutcome::Exit) {
    if (exitCode != 0 && exitCode != 2) fuzz::Broken("parsing stops with status 0 or 2");
    return 0;
  }
  CheckOptions(options);
  return 0;
}
