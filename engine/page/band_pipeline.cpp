// RunBands: inline, one band bitmap takes every band's rows in turn. Overlapped, two take turns: one
// is read into while the other is drawn; a band the plug-in left as it was comes back as a copy
// sharing its rows, and its bitmap is read into again only once that copy is written. Only the
// calling thread makes and frees bitmaps; each stage's time is counted on the thread that runs it.
#include "engine/page/band_pipeline.h"

#include <algorithm>
#include <chrono>

#include "engine/images/bitmap_locks.h"
#include "engine/images/bitmap_memory.h"
#include "engine/base/elapsed_time.h"
#include "engine/page/stage_thread.h"

namespace qel::engine {
namespace {

// A band's rows as they are read, with the read's outcome.
struct InputBand {
  OwnedBitmap band;
  std::uint32_t top = 0;
  bool read = false;
  std::string error;
};

// A drawn band as it is written, with the write's outcome.
struct OutputBand {
  OwnedBitmap drawn;
  bool written = true;
  std::string error;
};

// The band's bitmap for rows rows from top on, kept from the band before when it has that height.
bool Prepare(InputBand& input, std::uint32_t top, std::uint32_t rows, std::uint32_t width, int resolution) {
  input.top = top;
  input.read = false;
  if (!input.band || input.band->height != rows) {
    input.band.reset();
    input.band.reset(NewBitmap(width, rows, Bgr24, resolution));
  }
  if (!input.band) input.error = "out of memory for a band of " + std::to_string(rows) + " rows";
  return static_cast<bool>(input.band);
}

// One stage thread's task in flight, waited for when the page ends on any path; without a thread
// the task runs at once.
class Stage {
 public:
  explicit Stage(StageThread* thread) : thread_(thread) {}
  ~Stage() {
    if (!pending_) return;
    try {
      thread_->Wait();
    } catch (...) {  // the page already fails with what was thrown first
    }
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  void Start(std::function<void()> task) {
    if (thread_ == nullptr) {
      task();
      return;
    }
    pending_ = true;
    thread_->Run(std::move(task));
  }
  void Wait() {
    if (!pending_) return;
    pending_ = false;
    thread_->Wait();
  }

 private:
  StageThread* thread_;
  bool pending_ = false;
};

struct BandedPage {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bandRows;
  int resolution;
  const BandStages& stages;
  BandTimes& times;

  std::uint32_t RowsAt(std::uint32_t top) const { return std::min(bandRows, height - top); }

  void Read(InputBand& input) {
    const auto start = std::chrono::steady_clock::now();
    input.read = stages.read(*input.band, input.error);
    times.readMs += MillisecondsSince(start);
  }
  void Write(OutputBand& output) {
    const auto start = std::chrono::steady_clock::now();
    output.written = stages.write(*output.drawn, output.error);
    times.writeMs += MillisecondsSince(start);
  }
  OwnedBitmap Draw(InputBand& input, std::string& error) {
    const auto start = std::chrono::steady_clock::now();
    OwnedBitmap drawn = stages.draw(*input.band, input.top, error);
    times.drawMs += MillisecondsSince(start);
    return drawn;
  }
};

bool RunInline(BandedPage& page, std::string& error) {
  InputBand input;
  OutputBand output;
  for (std::uint32_t top = 0; top < page.height; top += page.bandRows) {
    if (!Prepare(input, top, page.RowsAt(top), page.width, page.resolution)) {
      error = input.error;
      return false;
    }
    page.Read(input);
    if (!input.read) {
      error = input.error;
      return false;
    }
    output.drawn = page.Draw(input, error);
    if (!output.drawn) return false;
    page.Write(output);
    // Freed before the next rows go into the band, whose rows a drawn copy may share.
    output.drawn.reset();
    if (!output.written) {
      error = output.error;
      return false;
    }
  }
  return true;
}

// True when the drawn band is a copy that still shares the band's rows (nothing was drawn on it).
bool SharesRows(const BitmapBuffer& drawn, const BitmapBuffer& band) {
  const ReadLock drawnRows(drawn);
  const ReadLock bandRows(band);
  return drawnRows.rows() != nullptr && drawnRows.rows() == bandRows.rows();
}

bool RunOverlapped(BandedPage& page, BandOverlap overlap, std::string& error) {
  constexpr std::uint32_t kInputBands = 2;
  InputBand inputs[kInputBands];
  OutputBand output;
  bool outputSharesInput = false;  // the band being written is a copy sharing its input band's rows
  // Declared after the bands they use, so that they wait for their stage before the bands go.
  Stage readAhead(overlap.readAhead ? ReadAheadThread() : nullptr);
  Stage writeBehind(overlap.writeBehind ? WriteBehindThread() : nullptr);

  const std::uint32_t bands = (page.height + page.bandRows - 1) / page.bandRows;
  // The first band is read here: there is nothing yet to overlap it with.
  if (Prepare(inputs[0], 0, page.RowsAt(0), page.width, page.resolution)) page.Read(inputs[0]);
  for (std::uint32_t index = 0; index < bands; ++index) {
    InputBand& input = inputs[index % kInputBands];
    readAhead.Wait();
    if (!input.read) {
      writeBehind.Wait();
      error = output.written ? input.error : output.error;
      return false;
    }
    if (index + 1 < bands) {
      // The next band's bitmap held the band before, which is drawn; a drawn copy that shares
      // its rows is written before they are read over.
      if (outputSharesInput) {
        writeBehind.Wait();
        if (!output.written) {
          error = output.error;
          return false;
        }
        output.drawn.reset();
        outputSharesInput = false;
      }
      InputBand& next = inputs[(index + 1) % kInputBands];
      const std::uint32_t top = (index + 1) * page.bandRows;
      if (Prepare(next, top, page.RowsAt(top), page.width, page.resolution))
        readAhead.Start([&page, &next] { page.Read(next); });
    }
    std::string drawError;
    OwnedBitmap drawn = page.Draw(input, drawError);
    writeBehind.Wait();
    if (!output.written || !drawn) {
      readAhead.Wait();
      error = output.written ? drawError : output.error;
      return false;
    }
    outputSharesInput = SharesRows(*drawn, *input.band);
    output.drawn = std::move(drawn);
    // The last band is written here: there is nothing left to draw beside it.
    if (index + 1 < bands) writeBehind.Start([&page, &output] { page.Write(output); });
    else page.Write(output);
  }
  writeBehind.Wait();
  output.drawn.reset();
  if (!output.written) error = output.error;
  return output.written;
}

}  // namespace

bool RunBands(std::uint32_t width, std::uint32_t height, std::uint32_t bandRows, int resolution, BandOverlap overlap,
              const BandStages& stages, BandTimes& times, std::string& error) {
  if (width == 0 || height == 0 || bandRows == 0) {
    error = "a page without rows";
    return false;
  }
  BandedPage page{width, height, bandRows, resolution, stages, times};
  const bool pipeline = (overlap.readAhead || overlap.writeBehind) && height > bandRows && ReadAheadThread() != nullptr;
  return pipeline ? RunOverlapped(page, overlap, error) : RunInline(page, error);
}

}  // namespace qel::engine
