// TIFF read by rows: plain 8-bit RGB files in strips, one page, stored upright, are read strip by
// strip as the whole-image decoder reads them; tiles, alpha, other sample layouts, turned pixels and
// more than one page are left to the whole-image decoder.
#include <algorithm>
#include <memory>
#include <vector>

#include "host/codecs/common/row_writers.h"
#include "host/codecs/tiff/tiff_io.h"
#include "host/codecs/tiff/tiff_reading.h"
#include "host/pixels/row_conversion.h"

namespace qel::codecs::detail {
namespace {

// Hands out a TIFF's rows from top to bottom while holding a single decoded strip in memory. Open
// decides whether the file suits this path, checks its size and reserves the strip buffer; it must
// return Opened before Read is called. Read then moves next_ forward, decoding a new strip
// whenever next_ leaves the current one, and converts the stored RGB to BGR. Rows cannot be read
// twice or skipped.
class TiffRowReader final : public RowReader {
 public:
  // The reader takes the file over: the destructor closes it, whether or not Open succeeded.
  explicit TiffRowReader(std::FILE* file) : file_(file), source_(file) {}
  ~TiffRowReader() override {
    // The TIFF is closed first, while the options, the error flag and the file behind it still
    // exist.
    if (tiff_ != nullptr) TIFFClose(tiff_);
    if (options_ != nullptr) TIFFOpenOptionsFree(options_);
    std::fclose(file_);
  }
  TiffRowReader(const TiffRowReader&) = delete;
  TiffRowReader& operator=(const TiffRowReader&) = delete;

  RowReaderOpening Open(const DecodeOptions& options, DecodeStatus& status) {
    status = DecodeStatus::OutOfMemory;
    options_ = MakeTiffOptions(errors_);
    if (options_ == nullptr) return RowReaderOpening::Failed;
    // status holds the reason for the next failure in advance, so the plain Failed returns below
    // mean Corrupt unless they set another.
    status = DecodeStatus::Corrupt;
    tiff_ = OpenTiffForReading(source_, options_);
    if (tiff_ == nullptr) return RowReaderOpening::Failed;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_ORIENTATION, &orientation);
    std::uint16_t samples = 0;
    bool alpha = false;
    // The order matters: IsPlainRgb fills samples before it is compared, and the first directory
    // is selected again after the count has walked the chain of directories.
    if (orientation != ORIENTATION_TOPLEFT || TIFFIsTiled(tiff_) || !IsPlainRgb(tiff_, samples, alpha) ||
        samples != 3 || TIFFNumberOfDirectories(tiff_) != 1 || !TIFFSetDirectory(tiff_, 0))
      return RowReaderOpening::WholeImageNeeded;
    if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width_) || !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height_) ||
        width_ == 0 || height_ == 0)
      return RowReaderOpening::Failed;
    // Widened to 64 bits before multiplying: 70000 x 70000 is 4,900,000,000, which would wrap in
    // 32 bits.
    if (std::uint64_t{width_} * height_ > options.maxPixels) {
      status = DecodeStatus::TooLarge;
      return RowReaderOpening::Failed;
    }
    errors_.failed = false;  // the directory was read: only errors met in the pixels count
    rowsPerStrip_ = height_;
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
    // A file without the tag gets libtiff's default of 4294967295, which becomes the image height;
    // a stored 0 becomes 1, so that strips always advance.
    rowsPerStrip_ = std::clamp<std::uint32_t>(rowsPerStrip_, 1, height_);
    rowBytes_ = std::size_t{width_} * 3;
    const tmsize_t stripBytes = TIFFStripSize(tiff_);
    // Read asks for up to rowsPerStrip_ * rowBytes_ bytes at once, so a smaller buffer would be
    // overrun. For 1000 pixels by 64 rows that is 192,000 bytes.
    if (stripBytes <= 0 || static_cast<std::uint64_t>(stripBytes) < std::uint64_t{rowsPerStrip_} * rowBytes_)
      return RowReaderOpening::Failed;
    if (!(stripMemory_ = BudgetReservation(static_cast<std::uint64_t>(stripBytes)))) {
      status = DecodeStatus::OutOfMemory;
      return RowReaderOpening::Failed;
    }
    strip_.resize(static_cast<std::size_t>(stripBytes));
    if (options.readMetadata) {
      // Orientation is passed as 1 because turned images have already been left to the other
      // decoder.
      ReadTiffMetadata(tiff_, source_, 1, metadata_);
      if (!metadata_.exif.empty() && (metadata_.dpiX <= 0 || metadata_.dpiY <= 0))
        ReadExifResolution(metadata_.exif, metadata_.dpiX, metadata_.dpiY);
    }
    format_ = FileFormat::Tiff;
    status = DecodeStatus::Ok;
    return RowReaderOpening::Opened;
  }

  DecodeStatus Read(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    // next_ never passes height_, so the subtraction cannot wrap, as next_ + count could.
    if (count > height_ - next_) return DecodeStatus::Corrupt;
    for (std::uint32_t i = 0; i < count; ++i, ++next_) {
      // Both fields start at 0, so the first row loads the first strip. With 100 rows in strips of
      // 40, loads happen at rows 0, 40 and 80, the last for 20 rows.
      if (next_ >= stripTop_ + stripRows_) {
        stripTop_ = next_;
        stripRows_ = std::min(rowsPerStrip_, height_ - stripTop_);
        const tmsize_t want = static_cast<tmsize_t>(stripRows_ * rowBytes_);
        // A result of -1 is also less than want. The flag catches errors that libtiff reported
        // while still returning the full count.
        if (TIFFReadEncodedStrip(tiff_, TIFFComputeStrip(tiff_, stripTop_, 0), strip_.data(), want) < want ||
            errors_.failed)
          return DecodeStatus::Corrupt;
      }
      pixels::SwapRedAndBlue(strip_.data() + (next_ - stripTop_) * rowBytes_, rows + std::size_t{i} * stride, width_, 3);
    }
    return DecodeStatus::Ok;
  }

 private:
  std::FILE* file_;
  ByteSource source_;
  TiffErrors errors_;
  TIFFOpenOptions* options_ = nullptr;
  TIFF* tiff_ = nullptr;
  std::uint32_t rowsPerStrip_ = 0;
  std::size_t rowBytes_ = 0;
  // Declared before strip_, so it is destroyed after the buffer it accounts for.
  BudgetReservation stripMemory_;
  std::vector<std::uint8_t> strip_;
  std::uint32_t stripTop_ = 0;
  std::uint32_t stripRows_ = 0;
  std::uint32_t next_ = 0;
};

}  // namespace

RowReaderOpening OpenTiffRowReader(std::FILE* file, const DecodeOptions& options, std::unique_ptr<RowReader>& reader,
                                   DecodeStatus& status) {
  return OpenFormatRowReader<TiffRowReader>(file, options, reader, status);
}

}  // namespace qel::codecs::detail
