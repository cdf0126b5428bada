// Watermarking a PDF document: every page (or the one --page picks) gets the marks in a content
// stream of its own, appended after the page's content, which is wrapped in q ... Q so that its
// graphics state cannot reach the mark; nothing of the page's own content is decoded or changed.
// The fonts, graphics states and the image that the marks need are shared by every page.
#pragma once

#include <cstddef>
#include <string>

#include "engine/options/watermark_options.h"

namespace qel::engine::pdf {

struct PdfStampRequest {
  std::string input;      // the file read
  std::string output;     // the file written ("-": standard output)
  std::string shownName;  // the input as the templates' {name} and messages give it
  std::size_t number = 1; // its place in the batch, from 1
};

struct PdfStampResult {
  std::size_t pages = 0;  // pages stamped
  std::string note;       // one line for the user: a repair, a signature given up, linearisation lost
};

// Stamps the document; false with a message (the output is then not written).
bool StampPdf(const PdfStampRequest& request, const WatermarkOptions& options, PdfStampResult& result,
              std::string& error);

}  // namespace qel::engine::pdf
