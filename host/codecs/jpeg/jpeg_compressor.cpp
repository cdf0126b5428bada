// The compressor set-up both JPEG encoders share: input layout, quality, sampling, DCT, density,
// metadata markers and the row feed.
#include "host/codecs/jpeg/jpeg_compressor.h"
#include "host/codecs/metadata/iptc_block.h"

#include <jerror.h>

#include <algorithm>
#include <cmath>

namespace qel::codecs::detail {
namespace {

// A JPEG marker's 16-bit length field counts its own two bytes, so 65535 - 2 = 65533 bytes are
// left for the data.
constexpr std::size_t kMaxMarkerData = 65533;

// libjpeg requires that this callback does not return. The cast from info->err works because
// manager is the first member of JpegError.
void ErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void SilentMessage(j_common_ptr, int) {}

// The marker is assembled in the caller's scratch, since jpeg_write_marker may longjmp past any
// local vector's destructor. The signature counts towards the limit: with 6 bytes of it, at most
// 65527 bytes of data fit.
void WriteSignedMarker(jpeg_compress_struct& info, const char* signature, std::size_t signatureLength,
                       const std::vector<std::uint8_t>& data, std::vector<JOCTET>& scratch) {
  if (data.empty() || data.size() + signatureLength > kMaxMarkerData) return;  // too long for one marker
  scratch.assign(signature, signature + signatureLength);
  scratch.insert(scratch.end(), data.begin(), data.end());
  jpeg_write_marker(&info, JPEG_APP0 + 1, scratch.data(), static_cast<unsigned int>(scratch.size()));
}

}  // namespace

JpegSettings JpegSettingsFor(const EncodeOptions& options) {
  JpegSettings settings;
  settings.quality = std::clamp(options.quality, 1, 100);
  settings.chroma = options.jpegSubsampling == 444   ? JpegChroma::Full444
                    : options.jpegSubsampling == 422 ? JpegChroma::Subsampled422
                                                     : JpegChroma::Subsampled420;
  if (options.jpegTables) {
    settings.tables = options.jpegTables;
    // Source tables from a 4:4:4 file lift only a 420 setting; a 422 request stays 4:2:2.
    if (options.jpegTables->Full444() && options.jpegSubsampling == 420) settings.chroma = JpegChroma::Full444;
  }
  return settings;
}

// Must run before jpeg_create_compress, which can already report errors through info.err.
// jpeg_std_error fills in the whole manager, so the two overrides come after it.
void InstallJpegError(jpeg_compress_struct& info, JpegError& error) {
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = ErrorExit;
  error.manager.emit_message = SilentMessage;
  error.outOfMemory = false;
}

EncodeStatus StatusOfJpegError(const JpegError& error) {
  // The flag covers allocations that fail outside libjpeg, the message code those of its own
  // memory manager.
  return error.outOfMemory || error.manager.msg_code == JERR_OUT_OF_MEMORY ? EncodeStatus::OutOfMemory
                                                                           : EncodeStatus::EncoderFailed;
}

void ConfigureJpegCompressor(jpeg_compress_struct& info, const ImageView& image, std::uint32_t height,
                             const JpegSettings& settings, const MetadataToWrite& metadata) {
  // Height comes apart from the image so that a band of rows can be compressed as its own JPEG;
  // WriteJpegRows then takes the band's first row. The colour space has to be set before
  // jpeg_set_defaults, which derives the components from it.
  info.image_width = image.width;
  info.image_height = height;
  const bool alpha = image.layout == PixelLayout::Bgra32;
  const bool grey = image.layout == PixelLayout::Grey8;
  info.input_components = grey ? 1 : alpha ? 4 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : alpha ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_set_defaults(&info);  // YCbCr with 2x2 luma sampling, that is 4:2:0
  jpeg_set_quality(&info, std::clamp(settings.quality, 1, 100), TRUE);
  if (settings.chroma != JpegChroma::Subsampled420 && !grey) {
    // Chroma stays at 1x1, so luma 1x1 gives 4:4:4 and luma 2x1 gives 4:2:2.
    info.comp_info[0].h_samp_factor = settings.chroma == JpegChroma::Full444 ? 1 : 2;
    info.comp_info[0].v_samp_factor = 1;
  }
  // With differing component counts, as for a grey page with a colour source's tables, the tables
  // from quality stay in force.
  if (settings.tables && settings.tables->componentCount == info.num_components) {
    // The source's tables as they are (a scale of 100), each component on its table.
    const JpegSourceTables& tables = *settings.tables;
    for (int t = 0; t < JpegSourceTables::kMostTables; ++t) {
      if (!tables.present[t]) continue;
      unsigned int basic[64];
      for (int i = 0; i < 64; ++i) basic[i] = tables.quantisation[t][i];
      // FALSE keeps entries above 255 instead of clamping them to the baseline range.
      jpeg_add_quant_table(&info, t, basic, 100, FALSE);
    }
    // The mask keeps the index within 0..3. A component whose table is absent keeps the assignment
    // made by jpeg_set_defaults.
    for (int c = 0; c < info.num_components; ++c)
      if (tables.present[tables.components[c].table & 3]) info.comp_info[c].quant_tbl_no = tables.components[c].table & 3;
  }
  info.dct_method = JDCT_ISLOW;
  info.optimize_coding = FALSE;
  if (metadata.dpiX > 0 && metadata.dpiY > 0) {
    info.density_unit = 1;
    // The field has 16 bits and zero is no usable density: 299.7 becomes 300, and 0.3 rounds to 0
    // and is raised to 1.
    info.X_density = static_cast<UINT16>(std::clamp<long>(std::lround(metadata.dpiX), 1, 65535));
    info.Y_density = static_cast<UINT16>(std::clamp<long>(std::lround(metadata.dpiY), 1, 65535));
  }
}

void WriteJpegMetadataMarkers(jpeg_compress_struct& info, const MetadataToWrite& metadata,
                              std::vector<JOCTET>& scratch) {
  WriteSignedMarker(info, "Exif\0\0", 6, metadata.exif, scratch);
  // The 29 bytes are the 28 characters and their terminating zero, which is part of the signature.
  WriteSignedMarker(info, "http://ns.adobe.com/xap/1.0/", 29, metadata.xmp, scratch);
  if (!metadata.iptc.empty()) {
    scratch = PhotoshopFromIptc(metadata.iptc);  // in the caller's storage: the library may longjmp
    // Measured after wrapping, because the Photoshop resource around the IPTC data takes up marker
    // space too.
    if (scratch.size() <= kMaxMarkerData)
      jpeg_write_marker(&info, JPEG_APP0 + 13, scratch.data(), static_cast<unsigned int>(scratch.size()));
  }
  // Needs no length check: the library splits a long profile over several APP2 markers.
  if (!metadata.icc.empty())
    jpeg_write_icc_profile(&info, metadata.icc.data(), static_cast<unsigned int>(metadata.icc.size()));
}

void WriteJpegRows(jpeg_compress_struct& info, const ImageView& image, std::uint32_t firstRow) {
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[16];
    JDIMENSION count = 0;
    // The last batch may be short: 20 rows go as 16 and then 4.
    while (count < 16 && info.next_scanline + count < info.image_height) {
      // next_scanline counts from the start of this JPEG, not of the image: with firstRow 32,
      // next_scanline 16 and count 3, the row is 51.
      const std::size_t row = static_cast<std::size_t>(firstRow) + info.next_scanline + count;
      rows[count] = const_cast<JSAMPROW>(image.pixels + row * image.stride);
      ++count;
    }
    jpeg_write_scanlines(&info, rows, count);
  }
}

