// What every page goes through before and around its drawing, whichever strategy reads and writes
// it: the resolution, the text colour and the marks' images in the page's profile, the templates
// filled in from the page, the refusal of a text that comes out empty, the output's folder, an
// output that is there already, and the timing line of --verbose.
#pragma once

#include <cstdint>
#include <string>

#include "engine/images/page_files.h"
#include "engine/page/job_outcome.h"
#include "engine/page/watermark_jobs.h"
#include "engine/script/page_watermarker.h"
#include "engine/options/watermark_options.h"

namespace qel::engine {

// One page as the preparation sees it, once it is decoded or its header read.
struct PageFacts {
  const codecs::ImageMetadata& metadata;  // orientation 1: the page as drawn on
  std::uint32_t width = 0;                // upright
  std::uint32_t height = 0;
  std::uint32_t number = 1;  // which page of the input, from 1
  std::uint32_t count = 1;   // of how many
};

class PagePreparation {
 public:
  // text is the text the watermarker draws (the options' text): a template with fields is filled in
  // there for each page.
  PagePreparation(const WatermarkJob& job, const WatermarkOptions& options, PageWatermarker& watermarker,
                  std::string& text)
      : job_(job), options_(options), watermarker_(watermarker), text_(text) {}

  const WatermarkJob& job() const { return job_; }
  const WatermarkOptions& options() const { return options_; }
  PageWatermarker& watermarker() { return watermarker_; }
  const PageWatermarker& watermarker() const { return watermarker_; }

  // The resolution the marks are sized for: --dpi, else the page's own.
  int Resolution(int pageResolution) const { return options_.dpi ? *options_.dpi : pageResolution; }

  // Readies the watermarker for the page: the text colour and the images in the page's profile,
  // which page it is, and every mark's text filled in from the page's fields. False with a message
  // when a text comes out empty for this page and nothing else is drawn.
  bool PreparePage(const PageFacts& page, std::string& error);

  // Prepares and draws a whole page (taken): at --dpi, under the memory cap while the plug-in draws,
  // the plug-in's kept memory given back after for the encoder. Null with a message.
  OwnedBitmap DrawWholePage(Page& page, std::uint32_t number, std::uint32_t count, std::string& error);

  // False with a message when something is at path already and neither --force nor --in-place lets
  // it be replaced; standard output is never refused.
  bool MayWrite(const std::string& path, std::string& error) const;

  // With --verbose, " (read 0.120 s, draw 0.300 s, write 0.200 s; HOW)"; else empty.
  std::string Timing(const JobTimes& times, const std::string& how) const;

 private:
  const WatermarkJob& job_;
  const WatermarkOptions& options_;
  PageWatermarker& watermarker_;
  std::string& text_;
};

// How the pages are written, as the options say (the format is each strategy's to set).
PageWriteOptions WriteOptionsOf(const WatermarkOptions& options);

// Creates the folder that path is to be written in (nothing to do for a bare name). False with a
// message.
bool MakeFolderFor(const std::string& path, std::string& error);

}  // namespace qel::engine
