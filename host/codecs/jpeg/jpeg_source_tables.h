// A JPEG file's quantisation tables and chroma sampling, so that a page re-encoded from it keeps
// the source's quality (a quality-75 photo stays quality 75) instead of a fixed one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qel::codecs {

struct JpegSourceTables {
  static constexpr int kMostTables = 4;
  static constexpr int kMostComponents = 4;
  // In natural (row by row) order, as libjpeg keeps them.
  std::array<std::array<std::uint16_t, 64>, kMostTables> quantisation{};
  std::array<bool, kMostTables> present{};
  struct Component {
    int id = 0;
    int horizontal = 1;  // sampling factors
    int vertical = 1;
    int table = 0;
  };
  std::array<Component, kMostComponents> components{};
  int componentCount = 0;
  bool grey = false;  // one component; otherwise YCbCr with three

  // True for 2x2 luma sampling over 1x1 chroma (4:2:0), false for 1x1 everywhere (4:4:4); other
  // samplings are neither.
  bool Subsampled420() const;
  bool Full444() const;
};

// The tables of the JPEG file at path; false when it is not a JPEG (or not one of three YCbCr or
// one grey component with 8-bit samples) or cannot be read.
bool ReadJpegSourceTables(const std::string& path, JpegSourceTables& tables);

}  // namespace qel::codecs
