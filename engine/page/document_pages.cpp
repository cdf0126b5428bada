// The pages are read from the codecs' page reader in order, each drawn and written before the next
// is read, so that one page is in memory at a time.
#include "engine/page/document_pages.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "engine/base/atomic_output.h"
#include "engine/base/elapsed_time.h"
#include "engine/base/stale_temporaries.h"
#include "engine/images/page_colour.h"
#include "engine/images/standard_streams.h"
#include "host/codecs/common/image_pages.h"

namespace qel::engine {
namespace {

// The folder a path lies in, as something that can be opened: "out/scan.tif" gives "out", while a
// bare "scan.tif" has an empty parent and gives ".".
std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// What the pages of one job said and cost, gathered page by page.
struct PagesProgress {
  // Carried into failed outcomes as well as written ones, so a job that stops halfway still
  // reports the time it used.
  JobTimes times;
  std::vector<std::string> changes;  // each distinct conversion once, in the order met

  // Adds what one page lost or changed. A text already in the list is skipped, so a hundred pages
  // with the same conversion mention it once.
  void Note(const std::vector<std::string>& pageChanges) {
    for (const std::string& change : pageChanges)
      if (std::find(changes.begin(), changes.end(), change) == changes.end()) changes.push_back(change);
  }
  JobOutcome Failed(const std::string& reason) const { return JobOutcome{false, reason, {}, times}; }
  JobOutcome Written(const std::string& message, std::uint32_t pages) const {
    JobOutcome outcome{true, message, JoinedChanges(changes), times};
    outcome.pages = pages;
    return outcome;
  }
};

// Reads page index and draws it.
OwnedBitmap ReadAndDraw(codecs::PageReader& reader, const InputPages& pages, std::uint32_t index,
                        PagePreparation& preparation, Page& page, int& delay, PagesProgress& progress,
                        std::string& error) {
  // Decoding and the conversion to a Page count as reading, the drawing alone as drawing. A decode
  // that fails returns before its time is added; a failed conversion is still counted.
  auto start = std::chrono::steady_clock::now();
  codecs::DecodedImage decoded;
  const codecs::DecodeStatus status = reader.Read(index, decoded, delay);
  if (status != codecs::DecodeStatus::Ok) {
    // The reader's own problem text is preferred because it can be more specific; the status
    // description stands in when it is empty.
    error = pages.Name(index) + ": " + (reader.problem().empty() ? codecs::DescribeStatus(status) : reader.problem());
    return nullptr;
  }
  const bool made = PageFromDecoded(decoded, page, error);
  progress.times.readMs += MillisecondsSince(start);
  if (!made) {
    error = pages.Name(index) + ": " + error;
    return nullptr;
  }
  start = std::chrono::steady_clock::now();
  // index counts from 0 but the drawing is given page numbers from 1. The total is the whole
  // document's even when one page is picked: --page 3 of 10 is drawn as page 3 of 10.
  OwnedBitmap drawn = preparation.DrawWholePage(page, index + 1, pages.count, error);
  progress.times.drawMs += MillisecondsSince(start);
  if (!drawn) error = pages.Name(index) + ": " + error;
  return drawn;
}

}  // namespace

bool DocumentPages::Takes(const PageInput& input, const PagePreparation& preparation) {
  // A one-page input comes here too when --page is given, so that Run checks the number against
  // the page count.
  return !input.raw && (input.pages.count > 1 || preparation.options().page);
}

// Puts the number between stem and extension: "out/scan.tif" with 3 gives "out/scan-3.tif". Only
// the last extension is split off, so "a.b.tif" gives "a.b-3.tif"; numbers are not padded.
std::string NumberedPath(const std::string& path, std::uint32_t number) {
  std::filesystem::path numbered(path);
  const std::string extension = numbered.extension().string();
  numbered.replace_filename(numbered.stem().string() + "-" + std::to_string(number) + extension);
  return numbered.string();
}

std::string PagePath(const WatermarkJob& job, std::uint32_t number) {
  // The parts are the text around each place the number goes: "p" and ".png" with 7 give "p7.png",
  // and a third part would repeat the number. Fewer than two parts leave no place for it, so it is
  // added to the output name instead.
  if (job.pageNameParts.size() < 2) return NumberedPath(job.output, number);
  std::string path = job.pageNameParts.front();
  for (std::size_t i = 1; i < job.pageNameParts.size(); ++i) path += std::to_string(number) + job.pageNameParts[i];
  return path;
}

JobOutcome DocumentPages::Run(const PageInput& input, PagePreparation& preparation) {
  const WatermarkJob& job = preparation.job();
  const WatermarkOptions& options = preparation.options();
  const InputPages& pages = input.pages;
  PageWriteOptions write = WriteOptionsOf(options);
  PagesProgress progress;
  // Both ends are indexes from 0 and both are included. Of 5 pages, --page 3 makes first and last
  // 2, and selected below 1.
  std::uint32_t first = 0, last = pages.count - 1;
  if (options.page) {
    if (*options.page > pages.count)
      return progress.Failed("--page " + std::to_string(*options.page) + ": it has " + pages.Describe());
    first = last = *options.page - 1;
  }
  codecs::PageReader reader;
  if (const codecs::DecodeStatus status = reader.Open(input.path, codecs::DecodeOptions{});
      status != codecs::DecodeStatus::Ok)
    return progress.Failed(reader.problem().empty() ? codecs::DescribeStatus(status) : reader.problem());
  // The count was taken before this reader opened the file. The range, the page numbers drawn and
  // the messages all rest on it, so a different count ends the job before anything is written.
  if (reader.PageCount() != pages.count) return progress.Failed("the file changed while it was read");
  write.format = OutputFormatOf(job, codecs::FormatName(reader.format()));
  // The lookup goes by a file name's extension, so the bare format name is given a stem.
  const codecs::FileFormat format = codecs::FormatFromExtension("x." + write.format);
  const std::uint32_t selected = last - first + 1;
  const bool toStandardOutput = IsStandardStream(job.output);
  // A single selected page goes to job.output under its own name, without a number, even with
  // --pages-to-files.
  const bool oneFileEach = options.pagesToFiles && selected > 1;
  if (selected > 1 && !oneFileEach && !codecs::HoldsPages(format))
    return progress.Failed("it has " + pages.Describe() + ", and a " + write.format +
                           " file holds one: pick one with --page N, write each to its own file with "
                           "--pages-to-files, or write a tiff, gif, webp, avif or jxl file");
  if (oneFileEach && toStandardOutput)
    return progress.Failed("--pages-to-files cannot write to standard output, which takes one file");
  const std::string outputName = toStandardOutput ? std::string("standard output") : job.output;

  if (selected == 1 || oneFileEach) {
    // Each page to a file of its own; the files of a failed input (out of memory included) are
    // taken away again.
    struct WrittenFiles {
      // Holds just the files this run finished. Pages skipped because they existed are never
      // added, so a later failure leaves them in place.
      std::vector<std::string> paths;
      bool kept = false;
      ~WrittenFiles() {
        if (!kept)
          for (const std::string& path : paths) unlink(path.c_str());
      }
    } written;
    std::uint32_t existed = 0;
    for (std::uint32_t index = first; index <= last; ++index) {
      const std::string path = oneFileEach ? PagePath(job, index + 1) : job.output;
      std::string error;
      if (!preparation.MayWrite(path, error)) {
        // Skipping applies only to numbered files. In the other cases the job ends here, marked as
        // exists so that the caller can tell this from other failures.
        if (!oneFileEach || !options.automation.skipExisting) {
          // The pages written before it are taken away again: nothing of the input was written.
          JobOutcome outcome = progress.Failed(error);
          outcome.exists = true;
          return outcome;
        }
        // A rerun after an interrupted one: keep the pages written, write the missing ones, and
        // clear what the interrupted run left half-written even when nothing is missing.
        ++existed;
        RemoveStaleTemporariesOnce(FolderOf(path));
        continue;
      }
      Page page;
      int delay = 0;
      OwnedBitmap drawn = ReadAndDraw(reader, pages, index, preparation, page, delay, progress, error);
      if (!drawn) return progress.Failed(error);
      const auto start = std::chrono::steady_clock::now();
      PageWriteReport report;
      // A folder that cannot be made stops the page before WritePage is called, and its message is
      // the one reported.
      const bool ok = toStandardOutput ? WritePageToStandardOutput(*drawn, page, write, error, &report)
                                       : MakeFolderFor(path, error) && WritePage(*drawn, page, write, path, error, &report);
      progress.times.writeMs += MillisecondsSince(start);
      if (!ok) return progress.Failed(error);
      if (!toStandardOutput) written.paths.push_back(path);
      // Noted after the write, since the report's grey flag is filled in by writing the page.
      progress.Note(ConversionChanges(page.metadata, write.format, !page.alpha.empty(), report.grey));
    }
    // Reached only when every selected page was written or skipped; an earlier return or an
    // exception leaves it false and the destructor removes the files.
    written.kept = true;
    // Skips happen only with one file per page, so numbered names fit here. Of 5 pages with 2
    // existing, the message says 3 written and the outcome counts 3 pages.
    if (existed > 0)
      return progress.Written(PagePath(job, first + 1) + " ... " + PagePath(job, last + 1) + " (" +
                                  std::to_string(selected - existed) + " written, " + std::to_string(existed) +
                                  " existed and were skipped)",
                              selected - existed);
    return progress.Written(oneFileEach ? PagePath(job, first + 1) + " ... " + PagePath(job, last + 1)
                                        : outputName,
                            selected);
  }

  // Asked once, before any page is decoded, as all pages share this file.
  if (std::string error; !preparation.MayWrite(job.output, error)) return progress.Failed(error);
  // All the pages into one file, written page by page; standard output gets the finished file.
  const auto writeFile = [&](const std::string& path, std::string& error) {
    if (!MakeFolderFor(path, error)) return false;
    // Declared before the writer, which writes to its file, so the writer is destroyed first on
    // every way out.
    AtomicOutput output;
    if (!output.Open(path, error)) return false;
    codecs::PageWriter writer;
    // Fills error and always returns false, so callers can return its result directly. An invalid
    // argument is reported as pages of differing size; where is empty for failures that belong to
    // no single page.
    auto encodeFailure = [&](codecs::EncodeStatus status, const std::string& where) {
      const std::string reason = status == codecs::EncodeStatus::WriteFailed
                                     ? output.WriteError(codecs::DescribeStatus(status))
                                 : status == codecs::EncodeStatus::InvalidArgument
                                     ? std::string("its pages differ in size, which a ") + write.format +
                                           " animation cannot hold"
                                     : std::string(codecs::DescribeStatus(status));
      error = where.empty() ? reason : where + ": " + reason;
      return false;
    };
    if (const codecs::EncodeStatus status = writer.Open(output.file(), EncodeOptionsFor(write), selected, pages.plays);
        status != codecs::EncodeStatus::Ok)
      return encodeFailure(status, "");
    for (std::uint32_t index = first; index <= last; ++index) {
      Page page;
      int delay = 0;
      OwnedBitmap drawn = ReadAndDraw(reader, pages, index, preparation, page, delay, progress, error);
      if (!drawn) return false;
      const auto start = std::chrono::steady_clock::now();
      // Kept outside the callback so that a false result can be traced: still Ok means the page
      // view failed and set error itself, anything else came from the encoder.
      codecs::EncodeStatus status = codecs::EncodeStatus::Ok;
      PageWriteReport report;
      const bool ok = WithPageView(
          *drawn, page, write.format,
          [&](const codecs::ImageView& view, const codecs::ImageMetadata& metadata) {
            status = writer.Add(view, &metadata, delay);
            return status == codecs::EncodeStatus::Ok;
          },
          error, &report);
      progress.times.writeMs += MillisecondsSince(start);
      if (!ok) {
        if (status == codecs::EncodeStatus::Ok) {
          error = pages.Name(index) + ": " + error;
          return false;
        }
        return encodeFailure(status, pages.Name(index));
      }
      progress.Note(ConversionChanges(page.metadata, write.format, !page.alpha.empty(), report.grey));
    }
    const auto start = std::chrono::steady_clock::now();
    const codecs::EncodeStatus finished = writer.Finish();
    // Commit runs only after a successful Finish, so an incomplete file never takes the output's
    // place. If Commit itself fails it has set error, and false is returned below.
    const bool committed = finished == codecs::EncodeStatus::Ok && output.Commit(write.overwrite, error, write.sync);
    progress.times.writeMs += MillisecondsSince(start);
    if (finished != codecs::EncodeStatus::Ok) return encodeFailure(finished, "");
    return committed;
  };
  std::string error;
  // writeFile holds write by reference, so these changes reach its Commit. The file is only a step
  // on the way to standard output, so the job's own overwrite and sync choices do not apply to it.
  if (toStandardOutput) {
    write.overwrite = true;
    write.sync = false;
  }
  const bool ok = toStandardOutput ? WriteToStandardOutput(writeFile, error) : writeFile(job.output, error);
  if (!ok) return progress.Failed(error);
  return progress.Written(outputName + " (" + std::to_string(selected) + (pages.frames ? " frames)" : " pages)"),
                          selected);
}

}  // namespace qel::engine
