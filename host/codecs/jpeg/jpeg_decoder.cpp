// JPEG decoding through libjpeg-turbo, straight into BGR rows (JCS_EXT_BGR) for grey, YCbCr and RGB
// files; CMYK and YCCK are converted from the library's CMYK output (inverted when an Adobe marker
// says so), through the embedded profile into sRGB when there is one. Errors longjmp back into
// ReadJpeg, whose frame holds no destructors.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "host/codecs/common/decoder_support.h"
#include "host/codecs/common/unsupported_variant.h"
#include "host/codecs/jpeg/jpeg_reading.h"
#include "host/codecs/metadata/iptc_block.h"
#include "host/colour/colour_profile.h"

namespace qel::codecs::detail {
namespace {

constexpr char kExifSignature[] = "Exif\0\0";  // 6 bytes
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // followed by a zero

struct JpegRead {
  ByteSource* source = nullptr;
  const DecodeOptions* options = nullptr;
  DecodedImage* image = nullptr;
  std::vector<JOCTET> input = std::vector<JOCTET>(kInputChunk);
  std::vector<JSAMPLE> cmykRow;
  colour::RowConverter cmykToSrgb;  // empty: the plain ink formula
  DecodeStatus status = DecodeStatus::Corrupt;
  std::string variant;  // for Unsupported
  BudgetReservation coefficients;  // a progressive file's, while libjpeg holds them
};

void ErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegReadError*>(info->err)->jump, 1); }

void EmitMessage(j_common_ptr info, int level) {
  auto* error = reinterpret_cast<JpegReadError*>(info->err);
  // A file that ends early is decoded by the library as grey padding; we call it truncated.
  if (level < 0 && error->manager.msg_code == JWRN_JPEG_EOF) error->truncated = true;
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr info) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  const std::size_t got = source->ended ? 0 : source->source->Read(source->buffer, kInputChunk);
  if (got == 0) {
    // Hand the library an end-of-image marker; it then warns JWRN_JPEG_EOF.
    WARNMS(info, JWRN_JPEG_EOF);
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = 2;
    source->ended = true;
    return TRUE;
  }
  source->manager.next_input_byte = source->buffer;
  source->manager.bytes_in_buffer = got;
  return TRUE;
}

void SkipInput(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  while (count > 0) {
    if (static_cast<std::size_t>(count) <= source->manager.bytes_in_buffer) {
      source->manager.next_input_byte += count;
      source->manager.bytes_in_buffer -= static_cast<std::size_t>(count);
      return;
    }
    count -= static_cast<long>(source->manager.bytes_in_buffer);
    source->manager.bytes_in_buffer = 0;
    FillInput(info);
  }
}

bool HasSignature(const jpeg_saved_marker_ptr marker, const char* signature, std::size_t length) {
  return marker->data_length >= length && std::memcmp(marker->data, signature, length) == 0;
}

}  // namespace

void PrepareJpegReading(jpeg_decompress_struct& info, JpegReadError& error, JpegSource& source, ByteSource& bytes,
                        JOCTET* buffer) {
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = ErrorExit;
  error.manager.emit_message = EmitMessage;
  source.manager.init_source = InitSource;
  source.manager.fill_input_buffer = FillInput;
  source.manager.skip_input_data = SkipInput;
  source.manager.resync_to_restart = jpeg_resync_to_restart;
  source.manager.term_source = TermSource;
  source.source = &bytes;
  source.buffer = buffer;
}

void SaveJpegMetadataMarkers(jpeg_decompress_struct& info) {
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);   // EXIF, XMP
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);   // ICC
  jpeg_save_markers(&info, JPEG_APP0 + 13, 0xFFFF);  // IPTC inside Photoshop resources
}

BudgetReservation ReserveJpegCoefficients(const jpeg_decompress_struct& info) {
  std::uint64_t bytes = 0;
  if (info.progressive_mode)
    for (int i = 0; i < info.num_components; ++i)
      bytes += std::uint64_t{info.comp_info[i].width_in_blocks + 1} * (info.comp_info[i].height_in_blocks + 1) *
               sizeof(JBLOCK);
  return BudgetReservation(bytes);
}

StoredColour JpegStoredColour(const jpeg_decompress_struct& info) {
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) return StoredColour::Cmyk;
  return info.jpeg_color_space == JCS_GRAYSCALE ? StoredColour::Grey : StoredColour::Rgb;
}

bool SetJpegOutput(jpeg_decompress_struct& info) {
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  info.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&info);
  return cmyk;
}

void ReadJpegMetadata(j_decompress_ptr info, ImageMetadata& metadata) {
  if (info->saw_JFIF_marker && info->X_density > 0 && info->Y_density > 0) {
    if (info->density_unit == 1) {
      metadata.dpiX = info->X_density;
      metadata.dpiY = info->Y_density;
    } else if (info->density_unit == 2) {
      metadata.dpiX = info->X_density * 2.54;
      metadata.dpiY = info->Y_density * 2.54;
    }
  }
  for (jpeg_saved_marker_ptr marker = info->marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 13 && metadata.iptc.empty() &&
        HasSignature(marker, kPhotoshopSignature, sizeof kPhotoshopSignature)) {
      IptcFromPhotoshop(marker->data + sizeof kPhotoshopSignature, marker->data_length - sizeof kPhotoshopSignature,
                        metadata.iptc);
      continue;
    }
    if (marker->marker != JPEG_APP0 + 1) continue;
    if (metadata.exif.empty() && HasSignature(marker, kExifSignature, 6)) {
      metadata.exif.assign(marker->data + 6, marker->data + marker->data_length);
    } else if (metadata.xmp.empty() && HasSignature(marker, kXmpSignature, sizeof kXmpSignature)) {
      metadata.xmp.assign(marker->data + sizeof kXmpSignature, marker->data + marker->data_length);
    }
  }
  JOCTET* profile = nullptr;
  unsigned int profileLength = 0;
  if (jpeg_read_icc_profile(info, &profile, &profileLength) && profile != nullptr) {
    metadata.icc.assign(profile, profile + profileLength);
    std::free(profile);
  }
}

