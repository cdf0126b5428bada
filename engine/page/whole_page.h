// The whole-page strategy: the page decoded whole, drawn by the plug-in in one call (which may band
// it through its spool under a memory cap), and encoded whole. It takes whatever no other strategy
// takes: any format, alpha, grey, CMYK, a turned page, a --script, standard input and output.
#pragma once

#include "engine/page/page_strategy.h"

namespace qel::engine {

class WholePage final : public PageStrategy {
 public:
  bool Takes(const PageInput& input, const PagePreparation& page) override;
  JobOutcome Run(const PageInput& input, PagePreparation& page) override;
};

}  // namespace qel::engine
