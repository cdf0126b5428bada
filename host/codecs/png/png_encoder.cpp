// PNG encoding through libpng: 8-bit RGB, RGBA or grey from BGR(A) or grey rows, adaptive row filters, the zlib
// level asked for, pHYs, iCCP, eXIf and XMP (iTXt). Errors longjmp back into WritePng, whose frame
// holds nothing with a destructor.
#include <png.h>

#include <csetjmp>
#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "host/codecs/common/encoder_support.h"
#include "host/codecs/metadata/iptc_block.h"

namespace qel::codecs::detail {
namespace {

// Encodes an image through libpng on the calling thread. EncodePngWithLibpng creates the libpng
// structures and a PngWrite, which WritePng uses for its input and its result, and which libpng
// passes back to WriteToFile for output. An error in libpng or in the file jumps back to the
// setjmp in WritePng, which turns it into a status, so that the structures are then freed in one
// place.
struct PngWrite {
  const ImageView* image;
  const MetadataToWrite* metadata;
  const EncodeOptions* options;
  std::FILE* file;
  const std::string* iptcText;  // "Raw profile type iptc", empty when there are no records
  // Set before the jump, so that WritePng can tell a failed file write from an error of libpng's
  // own.
  bool writeFailed;
  EncodeStatus status;
};

void WriteToFile(png_structp png, png_bytep data, png_size_t count) {
  auto* write = static_cast<PngWrite*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, count, write->file) != count) {
    write->writeFailed = true;
    // Does not return: it reaches ErrorToJump, so the flag has to be set first.
    png_error(png, "write failed");
  }
}
// Given a null flush function, libpng would use its default, which treats the io pointer as a
// FILE*; here that pointer is a PngWrite.
void FlushFile(png_structp) {}
void SilentWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler never return to it.
void ErrorToJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void WritePng(png_structp png, png_infop info, PngWrite& write) {
  // Zero on the direct call, nonzero when ErrorToJump lands here. This branch reads only write,
  // not the locals set up further down.
  if (setjmp(png_jmpbuf(png))) {
    write.status = write.writeFailed ? EncodeStatus::WriteFailed : EncodeStatus::EncoderFailed;
    return;
  }
  const ImageView& image = *write.image;
  const MetadataToWrite& metadata = *write.metadata;
  png_set_write_fn(png, &write, WriteToFile, FlushFile);
  // Errors that libpng counts as benign become warnings, which SilentWarning drops, and encoding
  // goes on.
  png_set_benign_errors(png, 1);
  png_set_compression_level(png, std::clamp(write.options->pngCompressionLevel, 0, 9));
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  const bool alpha = image.layout == PixelLayout::Bgra32;
  const int colourType = image.layout == PixelLayout::Grey8 ? PNG_COLOR_TYPE_GRAY
                         : alpha                              ? PNG_COLOR_TYPE_RGBA
                                                              : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, image.width, image.height, 8, colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (metadata.dpiX > 0 && metadata.dpiY > 0)
    png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(DotsPerMetreFromDpi(metadata.dpiX))),
                 static_cast<png_uint_32>(std::lround(DotsPerMetreFromDpi(metadata.dpiY))), PNG_RESOLUTION_METER);
  if (!metadata.icc.empty())
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, metadata.icc.data(),
                 static_cast<png_uint_32>(metadata.icc.size()));
  if (!metadata.exif.empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata.exif.size()),
                   const_cast<png_bytep>(metadata.exif.data()));
  png_text texts[2] = {};
  int textCount = 0;
  png_text& xmp = texts[0];
  if (!metadata.xmp.empty()) {
    xmp.compression = PNG_ITXT_COMPRESSION_NONE;
    xmp.key = const_cast<png_charp>("XML:com.adobe.xmp");
    xmp.text = reinterpret_cast<png_charp>(const_cast<std::uint8_t*>(metadata.xmp.data()));
    xmp.itxt_length = metadata.xmp.size();
    xmp.lang = const_cast<png_charp>("");
    xmp.lang_key = const_cast<png_charp>("");
    textCount = 1;
  }
  const std::string& iptcText = *write.iptcText;
  if (!iptcText.empty()) {
    // Takes the next free slot: index 1 after XMP, or index 0 when there is none.
    png_text& iptc = texts[textCount++];
    iptc.compression = PNG_TEXT_COMPRESSION_zTXt;
    iptc.key = const_cast<png_charp>("Raw profile type iptc");
    iptc.text = const_cast<png_charp>(iptcText.c_str());
    iptc.text_length = iptcText.size();
  }
  if (textCount > 0) png_set_text(png, info, texts, textCount);
  // Writes the signature, IHDR and the metadata set above, so those calls must come before it.
  png_write_info(png, info);
  // The rows arrive as BGR(A) and are swapped on the way out; grey rows are unaffected. libpng
  // does this in its own row buffer, leaving the caller's pixels unchanged.
  png_set_bgr(png);
  for (std::uint32_t y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixels + static_cast<std::size_t>(y) * image.stride));
  png_write_end(png, info);
  write.status = EncodeStatus::Ok;
}

}  // namespace

// The single-threaded encoder through libpng; the parallel one lives in parallel_png_encoder.cpp.
EncodeStatus EncodePngWithLibpng(const ImageView& image, const MetadataToWrite& metadata,
                                 const EncodeOptions& options, std::FILE* file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorToJump, SilentWarning);
  if (png == nullptr) return EncodeStatus::OutOfMemory;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return EncodeStatus::OutOfMemory;
  }
  // The string lives in this frame, not in WritePng's, because longjmp would skip its destructor
  // there.
  const std::string iptcText = metadata.iptc.empty() ? std::string() : RawProfileText("iptc", metadata.iptc);
  PngWrite write{&image, &metadata, &options, file, &iptcText, false, EncodeStatus::EncoderFailed};
  try {
    WritePng(png, info, write);
  } catch (const std::bad_alloc&) {
    write.status = EncodeStatus::OutOfMemory;
  }
  // Reached after success, a libpng error or a caught bad_alloc alike. The file stays open, and
  // closing it is left to the caller.
  png_destroy_write_struct(&png, &info);
  return write.status;
}

}  // namespace qel::codecs::detail