namespace {

void InitFileDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<JpegFileDestination*>(info->dest);
  destination->manager.next_output_byte = destination->buffer;
  destination->manager.free_in_buffer = kJpegOutputChunk;
}

// Called when the buffer is full. It writes the whole chunk without consulting free_in_buffer, as
// libjpeg's contract for this callback demands.
boolean EmptyFileDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<JpegFileDestination*>(info->dest);
  if (std::fwrite(destination->buffer, 1, kJpegOutputChunk, destination->file) != kJpegOutputChunk) {
    // Set before ERREXIT, which jumps away and does not come back here.
    destination->writeFailed = true;
    ERREXIT(info, JERR_FILE_WRITE);
  }
  destination->manager.next_output_byte = destination->buffer;
  destination->manager.free_in_buffer = kJpegOutputChunk;
  return TRUE;
}

// Runs from jpeg_finish_compress and writes the partly filled last chunk; with 262000 of 262144
// bytes free, that is 144 bytes.
void TermFileDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<JpegFileDestination*>(info->dest);
  const std::size_t used = kJpegOutputChunk - destination->manager.free_in_buffer;
  if (used > 0 && std::fwrite(destination->buffer, 1, used, destination->file) != used) {
    destination->writeFailed = true;
    ERREXIT(info, JERR_FILE_WRITE);
  }
}

}  // namespace

// The buffer stays the caller's and must outlive the compression. The write position is set later,
// by InitFileDestination, when compression starts.
void PrepareJpegFileDestination(JpegFileDestination& destination, std::FILE* file, JOCTET* buffer) {
  destination.manager.init_destination = InitFileDestination;
  destination.manager.empty_output_buffer = EmptyFileDestination;
  destination.manager.term_destination = TermFileDestination;
  destination.file = file;
  destination.buffer = buffer;
  destination.writeFailed = false;
}

}  // namespace qel::codecs::detail
