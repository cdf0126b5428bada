// BitmapBuffer: geometry checked up front, rows in a shared BitmapStorage that copies detach from on
// their first writable lock, one lock at a time per bitmap.
#include "host/bitmap/BitmapBuffer.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "host/bitmap/BitmapStorage.h"

namespace {

// Larger than any address space a page could be given; keeps every offset well inside ptrdiff_t.
constexpr std::uint64_t kLargestBitmapBytes = std::uint64_t{1} << 46;

}  // namespace

BitmapBuffer::BitmapBuffer(unsigned int width, unsigned int height, unsigned int stride, ImageFormat format,
                           int resolution, int paletteEntries, const qel_palette* palette, bool rowsBottomUp)
    : width(width), height(height), stride(stride), format(format), resolution(resolution),
      rowsBottomUp_(rowsBottomUp) {
  const std::uint64_t rowBytes = qel::pixels::RowBytes(format, width);
  if (this->stride == 0) {
    const std::uint64_t rounded = (rowBytes + 3) / 4 * 4;
    if (rounded > UINT32_MAX) return;
    this->stride = static_cast<unsigned int>(rounded);
  }
  if (this->stride < rowBytes) return;
  const std::uint64_t total = std::uint64_t{this->stride} * height;
  if (total > kLargestBitmapBytes) return;
  rowBytes_ = static_cast<std::size_t>(rowBytes);

  try {
    if (palette != nullptr && paletteEntries > 0) {
      palette_ = std::make_unique<qel_palette>(*palette);
      palette_->count = paletteEntries < 256 ? static_cast<std::uint32_t>(paletteEntries) : 256;
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  // No rows yet: address space only, with nothing charged until the rows are written.
  storage_ = BitmapStorage::Reserve(static_cast<std::size_t>(total));
  valid_ = true;
}

BitmapBuffer::BitmapBuffer(const BitmapBuffer* other)
    : width(other->width), height(other->height), stride(other->stride), format(other->format),
      resolution(other->resolution), rowBytes_(other->rowBytes_), rowsBottomUp_(other->rowsBottomUp_),
      valid_(other->valid_) {
  try {
    if (other->palette_) palette_ = std::make_unique<qel_palette>(*other->palette_);
  } catch (const std::bad_alloc&) {
    valid_ = false;
    return;
  }
  // Rows being written through a lock cannot be shared: they are copied now.
  storage_ = other->lockedForWriting_ && other->storage_ ? other->storage_->Clone() : other->storage_;
}

BitmapBuffer::~BitmapBuffer() {
  // Copies that outlive the owner keep their rows.
  if (storage_ && storage_->readOnceOwner() == this) storage_->setReadOnceOwner(nullptr);
}

void BitmapBuffer::DiscardRowsAfterCopyRead(bool discard) {
  discardAfterCopyRead_ = discard;
  if (!storage_) return;
  if (discard) {
    storage_->setReadOnceOwner(this);
  } else if (storage_->readOnceOwner() == this) {
    storage_->setReadOnceOwner(nullptr);
  }
}

bool BitmapBuffer::rowsDiscarded() const { return storage_ && storage_->discarded(); }

bool BitmapBuffer::RowsInRange(unsigned int row, unsigned int count) const {
  return valid_ && storage_ && !locked_ && count > 0 && row < height && count <= height - row;
}

unsigned char* BitmapBuffer::Lock(unsigned int row, unsigned int count) {
  if (!RowsInRange(row, count)) return nullptr;
  if (storage_.use_count() > 1) {
    auto own = storage_->Clone();
    if (!own) return nullptr;
    // The rows left behind belong to the copies now; the promise goes with this bitmap.
    if (storage_->readOnceOwner() == this) storage_->setReadOnceOwner(nullptr);
    if (discardAfterCopyRead_) own->setReadOnceOwner(this);
    storage_ = std::move(own);
  }
  const std::size_t offset = std::size_t{row} * stride;
  if (!storage_->Charge(offset, std::size_t{count} * stride)) return nullptr;
  unsigned char* block = storage_->data() + offset;
  locked_ = true;
  lockedForWriting_ = true;
  lockedWholePage_ = false;
  lockedBlock_ = block;
  return block;
}

const unsigned char* BitmapBuffer::Lock(unsigned int row, unsigned int count) const {
  if (!RowsInRange(row, count)) return nullptr;
  storage_->ClearStale(std::size_t{row} * stride, std::size_t{count} * stride);
  const unsigned char* block = storage_->data() + std::size_t{row} * stride;
  locked_ = true;
  lockedForWriting_ = false;
  lockedWholePage_ = row == 0 && count == height;
  lockedBlock_ = block;
  return block;
}

void BitmapBuffer::Unlock(unsigned char* block) { Unlock(static_cast<const unsigned char*>(block)); }

void BitmapBuffer::Unlock(const unsigned char* block) const {
  if (!locked_ || block != lockedBlock_) return;
  const bool wholePageRead = !lockedForWriting_ && lockedWholePage_;
  locked_ = false;
  lockedForWriting_ = false;
  lockedWholePage_ = false;
  lockedBlock_ = nullptr;
  DiscardIfOwnerPromised(wholePageRead);
}

void BitmapBuffer::DiscardIfOwnerPromised(bool wholePageRead) const {
  if (!wholePageRead || !storage_) return;
  const BitmapBuffer* owner = storage_->readOnceOwner();
  // Only the owner and this one copy share the rows, and the owner is not reading them now.
  if (owner == nullptr || owner == this || owner->locked_ || storage_.use_count() != 2) return;
  storage_->Discard();
}
