// A memory stream over a singly linked chain of blocks: writes append
// blocks of at least 4 KiB (larger for large writes), so growing never
// copies what is already stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Streams.h"

class TMemStream : public TSeekableStream {
 public:
  // Readable, writable and empty.
  TMemStream();
  ~TMemStream() override;

  // Writes the whole count; throws EInOutError when the stream would pass
  // 2 GiB.
  int Write(const void* buffer, int count) override;
  // A short read throws "Error reading from stream - <class name>" while
  // EndOfDataError is on.
  int Read(void* buffer, int count) override;
  int Available() override { return Size_ - Position_; }
  std::int32_t Position() override { return Position_; }
  std::int32_t Size() override { return Size_; }
  // Throws "Error moving stream pointer" outside 0..Size.
  void Seek(std::int32_t position) override;
  // Frees the blocks after the current one; Size becomes Position.
  void Truncate() override;
  // Frees every block; Size and Position become 0.
  void Clear();

 private:
  struct TBlock {
    explicit TBlock(int capacity);
    int Capacity;
    std::unique_ptr<TBlock> Next;
    std::unique_ptr<std::byte[]> Bytes;
  };
  static void FreeBlocks(std::unique_ptr<TBlock> chain);
  int CurrentCapacity() const { return Current_ ? Current_->Capacity : 0; }

  std::unique_ptr<TBlock> First_;
  // Null stands for the empty block of capacity 0 before the first write.
  TBlock* Current_ = nullptr;
  int Offset_ = 0;  // within the current block
  std::int32_t Size_ = 0;
  std::int32_t Position_ = 0;
};
