// Shared plumbing of the format decoders: the byte source a decoder reads (a file or a block of
// memory), the checked allocation of the decoded pixels, and one entry point per format.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/codecs/common/decoder_memory.h"
#include "host/codecs/common/image_codecs.h"

namespace qel::codecs::detail {

// Bytes to decode: either a block of memory or an open file read from its start.
class ByteSource {
 public:
  ByteSource(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  explicit ByteSource(std::FILE* file);

  // Reads up to count bytes at the current position; returns how many were read.
  std::size_t Read(void* out, std::size_t count);
  bool Seek(std::uint64_t position);
  std::uint64_t Position() const { return position_; }
  std::uint64_t Size() const { return size_; }
  bool InMemory() const { return file_ == nullptr; }
  // The whole content as one block: the memory itself, or the file read into storage, whose
  // bytes held then holds on the memory budget. Unreadable, or OutOfMemory when they do not fit.
  DecodeStatus Whole(std::vector<std::uint8_t>& storage, BudgetReservation& held, const std::uint8_t*& bytes,
                     std::size_t& size);

 private:
  const std::uint8_t* bytes_ = nullptr;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// Opens a file for decoding without blocking on it: regular files only (a FIFO or a device is
// refused instead of waiting for a writer), buffered for the decoders' small reads.
DecodeStatus OpenImageFile(const std::string& utf8Path, std::FILE*& file);

// Sets the image's size and layout and allocates its rows (stride padded to rowAlignment) on the
// memory budget, zero-filled when asked (cheaply: large blocks are mapped zero pages). TooLarge
// past maxPixels, Corrupt for a zero size, OutOfMemory when the budget says no.
DecodeStatus AllocatePixels(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                            const DecodeOptions& options, DecodedImage& image, bool zeroed = false);
std::size_t BytesPerPixel(PixelLayout layout);
std::size_t AlignedStride(std::uint32_t width, PixelLayout layout, std::size_t rowAlignment);

DecodeStatus DecodePng(ByteSource& source, const DecodeOptions& options, DecodedImage& image);
DecodeStatus DecodeJpeg(ByteSource& source, const DecodeOptions& options, DecodedImage& image);
DecodeStatus DecodeGif(ByteSource& source, const DecodeOptions& options, DecodedImage& image);
DecodeStatus DecodeBmp(ByteSource& source, const DecodeOptions& options, DecodedImage& image);
DecodeStatus DecodeTiff(ByteSource& source, const DecodeOptions& options, DecodedImage& image);
DecodeStatus DecodeWebp(ByteSource& source, const DecodeOptions& options, DecodedImage& image);
DecodeStatus DecodeAvif(ByteSource& source, const DecodeOptions& options, DecodedImage& image);
DecodeStatus DecodeHeif(ByteSource& source, const DecodeOptions& options, DecodedImage& image);
DecodeStatus DecodeJxl(ByteSource& source, const DecodeOptions& options, DecodedImage& image);
// Whether the decoder set the orientation from the container (AVIF's rotation and mirror) or
// turned the pixels itself (HEIC, JPEG XL), so that an EXIF orientation is not applied again.
inline bool OrientationFromContainer(FileFormat format) {
  return format == FileFormat::Avif || format == FileFormat::Heif || format == FileFormat::Jxl;
}

// The budget held for libwebp's own memory while it decodes an image of that size: a lossless
// image is decoded whole, an animation is composed on two canvases beside the frame being
// decoded. Empty when it does not fit.
BudgetReservation ReserveForWebp(int width, int height, bool lossless, bool animation);
// The EXIF (without its "Exif\0\0" prefix), ICC and XMP chunks of a WebP container.
void ReadWebpMetadata(const std::uint8_t* bytes, std::size_t size, ImageMetadata& metadata);

// Dots per inch from dots per metre. Whole dots per metre cannot say 300 dpi exactly (11811 is
// 299.9994), so a value within a hundredth of a whole dpi is taken as that whole dpi.
inline double DpiFromDotsPerMetre(double dotsPerMetre) {
  const double dpi = dotsPerMetre * 0.0254;
  const double whole = std::round(dpi);
  return std::abs(dpi - whole) < 0.01 ? whole : dpi;
}

}  // namespace qel::codecs::detail

namespace qel::codecs::detail {
// Brings decoded pixels and their profile into agreement: grey pixels with a grey profile are
// converted into sRGB (and tagged so), a profile that no longer describes the pixels (CMYK that was
// decoded without it) is dropped, and a profile refused or of the wrong colour space is BadProfile.
// An RGB profile, which the pixels do not depend on, is checked only when metadata was asked for.
DecodeStatus ManageColour(DecodedImage& image, bool metadataAsked);
// Drops the alpha of a BGRA image in place (rows re-packed as BGR, padded to rowAlignment); a new
// buffer is taken only when the BGR rows would be wider than the BGRA ones.
DecodeStatus CompactToBgr(DecodedImage& image, std::size_t rowAlignment);
}  // namespace qel::codecs::detail
