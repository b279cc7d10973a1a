// The growable typed array and its stream persistence.
#include <algorithm>
#include <cstring>
#include <new>

#include "Exceptions.h"
#include "MatrixMath.h"

namespace {

// Elements read per step when loading, so that a corrupt count cannot make
// the list allocate more than the stream really holds.
constexpr int32_t LoadChunkBytes = 1 << 20;

}  // namespace

TDynamicList::TDynamicList(int elementSize, std::function<void(void*)> publish)
    : ElementSize(elementSize), publish_(std::move(publish)) {
  // publish is told null at once, and later the new block address after every reallocation, so
  // whoever holds a typed pointer to the elements can follow the block.
  if (elementSize <= 0) throw Exception("Invalid element size");
  if (publish_) publish_(nullptr);
}

void TDynamicList::SetCapacity(int capacity) {
  // A negative capacity is treated as 0; an unchanged capacity neither reallocates nor publishes.
  capacity = std::max(capacity, 0);
  if (capacity == Capacity) return;
  const int64_t bytes = int64_t{capacity} * ElementSize;
  if (bytes > MaxFloatMapBytes) throw EOutOfMemory("Out of memory");
  std::unique_ptr<std::byte[]> block;
  if (capacity > 0) {
    try {
      // The new block is not zeroed; only the kept elements are copied, and every other byte stays
      // undefined until written. bad_alloc becomes EOutOfMemory.
      block = std::make_unique_for_overwrite<std::byte[]>(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory("Out of memory");
    }
  }
  // Shrinking below Count drops the trailing elements.
  const int32_t kept = std::min(Count, capacity);
  if (kept > 0) std::memcpy(block.get(), data_.get(), static_cast<size_t>(kept) * ElementSize);
  data_ = std::move(block);
  Capacity = capacity;
  Count = kept;
  if (publish_) publish_(data_.get());
}

void TDynamicList::SetCount(int count) {
  count = std::max(count, 0);
  // Grows to exactly count, with no spare room, and the new elements' bytes are not cleared.
  if (count > Capacity) SetCapacity(count);
  Count = count;
}

int TDynamicList::Add() {
  if (Count == Capacity) {
    int64_t grown;
    // A positive Delta adds that many slots; otherwise an empty list starts at 16 and then
    // doubles, as in 16, 32, 64.
    if (Delta > 0)
      grown = int64_t{Capacity} + Delta;
    else if (Capacity == 0)
      grown = 16;  // also with a negative Delta, which would otherwise never grow
    else
      grown = int64_t{Capacity} * 2;
    // Doubling near the int limit would overflow Capacity, so it is refused before any allocation.
    if (grown > INT32_MAX) throw EOutOfMemory("Out of memory");
    SetCapacity(static_cast<int>(grown));
  }
  // Returns the new element's index; its bytes are whatever the block holds there.
  return Count++;
}

void TDynamicList::Delete(int index) {
  if (index < 0 || index >= Count) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  // The ranges overlap, so memmove shifts the tail down by one element; Capacity does not change.
  std::memmove(Element(index), Element(index + 1), static_cast<size_t>(Count - index - 1) * ElementSize);
  --Count;
}

void TDynamicList::Clear() {
  Count = 0;
  // Unlike SetCount(0), Clear also frees the block.
  SetCapacity(0);
}

void TDynamicList::Shrink() { SetCapacity(Count); }

void TDynamicList::Assign(const TAssignObject& source) {
  auto list = dynamic_cast<const TDynamicList*>(&source);
  if (!list) return TStreamClass::Assign(source);
  if (list == this) return;
  SetCount(list->Count);
  // Count elements at this list's element size; with a smaller source
  // element only the source's bytes exist, and the rest is zero.
  const size_t wanted = static_cast<size_t>(Count) * ElementSize;
  const size_t available = static_cast<size_t>(list->Count) * list->ElementSize;
  const size_t copied = std::min(wanted, available);
  if (copied > 0) std::memcpy(data_.get(), list->data_.get(), copied);
  if (wanted > copied) std::memset(data_.get() + copied, 0, wanted - copied);
}

void TDynamicList::SaveToStream(TBaseStream& stream) const {
  const uint32_t count = static_cast<uint32_t>(Count);
  const uint8_t header[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                             static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  // A four-byte little-endian count followed by the raw element bytes.
  stream.Write(header, 4);
  if (Count > 0) stream.Write(data_.get(), Count * ElementSize);
}

void TDynamicList::LoadFromStream(TBaseStream& stream) {
  Clear();
  uint8_t header[4];
  // A stream too short for the header leaves the list empty without an error.
  if (stream.Read(header, 4) < 4) return;
  const int32_t count = static_cast<int32_t>(header[0] | (uint32_t{header[1]} << 8) |
                                             (uint32_t{header[2]} << 16) | (uint32_t{header[3]} << 24));
  // Negative or oversized counts are rejected before any memory is reserved.
  if (count < 0 || int64_t{count} * ElementSize > MaxFloatMapBytes)
    throw EStreamError("Invalid element count " + std::to_string(count) + " in stream");
  // With 8-byte elements a chunk is 131072 elements; elements over 1 MiB still read one at a time.
  const int32_t chunk = std::max<int32_t>(1, LoadChunkBytes / ElementSize);
  while (Count < count) {
    const int32_t want = std::min(chunk, count - Count);
    // Capacity doubles but never passes count, so a stream that ends early costs at most about
    // twice the elements actually read.
    if (Count + want > Capacity) SetCapacity(static_cast<int>(std::min<int64_t>(count, std::max<int64_t>(int64_t{Capacity} * 2, Count + want))));
    const int got = stream.Read(Element(Count), want * ElementSize);
    // Only whole elements count; a partial element at the end of the stream is discarded, and the
    // loop ends.
    Count += std::max(got, 0) / ElementSize;
    if (got < want * ElementSize) break;
  }
}

void TIntVector::AssignTo(TAssignObject& destination) const {
  auto matrix = dynamic_cast<TMatrix*>(&destination);
  // Anything other than a TMatrix goes to the base class; for a matrix, each value is converted
  // and stored in Data in order after SetSize(Count, 1).
  if (!matrix) return TDynamicList::AssignTo(destination);
  matrix->SetSize(Count, 1);
  for (int32_t i = 0; i < Count; ++i) matrix->Data[i] = Values[i];
}
