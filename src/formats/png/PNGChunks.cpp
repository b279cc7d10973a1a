// The IDAT data stream of the PNG reader.
#include "PNGChunks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Exceptions.h"

// Delivers the data of a run of IDAT chunks as one continuous stream read through the CRC stream,
// while chunk lengths and stored CRCs come from the raw stream beneath it. Read takes bytes from
// the current chunk until Remaining reaches zero. NextChunk then checks the finished chunk's CRC
// and opens the next chunk, which must be IDAT. Each delivered piece passes through KeepTail, so
// the last four data bytes are always at hand. Finish drains whatever is left after the image and
// returns the header of the chunk that follows.
TIDATStream::TIDATStream(TCRC32Stream& crc, TBaseStream& raw, std::uint32_t firstLength)
    : TFilterStream(static_cast<TBaseStream&>(crc)), Crc(crc), Raw(raw), Remaining(firstLength) {
  CanRead = true;
  CanWrite = false;
}

int TIDATStream::Write(const void*, int) {
  throw EInOutError("Stream not open for write");
}

// A piece of four or more bytes replaces Tail outright, while a shorter piece shifts its bytes in
// one at a time; e.g. a tail ABCD followed by the piece EF becomes CDEF.
void TIDATStream::KeepTail(const std::uint8_t* data, int count) {
  if (count >= 4) {
    std::memcpy(Tail.data(), data + count - 4, 4);
    return;
  }
  for (int i = 0; i < count; ++i) {
    Tail[0] = Tail[1];
    Tail[1] = Tail[2];
    Tail[2] = Tail[3];
    Tail[3] = data[i];
  }
}

void TIDATStream::CheckCRC() {
  std::uint8_t stored[4];
  // The stored CRC is read from Raw so that it does not enter the running CRC it is compared
  // against.
  Raw.Read(stored, 4);
  if (GetBE32(stored) != Crc.CRC()) {
    throw Exception("CRC error");
  }
}

void TIDATStream::NextChunk() {
  CheckCRC();
  std::uint8_t header[4];
  Raw.Read(header, 4);
  const std::uint32_t length = GetBE32(header);
  // The CRC restarts before the type field because a chunk's CRC covers its type and data but not
  // its length.
  Crc.Reset();
  Crc.Read(header, 4);
  if (GetBE32(header) != ChunkType("IDAT") || length > MaxChunkLength) {
    throw Exception("Invalid PNG data");
  }
  Remaining = length;
}

int TIDATStream::Read(void* buffer, int count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  int done = 0;
  // Zero-length chunks are allowed; each costs twelve bytes of input, so
  // the loop ends with the file.
  while (done < count) {
    if (Remaining == 0) {
      NextChunk();
      continue;
    }
    // A read never crosses the end of the current chunk, so the next header is fetched only when
    // more data is actually wanted.
    const int piece = static_cast<int>(std::min<std::uint32_t>(Remaining, static_cast<std::uint32_t>(count - done)));
    const int got = Crc.Read(out + done, piece);
    if (got <= 0) {
      break;
    }
    KeepTail(out + done, got);
    Remaining -= static_cast<std::uint32_t>(got);
    done += got;
  }
  return done;
}

std::optional<TChunkHeader> TIDATStream::Finish() {
  Crc.SetEndOfDataError(false);  // and the file stream under it
  std::vector<std::uint8_t> scratch(65536);
  for (;;) {
    while (Remaining > 0) {
      const int piece = static_cast<int>(std::min<std::uint32_t>(Remaining, 65536));
      const int got = ReadUpTo(Crc, scratch.data(), piece);
      if (got <= 0) {
        return std::nullopt;  // the file ends inside the chunk
      }
      KeepTail(scratch.data(), got);
      Remaining -= static_cast<std::uint32_t>(got);
    }
    std::uint8_t stored[4];
    // The finished chunk's stored CRC is read past the CRC stream. A short read counts as a
    // mismatch.
    if (ReadUpTo(Raw, stored, 4) < 4 || GetBE32(stored) != Crc.CRC()) {
      throw Exception("CRC error");
    }
    std::uint8_t field[4];
    if (ReadUpTo(Raw, field, 4) < 4) {
      return std::nullopt;
    }
    TChunkHeader next;
    next.Length = GetBE32(field);
    Crc.Reset();
    if (ReadUpTo(Crc, field, 4) < 4) {
      return std::nullopt;
    }
    next.Type = GetBE32(field);
    // The first header that is not IDAT is returned with the CRC already restarted over its type,
    // so the caller's chunk loop can go on from there.
    if (next.Type != ChunkType("IDAT")) {
      return next;
    }
    if (next.Length > MaxChunkLength) {
      throw Exception("Invalid PNG data");
    }
    Remaining = next.Length;
  }
}
