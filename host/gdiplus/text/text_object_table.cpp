// The table of live text objects (fonts, families, string formats, solid brushes).
#include <map>
#include <mutex>

#include "host/gdiplus/gdiplus_objects.h"
#include "host/gdiplus/text/text_objects.h"

namespace qel::gdiplus {
namespace {

// Owns the live objects in maps keyed by their addresses, with one mutex for the maps of all
// types. Adopt moves an object in and returns its raw pointer, Find turns a caller's pointer back
// into the object, and Dispose takes it out and destroys it. The typed functions below only choose
// the map.
std::mutex& TableMutex() {
  static std::mutex mutex;
  return mutex;
}

// Each Object type gets its own static map, so a font's pointer looked up as a brush is not found.
// Callers hold TableMutex while they use the map.
template <typename Object>
std::map<const void*, std::unique_ptr<Object>>& TableOf() {
  static std::map<const void*, std::unique_ptr<Object>> table;
  return table;
}

template <typename Object>
Object* Adopt(std::unique_ptr<Object> object) {
  // Taken before the move below, which leaves object empty.
  Object* raw = object.get();
  {
    std::lock_guard<std::mutex> guard(TableMutex());
    TableOf<Object>().emplace(raw, std::move(object));
  }
  // Reached only once the object is in the table, so an insertion that throws is not counted.
  NoteObjectCreated();
  return raw;
}

template <typename Object>
Object* Find(const void* key) {
  if (key == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(TableMutex());
  auto& table = TableOf<Object>();
  auto found = table.find(key);
  // The lock covers the lookup alone: the pointer returned is good until the object is disposed,
  // and the caller does not own it.
  return found == table.end() ? nullptr : found->second.get();
}

template <typename Object>
bool Dispose(const void* key) {
  // Declared outside the locked block so that the object's destructor runs after the mutex is
  // released.
  std::unique_ptr<Object> doomed;
  {
    std::lock_guard<std::mutex> guard(TableMutex());
    auto& table = TableOf<Object>();
    auto found = table.find(key);
    // A null, unknown or already disposed key ends here, before the deletion is counted, which
    // keeps creations and deletions in step.
    if (key == nullptr || found == table.end()) return false;
    doomed = std::move(found->second);
    table.erase(found);
  }
  NoteObjectDeleted();
  return true;
}

}  // namespace

// Keys are the tag pointers the caller holds (GpFont*, GpBrush*, ...), which for these single-base
// objects are also the objects' own addresses.
FontObject* AdoptFont(std::unique_ptr<FontObject> font) { return Adopt(std::move(font)); }
FontObject* FindFont(const GpFont* font) { return Find<FontObject>(font); }
bool DisposeFont(const GpFont* font) { return Dispose<FontObject>(font); }
FontFamilyObject* AdoptFamily(std::unique_ptr<FontFamilyObject> family) { return Adopt(std::move(family)); }
FontFamilyObject* FindFamily(const GpFontFamily* family) { return Find<FontFamilyObject>(family); }
bool DisposeFamily(const GpFontFamily* family) { return Dispose<FontFamilyObject>(family); }
StringFormatObject* AdoptStringFormat(std::unique_ptr<StringFormatObject> format) { return Adopt(std::move(format)); }
StringFormatObject* FindStringFormat(const GpStringFormat* format) { return Find<StringFormatObject>(format); }
bool DisposeStringFormat(const GpStringFormat* format) { return Dispose<StringFormatObject>(format); }
SolidFillObject* AdoptSolidFill(std::unique_ptr<SolidFillObject> brush) { return Adopt(std::move(brush)); }
SolidFillObject* FindSolidFill(const GpBrush* brush) {
  return Find<SolidFillObject>(brush);
}
bool DisposeSolidFill(const GpBrush* brush) { return Dispose<SolidFillObject>(brush); }

double PixelEmSize(const FontObject& font, double dpi) {
  switch (font.unit) {
    case UnitPoint:
      // A point is 1/72 inch: 12 points at 96 dpi give 12 * 96 / 72 = 16 pixels.
      return font.emSize * dpi / 72.0;
    case UnitInch:
      return font.emSize * dpi;
    // These sizes, and those in units not named here, come back unchanged whatever the dpi.
    case UnitWorld:
    case UnitDisplay:
    case UnitPixel:
    default:
      return font.emSize;
  }
}

}  // namespace qel::gdiplus
