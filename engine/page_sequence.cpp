// Page counts come from the codecs' page reader, which walks a file's pages without decoding them;
// the pages are then read from it in order, each drawn and written before the next is read.
#include "engine/page_sequence.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "engine/atomic_output.h"
#include "host/codecs/image_pages.h"

namespace qel::engine {
namespace {

// Success is judged by the error code and not by what create_directories returns, which is false
// when the folder is already there. A bare file name has no parent and needs no folder.
bool MakeFolderFor(const std::string& path, std::string& error) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) return true;
  std::error_code failure;
  std::filesystem::create_directories(folder, failure);
  if (failure) error = "cannot create the folder " + folder.string() + ": " + failure.message();
  return !failure;
}

// Only ENOENT counts as absent. Any other failure, such as a folder that may not be searched,
// counts as existing, so that without --force the caller stops rather than writes.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0 || errno != ENOENT; }

// Reads page index and draws it.
OwnedBitmap ReadAndDraw(codecs::PageReader& reader, const InputPages& pages, std::uint32_t index,
                        const DrawPageFunction& draw, Page& page, int& delay, std::string& error) {
  codecs::DecodedImage decoded;
  const codecs::DecodeStatus status = reader.Read(index, decoded, delay);
  if (status != codecs::DecodeStatus::Ok) {
    // The reader's own problem text says more than the status, which is described only when there
    // is no such text.
    error = pages.Name(index) + ": " + (reader.problem().empty() ? codecs::DescribeStatus(status) : reader.problem());
    return nullptr;
  }
  if (!PageFromDecoded(decoded, page, error)) {
    error = pages.Name(index) + ": " + error;
    return nullptr;
  }
  // On success page still matters to the caller, which writes the drawn bitmap with this page's
  // metadata. The index passed on counts from 0, while messages count from 1.
  OwnedBitmap drawn = draw(page, index, error);
  if (!drawn) error = pages.Name(index) + ": " + error;
  return drawn;
}

}  // namespace

std::string InputPages::Describe() const {
  return std::to_string(count) + (frames ? " frame" : " page") + (count == 1 ? "" : "s");
}

// Index 0 of a four-frame animation gives "frame 1 of 4".
std::string InputPages::Name(std::uint32_t index) const {
  return std::string(frames ? "frame " : "page ") + std::to_string(index + 1) + " of " + std::to_string(count);
}

bool CountPages(const std::string& path, InputPages& pages, std::string& error) {
  // Reset first, so a file that does not open leaves a count of 1 and not the values of an earlier
  // input.
  pages = InputPages{};
  codecs::PageReader reader;
  const codecs::DecodeStatus status = reader.Open(path, codecs::DecodeOptions{});
  if (status == codecs::DecodeStatus::Ok) {
    pages.count = reader.PageCount();
    pages.frames = reader.format() != codecs::FileFormat::Tiff;
    pages.plays = reader.Plays();
    return true;
  }
  // A failed open is an error only when the reader explains it; otherwise the result is true with
  // the count of 1.
  if (!reader.problem().empty()) {
    error = reader.problem();
    return false;
  }
  return true;
}

// The number goes before the last extension only: "out/scan.tif" with 3 gives "out/scan-3.tif",
// and "a.tar.gz" with 2 gives "a.tar-2.gz".
std::string NumberedPath(const std::string& path, std::uint32_t number) {
  std::filesystem::path numbered(path);
  const std::string extension = numbered.extension().string();
  numbered.replace_filename(numbered.stem().string() + "-" + std::to_string(number) + extension);
  return numbered.string();
}

