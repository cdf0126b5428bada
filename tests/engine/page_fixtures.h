// Multi-page and animated fixtures written with the format libraries themselves (libtiff, giflib,
// libwebp's animation encoder), not with our encoders, so that the reader is checked against
// files it did not make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace enginetest {

struct TiffPage {
  Picture picture;  // 24-bit
  float dpi = 72;
  std::uint16_t compression = 1;  // libtiff's number: 1 none, 5 LZW, 7 JPEG, 8 deflate, 32773 PackBits
  bool grey = false;              // written as 8-bit grey (the picture's green), not RGB
  std::vector<std::uint8_t> icc = {};  // the page's ICC profile, none when empty
};
// Writes the pages as one TIFF file; false when libtiff refuses.
bool WriteTiffPages(const std::string& path, const std::vector<TiffPage>& pages);

struct GifFrame {
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
  std::uint8_t index = 0;  // every pixel of the frame is this palette entry
  int delayCentiseconds = 10;
  int disposal = 1;        // 0 unspecified, 1 keep, 2 clear to background, 3 restore previous
  int transparent = -1;    // the frame's transparent palette entry, or -1
};
// A GIF with a four-colour palette: 0 red, 1 green, 2 blue, 3 white. loops < 0: no loop extension.
bool WriteGifFrames(const std::string& path, std::uint16_t width, std::uint16_t height,
                    const std::vector<GifFrame>& frames, int loops = 0);
// The palette entry's colour as blue, green, red.
std::vector<std::uint8_t> GifColour(std::uint8_t index);

// An animated WebP of whole-canvas lossless frames with the given delays (milliseconds).
bool WriteWebpFrames(const std::string& path, const std::vector<Picture>& frames, const std::vector<int>& delays,
                     int loops = 0);

// Read back with the same libraries.
struct TiffPageRead {
  Picture picture;  // 32-bit BGRA
  float dpi = 0;
  std::uint16_t compression = 0;
  std::uint16_t samples = 0;  // samples per pixel as stored: 1 for grey
};
std::vector<TiffPageRead> ReadTiffPages(const std::string& path);

struct GifFrameRead {
  Picture picture;  // the frame's own rectangle as BGRA (transparent index: alpha 0)
  std::uint16_t left = 0, top = 0;
  int delayCentiseconds = 0;
  int disposal = 0;
};
struct GifRead {
  std::uint16_t width = 0, height = 0;
  int loops = -1;  // -1: no loop extension
  std::vector<GifFrameRead> frames;
};
bool ReadGif(const std::string& path, GifRead& gif);

struct WebpRead {
  std::vector<Picture> frames;  // composed canvases, BGRA
  std::vector<int> timestamps;  // milliseconds at each frame's end
  int loops = -1;
};
bool ReadWebp(const std::string& path, WebpRead& webp);

}  // namespace enginetest
