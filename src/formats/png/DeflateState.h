// Internal state of TDeflateStream: the compressor's window, buckets and
// tokens, and the decompressor's window and decode tables.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <exception>
#include <memory>

#include "Deflate.h"
#include "PlatformIO.h"

namespace DeflateState {

// Eight bytes from any address, in the machine's order.
inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Compressor.
constexpr std::uint32_t CompressHistory = 32768;       // longest distance
constexpr std::uint32_t InputArea = 1 << 17;   // input taken per window slide
constexpr std::uint32_t CompressWindowBytes = CompressHistory + InputArea + 512;
constexpr std::size_t BucketCount = 65536;     // one per two-byte prefix
constexpr std::size_t RingSize = 64;
constexpr std::uint32_t EmptyEntry = 0x80808080;  // the logical fill of the bucket table
constexpr int BlockTokenLimit = 65526;         // a block ends after more tokens
constexpr std::size_t TokenCapacity = 65537 + 16;

// Decompressor.
constexpr int InflateHistory = 32768;
constexpr int Region = 65536;              // decoded per window slide at most
constexpr int InflateWindowLimit = InflateHistory + Region;
constexpr int InflateWindowBytes = InflateWindowLimit + 258 + 64;
constexpr int FastInputMargin = 16;        // bytes that cover one whole match

// A large zero-filled block whose pages the system provides on first touch,
// in huge pages where it can (the bucket table is hit at random).
using TZeroedPages = Platform::TAnonymousMapping;

}  // namespace DeflateState

struct TDeflateStream::TCompressor {
  using TZeroedPages = DeflateState::TZeroedPages;
  TCompressor() {
    Window = std::make_unique<std::uint8_t[]>(DeflateState::CompressWindowBytes);
    // The table is logically filled with 0x80 bytes, so that an empty entry
    // looks like a position far beyond reach and ends the search at once.
    // Entries and heads are stored XOR 0x80 in every byte: zeroed memory
    // from calloc then holds exactly that fill, and the pages a small image
    // never touches are never made.
    constexpr std::size_t entries = DeflateState::BucketCount * DeflateState::RingSize;
    Table = TZeroedPages(entries * sizeof(std::uint32_t) + entries + DeflateState::BucketCount);
    Buckets = static_cast<std::uint32_t*>(Table.Data());
    NextBytes = static_cast<std::uint8_t*>(Table.Data()) + entries * sizeof(std::uint32_t);
    Heads = NextBytes + entries;
    Tokens = std::make_unique_for_overwrite<std::uint32_t[]>(DeflateState::TokenCapacity);
  }


  std::unique_ptr<std::uint8_t[]> Window;
  std::uint32_t Pos = 0;      // next byte to code (window index)
  std::uint32_t End = 0;      // end of the input taken so far
  std::uint32_t AbsPos = 0;   // bytes consumed by the match finder
  TZeroedPages Table;
  std::uint32_t* Buckets = nullptr;  // positions XOR EmptyEntry
  std::uint8_t* Heads = nullptr;     // ring heads XOR 0x80
  // Beside each bucket entry, the byte that follows its pair: a candidate
  // can only give a match of three or more when that byte equals the third
  // byte at the search position, so the search compares a whole ring of
  // them at once and looks only at the candidates that pass.
  std::uint8_t* NextBytes = nullptr;
  // An entry whose following byte was not in the window yet when it was
  // inserted (the last position before the end of the input taken so far);
  // filled in when more input arrives. At most one exists at a time: it
  // only arises when the coding reached the end of the input.
  std::uint32_t PendingSlot = 0;
  std::uint32_t PendingEntry = 0;  // the entry's position
  bool HasPending = false;

  // Tokens: a literal byte, or 0x80000000 | (length - 3) << 15 | (distance - 1).
  // TokenCount counts them the way a block limit is defined: a literal is
  // one, a match two plus one for each symbol with extra bits.
  std::unique_ptr<std::uint32_t[]> Tokens;
  int TokenFill = 0;
  int TokenCount = 0;
  std::array<std::uint32_t, 286> LitFreq{};
  std::array<std::uint32_t, 30> DistFreq{};

  bool Final = false;         // the next block to close is the last
  bool FinalWritten = false;
  bool Finished = false;
};

struct TDeflateStream::TDecompressor {
  enum class TState { Header, Stored, Huffman, Done, Failed };

  TDecompressor()
      : Window(std::make_unique<std::uint8_t[]>(DeflateState::InflateWindowBytes)),
        Lit(std::make_unique_for_overwrite<std::uint32_t[]>(THuffmanBitStream::TableSize(THuffmanBitStream::TAlphabet::LiteralLength))),
        Dist(std::make_unique_for_overwrite<std::uint32_t[]>(THuffmanBitStream::TableSize(THuffmanBitStream::TAlphabet::Distance))) {}

  std::unique_ptr<std::uint8_t[]> Window;
  int RPos = 0;  // next byte for the caller
  int WPos = 0;  // end of the decoded bytes
  TState State = TState::Header;
  bool LastBlock = false;
  std::uint32_t StoredLeft = 0;
  std::unique_ptr<std::uint32_t[]> Lit;
  std::unique_ptr<std::uint32_t[]> Dist;
  // Fixed-code tables, built on first use.
  std::unique_ptr<std::uint32_t[]> FixedLit;
  std::unique_ptr<std::uint32_t[]> FixedDist;
  const std::uint32_t* CurLit = nullptr;
  const std::uint32_t* CurDist = nullptr;
  // An error met while decoding ahead of the caller; raised once the bytes
  // decoded before it have been delivered.
  std::exception_ptr Error;
};
