// A job whose input is a PDF document.
#include "engine/page/pdf_pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/base/elapsed_time.h"
#include "engine/images/standard_streams.h"
#include "engine/images/page_files.h"
#include "engine/page/pdf_module_loader.h"

namespace qel::engine {
namespace {

// Stamps the document as PDF.
JobOutcome StampPdfDocument(const pdf::PdfModuleTable& module, const WatermarkJob& job, const std::string& inputPath,
                            const WatermarkOptions& options, std::chrono::steady_clock::time_point start) {
  const pdf::PdfStampRequest request{inputPath, job.output, job.input, job.number};
  pdf::PdfStampResult stamped;
  std::string error;
  if (!module.stampPdf(request, options, stamped, error)) return {false, error};
  JobTimes times;
  // start is the job's own start, handed on by Run, so the time includes copying standard input.
  times.drawMs = MillisecondsSince(start);
  const bool toStandardOutput = IsStandardStream(job.output);
  std::string message = toStandardOutput ? std::string("standard output") : job.output;
  if (options.verbose) {
    char timing[96];
    std::snprintf(timing, sizeof timing, " (%zu pages stamped as PDF in %.3f s)", stamped.pages, times.drawMs / 1000);
    message += timing;
  }
  JobOutcome outcome{true, message, stamped.note, times};
  outcome.pages = static_cast<std::uint32_t>(stamped.pages);
  return outcome;
}

// Used when --dpi is not given; a page 8.5 inches wide then comes to about 1700 pixels.
constexpr double kFlattenDpi = 200;

// Renders the pages one at a time, draws the marks on those chosen, and collects them all in the
// writer. The output is written only after the last page has been added, so an error on an earlier
// page returns before Write is reached.
JobOutcome FlattenPdf(const pdf::PdfModuleTable& module, const WatermarkJob& job, const std::string& inputPath,
                      PagePreparation& preparation) {
  const WatermarkOptions& options = preparation.options();
  const auto start = std::chrono::steady_clock::now();
  std::string password, error;
  // Without a password file the password stays empty, and the checks and the renderer are given it
  // as such.
  if (!options.passwordFile.empty() && !module.readPasswordFile(options.passwordFile, password, error)) return {false, error};
  // The checks of the stamped path: a password, damage beyond repair, a signature.
  std::string note;
  pdf::FlattenChecks checks;
  if (!module.checkForFlatten(inputPath, password, checks, error)) return {false, error};
  // Refused even when the password opens the document, and --force does not change that.
  if (checks.encrypted)
    return {false, "is encrypted, and --flatten would write a copy without its encryption; stamp it without --flatten"};
  if (checks.isSigned) {
    if (!options.force) return {false, "is signed: stamping it invalidates the signature (use --force to stamp it anyway)"};
    note = "its signature is gone with the flattened pages";
  }
  const std::unique_ptr<pdf::PageRenderer> rasterizer = module.openRenderer(inputPath, password, error);
  if (!rasterizer) return {false, error};
  const int count = rasterizer->pages();
  const std::uint32_t first = options.page.value_or(1);
  // In a document of 5 pages, no --page gives 1 to 5, --page 3 gives 3 to 3, and --page 2-4 gives
  // 2 to 4.
  const std::uint32_t last = options.lastPage.value_or(options.page.value_or(static_cast<std::uint32_t>(count)));
  // Checked before anything is rendered: --page 4-7 of 5 pages fails the job instead of being cut
  // to 4-5.
  if (last > static_cast<std::uint32_t>(count))
    return {false, "--page: the document has " + std::to_string(count) + " pages"};
  const double dpi = options.dpi ? *options.dpi : kFlattenDpi;
  const std::unique_ptr<pdf::PageImagesWriter> flattened = module.makePageImagesWriter();
  // Goes through the whole document, not just the chosen range, so that the copy keeps its page
  // count and order.
  for (int index = 0; index < count; ++index) {
    double width = 0, height = 0;
    codecs::DecodedImage rendered;
    // PageSize has no error argument, so when it fails the message is made here; a message from
    // Render is passed on as it is.
    if (!rasterizer->PageSize(index, width, height) || !rasterizer->Render(index, dpi, rendered, error))
      return {false, error.empty() ? "page " + std::to_string(index + 1) + " cannot be rendered" : error};
    Page page;
    if (!PageFromDecoded(rendered, page, error)) return {false, error};
    page.format = "pdf";
    OwnedBitmap drawn;
    const std::uint32_t number = static_cast<std::uint32_t>(index + 1);
    // Both ends are included, and number counts from 1 while index counts from 0.
    if (number >= first && number <= last) {
      // Takes the bitmap out of page.colour, so from here on only drawn may be used.
      drawn = preparation.DrawWholePage(page, number, static_cast<std::uint32_t>(count), error);
      if (!drawn) return {false, "page " + std::to_string(number) + ": " + error};
    } else {
      // A page outside the range goes into the copy as rendered, without marks.
      drawn = std::move(page.colour);
    }
    // The cast picks the const overload of Lock, and Unlock below is called through the same cast
    // to match it. The rows must stay locked while view points into them.
    const unsigned char* rows = static_cast<const BitmapBuffer&>(*drawn).Lock(0, drawn->height);
    if (!rows) return {false, "page " + std::to_string(number) + ": its drawn rows cannot be read (out of memory)"};
    const codecs::ImageView view{rows, drawn->width, drawn->height, drawn->stride, codecs::PixelLayout::Bgr24};
    // width and height are the page's size from PageSize, not the pixel counts in view, which grow
    // with the dpi.
    const bool added = flattened->AddPage(view, width, height, options.quality, error);
    static_cast<const BitmapBuffer&>(*drawn).Unlock(rows);
    // Tested only after the unlock, so that a page that could not be added does not leave its rows
    // locked.
    if (!added) return {false, error};
  }
  // Either option allows replacing a file, the same rule as in MayWrite.
  if (!flattened->Write(job.output, options.force || options.inPlace, options.sync, error)) return {false, error};
  JobTimes times;
  times.drawMs = MillisecondsSince(start);
  const bool toStandardOutput = IsStandardStream(job.output);
  JobOutcome outcome{true, toStandardOutput ? std::string("standard output") : job.output, note, times};
  // Counts every page of the document, including those left unmarked.
  outcome.pages = static_cast<std::uint32_t>(count);
  return outcome;
}

}  // namespace

bool IsPdfInput(const std::string& path) {
  // "%PDF-" within the first kilobyte, as readers allow; only a regular file is looked at, so that
  // a FIFO or a device is never waited on.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat info {};
  char head[1024];
  // Stays -1 when the file is not a regular one, and the search loop then makes no pass.
  ssize_t read = -1;
  if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) read = ::read(descriptor, head, sizeof head);
  close(descriptor);
  // Stops where five bytes no longer fit: after 1024 bytes read the last start is 1019, and a file
  // of 4 bytes is never compared.
  for (ssize_t i = 0; i + 5 <= read; ++i)
    if (std::memcmp(head + i, "%PDF-", 5) == 0) return true;
  return false;
}

