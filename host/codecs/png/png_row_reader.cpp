// PNG read by rows through libpng with the whole-image decoder's transformations (expanded to 8-bit
// BGR). Files that carry alpha, are interlaced, are grey (converted through their profile and maybe
// written grey), say their pixels are turned, or keep metadata after the pixels (which the writer
// needs before them) are left to the whole-image decoder. libpng's
// errors longjmp back into the functions that call it, whose frames hold nothing with a destructor.
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "host/codecs/common/row_writers.h"
#include "host/codecs/png/png_reading.h"

namespace qel::codecs::detail {
namespace {

void ReadFromSource(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<ByteSource*>(png_get_io_ptr(png));
  if (source->Read(out, count) != count) png_error(png, "truncated");
}

std::uint32_t BigEndian32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// True when a chunk other than IDAT and IEND follows the first IDAT: its metadata would come too
// late for a writer that writes the head first. Reads only the chunk headers.
bool HasChunksAfterPixels(int descriptor) {
  std::uint64_t at = 8;
  bool seenPixels = false;
  for (;;) {
    std::uint8_t head[8];
    if (pread(descriptor, head, sizeof head, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof head)) return false;
    const bool pixels = std::memcmp(head + 4, "IDAT", 4) == 0;
    if (std::memcmp(head + 4, "IEND", 4) == 0) return false;
    if (seenPixels && !pixels) return true;
    seenPixels = seenPixels || pixels;
    at += 12 + std::uint64_t{BigEndian32(head)};
  }
}

class PngRowReader final : public RowReader {
 public:
  PngRowReader(std::FILE* file) : file_(file), source_(file) {}
  ~PngRowReader() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, &info_, nullptr);
    std::fclose(file_);
  }
  PngRowReader(const PngRowReader&) = delete;
  PngRowReader& operator=(const PngRowReader&) = delete;

  RowReaderOpening Open(const DecodeOptions& options, DecodeStatus& status) {
    status = DecodeStatus::OutOfMemory;
    png_ = CreatePngReader(problems_);
    if (png_ == nullptr) return RowReaderOpening::Failed;
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return RowReaderOpening::Failed;
    if (HasChunksAfterPixels(fileno(file_))) return RowReaderOpening::WholeImageNeeded;
    bool whole = false;
    status = DecodeStatus::Corrupt;
    if (!ReadHead(options, whole, status)) {
      status = PngFailure(problems_, status);
      return RowReaderOpening::Failed;
    }
    if (whole) return RowReaderOpening::WholeImageNeeded;
    if (options.readMetadata && !metadata_.exif.empty()) {
      if (ReadExifOrientation(metadata_.exif) != 1) return RowReaderOpening::WholeImageNeeded;
      if (metadata_.dpiX <= 0 || metadata_.dpiY <= 0) ReadExifResolution(metadata_.exif, metadata_.dpiX, metadata_.dpiY);
    }
    format_ = FileFormat::Png;
    status = DecodeStatus::Ok;
    return RowReaderOpening::Opened;
  }

  DecodeStatus Read(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    if (count > height_ - done_) return DecodeStatus::Corrupt;
    if (!ReadRows(rows, stride, count)) return PngFailure(problems_, DecodeStatus::Corrupt);
    done_ += count;
    return DecodeStatus::Ok;
  }

  DecodeStatus Finish() override {
    if (done_ != height_) return DecodeStatus::Corrupt;
    if (setjmp(png_jmpbuf(png_))) return PngFailure(problems_, DecodeStatus::Corrupt);
    png_read_end(png_, info_);
    return problems_.metadataTooLarge ? DecodeStatus::MetadataTooLarge : DecodeStatus::Ok;
  }

 private:
  bool ReadHead(const DecodeOptions& options, bool& whole, DecodeStatus& status) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, &source_, ReadFromSource);
    SetPngReadingLimits(png_);
    png_read_info(png_, info_);
    if ((status = CheckPngSize(png_, info_, options)) != DecodeStatus::Ok) return false;
    status = DecodeStatus::Corrupt;
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png_, info_, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    const bool hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png_, info_, PNG_INFO_tRNS);
    ReadPngStoredColour(bitDepth, colourType, metadata_);
    const bool grey = metadata_.storedColour == StoredColour::Grey || metadata_.storedColour == StoredColour::Bilevel;
    if (hasAlpha || interlace != PNG_INTERLACE_NONE || grey) {
      whole = true;
      return true;
    }
    if (width == 0 || height == 0) return false;
    if (std::uint64_t{width} * height > options.maxPixels) {
      status = DecodeStatus::TooLarge;
      return false;
    }
    SetPngTransformations(png_, bitDepth, colourType);
    png_read_update_info(png_, info_);
    if (png_get_rowbytes(png_, info_) != std::size_t{width} * 3) return false;
    width_ = width;
    height_ = height;
    if (options.readMetadata) ReadPngMetadata(png_, info_, metadata_);
    return !problems_.metadataTooLarge;
  }

  bool ReadRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) {
    if (setjmp(png_jmpbuf(png_))) return false;
    for (std::uint32_t i = 0; i < count; ++i) png_read_row(png_, rows + std::size_t{i} * stride, nullptr);
    return true;
  }

  std::FILE* file_;
  ByteSource source_;
  PngReadProblems problems_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::uint32_t done_ = 0;
};

}  // namespace

RowReaderOpening OpenPngRowReader(std::FILE* file, const DecodeOptions& options, std::unique_ptr<RowReader>& reader,
                                  DecodeStatus& status) {
  return OpenFormatRowReader<PngRowReader>(file, options, reader, status);
}

}  // namespace qel::codecs::detail
