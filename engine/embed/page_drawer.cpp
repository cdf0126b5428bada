// Drawing one page through the command's page preparation and band strategy.
#include "engine/embed/page_drawer.h"

#include "engine/page/page_preparation.h"

namespace qel::engine {

// Draws pages with one watermarker and one set of options, either from memory or from a file band
// by band. Both ways fill in a job numbered 1, reset the text in the shared options and pass
// control to the command's page code. The options are the caller's own object and each draw writes
// to them, so two draws must not overlap.
PageDrawer::PageDrawer(ScriptEngine& engine, WatermarkOptions& options)
    : options_(options), textTemplate_(options.text), watermarker_(engine, options) {}

bool PageDrawer::Prepare(std::string& error) { return watermarker_.Prepare(error); }

OwnedBitmap PageDrawer::Draw(Page& page, const std::string& name, std::string& error) {
  if (!page.colour) {
    error = "no page to draw on";
    return nullptr;
  }
  WatermarkJob job;
  job.input = name;
  job.output = name;
  job.relative = name;
  job.number = 1;
  // Starts from the text as given, so that nothing filled in for an earlier page carries over to
  // this one.
  options_.text = textTemplate_;
  PagePreparation preparation(job, options_, watermarker_, options_.text);
  return preparation.DrawWholePage(page, 1, 1, error);
}

BandedOutcome PageDrawer::DrawFileInBands(const std::string& input, const std::string& output,
                                          const std::string& format, std::string& error) {
  WatermarkJob job;
  job.input = input;
  job.output = output;
  job.relative = input;
  job.format = format;
  job.number = 1;
  options_.text = textTemplate_;
  JobOutcome outcome;
  const BandedOutcome drawn = WatermarkPageInBands(job, options_, watermarker_, kAutomaticBandRows, options_.text, outcome);
  // NotSuitable leaves error untouched: it is no failure, and the caller can still draw the whole
  // page.
  if (drawn == BandedOutcome::Failed) error = outcome.message;
  return drawn;
}

}  // namespace qel::engine
