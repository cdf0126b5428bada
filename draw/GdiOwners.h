// Owners of what the text drawer takes from GDI: logical fonts, memory device contexts, the
// screen's context and a selection into a context. Each gives it back when it goes out of scope.
#pragma once

#include "host/gdi/gdi.h"

class OwnedFontHandle {
 public:
  explicit OwnedFontHandle(HFONT font) : font_(font) {}
  ~OwnedFontHandle() {
    if (font_ != nullptr) DeleteObject(ToGdiObject(font_));
  }
  OwnedFontHandle(const OwnedFontHandle&) = delete;
  OwnedFontHandle& operator=(const OwnedFontHandle&) = delete;
  HFONT get() const { return font_; }

 private:
  HFONT font_;
};

// A memory device context compatible with the screen.
class MemoryContext {
 public:
  MemoryContext() : context_(CreateCompatibleDC(nullptr)) {}
  ~MemoryContext() {
    if (context_ != nullptr) DeleteDC(context_);
  }
  MemoryContext(const MemoryContext&) = delete;
  MemoryContext& operator=(const MemoryContext&) = delete;
  HDC get() const { return context_; }

 private:
  HDC context_;
};

class ScreenContext {
 public:
  ScreenContext() : context_(GetDC(nullptr)) {}
  ~ScreenContext() {
    if (context_ != nullptr) ReleaseDC(nullptr, context_);
  }
  ScreenContext(const ScreenContext&) = delete;
  ScreenContext& operator=(const ScreenContext&) = delete;
  HDC get() const { return context_; }

 private:
  HDC context_;
};

// An object selected into a context; the object it replaced is selected back at the end.
class SelectedObject {
 public:
  SelectedObject(HDC context, HGDIOBJ object) : context_(context), earlier_(SelectObject(context, object)) {}
  ~SelectedObject() {
    if (earlier_ != nullptr) SelectObject(context_, earlier_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC context_;
  HGDIOBJ earlier_;
};
