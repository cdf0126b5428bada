// Page counts come from the codecs' page reader, which walks a file's pages without decoding them.
#include "engine/page/input_pages.h"

#include "host/codecs/common/image_pages.h"

namespace qel::engine {

std::string InputPages::Describe() const {
  // Only a count of exactly 1 drops the "s", so 0 would read "0 pages".
  return std::to_string(count) + (frames ? " frame" : " page") + (count == 1 ? "" : "s");
}

std::string InputPages::Name(std::uint32_t index) const {
  return std::string(frames ? "frame " : "page ") + std::to_string(index + 1) + " of " + std::to_string(count);
}

bool CountPages(const std::string& path, InputPages& pages, std::string& error) {
  // Clears what a reused struct held, because the paths below that return without filling it must
  // leave one page that plays once.
  pages = InputPages{};
  codecs::PageReader reader;
  const codecs::DecodeStatus status = reader.Open(path, codecs::DecodeOptions{});
  if (status == codecs::DecodeStatus::Ok) {
    pages.count = reader.PageCount();
    pages.frames = reader.format() != codecs::FileFormat::Tiff;
    pages.plays = reader.Plays();
    return true;
  }
  // Only a failure the reader explains stops the caller; any other falls through to true, so true
  // does not prove the file opened.
  if (!reader.problem().empty()) {
    error = reader.problem();
    return false;
  }
  return true;
}

}  // namespace qel::engine
