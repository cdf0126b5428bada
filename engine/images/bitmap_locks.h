// Scoped locks on all rows of an engine bitmap: the rows stay locked for as long as the object
// lives. rows() is null when the lock could not be had (or the bitmap has no rows).
#pragma once

#include "host/bitmap/BitmapBuffer.h"

namespace qel::engine {

class ReadLock {
 public:
  explicit ReadLock(const BitmapBuffer& bitmap)
      : bitmap_(bitmap), rows_(bitmap.height ? bitmap.Lock(0, bitmap.height) : nullptr) {}
  ~ReadLock() {
    if (rows_ != nullptr) bitmap_.Unlock(rows_);
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  const unsigned char* rows() const { return rows_; }

 private:
  const BitmapBuffer& bitmap_;
  const unsigned char* rows_;
};

class WriteLock {
 public:
  explicit WriteLock(BitmapBuffer& bitmap)
      : bitmap_(bitmap), rows_(bitmap.height ? bitmap.Lock(0, bitmap.height) : nullptr) {}
  ~WriteLock() {
    if (rows_ != nullptr) bitmap_.Unlock(rows_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  unsigned char* rows() const { return rows_; }

 private:
  BitmapBuffer& bitmap_;
  unsigned char* rows_;
};

}  // namespace qel::engine
