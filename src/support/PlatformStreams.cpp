// The stream adapters between our streams and the platform stream.
#include "PlatformStreams.h"

#include <algorithm>
#include <limits>

namespace {

// Our streams count in signed 32 bits; larger requests go in pieces.
constexpr std::int64_t MaxPiece = std::numeric_limits<int>::max();

// Clamps to the range 0 to 2147483647: a negative count becomes 0, and 3000000000 becomes
// 2147483647. The returned count then shows the caller how much was actually moved, so the caller
// can go on from there.
int Piece(std::int64_t count) { return static_cast<int>(std::clamp<std::int64_t>(count, 0, MaxPiece)); }

}  // namespace

// This changes the wrapped stream itself and is never undone, not even when the adapter is
// destroyed.
TPlatformStream::TPlatformStream(TBaseStream& stream) : Stream(stream) { Stream.SetEndOfDataError(false); }

std::int64_t TPlatformStream::Read(void* buffer, std::int64_t count) {
  return Stream.Read(buffer, Piece(count));
}

std::int64_t TPlatformStream::Write(const void* buffer, std::int64_t count) {
  return Stream.Write(buffer, Piece(count));
}

std::int64_t TPlatformStream::Seek(std::int64_t, int) { throw EStreamError("Seeking not supported"); }

void TPlatformStream::SetSize(std::int64_t) { throw EStreamError("Seeking not supported"); }

TSeekablePlatformStream::TSeekablePlatformStream(TSeekableStream& stream)
    : TPlatformStream(stream), Seekable(stream) {}

// The target is computed in 64 bits from the origin, then clamped to the range -1 to 2147483647,
// so a negative target still reaches the wrapped stream as -1. The position the wrapped stream
// then reports is returned.
std::int64_t TSeekablePlatformStream::Seek(std::int64_t offset, int origin) {
  std::int64_t target = 0;
  switch (origin) {
    case FromBeginning: target = offset; break;
    case FromCurrent: target = Seekable.Position() + offset; break;
    case FromEnd: target = Seekable.Size() + offset; break;
    default: throw EStreamError("Unknown seek origin");
  }
  // Positions outside 32 bits reach the wrapped stream's own range check.
  Seekable.Seek(static_cast<std::int32_t>(std::clamp<std::int64_t>(target, -1, MaxPiece)));
  return Seekable.Position();
}

// Example: size 100, position 80, SetSize(50) moves to 50 and truncates. The position stays at 50
// because 80 was not below the new size. A position of 20 would have been restored.
void TSeekablePlatformStream::SetSize(std::int64_t size) {
  const std::int32_t position = Seekable.Position();
  const auto newSize = static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, MaxPiece));
  Seekable.Seek(newSize);
  if (newSize < Seekable.Size()) Seekable.Truncate();
  if (position < newSize) Seekable.Seek(position);
}

TPlatformFilterStream::TPlatformFilterStream(TPlatformIOStream& stream) : Platform(stream) {
  CanRead = true;
  CanWrite = true;
}

int TPlatformFilterStream::Write(const void* buffer, int count) {
  return static_cast<int>(Platform.Write(buffer, count));
}

int TPlatformFilterStream::Read(void* buffer, int count) { return static_cast<int>(Platform.Read(buffer, count)); }

std::int32_t TPlatformFilterStream::Position() {
  // A zero move from the current position reports the position without changing it.
  return static_cast<std::int32_t>(Platform.Seek(0, TPlatformIOStream::FromCurrent));
}

// Needs three seeks: remember the position, seek to the end to learn the size, then go back. Sizes
// above 2147483647 are reported as 2147483647.
std::int32_t TPlatformFilterStream::Size() {
  const std::int64_t position = Platform.Seek(0, TPlatformIOStream::FromCurrent);
  const std::int64_t size = Platform.Seek(0, TPlatformIOStream::FromEnd);
  Platform.Seek(position, TPlatformIOStream::FromBeginning);
  return static_cast<std::int32_t>(std::min(size, MaxPiece));
}

void TPlatformFilterStream::Seek(std::int32_t position) { Platform.Seek(position, TPlatformIOStream::FromBeginning); }

// Cuts the platform stream at the current position.
void TPlatformFilterStream::Truncate() { Platform.SetSize(Platform.Seek(0, TPlatformIOStream::FromCurrent)); }
