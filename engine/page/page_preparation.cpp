// The steps are those of every page of every strategy, in the order the plug-in needs them: the
// colours and images before the marks are prepared, the fields filled in before the check for an
// empty text.
#include "engine/page/page_preparation.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/images/page_colour.h"
#include "engine/images/standard_streams.h"
#include "host/win/memory_budget.h"

namespace qel::engine {

bool PagePreparation::PreparePage(const PageFacts& page, std::string& error) {
  // The text colour and the image are sRGB (or the image's own profile); an RGB page with its own
  // profile holds them in that profile's terms.
  watermarker_.SetTextColour(TextColourForPage(page.metadata, options_.colour));
  watermarker_.SetImageProfile(page.metadata);
  watermarker_.SetPage(page.number, page.count);
  const TemplateContext context{job_.input,
                                job_.number,
                                page.width,
                                page.height,
                                static_cast<int>(page.number),
                                static_cast<int>(page.count),
                                &page.metadata.exif};
  if (options_.textTemplate.HasFields()) text_ = options_.textTemplate.Expand(context);
  if (text_.empty() && options_.image.empty() && options_.script.empty() &&
      (options_.textTemplate.HasFields() || options_.marks.empty())) {
    error = "the text is empty for this file: its fields have no value here (give a fallback, as in {exif:Artist|unknown})";
    return false;
  }
  return watermarker_.PreparePage(page.metadata, context, error);
}

OwnedBitmap PagePreparation::DrawWholePage(Page& page, std::uint32_t number, std::uint32_t count,
                                           std::string& error) {
  page.colour->resolution = Resolution(page.colour->resolution);
  if (!PreparePage(PageFacts{page.metadata, page.colour->width, page.colour->height, number, count}, error))
    return nullptr;
  OwnedBitmap drawn = watermarker_.Draw(std::move(page.colour), job_.input, job_.output, error);
  // The plug-in's page-high band is kept mapped for reuse once freed; the encoder needs the room now.
  qel::memory::ReleaseKeptMemory();
  return drawn;
}

bool PagePreparation::MayWrite(const std::string& path, std::string& error) const {
  if (options_.force || options_.inPlace || IsStandardStream(path)) return true;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return true;
  error = path + " exists (use --force to replace it)";
  return false;
}

std::string PagePreparation::Timing(const JobTimes& times, const std::string& how) const {
  if (!options_.verbose) return {};
  char timing[160];
  std::snprintf(timing, sizeof timing, " (read %.3f s, draw %.3f s, write %.3f s; %s)", times.readMs / 1000,
                times.drawMs / 1000, times.writeMs / 1000, how.c_str());
  return timing;
}

PageWriteOptions WriteOptionsOf(const WatermarkOptions& options) {
  PageWriteOptions write;
  write.quality = options.quality;
  write.subsampling = options.subsampling;
  write.strip = options.strip;
  write.stripIcc = options.stripIcc;
  write.keepExifTags = options.keepExifTags;
  write.compression = options.compression;
  write.threads = options.threads;
  write.overwrite = options.force || options.inPlace;
  write.sync = options.sync;
  return write;
}

bool MakeFolderFor(const std::string& path, std::string& error) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) return true;
  std::error_code failure;
  std::filesystem::create_directories(folder, failure);
  if (failure) error = "cannot create the folder " + folder.string() + ": " + failure.message();
  return !failure;
}

}  // namespace qel::engine
