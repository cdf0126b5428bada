// A page's bands taken through three stages: rows read into a band, the band drawn into a new
// bitmap, the drawn rows written. Overlapped, the next band is read on the read-ahead thread and
// the band before written on the write-behind thread while the current band is drawn, so that a
// page takes about its slowest stage; inline, each band goes through the stages in turn. Either
// way each stage sees the bands in order, and the failure reported is the first one the stages
// would meet in turn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/images/page_files.h"

namespace qel::engine {

struct BandStages {
  // Fills the band's rows (it is locked by nobody else); false with a message.
  std::function<bool(BitmapBuffer& band, std::string& error)> read;
  // The drawn band for the rows from top on, or null with a message.
  std::function<OwnedBitmap(BitmapBuffer& band, std::uint32_t top, std::string& error)> draw;
  // Writes the drawn band's rows; false with a message.
  std::function<bool(const BitmapBuffer& drawn, std::string& error)> write;
};

struct BandTimes {
  double readMs = 0;
  double drawMs = 0;
  double writeMs = 0;
};

// Which stages run beside the drawing; none: every stage in turn on the calling thread.
struct BandOverlap {
  bool readAhead = false;
  bool writeBehind = false;
};

// Runs the stages over the bands of bandRows rows (the last one shorter) of a page width x height,
// the bands being 24-bit bitmaps at resolution. Returns when every stage has ended, with or
// without a failure: false with the message. What a stage throws is thrown here after that.
bool RunBands(std::uint32_t width, std::uint32_t height, std::uint32_t bandRows, int resolution, BandOverlap overlap,
              const BandStages& stages, BandTimes& times, std::string& error);

}  // namespace qel::engine
