// The one table of live GDI+ objects of every kind (bitmaps, graphics, image attributes, fonts,
// families, string formats, solid brushes) and the count of them. One mutex guards it: GDI+ may be
// called from any thread. The last shut-down reclaims whatever is still in it.
#include "host/gdiplus/object_table.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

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
  std::mutex mutex;
  ObjectsOf<GpImage, BitmapObject> bitmaps;
  ObjectsOf<GpGraphics, GraphicsObject> graphics;
  ObjectsOf<GpImageAttributes, ImageAttributesObject> attributes;
  ObjectsOf<GpFont, FontObject> fonts;
  ObjectsOf<GpFontFamily, FontFamilyObject> families;
  ObjectsOf<GpStringFormat, StringFormatObject> formats;
  ObjectsOf<GpBrush, SolidFillObject> brushes;
  ObjectsOf<GpMatrix, MatrixObject> matrices;
  ObjectsOf<GpPath, PathObject> paths;
  ObjectsOf<GpPen, PenObject> pens;

  // Every object, moved out of the table at once and destroyed with it.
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

FontObject* AdoptFont(std::unique_ptr<FontObject> font) { return Adopt<GpFont>(Table().fonts, std::move(font)); }
FontObject* FindFont(const GpFont* font) { return Find<GpFont>(Table().fonts, font); }
bool DisposeFont(const GpFont* font) { return Dispose<GpFont>(Table().fonts, font); }

FontFamilyObject* AdoptFamily(std::unique_ptr<FontFamilyObject> family) {
  return Adopt<GpFontFamily>(Table().families, std::move(family));
}
FontFamilyObject* FindFamily(const GpFontFamily* family) { return Find<GpFontFamily>(Table().families, family); }
bool DisposeFamily(const GpFontFamily* family) { return Dispose<GpFontFamily>(Table().families, family); }

StringFormatObject* AdoptStringFormat(std::unique_ptr<StringFormatObject> format) {
  return Adopt<GpStringFormat>(Table().formats, std::move(format));
}
StringFormatObject* FindStringFormat(const GpStringFormat* format) {
  return Find<GpStringFormat>(Table().formats, format);
}
bool DisposeStringFormat(const GpStringFormat* format) { return Dispose<GpStringFormat>(Table().formats, format); }

SolidFillObject* AdoptSolidFill(std::unique_ptr<SolidFillObject> brush) {
  return Adopt<GpBrush>(Table().brushes, std::move(brush));
}
SolidFillObject* FindSolidFill(const GpBrush* brush) { return Find<GpBrush>(Table().brushes, brush); }
bool DisposeSolidFill(const GpBrush* brush) { return Dispose<GpBrush>(Table().brushes, brush); }

MatrixObject* AdoptMatrix(std::unique_ptr<MatrixObject> matrix) {
  return Adopt<GpMatrix>(Table().matrices, std::move(matrix));
}
MatrixObject* FindMatrix(const GpMatrix* matrix) { return Find<GpMatrix>(Table().matrices, matrix); }
bool DisposeMatrix(const GpMatrix* matrix) { return Dispose<GpMatrix>(Table().matrices, matrix); }

PathObject* AdoptPath(std::unique_ptr<PathObject> path) { return Adopt<GpPath>(Table().paths, std::move(path)); }
PathObject* FindPath(const GpPath* path) { return Find<GpPath>(Table().paths, path); }
bool DisposePath(const GpPath* path) { return Dispose<GpPath>(Table().paths, path); }

PenObject* AdoptPen(std::unique_ptr<PenObject> pen) { return Adopt<GpPen>(Table().pens, std::move(pen)); }
PenObject* FindPen(const GpPen* pen) { return Find<GpPen>(Table().pens, pen); }
bool DisposePen(const GpPen* pen) { return Dispose<GpPen>(Table().pens, pen); }

void ReclaimObjectsAtLastShutdown() {
  ObjectTable::Contents reclaimed;
  {
    std::lock_guard guard(Table().mutex);
    ObjectTable& table = Table();
    reclaimed.graphics.swap(table.graphics);
    reclaimed.attributes.swap(table.attributes);
    reclaimed.bitmaps.swap(table.bitmaps);
    reclaimed.fonts.swap(table.fonts);
    reclaimed.families.swap(table.families);
    reclaimed.formats.swap(table.formats);
    reclaimed.brushes.swap(table.brushes);
    reclaimed.matrices.swap(table.matrices);
    reclaimed.paths.swap(table.paths);
    reclaimed.pens.swap(table.pens);
  }
  left_at_shutdown.fetch_add(reclaimed.size());
  live_objects.fetch_sub(reclaimed.size());
}

}  // namespace qel::gdiplus
