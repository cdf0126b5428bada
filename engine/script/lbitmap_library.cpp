// LBitmap for scripts. Lua 5.1 raises errors with longjmp, so the C++ work of each function runs in
// a helper that returns before any Lua call that can raise; messages travel in fixed buffers.
#include "engine/script/lbitmap_library.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/images/bitmap_locks.h"
#include "engine/images/bitmap_memory.h"
#include "engine/images/image_files.h"
#include "engine/script/lbitmap_metadata.h"
#include "host/bitmap/LBitmapBlock.h"
#include "host/codecs/common/image_encoders.h"
#include "host/pixels/row_conversion.h"

namespace qel::engine {
namespace {

struct Message {
  char text[1024] = {};
  // A message longer than 1023 bytes is cut there; the array needs no destructor, so a longjmp
  // past it leaks nothing.
  void Set(const std::string& message) { std::snprintf(text, sizeof text, "%s", message.c_str()); }
};

// The luaL checks do not return on a mismatch, so callers may use the result without a null test,
// but must hold no C++ object with a destructor when they call this.
BitmapBuffer* CheckBitmap(lua_State* L, int index) {
  auto* block = static_cast<LBitmap*>(luaL_checkudata(L, index, kLBitmapMetatable));
  if (block->bitmap == nullptr) luaL_argerror(L, index, "the LBitmap has no bitmap");
  return block->bitmap;
}

// Failures of files and memory come back as nil and a message, which a script can test or pass to
// assert; wrong arguments raise an error instead.
int ReturnFailure(lua_State* L, const Message& message) {
  lua_pushnil(L);
  lua_pushstring(L, message.text);
  return 2;
}

// --- LBitmap.load(path)

bool LoadInto(const char* path, LBitmap* block, MetadataHolder* holder, Message& message) noexcept {
  // An exception that left this noexcept function would end the process, so it is turned into a
  // message here.
  try {
    LoadedImage image;
    std::string error;
    if (!LoadImageFile(path, true, image, error)) {
      message.Set(error);
      return false;
    }
    holder->Keep(std::move(image.metadata));
    block->bitmap = image.bitmap;
    return true;
  } catch (const std::exception& failure) {
    message.Set(std::string(path) + ": " + failure.what());
    return false;
  }
}

int Load(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  // Both Lua objects are created before the file is read: creating them can raise a memory error,
  // and at this point no bitmap is held that would be lost.
  LBitmap* block = PushLBitmap(L, nullptr);
  const int value = lua_gettop(L);
  MetadataHolder* holder = PushMetadataHolder(L);
  Message message;
  if (!LoadInto(path, block, holder, message)) return ReturnFailure(L, message);
  AttachMetadata(L, value, -1);
  lua_pop(L, 1);
  return 1;
}

// --- LBitmap.new(width, height [, rgb [, dpi [, format]]])

// Every row gets the colour: the first through the row converter, the others copied from it.
bool FillBitmap(BitmapBuffer& bitmap, std::uint32_t rgb) noexcept {
  WriteLock lock(bitmap);
  if (lock.rows() == nullptr) return false;
  try {
    // The low byte is blue: 0x112233 gives red 0x11, green 0x22 and blue 0x33, with full alpha.
    const pixels::Bgra colour{static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                              static_cast<std::uint8_t>(rgb >> 16), 255};
    std::vector<pixels::Bgra> row(bitmap.width, colour);
    pixels::ConvertRow(reinterpret_cast<const std::uint8_t*>(row.data()), Bgra32, nullptr, lock.rows(), bitmap.format,
                       bitmap.width);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Copies the pixel bytes and leaves the padding up to the stride alone. The size_t widens the
  // product, which in 32 bits would overflow for 100000 rows of 400000 bytes.
  for (unsigned y = 1; y < bitmap.height; ++y)
    std::memcpy(lock.rows() + std::size_t{y} * bitmap.stride, lock.rows(), bitmap.rowBytes());
  return true;
}

bool CreateInto(LBitmap* block, unsigned width, unsigned height, ImageFormat format, int dpi, bool fill,
                std::uint32_t rgb, Message& message) noexcept {
  // A palette bitmap gets one entry, the colour, which its zeroed rows already index.
  qel_palette palette;
  palette.count = 1;
  palette.entries[0] = 0xFF000000u | rgb;
  // Zeroed CMYK rows would be white (no ink): unless told otherwise, a new bitmap is black.
  fill = fill || format == Cmyk32;
  // With no colour given, the rows of formats other than CMYK stay zeroed, alpha included, whereas
  // colour 0 passed explicitly is written with alpha 255.
  BitmapBuffer* bitmap = NewBitmap(width, height, format, dpi, format == Palette8 ? &palette : nullptr);
  // FillBitmap runs after the null test, as it takes a reference. On failure block->bitmap is left
  // untouched, so the LBitmap does not point to the deleted bitmap.
  if (bitmap == nullptr || (fill && format != Palette8 && !FillBitmap(*bitmap, rgb))) {
    DeleteBitmap(bitmap);
    char text[160];
    std::snprintf(text, sizeof text, "not enough memory for a %ux%u bitmap", width, height);
    message.Set(text);
    return false;
  }
  block->bitmap = bitmap;
  return true;
}

int New(lua_State* L) {
  // The sizes stay signed until they are checked: cast first, -1 would become 4294967295.
  const lua_Integer width = luaL_checkinteger(L, 1);
  const lua_Integer height = luaL_checkinteger(L, 2);
  luaL_argcheck(L, width >= 1 && width <= 1 << 20, 1, "width must be 1 to 1048576");
  luaL_argcheck(L, height >= 1 && height <= 1 << 20, 2, "height must be 1 to 1048576");
  // Taken from the argument's presence, not its value, since 0 is a valid colour.
  const bool fill = !lua_isnoneornil(L, 3);
  const lua_Number rgb = luaL_optnumber(L, 3, 0);
  // Both comparisons are false for NaN, so it is refused before the cast to an integer, which
  // would be undefined for it; a fraction is cut off by that cast.
  luaL_argcheck(L, rgb >= 0 && rgb <= 0xFFFFFF, 3, "colour must be 0xRRGGBB");
  const lua_Integer dpi = luaL_optinteger(L, 4, 96);
  luaL_argcheck(L, dpi >= 1 && dpi <= 1000000, 4, "resolution must be 1 to 1000000 dpi");
  const lua_Integer format = luaL_optinteger(L, 5, Bgr24);
  luaL_argcheck(L, pixels::TraitsOf(static_cast<int>(format)) != nullptr, 5,
                "format must be an ImageFormat value (0 to 10, not 7)");
  LBitmap* block = PushLBitmap(L, nullptr);
  Message message;
  if (!CreateInto(block, static_cast<unsigned>(width), static_cast<unsigned>(height),
                  static_cast<ImageFormat>(format), static_cast<int>(dpi), fill,
                  static_cast<std::uint32_t>(rgb), message))
    return ReturnFailure(L, message);
  return 1;
}

// --- bitmap:save(path [, options])

struct SaveRequest {
  codecs::EncodeOptions options;
  const codecs::ImageMetadata* metadata = nullptr;
  bool writeMetadata = true;
};

// Puts the name behind a dummy stem, "png" becoming "x.png", so option names and file extensions
// go through the same lookup. The string is gone before Save raises its error for an unknown name.
codecs::FileFormat FormatFromName(const char* name) {
  std::string probe = std::string("x.") + name;
  return codecs::FormatFromExtension(probe);
}

bool SaveFrom(const BitmapBuffer& bitmap, const char* path, const SaveRequest& request,
              Message& message) noexcept {
  try {
    codecs::EncodeOptions options = request.options;
    options.format = OutputFormatFor(path, options.format);
    options.pixelsOriented = true;
    std::string error;
    if (!SaveImageFile(bitmap, request.writeMetadata ? request.metadata : nullptr, options, path, true, error)) {
      message.Set(error);
      return false;
    }
    return true;
  } catch (const std::exception& failure) {
    message.Set(std::string(path) + ": " + failure.what());
    return false;
  }
}

int Save(lua_State* L) {
  BitmapBuffer* bitmap = CheckBitmap(L, 1);
  const char* path = luaL_checkstring(L, 2);
  SaveRequest request;  // trivially destructible: safe while Lua may raise
  request.options.format = codecs::FileFormat::Unknown;  // the extension decides unless told
  request.metadata = MetadataOf(L, 1);
  if (!lua_isnoneornil(L, 3)) {
    luaL_checktype(L, 3, LUA_TTABLE);
    lua_getfield(L, 3, "format");
    if (!lua_isnil(L, -1)) {
      request.options.format = FormatFromName(luaL_checkstring(L, -1));
      if (request.options.format == codecs::FileFormat::Unknown)
        luaL_argerror(L, 3, "format must be png, jpeg, tiff, webp, avif, heic, jxl, bmp or gif");
    }
    lua_pop(L, 1);
    lua_getfield(L, 3, "quality");
    // An absent field leaves the default of EncodeOptions in place, as with compression below.
    if (!lua_isnil(L, -1)) {
      const lua_Integer quality = luaL_checkinteger(L, -1);
      luaL_argcheck(L, quality >= 1 && quality <= 100, 3, "quality must be 1 to 100");
      request.options.quality = static_cast<int>(quality);
    }
    lua_pop(L, 1);
    lua_getfield(L, 3, "compression");
    if (!lua_isnil(L, -1)) {
      const lua_Integer level = luaL_checkinteger(L, -1);
      luaL_argcheck(L, level >= 0 && level <= 9, 3, "compression must be 0 to 9");
      request.options.pngCompressionLevel = static_cast<int>(level);
    }
    lua_pop(L, 1);
    lua_getfield(L, 3, "lossless");
    // No nil test here: an absent field reads as false and overwrites both defaults. In Lua 0
    // counts as true, so lossless = 0 turns it on.
    request.options.losslessWebp = lua_toboolean(L, -1) != 0;
    request.options.lossless = request.options.losslessWebp;
    lua_pop(L, 1);
    // Stays on the stack until the file is written: the metadata read from it lives as long.
    lua_getfield(L, 3, "metadata");
    // false writes no metadata, true or nil keeps the bitmap's own, and an LBitmap lends its
    // metadata instead.
    if (lua_isboolean(L, -1)) {
      request.writeMetadata = lua_toboolean(L, -1) != 0;
    } else if (!lua_isnil(L, -1)) {
      // Another LBitmap whose file metadata (EXIF, ICC, XMP) this one is to carry.
      CheckBitmap(L, lua_gettop(L));
      request.metadata = MetadataOf(L, -1);
    }
  }
  Message message;
  if (!SaveFrom(*bitmap, path, request, message)) return ReturnFailure(L, message);
  lua_pushboolean(L, 1);
  return 1;
}

// --- accessors

int Width(lua_State* L) {
  lua_pushinteger(L, CheckBitmap(L, 1)->width);
  return 1;
}
int Height(lua_State* L) {
  lua_pushinteger(L, CheckBitmap(L, 1)->height);
  return 1;
}
int Stride(lua_State* L) {
  lua_pushinteger(L, CheckBitmap(L, 1)->stride);
  return 1;
}
int Format(lua_State* L) {
  lua_pushinteger(L, CheckBitmap(L, 1)->format);
  return 1;
}
int Resolution(lua_State* L) {
  lua_pushinteger(L, CheckBitmap(L, 1)->resolution);
  return 1;
}
int Id(lua_State* L) {
  // Reads the block directly, not through CheckBitmap, so an LBitmap without a bitmap still has an
  // id to give.
  auto* block = static_cast<LBitmap*>(luaL_checkudata(L, 1, kLBitmapMetatable));
  lua_pushinteger(L, block->id);
  return 1;
}

// Two ways to fail: readable false means that the row could not be locked, readable true with
// count 0 that the format has no traits.
struct Pixel {
  int count = 0;  // values to return: red, green, blue, and alpha for formats that have it
  int values[4] = {};
  bool readable = false;
};

Pixel ReadPixel(const BitmapBuffer& bitmap, unsigned x, unsigned y) noexcept {
  Pixel pixel;
  // Locks one row instead of the whole bitmap, and unlocks it before returning, so PixelAt can
  // raise its errors with no lock held.
  const unsigned char* row = bitmap.Lock(y, 1);
  if (row == nullptr) return pixel;
  pixel.readable = true;
  if (pixels::TraitsOf(bitmap.format) != nullptr) {
    const pixels::Bgra value = pixels::PixelAt(row, bitmap.format, bitmap.palette(), x);
    pixel = {pixels::HasAlpha(bitmap.format) ? 4 : 3, {value.r, value.g, value.b, value.a}, true};
  }
  bitmap.Unlock(row);
  return pixel;
}

int PixelAt(lua_State* L) {
  const BitmapBuffer* bitmap = CheckBitmap(L, 1);
  const lua_Integer x = luaL_checkinteger(L, 2);
  const lua_Integer y = luaL_checkinteger(L, 3);
  luaL_argcheck(L, x >= 0 && x < static_cast<lua_Integer>(bitmap->width), 2, "x is outside the bitmap");
  luaL_argcheck(L, y >= 0 && y < static_cast<lua_Integer>(bitmap->height), 3, "y is outside the bitmap");
  const Pixel pixel = ReadPixel(*bitmap, static_cast<unsigned>(x), static_cast<unsigned>(y));
  if (!pixel.readable) luaL_error(L, "the bitmap's rows cannot be read");
  if (pixel.count == 0) luaL_error(L, "pixels of format %d cannot be read", static_cast<int>(bitmap->format));
  for (int i = 0; i < pixel.count; ++i) lua_pushinteger(L, pixel.values[i]);
  return pixel.count;
}

// bitmap:to24(): a 24-bit BGR copy (3) of a bitmap of any format, alpha dropped.
bool ConvertInto(const BitmapBuffer& source, LBitmap* block, Message& message) noexcept {
  if (!pixels::CanConvert(source.format, Bgr24)) {
    std::snprintf(message.text, sizeof message.text, "pixels of format %d cannot be converted",
                  static_cast<int>(source.format));
    return false;
  }
  BitmapBuffer* copy = NewBitmap(source.width, source.height, Bgr24, source.resolution);
  bool converted = false;
  if (copy != nullptr) {
    // The braces matter: both locks end with the block, before DeleteBitmap can free the copy that
    // one of them refers to.
    ReadLock from(source);
    WriteLock to(*copy);
    converted = from.rows() != nullptr && to.rows() != nullptr;
    // Each side advances by its own stride: 10 pixels take 40 bytes in a 32-bit source but 30 in
    // the copy, before padding.
    for (unsigned y = 0; converted && y < source.height; ++y)
      pixels::ConvertRow(from.rows() + std::size_t{y} * source.stride, source.format, source.palette(),
                         to.rows() + std::size_t{y} * copy->stride, Bgr24, source.width);
  }
  if (!converted) {
    DeleteBitmap(copy);
    message.Set("not enough memory for the copy");
    return false;
  }
  block->bitmap = copy;
  return true;
}

int ToBgr24(lua_State* L) {
  const BitmapBuffer* bitmap = CheckBitmap(L, 1);
  LBitmap* block = PushLBitmap(L, nullptr);
  Message message;
  if (!ConvertInto(*bitmap, block, message)) return ReturnFailure(L, message);
  // ConvertInto leaves the Lua stack alone, so -1 is still the new LBitmap and 1 the source.
  ShareMetadata(L, 1, -1);
  return 1;
}

int ToString(lua_State* L) {
  auto* block = static_cast<LBitmap*>(luaL_checkudata(L, 1, kLBitmapMetatable));
  if (block->bitmap == nullptr) {
    lua_pushliteral(L, "LBitmap (empty)");
  } else {
    lua_pushfstring(L, "LBitmap %dx%d format %d", static_cast<int>(block->bitmap->width),
                    static_cast<int>(block->bitmap->height), static_cast<int>(block->bitmap->format));
  }
  return 1;
}

// Reached through __index, so bitmap:save(path) finds Save and passes the bitmap as argument 1.
// The functions in the next table are called with a dot and take no bitmap.
const luaL_Reg kMethods[] = {
    {"save", Save},       {"width", Width},   {"height", Height},           {"stride", Stride},
    {"format", Format},   {"id", Id},         {"resolution", Resolution}, {"pixel", PixelAt},
    {"to24", ToBgr24},    {nullptr, nullptr},
};

const luaL_Reg kFunctions[] = {
    {"load", Load},
    {"new", New},
    {nullptr, nullptr},
};

}  // namespace

void OpenLBitmapLibrary(lua_State* L) {
  PushLBitmapMetatable(L);
  lua_newtable(L);
  // With a null name luaL_register fills the table on top of the stack; lua_setfield then stores
  // that table as __index and pops it.
  luaL_register(L, nullptr, kMethods);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, ToString);
  lua_setfield(L, -2, "__tostring");
  lua_pop(L, 1);

  // With a name it registers into the global table LBitmap and leaves that on the stack. The loop
  // adds the format names beside load and new, for use as the format argument of new.
  luaL_register(L, "LBitmap", kFunctions);
  // The ImageFormat values, by name.
  for (const pixels::FormatTraits& format : pixels::kFormats) {
    lua_pushinteger(L, format.format);
    lua_setfield(L, -2, format.name);
  }
  lua_pop(L, 1);
}

// The pointer leads into the userdata, so it holds as long as Lua keeps the LBitmap alive; leaving
// it on the stack while the pointer is in use ensures that.
BitmapBuffer** PushEmptyLBitmap(lua_State* L) { return &PushLBitmap(L, nullptr)->bitmap; }

// Null stands for two cases: ToLBitmap found no LBitmap at the index, or the one there has no
// bitmap yet.
BitmapBuffer* ToBitmap(lua_State* L, int index) {
  const LBitmap* block = ToLBitmap(L, index);
  return block != nullptr ? block->bitmap : nullptr;
}

}  // namespace qel::engine
