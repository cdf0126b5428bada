// The pages of a TIFF: its chain of image directories, counted by libtiff (which stops at a loop),
// each read as the first page is, with its own resolution, metadata and compression scheme.
#include <memory>

#include "host/codecs/common/page_sources.h"
#include "host/codecs/tiff/tiff_io.h"

namespace qel::codecs::detail {
namespace {

class TiffPages : public PageReader::Source {
 public:
  ~TiffPages() override { tiff_.reset(); }

  DecodeStatus Count(std::uint32_t& pages, int& plays, std::string& problem) override {
    options_.reset(MakeTiffOptions(errors_));
    if (!options_) return DecodeStatus::OutOfMemory;
    tiff_.reset(OpenTiffForReading(*bytes, options_.get()));
    if (!tiff_) return DecodeStatus::Corrupt;
    const tdir_t count = TIFFNumberOfDirectories(tiff_.get());
    plays = 1;
    if (count == 0) return DecodeStatus::Corrupt;
    if (count > kMaxPages) {
      problem = "it has " + std::to_string(count) + " pages, more than the " + std::to_string(kMaxPages) +
                " one file may have";
      return DecodeStatus::TooLarge;
    }
    pages = count;
    return DecodeStatus::Ok;
  }

  DecodeStatus Read(std::uint32_t index, const DecodeOptions& options, DecodedImage& image, int&,
                    std::string&) override {
    errors_.failed = false;
    // The next page follows the current one's link; going anywhere else walks the chain from the start.
    const tdir_t current = TIFFCurrentDirectory(tiff_.get());
    const bool there = current == index || (current + 1 == index ? TIFFReadDirectory(tiff_.get()) != 0
                                                                  : TIFFSetDirectory(tiff_.get(), static_cast<tdir_t>(index)) != 0);
    if (!there) return DecodeStatus::Corrupt;
    // What libtiff could not take of a directory it read (a tag of an unknown type) spoils no pixels.
    errors_.failed = false;
    const DecodeStatus status = DecodeTiffDirectory(tiff_.get(), *bytes, options, image, errors_);
    if (status != DecodeStatus::Ok) return status;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_COMPRESSION, &compression);
    image.metadata.tiffCompression = compression;
    return DecodeStatus::Ok;
  }

 private:
  TiffErrors errors_;
  std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options_;
  std::unique_ptr<TIFF, TiffHandleCloser> tiff_;
};

}  // namespace

std::unique_ptr<PageReader::Source> MakeTiffPages() { return std::make_unique<TiffPages>(); }

}  // namespace qel::codecs::detail
