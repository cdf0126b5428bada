// JPEG read by rows through libjpeg-turbo with the whole-image decoder's settings (BGR output, the
// accurate integer DCT), so the rows are the same. Files whose EXIF says the pixels are turned, and
// grey and CMYK files (converted through their profile and maybe written grey), are left to the
// whole-image decoder. Errors longjmp back into the functions
// that call the library, whose frames hold no destructors.
#include <new>
#include <vector>

#include "host/codecs/common/row_writers.h"
#include "host/codecs/jpeg/jpeg_reading.h"

namespace qel::codecs::detail {
namespace {

// Reads a JPEG's rows from top to bottom with one decompressor that stays alive between calls.
// Open reads the header, decides whether rows can be served and starts decompression. After that
// Read may be called repeatedly, and Finish once the last row is out. The libjpeg state, the error
// record and the input buffer are members because the library keeps pointers to them across those
// calls. Each method that enters the library sets its own jump target first, since one set in a
// frame that has returned is no longer valid.
class JpegRowReader final : public RowReader {
 public:
  explicit JpegRowReader(std::FILE* file) : file_(file), bytes_(file), input_(kInputChunk) {}
  // The reader owns the file. The decompressor is destroyed only if its creation completed.
  ~JpegRowReader() override {
    if (created_) jpeg_destroy_decompress(&info_);
    std::fclose(file_);
  }
  JpegRowReader(const JpegRowReader&) = delete;
  JpegRowReader& operator=(const JpegRowReader&) = delete;

  RowReaderOpening Open(const DecodeOptions& options, DecodeStatus& status) {
    info_ = {};
    error_ = {};
    source_ = {};
    PrepareJpegReading(info_, error_, source_, bytes_, input_.data());
    // Preset for both ReadHead and Start: a failure that sets no other status, including a
    // longjmp, is reported as Corrupt.
    status = DecodeStatus::Corrupt;
    if (!ReadHead(options, status)) return RowReaderOpening::Failed;
    metadata_.storedColour = JpegStoredColour(info_);
    // ReadHead returns early for CMYK, before the size and the memory reservation are set, so this
    // exit has to stay ahead of Start.
    if (metadata_.storedColour != StoredColour::Rgb) return RowReaderOpening::WholeImageNeeded;
    if (options.readMetadata) {
      ReadJpegMetadata(&info_, metadata_);
      if (!metadata_.exif.empty()) {
        if (ReadExifOrientation(metadata_.exif) != 1) return RowReaderOpening::WholeImageNeeded;
        // EXIF resolution is a fallback, consulted when either axis has no density yet.
        if (metadata_.dpiX <= 0 || metadata_.dpiY <= 0)
          ReadExifResolution(metadata_.exif, metadata_.dpiX, metadata_.dpiY);
      }
    }
    if (!Start()) return RowReaderOpening::Failed;
    format_ = FileFormat::Jpeg;
    status = DecodeStatus::Ok;
    return RowReaderOpening::Opened;
  }

  DecodeStatus Read(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
    // Compares with the rows left rather than adding, which could wrap. With height_ 100 and 96
    // rows read, a count of 5 is refused.
    if (count > height_ - info_.output_scanline) return DecodeStatus::Corrupt;
    return ReadRows(rows, stride, count) ? DecodeStatus::Ok : DecodeStatus::Corrupt;
  }

  DecodeStatus Finish() override {
    if (setjmp(error_.jump)) return DecodeStatus::Corrupt;
    if (info_.output_scanline != height_) return DecodeStatus::Corrupt;
    jpeg_finish_decompress(&info_);
    // Finishing reads on to the end-of-image marker, so the input can turn out short even after
    // every row came out.
    return error_.truncated ? DecodeStatus::Corrupt : DecodeStatus::Ok;
  }

 private:
  bool ReadHead(const DecodeOptions& options, DecodeStatus& status) {
    if (setjmp(error_.jump)) return false;
    jpeg_create_decompress(&info_);
    created_ = true;
    info_.src = &source_.manager;
    if (options.readMetadata) SaveJpegMetadataMarkers(info_);
    jpeg_read_header(&info_, TRUE);
    if (error_.truncated) return false;
    if (SetJpegOutput(info_)) return true;  // CMYK: refused by the caller before any row is read
    if (info_.output_width == 0 || info_.output_height == 0) return false;
    if (std::uint64_t{info_.output_width} * info_.output_height > options.maxPixels) {
      status = DecodeStatus::TooLarge;
      return false;
    }
    width_ = info_.output_width;
    height_ = info_.output_height;
    // Held in a member so the budget stays charged for as long as the decompressor may hold the
    // coefficients.
    coefficients_ = ReserveJpegCoefficients(info_);
    if (!coefficients_) {
      status = DecodeStatus::OutOfMemory;
      return false;
    }
    return true;
  }

  bool Start() {
    if (setjmp(error_.jump)) return false;
    jpeg_start_decompress(&info_);
    return info_.output_components == 3;
  }

  bool ReadRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) {
    if (setjmp(error_.jump)) return false;
    std::uint32_t done = 0;
    while (done < count) {
      std::uint8_t* row = rows + std::size_t{done} * stride;
      JSAMPROW pointers[4];
      JDIMENSION asked = 0;
      while (asked < 4 && done + asked < count) {
        pointers[asked] = row + std::size_t{asked} * stride;
        ++asked;
      }
      // The library may return fewer rows than asked, so the next pass starts from what it
      // returned. If each request is met in full, a count of 10 goes 4, 4, 2.
      const JDIMENSION got = jpeg_read_scanlines(&info_, pointers, asked);
      // Without this exit, a call that yields nothing would repeat forever.
      if (got == 0) return false;
      done += got;
      if (error_.truncated) return false;
    }
    return true;
  }

  std::FILE* file_;
  ByteSource bytes_;
  std::vector<JOCTET> input_;
  jpeg_decompress_struct info_{};
  JpegReadError error_{};
  JpegSource source_{};
  BudgetReservation coefficients_;
  bool created_ = false;
};

}  // namespace

RowReaderOpening OpenJpegRowReader(std::FILE* file, const DecodeOptions& options, std::unique_ptr<RowReader>& reader,
                                   DecodeStatus& status) {
  return OpenFormatRowReader<JpegRowReader>(file, options, reader, status);
}

}  // namespace qel::codecs::detail
