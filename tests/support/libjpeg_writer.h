// JPEG files made in memory with libjpeg for the codec tests: interleaved samples in, the file's
// bytes out, the colour space and markers set by the caller.
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace codec_test {

// width x height pixels of components samples each, row after row, in inputSpace. configure sets
// what the caller needs after libjpeg's defaults; the ICC profile, if any, goes in APP2, and
// writeMarkers then writes any other markers before the first scan.
template <typename Configure, typename WriteMarkers>
std::vector<std::uint8_t> LibjpegFile(std::uint32_t width, std::uint32_t height, int components,
                                      J_COLOR_SPACE inputSpace, const std::vector<std::uint8_t>& samples,
                                      const std::vector<std::uint8_t>& profile, Configure configure,
                                      WriteMarkers writeMarkers) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* memory = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &memory, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = inputSpace;
  jpeg_set_defaults(&info);
  configure(info);
  jpeg_start_compress(&info, TRUE);
  if (!profile.empty()) jpeg_write_icc_profile(&info, profile.data(), static_cast<unsigned>(profile.size()));
  writeMarkers(info);
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(components);
  for (std::uint32_t y = 0; y < height; ++y) {
    JSAMPROW row = const_cast<JSAMPLE*>(samples.data() + std::size_t{y} * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes(memory, memory + size);
  std::free(memory);
  return bytes;
}

template <typename Configure>
std::vector<std::uint8_t> LibjpegFile(std::uint32_t width, std::uint32_t height, int components,
                                      J_COLOR_SPACE inputSpace, const std::vector<std::uint8_t>& samples,
                                      const std::vector<std::uint8_t>& profile, Configure configure) {
  return LibjpegFile(width, height, components, inputSpace, samples, profile, configure, [](jpeg_compress_struct&) {});
}

}  // namespace codec_test
