// The PDF strategy: a PDF document's pages stamped as PDF, the marks added as PDF text and images
// (engine/pdf), the document written as PDF again; or, with --flatten, its pages rendered with
// Poppler, drawn on like any image and written as a PDF of page images.
#pragma once

#include "engine/page/page_strategy.h"

namespace qel::engine {

// True when the file is a PDF document (told from its first bytes; never waits on a FIFO).
bool IsPdfInput(const std::string& path);

class PdfPages final : public PageStrategy {
 public:
  bool Takes(const PageInput& input, const PagePreparation& page) override;
  // An output format other than PDF, --pages-to-files and --script are refused. With --flatten each
  // page is rendered at --dpi (default 200) and drawn by the module (pages outside --page are left
  // unmarked); an encrypted document is then refused (the copy would not be encrypted), as is a
  // signed one without --force.
  JobOutcome Run(const PageInput& input, PagePreparation& page) override;
};

}  // namespace qel::engine
