// The table of live bitmaps, graphics and image attributes, and the count of live objects of every
// kind. One mutex guards it: GDI+ may be called from any thread.
#include "host/gdiplus/object_table.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/gdiplus/gdiplus_objects.h"

namespace qel::gdiplus {
namespace {

std::atomic<std::size_t> live_objects{0};
std::atomic<std::size_t> left_at_shutdown{0};

struct ObjectTable {
  std::mutex mutex;
  std::unordered_map<const GpImage*, std::unique_ptr<BitmapObject>> bitmaps;
  std::unordered_map<const GpGraphics*, std::unique_ptr<GraphicsObject>> graphics;
  std::unordered_map<const GpImageAttributes*, std::unique_ptr<ImageAttributesObject>> attributes;
};

ObjectTable& Table() {
  static ObjectTable table;
  return table;
}

template <typename Key, typename Object>
Object* Adopt(std::unordered_map<const Key*, std::unique_ptr<Object>>& map, std::unique_ptr<Object> object) {
  Object* raw = object.get();
  std::lock_guard guard(Table().mutex);
  map.emplace(static_cast<const Key*>(raw), std::move(object));
  NoteObjectCreated();
  return raw;
}

template <typename Key, typename Object>
Object* Find(std::unordered_map<const Key*, std::unique_ptr<Object>>& map, const Key* key) {
  if (key == nullptr) return nullptr;
  std::lock_guard guard(Table().mutex);
  auto found = map.find(key);
  return found == map.end() ? nullptr : found->second.get();
}

template <typename Key, typename Object>
bool Dispose(std::unordered_map<const Key*, std::unique_ptr<Object>>& map, const Key* key) {
  if (key == nullptr) return false;
  std::unique_ptr<Object> doomed;
  {
    std::lock_guard guard(Table().mutex);
    auto found = map.find(key);
    if (found == map.end()) return false;
    doomed = std::move(found->second);
    map.erase(found);
  }
  NoteObjectDeleted();
  return true;
}

}  // namespace

void NoteObjectCreated() { live_objects.fetch_add(1); }
void NoteObjectDeleted() { live_objects.fetch_sub(1); }
std::size_t LiveObjectCount() { return live_objects.load(); }
std::size_t ObjectsLeftAtShutdownCount() { return left_at_shutdown.load(); }

BitmapObject* AdoptBitmap(std::unique_ptr<BitmapObject> bitmap) {
  return Adopt<GpImage>(Table().bitmaps, std::move(bitmap));
}
BitmapObject* FindBitmap(const GpImage* image) { return Find<GpImage>(Table().bitmaps, image); }
bool DisposeBitmap(const GpImage* image) {
  if (image == nullptr) return false;
  {
    // Contexts drawing on the bitmap lose their target rather than keep a dangling one.
    std::lock_guard guard(Table().mutex);
    const auto found = Table().bitmaps.find(image);
    if (found == Table().bitmaps.end()) return false;
    for (auto& [key, graphics] : Table().graphics) {
      if (graphics->target == found->second.get()) graphics->target = nullptr;
    }
  }
  return Dispose<GpImage>(Table().bitmaps, image);
}

GraphicsObject* AdoptGraphics(std::unique_ptr<GraphicsObject> graphics) {
  return Adopt<GpGraphics>(Table().graphics, std::move(graphics));
}
GraphicsObject* FindGraphics(const GpGraphics* graphics) { return Find<GpGraphics>(Table().graphics, graphics); }
bool DisposeGraphics(const GpGraphics* graphics) { return Dispose<GpGraphics>(Table().graphics, graphics); }

ImageAttributesObject* AdoptImageAttributes(std::unique_ptr<ImageAttributesObject> attributes) {
  return Adopt<GpImageAttributes>(Table().attributes, std::move(attributes));
}
ImageAttributesObject* FindImageAttributes(const GpImageAttributes* attributes) {
  return Find<GpImageAttributes>(Table().attributes, attributes);
}
bool DisposeImageAttributes(const GpImageAttributes* attributes) {
  return Dispose<GpImageAttributes>(Table().attributes, attributes);
}

void ReclaimObjectsAtLastShutdown() {
  left_at_shutdown.fetch_add(live_objects.load());
  std::unordered_map<const GpGraphics*, std::unique_ptr<GraphicsObject>> graphics;
  std::unordered_map<const GpImageAttributes*, std::unique_ptr<ImageAttributesObject>> attributes;
  std::unordered_map<const GpImage*, std::unique_ptr<BitmapObject>> bitmaps;
  {
    std::lock_guard guard(Table().mutex);
    graphics.swap(Table().graphics);
    attributes.swap(Table().attributes);
    bitmaps.swap(Table().bitmaps);
  }
  live_objects.fetch_sub(graphics.size() + attributes.size() + bitmaps.size());
}

}  // namespace qel::gdiplus
