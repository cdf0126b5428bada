// PlanJobs: inputs to (input, output) pairs, with clashes between outputs found up front.
#include "engine/page/watermark_jobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "engine/images/standard_streams.h"

namespace qel::engine {
namespace {

namespace fs = std::filesystem;

bool IsImageName(const std::string& name, bool rawAccepted) {
  if (name.empty() || name.front() == '.') return false;
  const std::string format = FormatOfPath(name);
  return !format.empty() && (format != "rgb" || rawAccepted);
}

std::string WithExtension(const std::string& path, const std::string& format) {
  if (format.empty()) return path;
  fs::path changed(path);
  changed.replace_extension(ExtensionForFormat(format));
  return changed.string();
}

std::string Joined(const std::string& folder, const std::string& relative) {
  return (fs::path(folder) / relative).lexically_normal().string();
}

// A key that is the same for two names of one file (existing or not).
std::string Identity(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::weakly_canonical(fs::absolute(path), error);
  return error ? fs::absolute(path).lexically_normal().string() : absolute.string();
}

// The output of --out-name: the template filled in for the input, in the output folder at the
// input's place under it (or in the input's own folder). A name that would leave that folder, or
// whose extension says another format than --format, refuses the run.
void NameByTemplate(const WatermarkOptions& options, std::size_t number, WatermarkJob& job) {
  TemplateContext context;
  context.input = job.input;
  context.number = number;
  const std::string extension = options.format.empty() ? std::string() : ExtensionForFormat(options.format);
  std::vector<std::string> parts = options.outNameTemplate.ExpandAsPathParts(context, extension);
  std::string name = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) name += "1" + parts[i];
  const fs::path folder = options.outDir.empty() ? fs::path(job.input).parent_path()
                                                 : fs::path(options.outDir) / fs::path(job.relative).parent_path();
  job.output = (folder / name).lexically_normal().string();
  if (parts.size() > 1) {
    parts.front() = (folder / parts.front()).string();
    job.pageNameParts = std::move(parts);
  }
  const auto refuse = [&](const std::string& why) {
    job.failure = why;
    job.nameRefused = true;
  };
  bool inside = !name.empty();
  for (const fs::path& part : fs::path(name)) inside = inside && part != ".." && part != "." && !part.empty() && part != "/";
  if (!inside) return refuse("'" + name + "' (for " + job.input + ") would leave the output folder");
  const std::string named = FormatOfPath(name);
  if (job.format.empty()) job.format = named;
  else if (!named.empty() && named != job.format)
    refuse(job.output + " is named as " + named + " and --format says " + job.format);
}

}  // namespace

std::vector<WatermarkJob> PlanJobs(const WatermarkOptions& options) {
  std::vector<WatermarkJob> jobs;
  const bool raw = options.rawSize.has_value();
  auto add = [&](const std::string& input, const std::string& relative) {
    WatermarkJob job;
    job.input = input;
    job.relative = relative;
    job.format = options.format;
    if (options.inPlace) {
      job.output = input;
    } else if (!options.output.empty()) {
      job.output = options.output;
      if (job.format.empty()) job.format = FormatOfPath(options.output);
    } else if (!options.outName.empty()) {
      NameByTemplate(options, jobs.size() + 1, job);
    } else {
      job.output = WithExtension(Joined(options.outDir, relative), options.format);
    }
    jobs.push_back(std::move(job));
  };

  for (const std::string& input : options.inputs) {
    if (IsStandardStream(input)) {
      add(input, input);  // read when the job runs
      continue;
    }
    std::error_code error;
    const fs::file_status status = fs::status(input, error);
    if (fs::is_directory(status)) {
      std::vector<std::string> found;
      if (options.recursive) {
        for (auto it = fs::recursive_directory_iterator(input, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
          const std::string name = it->path().filename().string();
          if (it->is_directory() && !name.empty() && name.front() == '.') {
            it.disable_recursion_pending();
            continue;
          }
          if (it->is_regular_file() && IsImageName(name, raw)) found.push_back(it->path().string());
        }
      } else {
        for (auto it = fs::directory_iterator(input, error); !error && it != fs::directory_iterator(); it.increment(error))
          if (it->is_regular_file() && IsImageName(it->path().filename().string(), raw))
            found.push_back(it->path().string());
      }
      std::sort(found.begin(), found.end());
      for (const std::string& file : found) add(file, fs::path(file).lexically_relative(input).string());
      if (error) {
        WatermarkJob failed;
        failed.input = input;
        failed.relative = fs::path(input).lexically_normal().string();
        failed.failure = "cannot list the folder: " + error.message();
        jobs.push_back(std::move(failed));
      }
    } else {
      add(input, fs::path(input).filename().string());
      jobs.back().relative = fs::path(input).lexically_normal().string();
      // A name that cannot be looked up for another reason (a loop of links, a folder that may not be
      // searched) says so.
      const bool missing = !error || error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
      if (!missing) jobs.back().failure = "cannot be opened: " + error.message();
      else if (!fs::exists(status)) jobs.back().failure = "no such file";
    }
  }

  // Two inputs must not write one output, and only --in-place may write over an input.
  std::map<std::string, std::string> outputs;
  std::map<std::string, bool> inputs;
  for (const WatermarkJob& job : jobs)
    if (!IsStandardStream(job.input)) inputs[Identity(job.input)] = true;
  for (WatermarkJob& job : jobs) {
    if (!job.failure.empty() || IsStandardStream(job.output)) continue;
    const std::string key = Identity(job.output);
    if (!options.inPlace && inputs.count(key)) {
      job.failure = "the output " + job.output + " is an input (use --in-place to replace inputs)";
      job.nameRefused = !options.outName.empty();
      continue;
    }
    const auto [it, inserted] = outputs.emplace(key, job.input);
    if (!inserted) job.failure = "the output " + job.output + " is also the output of " + it->second;
    // A template that names two inputs alike is refused as a whole: a field that tells them apart is missing.
    if (!inserted && !options.outName.empty()) {
      job.failure = job.input + " and " + it->second + " would both be written to " + job.output +
                    " (a field that tells them apart, such as {name} or {n}, is missing)";
      job.nameRefused = true;
    }
  }
  return jobs;
}

std::string OutputFormatOf(const WatermarkJob& job, const std::string& inputFormat) {
  return job.format.empty() ? inputFormat : job.format;
}

}  // namespace qel::engine
