// giflib's writing plumbing shared by the one-frame encoder and the animation writer: bytes go to
// a FILE* that notes a failed write, and a quantised image's palette becomes a colour map.
#pragma once

#include <gif_lib.h>

#include <cstdio>
#include <memory>

#include "host/codecs/gif/gif_palette.h"

namespace qel::codecs::detail {

struct GifFileSink {
  std::FILE* file;
  bool writeFailed;
};

inline int WriteGifBytes(GifFileType* gif, const GifByteType* data, int count) {
  auto* sink = static_cast<GifFileSink*>(gif->UserData);
  if (sink->file == nullptr) return 0;  // abandoned: closing writes nothing
  const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(count), sink->file);
  if (written != static_cast<std::size_t>(count)) sink->writeFailed = true;
  return static_cast<int>(written);
}

struct GifMapFreer {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using GifColourMap = std::unique_ptr<ColorMapObject, GifMapFreer>;

// The palette as a colour map of a power-of-two size (unused entries black); null without memory.
inline GifColourMap MakeGifColourMap(const IndexedImage& indexed) {
  const int entries = static_cast<int>(indexed.palette.size() / 3);
  int mapSize = 2;
  while (mapSize < entries) mapSize *= 2;
  GifColourMap map(GifMakeMapObject(mapSize, nullptr));
  if (!map) return map;
  for (int i = 0; i < mapSize; ++i) {
    GifColorType& colour = map->Colors[i];
    colour.Red = colour.Green = colour.Blue = 0;
    if (i < entries) {
      colour.Red = indexed.palette[i * 3];
      colour.Green = indexed.palette[i * 3 + 1];
      colour.Blue = indexed.palette[i * 3 + 2];
    }
  }
  return map;
}

}  // namespace qel::codecs::detail
