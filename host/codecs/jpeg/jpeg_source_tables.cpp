// The source's quantisation tables and sampling: read from a file's header, and set on a
// compressor in place of the scaled standard tables.
#include <cstring>
#include <new>

#include "host/codecs/jpeg/jpeg_block_state.h"
#include "host/codecs/jpeg/jpeg_compressor.h"

namespace qel::codecs {
namespace detail {

// Carries quantisation tables and sampling factors from one JPEG's header to another's compressor.
// ReadJpegSourceTables opens the file and lets ReadTables parse the header and turn away
// unsupported kinds, and this function then copies the values out of the decompressor.
// ConfigureWithSourceTables later puts the same values on a compressor. No pixels are decoded on
// the way.
void CaptureJpegSourceTables(const jpeg_decompress_struct& info, JpegSourceTables& tables) {
  tables = JpegSourceTables{};
  for (int t = 0; t < JpegSourceTables::kMostTables; ++t) {
    const JQUANT_TBL* table = info.quant_tbl_ptrs[t];
    if (table == nullptr) continue;
    tables.present[t] = true;
    for (int i = 0; i < 64; ++i) tables.quantisation[t][i] = table->quantval[i];
  }
  tables.componentCount = info.num_components;
  tables.grey = info.num_components == 1;
  for (int c = 0; c < info.num_components && c < JpegSourceTables::kMostComponents; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    tables.components[c] = {component.component_id, component.h_samp_factor, component.v_samp_factor,
                            component.quant_tbl_no};
  }
}

void ConfigureWithSourceTables(jpeg_compress_struct& info, std::uint32_t width, std::uint32_t height,
                               const JpegSourceTables& tables) {
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  // Needs in_color_space set beforehand. It installs default tables and sampling, so the source's
  // values must come after it.
  jpeg_set_defaults(&info);
  // Resets the component count, ids, sampling and table numbers, so it has to precede the loop
  // that fills comp_info.
  jpeg_set_colorspace(&info, tables.grey ? JCS_GRAYSCALE : JCS_YCbCr);
  for (int t = 0; t < JpegSourceTables::kMostTables; ++t) {
    if (!tables.present[t]) continue;
    unsigned int basic[64];
    for (int i = 0; i < 64; ++i) basic[i] = tables.quantisation[t][i];
    // The scaling is (value * 100 + 50) / 100, so 16 gives 1650 / 100 = 16. FALSE leaves values
    // above 255 uncapped, where TRUE would limit them to 255.
    jpeg_add_quant_table(&info, t, basic, 100, FALSE);  // a scale of 100 keeps every value
  }
  for (int c = 0; c < info.num_components && c < tables.componentCount; ++c) {
    const JpegSourceTables::Component& component = tables.components[c];
    info.comp_info[c].component_id = component.id;
    info.comp_info[c].h_samp_factor = component.horizontal;
    info.comp_info[c].v_samp_factor = component.vertical;
    // Refers to a table slot by index, which is why the tables above keep their source slot
    // numbers.
    info.comp_info[c].quant_tbl_no = component.table;
  }
  info.dct_method = JDCT_ISLOW;
  info.optimize_coding = FALSE;
}

namespace {

// The results go out through references: created and tables live in the caller, so they keep their
// values when an error jumps back here.
bool ReadTables(jpeg_decompress_struct& info, JpegReadError& error, JpegSource& source, JpegSourceTables& tables,
                bool& created) {
  if (setjmp(error.jump)) return false;
  jpeg_create_decompress(&info);
  created = true;
  info.src = &source.manager;
  jpeg_read_header(&info, TRUE);
  if (error.truncated || info.data_precision != 8) return false;
  // Tests the colours stored in the file. Three components stored as RGB are refused, as the
  // compressor is set to YCbCr for anything not grey.
  const bool colour = info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr;
  const bool grey = info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE;
  if (!colour && !grey) return false;
  CaptureJpegSourceTables(info, tables);
  return true;
}

}  // namespace
}  // namespace detail

// Compares exact factors, not ratios: 2x1 luma over 1x1 chroma (4:2:2) gives false.
bool JpegSourceTables::Subsampled420() const {
  return componentCount == 3 && components[0].horizontal == 2 && components[0].vertical == 2 &&
         components[1].horizontal == 1 && components[1].vertical == 1 && components[2].horizontal == 1 &&
         components[2].vertical == 1;
}

bool JpegSourceTables::Full444() const {
  for (int c = 0; c < componentCount; ++c)
    if (components[c].horizontal != 1 || components[c].vertical != 1) return false;
  // A grey file with 1x1 sampling passes the loop but is still not 4:4:4.
  return componentCount == 3;
}

// tables is written only on success. When false is returned it keeps what the caller had in it.
bool ReadJpegSourceTables(const std::string& path, JpegSourceTables& tables) {
  std::FILE* file = nullptr;
  if (detail::OpenImageFile(path, file) != DecodeStatus::Ok) return false;
  JpegFileReading reading;
  reading.file = file;
  reading.bytes = std::make_unique<detail::ByteSource>(file);
  detail::PrepareJpegReading(reading.info, reading.error, reading.source, *reading.bytes, reading.input.data());
  try {
    return detail::ReadTables(reading.info, reading.error, reading.source, tables, reading.created);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace qel::codecs
