// What the text drawer keeps between the bands of a page so that each glyph is rasterised (and
// each colour glyph decoded) once a page: glyph shapes, their coverage tiles and colour images,
// by key. Least recently used first out past a byte budget; given back whenever the memory budget
// would refuse an allocation; dropped by the last shut-down of GDI+.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace qel::gdiplus {

// Something kept, immutable once made; its bytes count against the budget.
class KeptRaster {
 public:
  virtual ~KeptRaster() = default;
  virtual std::size_t bytes() const = 0;
};

// A key: the bytes of the values that make what is kept, in order.
class RasterKey {
 public:
  template <typename Value>
  RasterKey& Add(const Value& value) {
    static_assert(std::is_trivially_copyable_v<Value>);
    char bytes[sizeof(Value)];
    std::memcpy(bytes, &value, sizeof(Value));
    bytes_.append(bytes, sizeof(Value));
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// What is kept under the key, or null.
std::shared_ptr<const KeptRaster> FindKeptRaster(const RasterKey& key);
// Keeps raster under key, putting out the least recently used past the budget; a raster larger
// than the whole budget is not kept. Throws std::bad_alloc when the heap refuses the entry.
void KeepRaster(const RasterKey& key, std::shared_ptr<const KeptRaster> raster);

// The budget in bytes (under a memory limit at most an eighth of the limit); 0 keeps nothing, so
// that each band rasterises its glyphs again.
void SetRasterCacheBudget(std::size_t bytes);
std::size_t RasterCacheBudget();
// Bytes kept now.
std::size_t RasterCacheBytes();
// Forgets everything kept.
void DropRasterCache();

}  // namespace qel::gdiplus
