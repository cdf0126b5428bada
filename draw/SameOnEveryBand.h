// Whether the bands of one page so far have drawn a watermark, so that every band draws the same:
// a band that cannot draw what an earlier band drew, or draws what an earlier band went without,
// fails the render instead of handing back a page whose bands differ.
#pragma once

class SameOnEveryBand {
 public:
  // Records whether this band drew the mark; false when an earlier band of the page did otherwise.
  bool Record(bool drawn) {
    const Seen now = drawn ? Seen::Drawn : Seen::Left;
    if (seen_ != Seen::Nothing && seen_ != now) return false;
    seen_ = now;
    return true;
  }

 private:
  enum class Seen { Nothing, Drawn, Left };
  Seen seen_ = Seen::Nothing;
};

// The image and the text of one page's watermark, each kept the same on every band.
struct WatermarkOnBands {
  SameOnEveryBand image;
  SameOnEveryBand text;
};

// How a drawer's work on one band ended: the mark drawn (or nothing of it to draw, as on every
// band), left out because a step failed, or failed for lack of memory.
enum class DrawOutcome { kDrawn, kLeftOut, kNoMemory };
