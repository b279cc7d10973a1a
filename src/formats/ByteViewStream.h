// A read-only stream over bytes held elsewhere (a file read into memory, a
// slice of one): readers hand a piece of a container file, such as an icon's
// PNG image or a raw file's embedded JPEG, to another reader without
// copying it again.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Streams.h"

class TByteViewStream : public TSeekableStream {
 public:
  // The bytes must outlive the stream.
  explicit TByteViewStream(std::span<const std::uint8_t> bytes);

  // Writing is refused with EInOutError.
  int Write(const void* buffer, int count) override;
  // A short read throws "Error reading from stream - TByteViewStream" while
  // EndOfDataError is on.
  int Read(void* buffer, int count) override;
  std::int32_t Position() override { return Position_; }
  std::int32_t Size() override { return Size_; }
  // Throws "Error moving stream pointer" outside 0..Size.
  void Seek(std::int32_t position) override;
  void Truncate() override;

 private:
  const std::uint8_t* Bytes_;
  std::int32_t Size_;
  std::int32_t Position_ = 0;
};

// Everything the stream still holds, read from its current position (the
// stream's end-of-data errors are off meanwhile). As much memory as the data
// takes, and no more.
std::vector<std::uint8_t> ReadRemainingBytes(TBaseStream& stream);
