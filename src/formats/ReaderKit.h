// The machinery every image reader shares: byte-order field readers and
// writers over bytes and streams, a bounded read
// window over a stream, and the checks on declared image sizes (the bitmap
// limit, the process-wide pixel cap and the compression-ratio rule). A
// reader built on it reads like a description of its file layout.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "PlatformIO.h"
#include "Streams.h"

// ---- Byte order ----

inline std::uint16_t GetLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetLE32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t GetBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t GetBE32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
inline void PutLE16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLE32(std::uint8_t* p, std::uint32_t v) {
  PutLE16(p, v & 0xFFFF);
  PutLE16(p + 2, v >> 16);
}
inline void PutBE16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void PutBE32(std::uint8_t* p, std::uint32_t v) {
  PutBE16(p, v >> 16);
  PutBE16(p + 2, v & 0xFFFF);
}

// The same at an offset of a byte span; the field must lie inside it.
inline std::uint16_t GetLE16(std::span<const std::uint8_t> bytes, std::size_t at) {
  assert(at + 2 <= bytes.size() && "16-bit field past the end of the bytes");
  return GetLE16(bytes.data() + at);
}
inline std::uint32_t GetLE32(std::span<const std::uint8_t> bytes, std::size_t at) {
  assert(at + 4 <= bytes.size() && "32-bit field past the end of the bytes");
  return GetLE32(bytes.data() + at);
}
inline std::uint16_t GetBE16(std::span<const std::uint8_t> bytes, std::size_t at) {
  assert(at + 2 <= bytes.size() && "16-bit field past the end of the bytes");
  return GetBE16(bytes.data() + at);
}
inline std::uint32_t GetBE32(std::span<const std::uint8_t> bytes, std::size_t at) {
  assert(at + 4 <= bytes.size() && "32-bit field past the end of the bytes");
  return GetBE32(bytes.data() + at);
}

// Fields read from a stream; a stream that ends first throws as its
// end-of-data rule says (EInOutError while EndOfDataError is on).
std::uint16_t ReadLE16(TBaseStream& stream);
std::uint32_t ReadLE32(TBaseStream& stream);
std::uint16_t ReadBE16(TBaseStream& stream);
std::uint32_t ReadBE32(TBaseStream& stream);

// ---- End of data ----

// Reads up to count bytes with the stream's end-of-data errors off; returns
// the bytes read (0 at the end).
int ReadUpTo(TBaseStream& stream, void* buffer, int count);

// ---- Read window ----

// A buffered window of at least 64 KiB over a stream, for readers that
// look at headers in place and move about the file. Offsets count from the
// stream position at creation. The stream's end-of-data errors are off while
// the window exists; reading past the end of the data calls the reader's
// fail function, which throws the reader's own error.
class TReadWindow {
 public:
  using TFail = void (*)();  // must throw

  TReadWindow(TBaseStream& stream, TFail fail);
  TReadWindow(const TReadWindow&) = delete;
  TReadWindow& operator=(const TReadWindow&) = delete;

  // Makes n bytes from the current position available at Peek(); false when
  // the data ends first.
  bool Ensure(std::size_t n) { return Fill_ - Pos_ >= n || Refill(n); }
  const std::uint8_t* Peek() const { return Buffer_.data() + Pos_; }
  void Skip(std::size_t n) { Pos_ += n; }

  std::uint8_t ReadByte() {
    if (Pos_ == Fill_ && !Refill(1)) Fail();
    return Buffer_[Pos_++];
  }
  // Fills out with n bytes; pieces of 4 KiB and more go straight from the
  // stream into place.
  void Read(std::uint8_t* out, std::size_t n) {
    if (Fill_ - Pos_ >= n) {
      std::memcpy(out, Buffer_.data() + Pos_, n);
      Pos_ += n;
      return;
    }
    ReadBeyondBuffer(out, n);
  }
  // Fills each piece in turn; from a file stream with one system call for
  // up to Platform::MaxIOPieces pieces. The pieces may be changed.
  void ReadScattered(std::span<Platform::TIOPiece> pieces);

  // Skips n bytes; false when the data ends first.
  bool Pass(std::size_t n);
  std::int64_t Offset() const { return Start_ + static_cast<std::int64_t>(Pos_); }
  // Moves to an offset from the start; a move past the data fails when
  // mustExist is set (and returns false otherwise).
  bool SeekTo(std::int64_t offset, bool mustExist = true);
  // Bytes left from the current position (as far as the stream can tell).
  std::int64_t Remaining();

  [[noreturn]] void Fail() const;

 private:
  bool Refill(std::size_t n);
  void ReadBeyondBuffer(std::uint8_t* out, std::size_t n);
  std::size_t ReadStream(std::uint8_t* out, std::size_t n);
  // Drops what the buffer holds; the position stays.
  void Drop() {
    Start_ += static_cast<std::int64_t>(Pos_);
    Fill_ = Pos_ = 0;
  }

  TBaseStream& Stream_;
  TSeekableStream* Seekable_;
  TEndOfDataScope EndOfData_;
  TFail Fail_;
  std::int64_t Origin_ = 0;
  std::vector<std::uint8_t> Buffer_;
  std::int64_t Start_ = 0;  // offset of Buffer_[0]
  std::size_t Fill_ = 0;
  std::size_t Pos_ = 0;
};

// ---- Image size ----

// A process-wide cap on the pixels (width x height) of a decoded image;
// 0, the default, is no cap. Readers refuse larger images with the error
// they give for images above the bitmap size limit. Fuzz targets set it.
void SetImagePixelLimit(std::int64_t pixels);
std::int64_t ImagePixelLimit();

// True when an image of width x height pixels of bytesPerPixel bytes stays
// within the bitmap size limit (MaxBitmapBytes) and the pixel cap. Computed
// in 64 bits with overflow checks; negative sizes are refused.
bool ImageSizeAllowed(std::int64_t width, std::int64_t height, int bytesPerPixel);
// Throws ELinearBitmap "Out of memory" (the bitmap's error for a block above
// its limit) unless ImageSizeAllowed.
void CheckImageSize(std::int64_t width, std::int64_t height, int bytesPerPixel);

// The compression-ratio rule, checked before allocating: true when
// declaredBytes of image data could not come out of fileBytesLeft bytes even
// at the format's best ratio, that is declaredBytes / bestRatio (rounded
// down) exceeds fileBytesLeft + slack. An unknown amount (negative
// fileBytesLeft) is never refused.
bool BeyondCompressionRatio(std::uint64_t declaredBytes, std::int64_t fileBytesLeft, std::uint64_t bestRatio,
                            std::uint64_t slack = 0);
