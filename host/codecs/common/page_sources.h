// The per-format halves of PageReader: each counts the pages of an open file and reads them in
// order. The source owns the file, and a format's state is torn down before the file is closed.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/codecs/common/decoder_support.h"
#include "host/codecs/common/image_pages.h"

namespace qel::codecs {

struct PageReader::Source {
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  virtual ~Source() = default;
  // The page count and how many times an animation plays; a status other than Ok with a reason.
  virtual DecodeStatus Count(std::uint32_t& pages, int& plays, std::string& problem) = 0;
  virtual DecodeStatus Read(std::uint32_t index, const DecodeOptions& options, DecodedImage& image,
                            int& delayMilliseconds, std::string& problem) = 0;

  std::unique_ptr<std::FILE, FileCloser> file;
  std::unique_ptr<detail::ByteSource> bytes;
};

namespace detail {
// The whole file in storage, for a frame decoder that reads from memory: read from the file, or
// copied from the block of memory, its bytes held on the budget in held. Unreadable or OutOfMemory.
DecodeStatus HoldWholeFile(ByteSource& bytes, std::vector<std::uint8_t>& storage, BudgetReservation& held);
// TooLarge, with the reason in problem, when frames frames of width x height pixels are more than
// the limit on the frames' area (what composing or decoding them all costs); Ok otherwise.
DecodeStatus CheckFrameArea(std::uint64_t frames, std::uint64_t width, std::uint64_t height, std::string& problem);

std::unique_ptr<PageReader::Source> MakeTiffPages();
std::unique_ptr<PageReader::Source> MakeGifFrames();
std::unique_ptr<PageReader::Source> MakeWebpFrames();
std::unique_ptr<PageReader::Source> MakeAvifFrames();
std::unique_ptr<PageReader::Source> MakeJxlFrames();
// Any other format: one page, decoded whole.
std::unique_ptr<PageReader::Source> MakeSinglePage(FileFormat format);
}  // namespace detail

}  // namespace qel::codecs
