// File metadata (resolution, EXIF, ICC, XMP) that travels with an LBitmap value: a userdata holding
// it sits in the value's environment table, so it is collected with the value and no other bitmap,
// not even one later made at the same address, can ever see it.
#pragma once

#include <lua.hpp>

#include "host/codecs/common/image_codecs.h"

namespace qel::engine {

// The metadata of one file, owned by a Lua userdata whose __gc destroys it.
class MetadataHolder {
 public:
  // Takes the metadata over; moving its vectors cannot fail.
  void Keep(codecs::ImageMetadata&& metadata) noexcept;
  // Null until Keep.
  const codecs::ImageMetadata* get() const { return metadata_; }
  void Destroy() noexcept;

 private:
  codecs::ImageMetadata* metadata_ = nullptr;
  alignas(codecs::ImageMetadata) unsigned char storage_[sizeof(codecs::ImageMetadata)];
};

// Pushes an empty holder. May raise a Lua memory error (nothing is lost then: it holds nothing).
MetadataHolder* PushMetadataHolder(lua_State* L);

// Makes the holder at holderIndex the metadata of the LBitmap value at bitmapIndex. May raise a
// Lua memory error; the holder is then collected with whatever it holds.
void AttachMetadata(lua_State* L, int bitmapIndex, int holderIndex);

// Gives the LBitmap value at toIndex the metadata of the one at fromIndex; nothing when that one
// has none. May raise a Lua memory error.
void ShareMetadata(lua_State* L, int fromIndex, int toIndex);

// The metadata of the userdata at index, or null when it carries none. The pointer stays valid
// for as long as that value is alive. The stack is left as it was.
const codecs::ImageMetadata* MetadataOf(lua_State* L, int index);

}  // namespace qel::engine