namespace {

// Prepares the CMYK conversion through the file's profile, when it has one; false when the
// profile is refused or is not a CMYK one. Called outside ReadJpeg's frame (it holds destructors).
bool PrepareCmyk(j_decompress_ptr info, JpegRead& read) {
  JOCTET* bytes = nullptr;
  unsigned int length = 0;
  if (!jpeg_read_icc_profile(info, &bytes, &length) || bytes == nullptr) return true;
  std::vector<std::uint8_t> icc(bytes, bytes + length);
  std::free(bytes);
  const colour::Profile profile = colour::Profile::Open(icc);
  read.cmykToSrgb = colour::RowConverter::ToSrgb(
      profile, info->saw_Adobe_marker ? colour::SourcePixels::InvertedCmyk8 : colour::SourcePixels::Cmyk8);
  return static_cast<bool>(read.cmykToSrgb);
}

void ReadJpeg(jpeg_decompress_struct& info, JpegReadError& error, JpegSource& source, JpegRead& read) {
  if (setjmp(error.jump)) {
    // libjpeg's memory manager stops with this code when an allocation fails: not a corrupt file.
    if (error.manager.msg_code == JERR_OUT_OF_MEMORY) read.status = DecodeStatus::OutOfMemory;
    // A valid file the library was not built to read (12-bit, lossless) is not a damaged one.
    else if (read.variant = JpegVariantOf(error.manager); !read.variant.empty()) read.status = DecodeStatus::Unsupported;
    return;
  }
  jpeg_create_decompress(&info);
  info.src = &source.manager;
  if (read.options->readMetadata) SaveJpegMetadataMarkers(info);
  jpeg_read_header(&info, TRUE);
  if (error.truncated) return;

  const bool cmyk = SetJpegOutput(info);
  read.image->metadata.storedColour = JpegStoredColour(info);
  if (cmyk && !PrepareCmyk(&info, read)) {
    read.status = DecodeStatus::BadProfile;
    return;
  }
  const DecodeStatus allocated =
      AllocatePixels(info.output_width, info.output_height, PixelLayout::Bgr24, *read.options, *read.image);
  if (allocated != DecodeStatus::Ok) {
    read.status = allocated;
    return;
  }
  read.coefficients = ReserveJpegCoefficients(info);
  if (!read.coefficients) {
    read.status = DecodeStatus::OutOfMemory;
    return;
  }
  if (cmyk) read.cmykRow.resize(static_cast<std::size_t>(info.output_width) * 4);
  jpeg_start_decompress(&info);
  if (static_cast<int>(info.output_components) != (cmyk ? 4 : 3)) return;

  DecodedImage& image = *read.image;
  while (info.output_scanline < info.output_height) {
    std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(info.output_scanline) * image.stride;
    if (cmyk) {
      JSAMPROW cmykRow = read.cmykRow.data();
      if (jpeg_read_scanlines(&info, &cmykRow, 1) != 1) return;
      if (read.cmykToSrgb) read.cmykToSrgb.Convert(cmykRow, row, image.width, 3);
      else colour::NaiveCmykToBgr(cmykRow, row, image.width, info.saw_Adobe_marker);
    } else {
      // Up to four rows per call: fewer calls into the library, same output.
      JSAMPROW rows[4];
      JDIMENSION count = 0;
      while (count < 4 && info.output_scanline + count < info.output_height) {
        rows[count] = row + static_cast<std::size_t>(count) * image.stride;
        ++count;
      }
      if (jpeg_read_scanlines(&info, rows, count) == 0) return;
    }
    if (error.truncated) return;
  }
  if (read.options->readMetadata) ReadJpegMetadata(&info, image.metadata);
  if (read.cmykToSrgb) {
    // The pixels are sRGB now; the CMYK profile describes them no longer.
    image.metadata.icc = colour::SrgbProfileBytes();
    image.metadata.convertedToSrgb = true;
  }
  jpeg_finish_decompress(&info);
  if (error.truncated) return;
  read.status = DecodeStatus::Ok;
}

}  // namespace

DecodeStatus DecodeJpeg(ByteSource& byteSource, const DecodeOptions& options, DecodedImage& image) {
  JpegRead read;
  read.source = &byteSource;
  read.options = &options;
  read.image = &image;

  jpeg_decompress_struct info{};
  JpegReadError error{};
  JpegSource source{};
  PrepareJpegReading(info, error, source, byteSource, read.input.data());

  try {
    ReadJpeg(info, error, source, read);
  } catch (const std::bad_alloc&) {
    read.status = DecodeStatus::OutOfMemory;
  }
  jpeg_destroy_decompress(&info);
  if (read.status == DecodeStatus::Unsupported) RefuseVariant(options, read.variant);
  if (read.status != DecodeStatus::Ok) image = DecodedImage{};
  else image.format = FileFormat::Jpeg;
  return read.status;
}

}  // namespace qel::codecs::detail
