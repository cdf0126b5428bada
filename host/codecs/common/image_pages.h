// Files that hold several pages (TIFF) or frames (animated GIF, WebP, AVIF and JPEG XL), read one
// page at a time so that a long document costs the memory of its largest page; frames come
// composed, as a viewer shows them. PageWriter puts pages back into one such file, one at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/codecs/common/image_encoders.h"

namespace qel::codecs {

// More pages or frames than this in one file are refused (a GIF of tiny frames can claim millions).
constexpr std::uint32_t kMaxPages = 4096;

class PageReader {
 public:
  PageReader();
  ~PageReader();
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Opens a file and counts its pages: TIFF directories, GIF, WebP, AVIF or JPEG XL frames, 1 for
  // other formats.
  // TooLarge when there are more than kMaxPages (problem() then says how many).
  DecodeStatus Open(const std::string& utf8Path, const DecodeOptions& options);
  std::uint32_t PageCount() const { return pages_; }
  FileFormat format() const { return format_; }
  // How many times an animation plays (0: for ever); 1 for documents.
  int Plays() const { return plays_; }
  // Reads a page (0-based). Pages are read in increasing order; each page's resolution and metadata
  // come with it (TIFF), and a frame's delay in milliseconds. On failure problem() may say more.
  DecodeStatus Read(std::uint32_t index, DecodedImage& image, int& delayMilliseconds);
  const std::string& problem() const { return problem_; }

  struct Source;

 private:
  std::unique_ptr<Source> source_;
  std::uint32_t pages_ = 0;
  int plays_ = 1;
  FileFormat format_ = FileFormat::Unknown;
  std::string problem_;
};

// Writes pages one after another into one TIFF (a page each, with its own resolution, metadata and
// compression), GIF, WebP, AVIF or JPEG XL (a frame each, with its delay) file, encoding each page
// as it comes so that only one is held. Animation frames are written whole, each replacing the one before, so
// that they show as they were composed. The file is written from its current position.
class PageWriter {
 public:
  PageWriter();
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // InvalidArgument for a format that does not hold pages. plays: how many times an animation
  // plays, 0 for ever; pages: how many will be added (TIFF records it in each page).
  EncodeStatus Open(std::FILE* file, const EncodeOptions& options, std::uint32_t pages, int plays);
  // An animation's frames all have the first frame's size (InvalidArgument otherwise). Its EXIF,
  // ICC and XMP are the first frame's.
  EncodeStatus Add(const ImageView& page, const ImageMetadata* metadata, int delayMilliseconds);
  // Ends the file and flushes it.
  EncodeStatus Finish();

  struct Sink;

 private:
  std::unique_ptr<Sink> sink_;
  std::FILE* file_ = nullptr;
  EncodeOptions options_;
};

// True for the formats that hold more than one page: TIFF, GIF, WebP, AVIF and JPEG XL.
bool HoldsPages(FileFormat format);

}  // namespace qel::codecs
