// TMemStream: the block chain and its walk.
#include "MemStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The smallest block allocated; a larger remaining write gets a single block of exactly that size.
constexpr int MinBlockSize = 4096;

}  // namespace

TMemStream::TBlock::TBlock(int capacity)
    : Capacity(capacity), Bytes(std::make_unique_for_overwrite<std::byte[]>(capacity)) {}

TMemStream::TMemStream() {
  CanRead = true;
  CanWrite = true;
}

// The chain is freed iteratively before First_'s own destructor runs.
TMemStream::~TMemStream() { FreeBlocks(std::move(First_)); }

void TMemStream::FreeBlocks(std::unique_ptr<TBlock> chain) {
  // One block at a time: a long chain must not recurse through destructors.
  while (chain) chain = std::move(chain->Next);
}

int TMemStream::Write(const void* buffer, int count) {
  if (count <= 0) return 0;
  // Checked against Position_, because a write starts at the current position: Position_
  // 2147483000 with count 1000 throws before anything is copied.
  if (count > std::numeric_limits<std::int32_t>::max() - Position_) {
    throw EInOutError("Error writing to stream - " + ClassName() + " would exceed 2 GiB");
  }
  const auto* source = static_cast<const std::byte*>(buffer);
  int remaining = count;
  while (remaining > 0) {
    // At the end of the current block, an existing next block (kept after a backward Seek) is
    // reused first. With no block yet, Current_ is null with capacity 0, and the new block becomes
    // First_.
    if (Offset_ == CurrentCapacity()) {
      if (Current_ && Current_->Next) {
        Current_ = Current_->Next.get();
      } else {
        // For example, a remaining 10000 bytes get a 10000-byte block, and a remaining 100 bytes
        // get a 4096-byte one.
        auto block = std::make_unique<TBlock>(std::max(MinBlockSize, remaining));
        TBlock* added = block.get();
        if (Current_) {
          Current_->Next = std::move(block);
        } else {
          First_ = std::move(block);
        }
        Current_ = added;
      }
      Offset_ = 0;
    }
    const int piece = std::min(remaining, Current_->Capacity - Offset_);
    std::memcpy(Current_->Bytes.get() + Offset_, source, static_cast<std::size_t>(piece));
    Offset_ += piece;
    source += piece;
    remaining -= piece;
  }
  Position_ += count;
  // Size_ only grows; overwriting inside the existing data keeps it.
  Size_ = std::max(Size_, Position_);
  return count;
}

int TMemStream::Read(void* buffer, int count) {
  auto* target = static_cast<std::byte*>(buffer);
  int remaining = std::max(count, 0);
  while (remaining > 0 && Position_ < Size_) {
    if (Offset_ == CurrentCapacity()) {
      if (!Current_ || !Current_->Next) break;  // cannot happen while consistent
      Current_ = Current_->Next.get();
      Offset_ = 0;
    }
    // The piece is also limited by Size_, so unwritten capacity in the last block is never read.
    const int piece = std::min({remaining, Current_->Capacity - Offset_, Size_ - Position_});
    std::memcpy(target, Current_->Bytes.get() + Offset_, static_cast<std::size_t>(piece));
    Offset_ += piece;
    Position_ += piece;
    target += piece;
    remaining -= piece;
  }
  if (remaining > 0 && EndOfDataError) {
    throw EInOutError("Error reading from stream - " + ClassName());
  }
  // Returns the bytes copied; a negative count reads nothing and returns 0.
  return std::max(count, 0) - remaining;
}

void TMemStream::Seek(std::int32_t position) {
  if (position == Position_) return;
  if (position < 0 || position > Size_) throw EInOutError("Error moving stream pointer");
  // The chain links only forward, so a backward seek restarts the walk from the first block.
  if (position < Position_) {
    Current_ = First_.get();
    Offset_ = 0;
    Position_ = 0;
  }
  while (Position_ < position) {
    if (!Current_) throw Exception("Error in MemStream.Seek");
    // Offset_ may end equal to the block's capacity; the next Read or Write then moves on from
    // there.
    if (Offset_ == Current_->Capacity) {
      if (!Current_->Next) throw Exception("Error in MemStream.Seek 2");
      Current_ = Current_->Next.get();
      Offset_ = 0;
    }
    const int step = std::min(Current_->Capacity - Offset_, position - Position_);
    Offset_ += step;
    Position_ += step;
  }
}

void TMemStream::Truncate() {
  // The current block itself is kept, so any bytes in it past Position_ stay allocated but lie
  // beyond Size_.
  if (Current_) FreeBlocks(std::move(Current_->Next));
  Size_ = Position_;
}

void TMemStream::Clear() {
  FreeBlocks(std::move(First_));
  Current_ = nullptr;
  Offset_ = 0;
  Size_ = 0;
  Position_ = 0;
}
