// The one table of live GDI+ objects of every kind (bitmaps, graphics, image attributes, fonts,
// families, string formats, solid brushes) and the count of them. One mutex guards it: GDI+ may be
// called from any thread. The last shut-down reclaims whatever is still in it.
#include "host/gdiplus/object_table.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "host/gdiplus/gdiplus_diagnostics.h"
#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/text/text_objects.h"

namespace qel::gdiplus {
namespace {

std::atomic<std::size_t> live_objects{0};
std::atomic<std::size_t> left_at_shutdown{0};

template <typename Key, typename Object>
using ObjectsOf = std::unordered_map<const Key*, std::unique_ptr<Object>>;

// Keys are the tag pointers the caller holds (GpImage*, GpFont*, GpBrush*, ...).
struct ObjectTable {
  // Every object, by kind. Members are destroyed in reverse: the contexts, declared first, go last.
  struct Contents {
    ObjectsOf<GpGraphics, GraphicsObject> graphics;
    ObjectsOf<GpImageAttributes, ImageAttributesObject> attributes;
    ObjectsOf<GpImage, BitmapObject> bitmaps;
    ObjectsOf<GpFont, FontObject> fonts;
    ObjectsOf<GpFontFamily, FontFamilyObject> families;
    ObjectsOf<GpStringFormat, StringFormatObject> formats;
    ObjectsOf<GpBrush, SolidFillObject> brushes;
    ObjectsOf<GpMatrix, MatrixObject> matrices;
    ObjectsOf<GpPath, PathObject> paths;
    ObjectsOf<GpPen, PenObject> pens;
    std::size_t size() const {
      return graphics.size() + attributes.size() + bitmaps.size() + fonts.size() + families.size() + formats.size() +
             brushes.size() + matrices.size() + paths.size() + pens.size();
    }
  };

  std::mutex mutex;
  Contents objects;
};

ObjectTable& Table() {
  static ObjectTable table;
  return table;
}

template <typename Key, typename Object>
Object* Adopt(ObjectsOf<Key, Object>& map, std::unique_ptr<Object> object) {
  Object* raw = object.get();
  std::lock_guard guard(Table().mutex);
  map.emplace(static_cast<const Key*>(raw), std::move(object));
  NoteObjectCreated();
  return raw;
}

template <typename Key, typename Object>
Object* Find(ObjectsOf<Key, Object>& map, const Key* key) {
  if (key == nullptr) return nullptr;
  std::lock_guard guard(Table().mutex);
  auto found = map.find(key);
  return found == map.end() ? nullptr : found->second.get();
}

template <typename Key, typename Object>
bool Dispose(ObjectsOf<Key, Object>& map, const Key* key) {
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

// AdoptName, FindName and DisposeName for one kind of object kept in Table().objects.member.
#define QEL_OBJECT_TABLE_ENTRY_POINTS(Name, Key, Object, member)                                              \
  Object* Adopt##Name(std::unique_ptr<Object> object) {                                                      \
    return Adopt<Key>(Table().objects.member, std::move(object));                                            \
  }                                                                                                          \
  Object* Find##Name(const Key* key) { return Find<Key>(Table().objects.member, key); }                      \
  bool Dispose##Name(const Key* key) { return Dispose<Key>(Table().objects.member, key); }

// Bitmaps dispose on their own below: the contexts drawing on one are let go of it first.
BitmapObject* AdoptBitmap(std::unique_ptr<BitmapObject> bitmap) {
  return Adopt<GpImage>(Table().objects.bitmaps, std::move(bitmap));
}
BitmapObject* FindBitmap(const GpImage* image) { return Find<GpImage>(Table().objects.bitmaps, image); }
bool DisposeBitmap(const GpImage* image) {
  if (image == nullptr) return false;
  {
    // Contexts drawing on the bitmap lose their target rather than keep a dangling one.
    std::lock_guard guard(Table().mutex);
    ObjectTable::Contents& objects = Table().objects;
    const auto found = objects.bitmaps.find(image);
    if (found == objects.bitmaps.end()) return false;
    for (auto& [key, graphics] : objects.graphics) {
      if (graphics->target == found->second.get()) graphics->target = nullptr;
    }
  }
  return Dispose<GpImage>(Table().objects.bitmaps, image);
}

QEL_OBJECT_TABLE_ENTRY_POINTS(Graphics, GpGraphics, GraphicsObject, graphics)
QEL_OBJECT_TABLE_ENTRY_POINTS(ImageAttributes, GpImageAttributes, ImageAttributesObject, attributes)
QEL_OBJECT_TABLE_ENTRY_POINTS(Font, GpFont, FontObject, fonts)
QEL_OBJECT_TABLE_ENTRY_POINTS(Family, GpFontFamily, FontFamilyObject, families)
QEL_OBJECT_TABLE_ENTRY_POINTS(StringFormat, GpStringFormat, StringFormatObject, formats)
QEL_OBJECT_TABLE_ENTRY_POINTS(SolidFill, GpBrush, SolidFillObject, brushes)
QEL_OBJECT_TABLE_ENTRY_POINTS(Matrix, GpMatrix, MatrixObject, matrices)
QEL_OBJECT_TABLE_ENTRY_POINTS(Path, GpPath, PathObject, paths)
QEL_OBJECT_TABLE_ENTRY_POINTS(Pen, GpPen, PenObject, pens)

#undef QEL_OBJECT_TABLE_ENTRY_POINTS

void ReclaimObjectsAtLastShutdown() {
  ObjectTable::Contents reclaimed;
  {
    std::lock_guard guard(Table().mutex);
    std::swap(reclaimed, Table().objects);
  }
  left_at_shutdown.fetch_add(reclaimed.size());
  live_objects.fetch_sub(reclaimed.size());
}

}  // namespace qel::gdiplus
