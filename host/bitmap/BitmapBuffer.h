// The engine's bitmap class: a page of pixel rows in one of the ImageFormat layouts, locked by runs
// of rows for reading or writing. Copies share their rows until one side writes (copy-on-write), and
// rows are charged to the process's memory budget when they are first needed.
#pragma once

#include <cstdint>
#include <memory>

#include "host/pixels/image_format.h"

class BitmapStorage;

class BitmapBuffer {
 public:
  // A bitmap of the given geometry. paletteEntries and palette describe a Palette8 bitmap's colours
  // (ignored otherwise); rows start zeroed. Stride 0 picks the row's bytes rounded up to 4. A
  // geometry that does not fit (products that overflow, a stride smaller than a row) makes a bitmap
  // that cannot be locked.
  BitmapBuffer(unsigned int width, unsigned int height, unsigned int stride, ImageFormat format,
               int resolution, int paletteEntries, const qel_palette* palette, bool rowsBottomUp);
  // A copy with equal fields and rows; the rows are shared until either side is locked for writing.
  explicit BitmapBuffer(const BitmapBuffer* other);
  ~BitmapBuffer();
  BitmapBuffer(const BitmapBuffer&) = delete;
  BitmapBuffer& operator=(const BitmapBuffer&) = delete;

  // count rows from row on, top row first, stride bytes apart; null when the rows are out of range,
  // another lock is held, or the memory cannot be had. The writable form charges the rows to the
  // memory budget on their first write and, for a shared copy, copies the rows first.
  unsigned char* Lock(unsigned int row, unsigned int count);
  const unsigned char* Lock(unsigned int row, unsigned int count) const;
  void Unlock(unsigned char* block);
  void Unlock(const unsigned char* block) const;

  // The owner's promise that it will not read these rows again (false takes it back). While it
  // holds, a copy that shares the rows and releases a read lock over all of them, while no other
  // copy shares them and this bitmap holds no lock, gives the memory back: the budget is released
  // and the rows read as zeros, to every holder, until they are written again. A copy never
  // triggers it for rows of its own (after a write lock), and the promise is not copied; it moves
  // with this bitmap when a write lock gives it rows of its own.
  void DiscardRowsAfterCopyRead(bool discard = true);
  // True when the rows were given back that way and not written since.
  bool rowsDiscarded() const;

  // The fields the module reads directly, in this order.
  unsigned int width;
  unsigned int height;
  unsigned int stride;
  ImageFormat format;
  int resolution;

  // Bytes of one row's pixels (stride may be more).
  std::size_t rowBytes() const { return rowBytes_; }
  const qel_palette* palette() const { return palette_.get(); }
  bool rowsBottomUp() const { return rowsBottomUp_; }
  // False when the geometry did not fit and no lock can succeed.
  bool valid() const { return valid_; }

 private:
  bool RowsInRange(unsigned int row, unsigned int count) const;
  // Gives the shared rows back if this copy's read lock covered them all and the owner's promise holds.
  void DiscardIfOwnerPromised(bool wholePageRead) const;

  std::shared_ptr<BitmapStorage> storage_;
  std::unique_ptr<qel_palette> palette_;
  std::size_t rowBytes_ = 0;
  bool rowsBottomUp_ = false;
  bool valid_ = false;
  bool discardAfterCopyRead_ = false;
  mutable bool locked_ = false;
  mutable bool lockedForWriting_ = false;
  mutable bool lockedWholePage_ = false;
  mutable const unsigned char* lockedBlock_ = nullptr;
};
