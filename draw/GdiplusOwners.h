// Owners of what the renderer and the drawers take from GDI+: objects, bitmap locks and the
// start-up itself. Each gives back what it holds when it goes out of scope, on every way out.
#pragma once

#include <utility>

#include "host/gdiplus/gdiplus.h"

// One GDI+ object, released with the function that GDI+ gives for its kind.
template <typename Object, auto Release>
class GdiplusObject {
 public:
  GdiplusObject() = default;
  ~GdiplusObject() { reset(); }
  GdiplusObject(GdiplusObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GdiplusObject& operator=(GdiplusObject&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GdiplusObject(const GdiplusObject&) = delete;
  GdiplusObject& operator=(const GdiplusObject&) = delete;

  Object* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // The out parameter of a creation call; whatever was held is released first.
  Object** receive() {
    reset();
    return &object_;
  }
  void reset() {
    if (object_ != nullptr) Release(object_);
    object_ = nullptr;
  }

 private:
  Object* object_ = nullptr;
};

using OwnedBitmap = GdiplusObject<GpBitmap, GdipDisposeImage>;
using OwnedGraphics = GdiplusObject<GpGraphics, GdipDeleteGraphics>;
using OwnedImageAttributes = GdiplusObject<GpImageAttributes, GdipDisposeImageAttributes>;
using OwnedStringFormat = GdiplusObject<GpStringFormat, GdipDeleteStringFormat>;
using OwnedFont = GdiplusObject<GpFont, GdipDeleteFont>;
using OwnedFontFamily = GdiplusObject<GpFontFamily, GdipDeleteFontFamily>;
using OwnedSolidFill = GdiplusObject<GpSolidFill, GdipDeleteBrush>;
using OwnedPath = GdiplusObject<GpPath, GdipDeletePath>;
using OwnedMatrix = GdiplusObject<GpMatrix, GdipDeleteMatrix>;
using OwnedPen = GdiplusObject<GpPen, GdipDeletePen>;

// A lock of a GDI+ bitmap's pixels, unlocked when it ends.
class BitmapBits {
 public:
  BitmapBits() = default;
  ~BitmapBits() { Unlock(); }
  BitmapBits(BitmapBits&& other) noexcept
      : bitmap_(std::exchange(other.bitmap_, nullptr)), data_(other.data_) {}
  BitmapBits& operator=(BitmapBits&& other) noexcept {
    if (this != &other) {
      Unlock();
      bitmap_ = std::exchange(other.bitmap_, nullptr);
      data_ = other.data_;
    }
    return *this;
  }
  BitmapBits(const BitmapBits&) = delete;
  BitmapBits& operator=(const BitmapBits&) = delete;

  // Locks rect of bitmap; the status of the lock, after which data() describes it when Ok.
  Status Lock(GpBitmap* bitmap, const Rect& rect, UINT flags, PixelFormat format) {
    Unlock();
    const Status status = GdipBitmapLockBits(bitmap, &rect, flags, format, &data_);
    if (status == Ok) bitmap_ = bitmap;
    return status;
  }
  void Unlock() {
    if (bitmap_ != nullptr) GdipBitmapUnlockBits(bitmap_, &data_);
    bitmap_ = nullptr;
  }
  bool locked() const { return bitmap_ != nullptr; }
  // The latest lock's description; it stays readable after the unlock.
  const BitmapData& data() const { return data_; }

 private:
  GpBitmap* bitmap_ = nullptr;
  BitmapData data_{};
};

// GDI+ started for as long as the object lives (version 1, no debug callback, background thread
// and external codecs not suppressed), or until Shutdown.
class GdiplusSession {
 public:
  GdiplusSession() {
    GdiplusStartupInput input;
    input.GdiplusVersion = 1;
    input.DebugEventCallback = nullptr;
    input.SuppressBackgroundThread = FALSE;
    input.SuppressExternalCodecs = FALSE;
    started_ = GdiplusStartup(&token_, &input, nullptr) == Ok;
  }
  ~GdiplusSession() { Shutdown(); }
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;

  bool started() const { return started_; }
  void Shutdown() {
    if (started_) GdiplusShutdown(token_);
    started_ = false;
  }

 private:
  ULONG_PTR token_ = 0;
  bool started_ = false;
};