// A raw input is bare pixel data, so it is not searched for a marker that its bytes could hold by
// chance.
bool PdfPages::Takes(const PageInput& input, const PagePreparation&) { return !input.raw && IsPdfInput(input.path); }

// The refusals that depend only on the options come first, so such a job fails without loading the
// module. The output folder is made after the module has loaded, so a missing module leaves no new
// folder behind.
JobOutcome PdfPages::Run(const PageInput& input, PagePreparation& preparation) {
  const WatermarkJob& job = preparation.job();
  const WatermarkOptions& options = preparation.options();
  if (OutputFormatOf(job, "pdf") != "pdf")
    return {false, "a PDF document is written as PDF (name a .pdf output, or leave --format out)"};
  if (options.pagesToFiles) return {false, "--pages-to-files writes page images; a PDF document is stamped as one file"};
  if (!options.script.empty()) return {false, "--script draws on page images and cannot stamp a PDF document"};
  // The document's Info and XMP are carried as they are: refused rather than written unstripped.
  if (options.strip) return {false, "--strip leaves metadata out of images; a PDF document's Info and XMP are kept as they are"};
  std::string error;
  const pdf::PdfModuleTable* module = PdfModule(error);
  if (module == nullptr) return {false, error};
  // Does nothing for "-" or a bare file name, which have no parent folder.
  if (!MakeFolderFor(job.output, error)) return {false, error};
  return options.flatten ? FlattenPdf(*module, job, input.path, preparation)
                         : StampPdfDocument(*module, job, input.path, options, input.started);
}

}  // namespace qel::engine
