// A lock of a run of a BitmapBuffer's rows, for reading (const rows) or writing, released when the
// owner ends or is unlocked early.
#pragma once

#include <type_traits>
#include <utility>

#include "host/bitmap/BitmapBuffer.h"

template <typename Byte>
class LockedRows {
  using Bitmap = std::conditional_t<std::is_const_v<Byte>, const BitmapBuffer, BitmapBuffer>;

 public:
  LockedRows() = default;
  // Locks count rows from row on; empty (false) when the bitmap gives no block.
  LockedRows(Bitmap* bitmap, unsigned int row, unsigned int count) : bitmap_(bitmap), rows_(bitmap->Lock(row, count)) {}
  ~LockedRows() { Unlock(); }
  LockedRows(LockedRows&& other) noexcept
      : bitmap_(std::exchange(other.bitmap_, nullptr)), rows_(std::exchange(other.rows_, nullptr)) {}
  LockedRows& operator=(LockedRows&& other) noexcept {
    if (this != &other) {
      Unlock();
      bitmap_ = std::exchange(other.bitmap_, nullptr);
      rows_ = std::exchange(other.rows_, nullptr);
    }
    return *this;
  }
  LockedRows(const LockedRows&) = delete;
  LockedRows& operator=(const LockedRows&) = delete;

  Byte* get() const { return rows_; }
  explicit operator bool() const { return rows_ != nullptr; }
  void Unlock() {
    if (rows_ != nullptr) bitmap_->Unlock(rows_);
    rows_ = nullptr;
  }

 private:
  Bitmap* bitmap_ = nullptr;
  Byte* rows_ = nullptr;
};

using ReadRows = LockedRows<const unsigned char>;
using WriteRows = LockedRows<unsigned char>;
