// Page counts come from the codecs' page reader, which walks a file's pages without decoding them.
#include "engine/page_sequence.h"

#include "host/codecs/image_pages.h"

namespace qel::engine {

std::string InputPages::Describe() const {
  return std::to_string(count) + (frames ? " frame" : " page") + (count == 1 ? "" : "s");
}

bool CountPages(const std::string& path, InputPages& pages, std::string& error) {
  pages = InputPages{};
  codecs::PageReader reader;
  const codecs::DecodeStatus status = reader.Open(path, codecs::DecodeOptions{});
  if (status == codecs::DecodeStatus::Ok) {
    pages.count = reader.PageCount();
    pages.frames = reader.format() != codecs::FileFormat::Tiff;
    pages.plays = reader.Plays();
    return true;
  }
  if (!reader.problem().empty()) {
    error = reader.problem();
    return false;
  }
  return true;
}

}  // namespace qel::engine
