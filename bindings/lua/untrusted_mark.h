// A request's mark is untrusted input, signed or not: template fields are off, files are named only
// under the configured folders, and the text, its em and a tiled text's copies have limits. What
// passes becomes the --mark text that the command's own parser reads.
#pragma once

#include <string>
#include <vector>

#include "bindings/lua/service_request.h"
#include "engine/options/mark_items.h"
#include "engine/options/watermark_options.h"

namespace qel::lua {

// How the answer is written: format= and quality= among the items.
struct OutputChoice {
  std::string format;  // empty: the page's
  int quality = 90;
};

// The mark's items as the command's --mark text (values quoted where the parser needs it), format
// and quality taken out. False with the HTTP status and a message for what an untrusted request
// may not ask: template fields, long texts, files outside the configured folders.
bool TrustedMark(const ServiceRequest& request, std::vector<engine::MarkItem> items, std::string& mark,
                 OutputChoice& output, int& status, std::string& message);

// The limits that depend on the page (width x height at resolution dpi): the text's em and the
// copies of a tiled text. False with a message.
bool WithinPageLimits(const engine::MarkOptions& mark, double width, double height, double resolution,
                      const engine::WatermarkOptions& options, const ServiceLimits& limits, std::string& message);

}  // namespace qel::lua
