// Pieces shared by the PNG reader and writer: signatures, chunk types, the Paeth predictor, and the stream over the data of
// consecutive IDAT chunks.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "Deflate.h"
#include "ReaderKit.h"
#include "Streams.h"

inline constexpr std::uint8_t PNGSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
inline constexpr std::uint8_t MNGSignature[8] = {138, 77, 78, 71, 13, 10, 26, 10};

// The longest chunk the format allows.
inline constexpr std::uint32_t MaxChunkLength = 0x7FFFFFFF;

constexpr std::uint32_t ChunkType(const char (&name)[5]) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[2])) << 8) |
         static_cast<std::uint8_t>(name[3]);
}

// The Paeth predictor of the left (a), upper (b) and upper-left (c) bytes.
inline std::uint8_t PaethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Length and type of a chunk whose header has been read (the CRC restarted
// over its type).
struct TChunkHeader {
  std::uint32_t Length = 0;
  std::uint32_t Type = 0;
};


// The concatenated data of consecutive IDAT chunks, read through the CRC
// stream. When a chunk's data is used up it reads and checks that chunk's
// CRC ("CRC error"), reads the next chunk's length and type, requires IDAT
// ("Invalid PNG data" otherwise) and restarts the CRC. Available is what is
// left of the current chunk, so a reader that reads ahead never pulls the
// next chunk's header before it needs its data.
class TIDATStream : public TFilterStream {
 public:
  // raw is the stream under crc (chunk lengths and CRCs bypass the CRC).
  TIDATStream(TCRC32Stream& crc, TBaseStream& raw, std::uint32_t firstLength);

  int Read(void* buffer, int count) override;
  int Write(const void* buffer, int count) override;
  int Available() override { return static_cast<int>(Remaining); }

  // Ends the IDAT sequence after the image: switches the file's end-of-data
  // errors off, reads through what is left of the IDAT chunks (checking
  // their CRCs) and returns the header of the chunk after them, if any. The
  // last four data bytes of the sequence, the zlib trailer, are then in Tail.
  std::optional<TChunkHeader> Finish();

  // The last four data bytes delivered (big-endian Adler-32 at the end).
  std::array<std::uint8_t, 4> Tail{};

 private:
  void CheckCRC();
  void NextChunk();
  void KeepTail(const std::uint8_t* data, int count);

  TCRC32Stream& Crc;
  TBaseStream& Raw;
  std::uint32_t Remaining;
};
