// The system's own deflate codec (raw RFC 1951 streams) and the checksums
// around it: CRC-32 for PNG chunks and Adler-32 for the zlib trailer. The
// codec is a stack of filter streams: bit input and output, Huffman tables,
// and the compressor/decompressor on top. The zlib wrapper itself is written
// and checked by the PNG reader and writer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "Streams.h"

// ---------------------------------------------------------------- checksums

// Continues a CRC-32 register (reflected polynomial 0xEDB88320, the CRC of
// ISO 3309 and PNG) over data. Start with 0xFFFFFFFF; the CRC is the
// complemented register.
std::uint32_t UpdateCRC32(std::uint32_t reg, std::span<const std::uint8_t> data);

// Passes data through to the inner stream and keeps a CRC-32 of every byte
// written or read.
class TCRC32Stream : public TFilterStream {
 public:
  explicit TCRC32Stream(TBaseStream& stream);
  int Write(const void* buffer, int count) override;
  int Read(void* buffer, int count) override;

  void Reset() { Register = 0xFFFFFFFF; }
  std::uint32_t CRC() const { return ~Register; }

  std::uint32_t Register = 0xFFFFFFFF;
};

// Adler-32 of RFC 1950: start, add bytes, finish.
class TAdler32 {
 public:
  void Start() { A = 1, B = 0; }
  void Add(std::uint8_t byte);
  void Add(std::span<const std::uint8_t> data);
  // (b << 16) | a; written big-endian into the zlib trailer.
  std::uint32_t Finish() const { return (B << 16) | A; }

 private:
  std::uint32_t A = 1;
  std::uint32_t B = 0;
};

// ---------------------------------------------------------------- bit level

// Bit-level reading and writing over the inner stream. Bits are packed least
// significant first, as deflate requires; several-bit values are written
// least significant bit first (Huffman codes are stored bit-reversed so that
// the same routine writes them). Output collects in a buffer that goes to the
// inner stream in large pieces; input is read ahead only as far as the inner
// stream reports data available, so a reader never pulls bytes it does not
// need past a boundary the inner stream draws (an IDAT chunk, for instance).
class TBitStream : public TFilterStream {
 public:
  explicit TBitStream(TBaseStream& stream);
  ~TBitStream() override;

  // Writing.
  void WriteBits(std::uint32_t value, int count);  // count <= 32
  // Hands every complete byte to the inner stream.
  void FlushBytes();
  // Pads the last partial byte with zero bits and hands it out too.
  void FlushBits();

  // Reading. ReadBits takes exactly count bits (count <= 32); at the end of
  // the input it raises "Read less than expected" (EInOutError).
  std::uint32_t ReadBits(int count);
  // Drops the bits up to the next byte boundary.
  void AlignToByte();

 protected:
  // Output: a 64-bit accumulator over a byte buffer.
  void PutBits(std::uint64_t value, int count) {
    OutBits |= value << OutCount;
    OutCount += count;
    if (OutCount >= 32) {
      StoreOut32();
    }
  }
  void StoreOut32() {
    std::uint32_t word = static_cast<std::uint32_t>(OutBits);
    std::uint8_t* p = OutBuf.get() + OutFill;
    p[0] = static_cast<std::uint8_t>(word);
    p[1] = static_cast<std::uint8_t>(word >> 8);
    p[2] = static_cast<std::uint8_t>(word >> 16);
    p[3] = static_cast<std::uint8_t>(word >> 24);
    OutFill += 4;
    OutBits >>= 32;
    OutCount -= 32;
  }
  // Makes room for at least bytes more output bytes in the buffer.
  void ReserveOut(std::size_t bytes);

  std::unique_ptr<std::uint8_t[]> OutBuf;
  std::size_t OutCapacity = 0;
  std::size_t OutFill = 0;
  std::uint64_t OutBits = 0;
  int OutCount = 0;

  // Input: bytes read ahead from the inner stream and a 64-bit bit buffer.
  // Bits of InBits above InCount may hold copies of the next input bits.
  static constexpr int InBufferSize = 32768;
  // Reads what the inner stream has available (at least keep bytes stay
  // buffered); returns false when nothing more came.
  bool TopUpInput();
  // Makes at least count bits (<= 57) present if the input allows, without
  // reading past what the inner stream reports available. Returns whether
  // they are present.
  bool TryBits(int count);
  // Reads one more byte into the bit buffer, blocking on the inner stream
  // (whose end-of-data rule applies); false at the end of the input.
  bool ForceByte();
  void MaskInBits() {
    if (InCount < 64) {
      InBits &= (std::uint64_t{1} << InCount) - 1;
    }
  }

  std::unique_ptr<std::uint8_t[]> InBuf;
  int InPos = 0;
  int InEnd = 0;
  std::uint64_t InBits = 0;
  int InCount = 0;
};

