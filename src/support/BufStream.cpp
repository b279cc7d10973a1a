// TBufferedStream: read-ahead and write-behind buffers over an inner stream.
#include "BufStream.h"

#include <algorithm>
#include <cstring>

namespace {

// -1 is the default size, 0 no buffer, anything else below 2 an error.
std::size_t CheckedBufferSize(int requested) {
  // -1 maps to the 65536-byte default and 0 turns buffering off in that direction, while 1, -2 and
  // lower throw EStreamCreate; 2 and above become the buffer size unchanged.
  if (requested == -1) return DefaultStreamBufferSize;
  if (requested == 0) return 0;
  if (requested < 2) throw EStreamCreate("Invalid buffer size");
  return static_cast<std::size_t>(requested);
}

}  // namespace

TBufferedStream::TBufferedStream(int readBufferSize, TBaseStream& inner, int writeBufferSize)
    : TFilterStream(inner) {
  Setup(readBufferSize, writeBufferSize);
}

TBufferedStream::TBufferedStream(int readBufferSize, std::unique_ptr<TBaseStream> inner,
                                 int writeBufferSize)
    : TFilterStream(std::move(inner)) {
  Setup(readBufferSize, writeBufferSize);
}

void TBufferedStream::Setup(int readBufferSize, int writeBufferSize) {
  // Both sizes are checked before anything changes, so an invalid write size throws with the inner
  // stream's end-of-data setting left untouched.
  const std::size_t readSize = CheckedBufferSize(readBufferSize);
  const std::size_t writeSize = CheckedBufferSize(writeBufferSize);
  TBaseStream& inner = Inner();
  // This stream mirrors the inner stream's read and write abilities and its end-of-data rule; the
  // copied EndOfDataError is the flag that Read checks once the inner one is switched off.
  CanRead = inner.CanRead;
  CanWrite = inner.CanWrite;
  EndOfDataError = inner.EndOfDataError;
  ReadBuffer_.resize(readSize);
  WriteBuffer_.resize(writeSize);
  if (readSize > 0 && inner.CanRead && inner.EndOfDataError) {
    // The buffer reads ahead in whole blocks; the rule is applied here.
    inner.SetEndOfDataError(false);
    // Remembered so that the destructor restores the inner flag only when this stream was the one
    // that turned it off.
    SwitchedInnerOff_ = true;
  }
}

TBufferedStream::~TBufferedStream() {
  try {
    // Flushing comes first, so buffered bytes reach the inner stream before its end-of-data flag
    // is turned back on.
    Flush();
  } catch (...) {
    // A destructor cannot report; callers that care flush first.
  }
  if (SwitchedInnerOff_) {
    try {
      Inner().SetEndOfDataError(true);
    } catch (...) {
    }
  }
}

void TBufferedStream::SetEndOfDataError(bool flag) {
  if (ReadBuffer_.empty()) {
    // Without a read buffer there is no read-ahead, so the base-class handling applies.
    TFilterStream::SetEndOfDataError(flag);
  } else {
    // Passing the flag down would make the read-ahead throw at the data's end.
    EndOfDataError = flag;
  }
}

int TBufferedStream::FillReadBuffer() {
  const int got = Inner().Read(ReadBuffer_.data(), ReadBufferSize());
  // A negative inner result leaves an empty buffer (fill 0) instead of a negative count.
  ReadFill_ = std::max(got, 0);
  ReadPos_ = 0;
  return ReadFill_;
}

int TBufferedStream::Read(void* buffer, int count) {
  if (ReadBuffer_.empty()) return Inner().Read(buffer, count);
  if (count <= 0) return 0;
  auto* target = static_cast<std::byte*>(buffer);
  // First serve whatever is left in the buffer, which may be 0 bytes.
  int delivered = std::min(count, ReadFill_ - ReadPos_);
  std::memcpy(target, ReadBuffer_.data() + ReadPos_, static_cast<std::size_t>(delivered));
  ReadPos_ += delivered;
  if (delivered < count) {
    const int missing = count - delivered;
    // A remainder at least one buffer long bypasses the buffer: it is emptied and the inner stream
    // reads straight into the caller's memory. For example, with a 65536-byte buffer, 100 bytes
    // buffered and count 70000, 100 bytes are copied and 69900 are read directly.
    if (missing >= ReadBufferSize()) {
      ReadFill_ = ReadPos_ = 0;
      delivered += std::max(Inner().Read(target + delivered, missing), 0);
    } else {
      // Otherwise the buffer is refilled once and as much as that gave is copied; a short refill
      // is not retried, so delivered may stay below count.
      FillReadBuffer();
      const int piece = std::min(missing, ReadFill_);
      std::memcpy(target + delivered, ReadBuffer_.data(), static_cast<std::size_t>(piece));
      ReadPos_ = piece;
      delivered += piece;
    }
  }
  // The rule is checked over the whole request here, because the inner check is off while a read
  // buffer exists.
  if (delivered < count && EndOfDataError) throw EInOutError("Read less than expected");
  return delivered;
}

int TBufferedStream::Write(const void* buffer, int count) {
  if (WriteBuffer_.empty()) return Inner().Write(buffer, count);
  if (count <= 0) return 0;
  const auto* source = static_cast<const std::byte*>(buffer);
  const int size = WriteBufferSize();
  const int space = size - WriteFill_;
  // Writes that fit are only copied: with size 8 and fill 5, a count of 3 stays in memory and the
  // fill becomes 8.
  if (count <= space) {
    std::memcpy(WriteBuffer_.data() + WriteFill_, source, static_cast<std::size_t>(count));
    WriteFill_ += count;
    return count;
  }
  std::memcpy(WriteBuffer_.data() + WriteFill_, source, static_cast<std::size_t>(space));
  if (Inner().Write(WriteBuffer_.data(), size) < size) return -1;  // the fill stays as it was
  WriteFill_ = 0;
  const int rest = count - space;
  // Example: size 8, fill 5, count 20. Three bytes top up the buffer and 8 are flushed; the
  // remaining 17 are at least one buffer long, so they go straight to the inner stream and 3 + 17
  // is returned. Smaller remainders start the new buffer instead.
  if (rest >= size) return space + std::max(Inner().Write(source + space, rest), 0);
  std::memcpy(WriteBuffer_.data(), source + space, static_cast<std::size_t>(rest));
  WriteFill_ = rest;
  return count;
}

// Bytes still unread in the read buffer count together with the inner stream's.
int TBufferedStream::Available() { return Inner().Available() + (ReadFill_ - ReadPos_); }

void TBufferedStream::Flush() {
  if (WriteFill_ == 0) return;
  const int fill = WriteFill_;
  const int written = Inner().Write(WriteBuffer_.data(), fill);
  // The fill is cleared before the check, so after a short write the buffered bytes are dropped
  // and the exception is the only report.
  WriteFill_ = 0;
  if (written < fill) throw EInOutError("Error writing to stream - Wrote less than expected");
}
