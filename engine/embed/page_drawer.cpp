// Drawing one page in memory through the page watermarker.
#include "engine/embed/page_drawer.h"

#include "engine/images/page_colour.h"

namespace qel::engine {

PageDrawer::PageDrawer(ScriptEngine& engine, WatermarkOptions& options)
    : options_(options), textTemplate_(options.text), watermarker_(engine, options) {}

bool PageDrawer::Prepare(std::string& error) { return watermarker_.Prepare(error); }

OwnedBitmap PageDrawer::Draw(Page& page, const std::string& name, std::string& error) {
  if (!page.colour) {
    error = "no page to draw on";
    return nullptr;
  }
  if (options_.dpi) page.colour->resolution = *options_.dpi;
  watermarker_.SetTextColour(TextColourForPage(page.metadata, options_.colour));
  watermarker_.SetImageProfile(page.metadata);
  watermarker_.SetPage(1, 1);
  TemplateContext context{name, 1, page.colour->width, page.colour->height, 1, 1, &page.metadata.exif};
  options_.text = options_.textTemplate.HasFields() ? options_.textTemplate.Expand(context) : textTemplate_;
  if (options_.text.empty() && options_.image.empty() && options_.script.empty() &&
      (options_.textTemplate.HasFields() || options_.marks.empty())) {
    error = "the text is empty for this page: its fields have no value here (give a fallback, as in {exif:Artist|unknown})";
    return nullptr;
  }
  if (!watermarker_.PreparePage(page.metadata, context, error)) return nullptr;
  return watermarker_.Draw(std::move(page.colour), name, name, error);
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
  if (drawn == BandedOutcome::Failed) error = outcome.message;
  return drawn;
}

}  // namespace qel::engine