// ---------------------------------------------------------------- Huffman

// Huffman code lengths, canonical bit-reversed codes and decode tables.
class THuffmanBitStream : public TBitStream {
 public:
  using TBitStream::TBitStream;

  // Code lengths for a frequency table with at most limit bits per code:
  // the procedure of ITU-T T.81 Annex K.2 (the least frequent group, on ties
  // the higher symbol number, takes the second least frequent), the length
  // adjustment of Annex K.3, and the lengths handed out again in the order of
  // the unlimited lengths. One used symbol gets length 1; none gives none.
  static void MakeCodeLengths(std::span<const std::uint32_t> freq, int limit,
                              std::span<std::uint8_t> lengths);
  // Canonical codes (RFC 1951) stored bit-reversed, ready for PutBits.
  static void MakeCodes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes);

  // Decode table entries: bits 0-7 the code length (for a subtable link the
  // root bits), bits 8-10 the kind, bits 11-15 extra bits (for a link the
  // subtable's index bits), bits 16-31 the value (literal, base, symbol or
  // subtable start).
  enum TEntryKind : std::uint32_t {
    kLiteral = 0,
    kLength = 1,
    kEndOfBlock = 2,
    kLink = 3,
    kInvalid = 4,
    kDistance = 5,
    kSymbol = 6,
  };
  static constexpr std::uint32_t Entry(std::uint32_t length, std::uint32_t kind,
                                       std::uint32_t extra, std::uint32_t value) {
    return length | (kind << 8) | (extra << 11) | (value << 16);
  }
  static constexpr int EntryLength(std::uint32_t e) { return e & 0xFF; }
  static constexpr std::uint32_t EntryKind(std::uint32_t e) { return (e >> 8) & 7; }
  static constexpr int EntryExtra(std::uint32_t e) { return (e >> 11) & 31; }
  static constexpr std::uint32_t EntryValue(std::uint32_t e) { return e >> 16; }

  enum class TAlphabet { LiteralLength, Distance, CodeLength };
  // Builds a two-level decode table (root bits, then subtables) for the code
  // lengths; undefined bit sequences get invalid entries. Returns false for an
  // over-subscribed set of lengths. table must hold TableSize(alphabet).
  static bool BuildDecodeTable(std::span<const std::uint8_t> lengths, TAlphabet alphabet,
                               std::span<std::uint32_t> table);
  static constexpr int RootBits(TAlphabet a) {
    return a == TAlphabet::LiteralLength ? 10 : a == TAlphabet::Distance ? 8 : 7;
  }
  static constexpr std::size_t TableSize(TAlphabet a) {
    // Root table plus at most one subtable of 2^(15 - root) entries per symbol.
    return a == TAlphabet::LiteralLength ? 1024 + 288 * 32
           : a == TAlphabet::Distance    ? 256 + 32 * 128
                                         : 128;
  }
};

// ---------------------------------------------------------------- deflate

// Compressor on write, decompressor on read. The compressor is a fixed-effort
// design: exact two-byte-prefix buckets holding the 64 most recent positions,
// greedy matching, and only dynamic-Huffman blocks with length-limited codes;
// its output is fully determined by the input.
class TDeflateStream : public THuffmanBitStream {
 public:
  // direction 1 compresses, 0 decompresses, -1 compresses when the inner
  // stream can be written and decompresses when it can be read.
  TDeflateStream(TBaseStream& stream, int direction = -1);
  // Compressing: ends the stream as Finish does (errors are lost there; call
  // Finish to see them).
  ~TDeflateStream() override;

  int Write(const void* buffer, int count) override;
  int Read(void* buffer, int count) override;
  int Available() override;
  // Compressing: codes all pending input and closes the open block.
  void Flush() override;
  // Compressing: marks the next block final, flushes and writes the last
  // partial byte. Further writes are not allowed.
  void Finish();

  bool Compressing() const { return Compress != nullptr; }

 private:
  struct TCompressor;
  struct TDecompressor;

  // Compression.
  void MatchLoop(std::uint32_t keepPending);
  void EmitBlock(bool final);
  void FlushInput(bool final);

  // Decompression.
  int DecodeInto(int wanted);
  void ReadBlockHeader();
  void ReadDynamicTables();
  bool DecodeFast(std::uint8_t*& out, std::uint8_t* target);
  bool DecodeSlowSymbol(std::uint8_t*& out);
  std::uint32_t DecodeSlow(const std::uint32_t* table, int rootBits);
  void CopyStored(std::uint8_t*& out, std::uint8_t* target);
  [[noreturn]] void DataError();

  std::unique_ptr<TCompressor> Compress;
  std::unique_ptr<TDecompressor> Decompress;
};
