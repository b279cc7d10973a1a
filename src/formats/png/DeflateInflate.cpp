// The deflate decompressor: stored, fixed-code and dynamic-code blocks, decoded
// through two-level lookup tables into a sliding window.
#include <algorithm>
#include <cstring>
#include <exception>

#include "Deflate.h"
#include "DeflateState.h"
#include "DeflateTables.h"
#include "Exceptions.h"

using namespace DeflateState;

namespace {

using H = THuffmanBitStream;
// DecodeFast indexes the second table level with bb >> 10 here and bb >> 8 for distances, so those
// shifts must equal the root widths these masks are built from.
constexpr std::uint32_t LitRootMask = (1u << H::RootBits(H::TAlphabet::LiteralLength)) - 1;
constexpr std::uint32_t DistRootMask = (1u << H::RootBits(H::TAlphabet::Distance)) - 1;
// The order in which a dynamic header lists its 3-bit code-length lengths; entries beyond hclen
// stay zero.
constexpr std::uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace


// A negative direction takes the direction from whether the wrapped stream can write. Exactly one
// of Compress and Decompress is created, and Write and Read refuse to run without theirs.
TDeflateStream::TDeflateStream(TBaseStream& stream, int direction) : THuffmanBitStream(stream) {
  if (direction < 0) {
    direction = stream.CanWrite ? 1 : 0;
  }
  if (direction == 1) {
    Compress = std::make_unique<TCompressor>();
    CanWrite = true;
    CanRead = false;
  } else {
    Decompress = std::make_unique<TDecompressor>();
    CanWrite = false;
    CanRead = true;
  }
}

// An unfinished compressor is finished here so the final block and the last partial byte still
// reach the stream.
TDeflateStream::~TDeflateStream() {
  if (Compress && !Compress->Finished) {
    try {
      Finish();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor cannot report; Finish can
    }
  }
}

void TDeflateStream::DataError() {
  throw Exception("Error in compressed data");
}

// Returns the number of decoded but unread bytes. When there are none it returns 1 until the end
// is reached, meaning more may follow rather than giving a count. A failed stream also returns 1,
// so the next Read rethrows its error.
int TDeflateStream::Available() {
  if (!Decompress) {
    return 0;
  }
  const TDecompressor& d = *Decompress;
  if (d.WPos > d.RPos) {
    return d.WPos - d.RPos;
  }
  return d.State == TDecompressor::TState::Done ? 0 : 1;
}

// Decoded bytes are handed out before a stored error is rethrown, so output produced before a
// failure is still delivered.
int TDeflateStream::Read(void* buffer, int count) {
  if (!Decompress) {
    throw EInOutError("Stream not open for read");
  }
  TDecompressor& d = *Decompress;
  auto* dest = static_cast<std::uint8_t*>(buffer);
  int delivered = 0;
  while (delivered < count) {
    int pending = d.WPos - d.RPos;
    if (pending > 0) {
      int n = std::min(pending, count - delivered);
      std::memcpy(dest + delivered, d.Window.get() + d.RPos, static_cast<std::size_t>(n));
      d.RPos += n;
      delivered += n;
      continue;
    }
    if (d.Error) {
      std::rethrow_exception(d.Error);
    }
    if (d.State == TDecompressor::TState::Done) {
      break;
    }
    // DecodeInto may produce fewer bytes than asked, for example at a block boundary or at the
    // window limit, so the loop keeps going.
    DecodeInto(count - delivered);
  }
  if (delivered < count && EndOfDataError) {
    throw EInOutError("Read less than expected");
  }
  return delivered;
}

// Runs the block state machine until the target is reached, a block ends the stream, or an error
// occurs. Returns the number of bytes appended. Exceptions are caught and stored with the state
// set to Failed, so Read can first deliver what was decoded.
int TDeflateStream::DecodeInto(int wanted) {
  TDecompressor& d = *Decompress;
  using TState = TDecompressor::TState;
  std::uint8_t* const win = d.Window.get();
  // Read calls this only when RPos equals WPos. Compaction starts once fewer than 258 bytes, the
  // longest match, remain below the limit.
  if (d.WPos + 258 > InflateWindowLimit) {
    // Nothing is pending here: keep the history a match may reach.
    std::memmove(win, win + d.WPos - InflateHistory, InflateHistory);
    d.WPos = d.RPos = InflateHistory;
  }
  std::uint8_t* out = win + d.WPos;
  // The target is checked only before each symbol, so a match that starts below it can end beyond
  // it.
  std::uint8_t* const target = out + std::min(wanted, InflateWindowLimit - d.WPos);
  try {
    while (out < target) {
      if (d.State == TState::Header) {
        // A header state reached after the final block ends the stream.
        if (d.LastBlock) {
          d.State = TState::Done;
          break;
        }
        ReadBlockHeader();
      } else if (d.State == TState::Stored) {
        if (d.StoredLeft == 0) {
          d.State = TState::Header;
          continue;
        }
        CopyStored(out, target);
      } else if (d.State == TState::Huffman) {
        if (DecodeFast(out, target)) {
          d.State = TState::Header;
          continue;
        }
        if (out >= target) {
          break;
        }
        // Near the end of buffered input the fast path cannot run. Refilling the buffer lets it
        // resume; otherwise one symbol is decoded through the byte-at-a-time path.
        if (InEnd - InPos < FastInputMargin && TopUpInput() && InEnd - InPos >= FastInputMargin) {
          continue;
        }
        if (!DecodeSlowSymbol(out)) {
          d.State = TState::Header;
        }
      } else {
        break;
      }
    }
  } catch (...) {
    d.Error = std::current_exception();
    d.State = TState::Failed;
  }
  int made = static_cast<int>(out - win) - d.WPos;
  d.WPos = static_cast<int>(out - win);
  return made;
}

void TDeflateStream::ReadBlockHeader() {
  TDecompressor& d = *Decompress;
  using TState = TDecompressor::TState;
  // Reads the final-block flag and then the 2-bit block type; type 3 is rejected.
  d.LastBlock = ReadBits(1) != 0;
  switch (ReadBits(2)) {
    case 0: {
      // A stored block's length follows on a byte boundary with its one's complement: for example,
      // len 5 must come with nlen 0xFFFA.
      AlignToByte();
      std::uint32_t len = ReadBits(16);
      std::uint32_t nlen = ReadBits(16);
      if (len != (~nlen & 0xFFFF)) {
        DataError();
      }
      d.StoredLeft = len;
      d.State = TState::Stored;
      return;
    }
    case 1: {
      // The fixed tables are built on the first fixed block and reused for every later one.
      if (!d.FixedLit) {
        std::array<std::uint8_t, 288> lit;
        std::fill(lit.begin(), lit.begin() + 144, 8);
        std::fill(lit.begin() + 144, lit.begin() + 256, 9);
        std::fill(lit.begin() + 256, lit.begin() + 280, 7);
        std::fill(lit.begin() + 280, lit.end(), 8);
        std::array<std::uint8_t, 32> dist;
        dist.fill(5);
        d.FixedLit = std::make_unique<std::uint32_t[]>(TableSize(TAlphabet::LiteralLength));
        d.FixedDist = std::make_unique<std::uint32_t[]>(TableSize(TAlphabet::Distance));
        BuildDecodeTable(lit, TAlphabet::LiteralLength, {d.FixedLit.get(), TableSize(TAlphabet::LiteralLength)});
        BuildDecodeTable(dist, TAlphabet::Distance, {d.FixedDist.get(), TableSize(TAlphabet::Distance)});
      }
      d.CurLit = d.FixedLit.get();
      d.CurDist = d.FixedDist.get();
      d.State = TState::Huffman;
      return;
    }
    case 2:
      // Dynamic tables are rebuilt into Lit and Dist for each block, replacing the previous
      // block's tables.
      ReadDynamicTables();
      d.CurLit = d.Lit.get();
      d.CurDist = d.Dist.get();
      d.State = TState::Huffman;
      return;
    default:
      DataError();
  }
}

void TDeflateStream::ReadDynamicTables() {
  TDecompressor& d = *Decompress;
  // hlit ranges over 257..288, hdist over 1..32 and hclen over 4..19, so the 320-byte lengths
  // array covers the largest total.
  const int hlit = static_cast<int>(ReadBits(5)) + 257;
  const int hdist = static_cast<int>(ReadBits(5)) + 1;
  const int hclen = static_cast<int>(ReadBits(4)) + 4;
  std::array<std::uint8_t, 19> clLen{};
  for (int i = 0; i < hclen; ++i) {
    clLen[CodeLengthOrder[i]] = static_cast<std::uint8_t>(ReadBits(3));
  }
  std::array<std::uint32_t, 128> clTable;
  if (!BuildDecodeTable(clLen, TAlphabet::CodeLength, clTable)) {
    DataError();
  }
  std::array<std::uint8_t, 320> lengths{};
  const int total = hlit + hdist;
  int i = 0;
  while (i < total) {
    // Symbol 16 repeats the previous length 3..6 times, 17 writes 3..10 zeros and 18 writes
    // 11..138 zeros. A run may cross from literal lengths into distance lengths because both share
    // one array.
    const std::uint32_t sym = EntryValue(DecodeSlow(clTable.data(), RootBits(TAlphabet::CodeLength)));
    if (sym < 16) {
      lengths[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    int repeat = 0;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (i == 0) {
        DataError();
      }
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(ReadBits(2));
    } else if (sym == 17) {
      repeat = 3 + static_cast<int>(ReadBits(3));
    } else if (sym == 18) {
      repeat = 11 + static_cast<int>(ReadBits(7));
    } else {
      DataError();
    }
    // Example: with total 260 and i 258, a symbol 18 run of 11 would overrun and is rejected.
    if (i + repeat > total) {
      DataError();
    }
    std::fill_n(lengths.begin() + i, repeat, value);
    i += repeat;
  }
  if (!BuildDecodeTable({lengths.data(), static_cast<std::size_t>(hlit)}, TAlphabet::LiteralLength,
                        {d.Lit.get(), TableSize(TAlphabet::LiteralLength)}) ||
      !BuildDecodeTable({lengths.data() + hlit, static_cast<std::size_t>(hdist)}, TAlphabet::Distance,
                        {d.Dist.get(), TableSize(TAlphabet::Distance)})) {
    DataError();
  }
}

// Tops up to 15 bits, the longest code, then looks the symbol up in two levels. If the entry needs
// more bits than are buffered, one more byte is forced in and the lookup repeats; at end of input
// the decode fails as a short read.
std::uint32_t TDeflateStream::DecodeSlow(const std::uint32_t* table, int rootBits) {
  for (;;) {
    TryBits(15);
    const std::uint64_t bits = InBits;
    std::uint32_t e = table[bits & ((1u << rootBits) - 1)];
    if (EntryKind(e) == kLink) {
      e = table[EntryValue(e) + ((bits >> rootBits) & ((1u << EntryExtra(e)) - 1))];
    }
    const int length = EntryLength(e);
    if (length <= InCount) {
      if (EntryKind(e) == kInvalid) {
        DataError();  // no symbol, or one the format does not allow
      }
      InBits >>= length;
      InCount -= length;
      return e;
    }
    if (!ForceByte()) {
      throw EInOutError("Read less than expected");
    }
  }
}

// Decodes one literal, or one length with its distance copied into out. Returns false at the end
// of a block.
bool TDeflateStream::DecodeSlowSymbol(std::uint8_t*& out) {
  TDecompressor& d = *Decompress;
  const std::uint32_t e = DecodeSlow(d.CurLit, RootBits(TAlphabet::LiteralLength));
  switch (EntryKind(e)) {
    case kLiteral:
      *out++ = static_cast<std::uint8_t>(EntryValue(e));
      return true;
    case kEndOfBlock:
      return false;
    case kLength:
      break;
    default:
      DataError();
  }
  const int length = static_cast<int>(EntryValue(e) + ReadBits(EntryExtra(e)));
  const std::uint32_t de = DecodeSlow(d.CurDist, RootBits(TAlphabet::Distance));
  if (EntryKind(de) != kDistance) {
    DataError();
  }
  const int distance = static_cast<int>(EntryValue(de) + ReadBits(EntryExtra(de)));
  if (distance > out - d.Window.get()) {
    DataError();  // reaches back before the start of the data
  }
  const std::uint8_t* src = out - distance;
  // The copy goes byte by byte so an overlapping match repeats itself: distance 1 and length 4
  // copy one byte four times.
  for (int i = 0; i < length; ++i) {
    out[i] = src[i];
  }
  out += length;
  return true;
}

// Works on local copies of the bit buffer and writes them back before returning or raising an
// error. Returns true when the block's end code was read.
bool TDeflateStream::DecodeFast(std::uint8_t*& outRef, std::uint8_t* target) {
  TDecompressor& d = *Decompress;
  const std::uint32_t* const lit = d.CurLit;
  const std::uint32_t* const dist = d.CurDist;
  const std::uint8_t* const winStart = d.Window.get();
  std::uint8_t* out = outRef;
  const std::uint8_t* in = InBuf ? InBuf.get() + InPos : nullptr;
  const std::uint8_t* const inLimit = InBuf ? InBuf.get() + InEnd - FastInputMargin : nullptr;
  std::uint64_t bb = InBits;
  int bc = InCount;
  bool endOfBlock = false;
  bool bad = false;

  // Staying at or below inLimit keeps FastInputMargin readable bytes ahead for Load64.
  while (out < target && in != nullptr && in <= inLimit) {
    bb |= Load64(in) << bc;
    in += (63 - bc) >> 3;
    bc |= 56;

    std::uint32_t e = lit[bb & LitRootMask];
    if (EntryKind(e) == kLink) {
      e = lit[EntryValue(e) + ((bb >> 10) & ((1u << EntryExtra(e)) - 1))];
    }
    int n = EntryLength(e);
    bb >>= n;
    bc -= n;
    const std::uint32_t kind = EntryKind(e);
    if (kind == kLiteral) {
      *out++ = static_cast<std::uint8_t>(EntryValue(e));
      continue;
    }
    // Anything other than a literal or a length ends the loop: either the end of the block or an
    // invalid symbol.
    if (kind != kLength) {
      endOfBlock = kind == kEndOfBlock;
      bad = !endOfBlock;
      break;
    }
    int extra = EntryExtra(e);
    const int length = static_cast<int>(EntryValue(e) + (bb & ((1u << extra) - 1)));
    bb >>= extra;
    bc -= extra;

    std::uint32_t de = dist[bb & DistRootMask];
    if (EntryKind(de) == kLink) {
      de = dist[EntryValue(de) + ((bb >> 8) & ((1u << EntryExtra(de)) - 1))];
    }
    if (EntryKind(de) != kDistance) {
      bad = true;
      break;
    }
    n = EntryLength(de);
    bb >>= n;
    bc -= n;
    extra = EntryExtra(de);
    const std::ptrdiff_t distance = EntryValue(de) + (bb & ((1u << extra) - 1));
    bb >>= extra;
    bc -= extra;
    if (distance > out - winStart) {
      bad = true;
      break;
    }
    const std::uint8_t* src = out - distance;
    std::uint8_t* const stop = out + length;
    // Eight-byte chunks may write up to seven bytes past stop. With distance at least 8, every
    // chunk reads only bytes that are already final.
    if (distance >= 8) {
      do {
        std::memcpy(out, src, 8);
        out += 8;
        src += 8;
      } while (out < stop);
    } else if (distance == 1) {
      std::memset(out, *src, static_cast<std::size_t>(length));
    } else {
      for (int i = 0; i < length; ++i) {
        out[i] = src[i];
      }
    }
    out = stop;
  }
  if (InBuf) {
    InPos = static_cast<int>(in - InBuf.get());
  }
  InBits = bb;
  InCount = bc;
  outRef = out;
  if (bad) {
    DataError();
  }
  return endOfBlock;
}

// Copies up to target from the stored block. Whole bytes left in the bit buffer come first, then
// buffered input, then direct reads from the inner stream.
void TDeflateStream::CopyStored(std::uint8_t*& out, std::uint8_t* target) {
  TDecompressor& d = *Decompress;
  std::uint32_t n = std::min<std::uint32_t>(d.StoredLeft, static_cast<std::uint32_t>(target - out));
  d.StoredLeft -= n;
  // Whole bytes still in the bit buffer come first (the header left it on a
  // byte boundary).
  while (n > 0 && InCount >= 8) {
    *out++ = static_cast<std::uint8_t>(InBits);
    InBits >>= 8;
    InCount -= 8;
    --n;
  }
  if (InCount == 0) {
    InBits = 0;
  }
  while (n > 0) {
    if (InBuf && InPos < InEnd) {
      std::uint32_t k = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(InEnd - InPos));
      std::memcpy(out, InBuf.get() + InPos, k);
      InPos += static_cast<int>(k);
      out += k;
      n -= k;
      continue;
    }
    int available = Inner().Available();
    // Asks for no more than the inner stream reports available, or for a single byte when it
    // reports none.
    int ask = available > 0 ? std::min<int>(available, static_cast<int>(n)) : 1;
    int got = Inner().Read(out, ask);
    if (got <= 0) {
      // The uncopied remainder is restored so the block's count stays correct after the error.
      d.StoredLeft += n;
      throw EInOutError("Read less than expected");
    }
    out += got;
    n -= static_cast<std::uint32_t>(got);
  }
}
