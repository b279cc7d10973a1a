// The stream adapters between our streams and the platform stream that the
// libraries behind the platform bitmap, the GIF codec and the metafile
// reader work through (read, write, seek with an origin, set size; 64-bit
// positions). TPlatformStream and TSeekablePlatformStream present one of our
// streams as a platform stream; TPlatformFilterStream presents a platform
// stream as one of ours. None of them owns what it wraps.
#pragma once

#include <cstdint>

#include "Streams.h"

// The platform's stream: what a library callback reads, writes and seeks.
class TPlatformIOStream {
 public:
  // Origins of Seek.
  static constexpr int FromBeginning = 0;
  static constexpr int FromCurrent = 1;
  static constexpr int FromEnd = 2;

  virtual ~TPlatformIOStream() = default;
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves by offset from the origin and returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
  virtual void SetSize(std::int64_t size) = 0;
};

// One of our sequential streams as a platform stream. Its end-of-data
// errors are switched off for good, so short reads return short counts.
// Seeking throws EStreamError "Seeking not supported".
class TPlatformStream : public TPlatformIOStream {
 public:
  explicit TPlatformStream(TBaseStream& stream);
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  void SetSize(std::int64_t size) override;

 protected:
  TBaseStream& Stream;
};

// One of our seekable streams as a platform stream: origins 0, 1 and 2 move
// the wrapped stream, any other throws EStreamError "Unknown seek origin".
// A smaller size truncates (the position comes back when it was below the
// new size); a larger size only moves to the new size and back.
class TSeekablePlatformStream : public TPlatformStream {
 public:
  explicit TSeekablePlatformStream(TSeekableStream& stream);
  std::int64_t Seek(std::int64_t offset, int origin) override;
  void SetSize(std::int64_t size) override;

 private:
  TSeekableStream& Seekable;
};

// A platform stream as one of our seekable streams: readable and writable;
// EndOfDataError is on, but reads return short counts without throwing.
class TPlatformFilterStream : public TSeekableStream {
 public:
  explicit TPlatformFilterStream(TPlatformIOStream& stream);
  int Write(const void* buffer, int count) override;
  int Read(void* buffer, int count) override;
  std::int32_t Position() override;
  std::int32_t Size() override;
  // Seeks from the start.
  void Seek(std::int32_t position) override;
  // Sets the platform stream's size to the current position.
  void Truncate() override;

 private:
  TPlatformIOStream& Platform;
};
