// The read-only stream over borrowed bytes.
#include "ByteViewStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Exceptions.h"
#include "ReaderKit.h"

// The size is capped at the int32 maximum, so bytes beyond it cannot be reached.
TByteViewStream::TByteViewStream(std::span<const std::uint8_t> bytes)
    : Bytes_(bytes.data()),
      Size_(static_cast<std::int32_t>(
          std::min<std::size_t>(bytes.size(), std::numeric_limits<std::int32_t>::max()))) {
  CanRead = true;
}

int TByteViewStream::Write(const void*, int) { throw EInOutError("Stream write error"); }

int TByteViewStream::Read(void* buffer, int count) {
  // Seek keeps Position_ within 0..Size_, so the upper bound is never negative. Example: with Size
  // 10 and Position 8, a count of 5 copies 2 bytes; a negative count copies none.
  const int n = std::clamp(count, 0, Size_ - Position_);
  if (n > 0) std::memcpy(buffer, Bytes_ + Position_, static_cast<std::size_t>(n));
  Position_ += n;
  // Position_ has already advanced past the bytes that were copied before this throws.
  if (n < count && EndOfDataError) throw EInOutError("Error reading from stream - TByteViewStream");
  return n;
}

void TByteViewStream::Seek(std::int32_t position) {
  if (position < 0 || position > Size_) throw EInOutError("Error moving stream pointer");
  Position_ = position;
}

void TByteViewStream::Truncate() { throw EInOutError("Stream write error"); }

std::vector<std::uint8_t> ReadRemainingBytes(TBaseStream& stream) {
  std::vector<std::uint8_t> bytes;
  // A stream that knows its size is read in one piece.
  const int known = stream.Available();
  if (known > 0) bytes.resize(static_cast<std::size_t>(known));
  std::size_t filled = 0;
  if (known > 0) filled = static_cast<std::size_t>(std::max(ReadUpTo(stream, bytes.data(), known), 0));
  // Shrinks to what actually arrived if the read came up short.
  bytes.resize(filled);
  // Then whatever follows (all of a stream that cannot tell its size).
  std::vector<std::uint8_t> piece(1 << 16);
  // Reads 64 KiB pieces until a read returns nothing.
  for (;;) {
    const int got = ReadUpTo(stream, piece.data(), static_cast<int>(piece.size()));
    if (got <= 0) break;
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}
