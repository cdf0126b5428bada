// Placeholder: the watermark command.
#include "engine/watermark_command.h"

#include <cstdio>

namespace qel::engine {

int WatermarkCommand(const GlobalOptions&, const std::vector<std::string>&) {
  std::fprintf(stderr, "qel: watermark: not available yet\n");
  return 2;
}

}  // namespace qel::engine