JobOutcome RunPagesJob(const WatermarkJob& job, const WatermarkOptions& options, const InputPages& pages,
                       PageWriteOptions write, const DrawPageFunction& draw) {
  std::uint32_t first = 0, last = pages.count - 1;
  if (options.page) {
    if (*options.page > pages.count)
      return {false, "--page " + std::to_string(*options.page) + ": it has " + pages.Describe()};
    // --page counts from 1 and the reader from 0: --page 3 gives first = last = 2.
    first = last = *options.page - 1;
  }
  codecs::PageReader reader;
  if (const codecs::DecodeStatus status = reader.Open(job.input, codecs::DecodeOptions{});
      status != codecs::DecodeStatus::Ok)
    return {false, reader.problem().empty() ? codecs::DescribeStatus(status) : reader.problem()};
  // The range above and the page names rest on the earlier count, so a file that now holds another
  // number of pages is refused.
  if (reader.PageCount() != pages.count) return {false, "the file changed while it was read"};
  write.format = OutputFormatOf(job, codecs::FormatName(reader.format()));
  const codecs::FileFormat format = codecs::FormatFromExtension("x." + write.format);
  const std::uint32_t selected = last - first + 1;
  // With --page just one page is selected, so --pages-to-files then adds no number and the output
  // keeps its plain name.
  const bool oneFileEach = options.pagesToFiles && selected > 1;
  // Checked before any page is drawn or any file is created.
  if (selected > 1 && !oneFileEach && !codecs::HoldsPages(format))
    return {false, "it has " + pages.Describe() + ", and a " + write.format +
                       " file holds one: pick one with --page N, write each to its own file with --pages-to-files, "
                       "or write a tiff, gif or webp file"};

  if (selected == 1 || oneFileEach) {
    // Each page to a file of its own; the files of a failed input are taken away again.
    std::vector<std::string> written;
    auto fail = [&](const std::string& message) {
      for (const std::string& path : written) unlink(path.c_str());
      return JobOutcome{false, message};
    };
    for (std::uint32_t index = first; index <= last; ++index) {
      const std::string path = oneFileEach ? NumberedPath(job.output, index + 1) : job.output;
      // Looked at before the page is drawn, so a clash costs no drawing of that page; files
      // already written for earlier pages are removed by fail.
      if (!write.overwrite && Exists(path)) return fail(path + " exists (use --force to replace it)");
      Page page;
      int delay = 0;
      std::string error;
      OwnedBitmap drawn = ReadAndDraw(reader, pages, index, draw, page, delay, error);
      if (!drawn) return fail(error);
      if (!MakeFolderFor(path, error) || !WritePage(*drawn, page, write, path, error)) return fail(error);
      // Noted only after the write succeeded, so fail never unlinks a path this job did not write.
      written.push_back(path);
    }
    return {true, oneFileEach ? NumberedPath(job.output, first + 1) + " ... " + NumberedPath(job.output, last + 1)
                              : job.output};
  }

  if (!write.overwrite && Exists(job.output)) return {false, job.output + " exists (use --force to replace it)"};
  std::string error;
  if (!MakeFolderFor(job.output, error)) return {false, error};
  AtomicOutput output;
  if (!output.Open(job.output, error)) return {false, error};
  codecs::PageWriter writer;
  // A failed write takes its reason from the output file, and InvalidArgument is reported as pages
  // of differing size. An empty where marks a step that belongs to no single page, such as opening
  // or finishing.
  auto encodeFailure = [&](codecs::EncodeStatus status, const std::string& where) {
    const std::string reason = status == codecs::EncodeStatus::WriteFailed
                                   ? output.WriteError(codecs::DescribeStatus(status))
                               : status == codecs::EncodeStatus::InvalidArgument
                                   ? std::string("its pages differ in size, which a ") + write.format +
                                         " animation cannot hold"
                                   : std::string(codecs::DescribeStatus(status));
    return JobOutcome{false, where.empty() ? reason : where + ": " + reason};
  };
  // The writer is told the number of pages up front, so the loop below must add exactly selected
  // of them.
  if (const codecs::EncodeStatus status = writer.Open(output.file(), EncodeOptionsFor(write), selected, pages.plays);
      status != codecs::EncodeStatus::Ok)
    return encodeFailure(status, "");
  for (std::uint32_t index = first; index <= last; ++index) {
    Page page;
    int delay = 0;
    OwnedBitmap drawn = ReadAndDraw(reader, pages, index, draw, page, delay, error);
    if (!drawn) return {false, error};
    // Kept outside the callback so that, after a failure, it tells an encoder refusal from a view
    // that could not be made: still Ok means the callback did not fail, and the reason is in
    // error.
    codecs::EncodeStatus status = codecs::EncodeStatus::Ok;
    const bool ok = WithPageView(
        *drawn, page, write.format,
        [&](const codecs::ImageView& view) {
          status = writer.Add(view, &page.metadata, delay);
          return status == codecs::EncodeStatus::Ok;
        },
        error);
    if (!ok) return status == codecs::EncodeStatus::Ok ? JobOutcome{false, pages.Name(index) + ": " + error}
                                                       : encodeFailure(status, pages.Name(index));
  }
  // Finish must come before Commit, or an incomplete file would be put in place.
  if (const codecs::EncodeStatus status = writer.Finish(); status != codecs::EncodeStatus::Ok)
    return encodeFailure(status, "");
  // Overwrite is passed again because the check above came before all the drawing, and a file may
  // have appeared at the path since.
  if (!output.Commit(write.overwrite, error, write.sync)) return {false, error};
  return {true, job.output + " (" + std::to_string(selected) + (pages.frames ? " frames)" : " pages)")};
}

}  // namespace qel::engine
