// Checksums, bit-level stream and Huffman tables of the deflate codec.
#include "Deflate.h"

#include <algorithm>
#include <cstring>

#include "DeflateTables.h"
#include "Exceptions.h"
#include "ReaderKit.h"

namespace {

// Eight CRC tables: table 0 is the classic byte table; table k advances a
// byte through k further zero bytes, so eight bytes go in one step.
struct TCRCTables {
  // T[0][n] is the register after byte n is shifted through eight reflected bit steps; T[k][n] is
  // that result carried through k more zero bytes.
  std::uint32_t T[8][256];
};
// Being constexpr, the tables can be built at compile time into CRCTables, so no setup call is
// needed before UpdateCRC32.
constexpr TCRCTables MakeCRCTables() {
  TCRCTables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      // One reflected step: shift right, and fold in the polynomial whenever the bit shifted out
      // is set.
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    t.T[0][n] = c;
  }
  for (int k = 1; k < 8; ++k) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = t.T[k - 1][n];
      // Feeding one zero byte: the low byte of the previous table's value picks its T[0] entry,
      // which is combined with the other three bytes shifted down.
      t.T[k][n] = t.T[0][c & 0xFF] ^ (c >> 8);
    }
  }
  return t;
}
constexpr TCRCTables CRCTables = MakeCRCTables();

}  // namespace

// Empty data returns reg unchanged, and any length works because bytes past the last multiple of
// eight take the byte-at-a-time loop.
std::uint32_t UpdateCRC32(std::uint32_t reg, std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  const auto& t = CRCTables.T;
  while (n >= 8) {
    // The reflected CRC takes the least significant byte first, so the register folds into the
    // first four bytes read little-endian.
    std::uint32_t lo = GetLE32(p) ^ reg;
    std::uint32_t hi = GetLE32(p + 4);
    // The first byte still has seven bytes to pass, hence t[7]; the eighth byte, hi >> 24, has
    // none and uses t[0].
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) {
    reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  }
  return reg;
}

TCRC32Stream::TCRC32Stream(TBaseStream& stream) : TFilterStream(stream) {}

// The CRC covers only the bytes the inner stream accepted, so after a short write it still matches
// what was actually stored; zero or negative results leave Register unchanged.
int TCRC32Stream::Write(const void* buffer, int count) {
  int written = TFilterStream::Write(buffer, count);
  if (written > 0) {
    Register = UpdateCRC32(Register, {static_cast<const std::uint8_t*>(buffer),
                                      static_cast<std::size_t>(written)});
  }
  return written;
}

// As with Write, only the bytes actually delivered enter the CRC.
int TCRC32Stream::Read(void* buffer, int count) {
  int got = TFilterStream::Read(buffer, count);
  if (got > 0) {
    Register = UpdateCRC32(Register, {static_cast<const std::uint8_t*>(buffer),
                                      static_cast<std::size_t>(got)});
  }
  return got;
}

// Adler-32 reduces its sums modulo 65521; doing so every 5552 bytes instead
// of after each byte gives the same value (the sums cannot overflow before).
void TAdler32::Add(std::uint8_t byte) {
  // With both sums reduced at every byte they stay below 65521, so this path needs no block bound.
  A = (A + byte) % 65521;
  B = (B + A) % 65521;
}

void TAdler32::Add(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n > 0) {
    // Each block starts from A and B below 65521, so the 5552-byte bound holds for every block;
    // empty data leaves both unchanged.
    std::size_t block = std::min<std::size_t>(n, 5552);
    n -= block;
    std::uint32_t a = A, b = B;
    while (block >= 8) {
      a += p[0]; b += a; a += p[1]; b += a; a += p[2]; b += a; a += p[3]; b += a;
      a += p[4]; b += a; a += p[5]; b += a; a += p[6]; b += a; a += p[7]; b += a;
      p += 8;
      block -= 8;
    }
    while (block-- > 0) {
      a += *p++;
      b += a;
    }
    A = a % 65521;
    B = b % 65521;
  }
}

// ---------------------------------------------------------------- TBitStream

TBitStream::TBitStream(TBaseStream& stream) : TFilterStream(stream) {}

TBitStream::~TBitStream() = default;

// The 8 spare bytes cover the four bytes StoreOut32 writes and the whole bytes FlushBytes takes
// from the accumulator, neither of which checks the capacity. Growth at least doubles and never
// goes below 64 KiB, e.g. a first request of 8 bytes on an empty buffer yields 65536.
void TBitStream::ReserveOut(std::size_t bytes) {
  if (OutFill + bytes + 8 <= OutCapacity) {
    return;
  }
  std::size_t capacity = std::max<std::size_t>(OutCapacity * 2, OutFill + bytes + 8);
  capacity = std::max<std::size_t>(capacity, 65536);
  // The new buffer is left uninitialised; only the OutFill bytes already produced are copied over.
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (OutFill > 0) {
    std::memcpy(grown.get(), OutBuf.get(), OutFill);
  }
  OutBuf = std::move(grown);
  OutCapacity = capacity;
}

// Masking keeps stray high bits of value from landing in the next field; count 32 skips it because
// 1u << 32 is undefined.
void TBitStream::WriteBits(std::uint32_t value, int count) {
  ReserveOut(8);
  if (count < 32) {
    value &= (1u << count) - 1;
  }
  PutBits(value, count);
}

// Whole bytes leave the accumulator first, so after the call fewer than 8 bits remain in OutBits
// and OutFill is zero.
void TBitStream::FlushBytes() {
  ReserveOut(8);
  while (OutCount >= 8) {
    OutBuf[OutFill++] = static_cast<std::uint8_t>(OutBits);
    OutBits >>= 8;
    OutCount -= 8;
  }
  std::size_t done = 0;
  while (done < OutFill) {
    // Write takes an int, so the buffer goes out in pieces of at most 2^30 bytes; a result of zero
    // or less raises EInOutError.
    int piece = static_cast<int>(std::min<std::size_t>(OutFill - done, 1 << 30));
    int written = Inner().Write(OutBuf.get() + done, piece);
    if (written <= 0) {
      throw EInOutError("Error writing to stream - Stream full");
    }
    done += static_cast<std::size_t>(written);
  }
  OutFill = 0;
}

// Rounding OutCount up, e.g. 13 to 16, lets FlushBytes send the partial byte, with the bits above
// the old count as its padding.
void TBitStream::FlushBits() {
  if (OutCount > 0) {
    OutCount = (OutCount + 7) & ~7;
  }
  FlushBytes();
}

// Unread bytes move to the front first, and the read asks for no more than both the free room and
// Available allow; false means a full buffer, nothing available or a read that returned nothing.
bool TBitStream::TopUpInput() {
  if (!InBuf) {
    InBuf = std::make_unique<std::uint8_t[]>(InBufferSize + 8);
  }
  if (InPos > 0) {
    std::memmove(InBuf.get(), InBuf.get() + InPos, static_cast<std::size_t>(InEnd - InPos));
    InEnd -= InPos;
    InPos = 0;
  }
  int room = InBufferSize - InEnd;
  if (room <= 0) {
    return false;
  }
  int available = Inner().Available();
  if (available <= 0) {
    return false;
  }
  int got = Inner().Read(InBuf.get() + InEnd, std::min(room, available));
  if (got <= 0) {
    return false;
  }
  InEnd += got;
  return true;
}

// Clearing the bits above InCount is needed before OR-ing in new bytes, since they may still hold
// copies of earlier input.
bool TBitStream::TryBits(int count) {
  if (InCount >= count) {
    return true;
  }
  MaskInBits();
  for (;;) {
    // Stopping above 56 keeps every shifted byte inside 64 bits, e.g. at InCount 50 one more byte
    // gives 58 and the loop ends.
    while (InCount <= 56 && InPos < InEnd) {
      InBits |= static_cast<std::uint64_t>(InBuf[InPos++]) << InCount;
      InCount += 8;
    }
    if (InCount >= count) {
      return true;
    }
    if (!TopUpInput()) {
      return false;
    }
  }
}

// Asking for InCount + 1 bits means at least one whole new byte from what is buffered or
// available; only when that fails does it block on a single byte.
bool TBitStream::ForceByte() {
  if (!TryBits(InCount + 1)) {
    // Nothing is reported available: block on one byte, under the inner
    // stream's end-of-data rule.
    std::uint8_t byte = 0;
    if (Inner().Read(&byte, 1) != 1) {
      return false;
    }
    MaskInBits();
    InBits |= static_cast<std::uint64_t>(byte) << InCount;
    InCount += 8;
  }
  return true;
}

// Alternating TryBits and ForceByte lets an inner stream that reports nothing available still
// supply data; a count of 0 touches no input.
std::uint32_t TBitStream::ReadBits(int count) {
  if (count == 0) {
    return 0;
  }
  while (!TryBits(count)) {
    if (!ForceByte()) {
      throw EInOutError("Read less than expected");
    }
  }
  // count is at most 32, so the 64-bit shift is defined and the mask takes exactly the next count
  // bits in arrival order.
  std::uint32_t value = static_cast<std::uint32_t>(InBits & ((std::uint64_t{1} << count) - 1));
  InBits >>= count;
  InCount -= count;
  return value;
}

// Bytes enter whole, so InCount mod 8 is the number of bits before the next boundary, e.g. 21
// drops 5 and leaves two full bytes.
void TBitStream::AlignToByte() {
  int drop = InCount & 7;
  InBits >>= drop;
  InCount -= drop;
}

// ---------------------------------------------------------------- Huffman

void THuffmanBitStream::MakeCodeLengths(std::span<const std::uint32_t> freq, int limit,
                                        std::span<std::uint8_t> lengths) {
  // The working arrays hold 320 symbols, so freq must have at most 320 entries and lengths at
  // least as many as freq.
  const int n = static_cast<int>(freq.size());
  std::fill(lengths.begin(), lengths.end(), std::uint8_t{0});
  std::array<std::uint64_t, 320> f{};
  std::array<int, 320> others;
  std::array<int, 320> codeSize{};
  int used = 0;
  for (int i = 0; i < n; ++i) {
    f[i] = freq[i];
    others[i] = -1;
    used += freq[i] > 0;
  }
  // No used symbol: every length stays 0.
  if (used == 0) {
    return;
  }
  // Annex K.2: merge the two least frequent groups until one is left; on
  // equal frequencies the higher symbol number counts as less frequent. The
  // merged group keeps the place of the first (least frequent) of the two.
  // A heap ordered that way makes the same choices as the annex's scans.
  struct TGroup {
    std::uint64_t Freq;
    int Symbol;
  };
  auto later = [](const TGroup& a, const TGroup& b) {
    return a.Freq != b.Freq ? a.Freq > b.Freq : a.Symbol < b.Symbol;
  };
  std::array<TGroup, 320> heap;
  int size = 0;
  for (int i = 0; i < n; ++i) {
    if (f[i] > 0) heap[size++] = TGroup{f[i], i};
  }
  std::make_heap(heap.begin(), heap.begin() + size, later);
  while (size > 1) {
    std::pop_heap(heap.begin(), heap.begin() + size, later);
    // The first pop is the least frequent group, or on equal frequency the higher symbol number.
    const TGroup first = heap[--size];
    std::pop_heap(heap.begin(), heap.begin() + size, later);
    const TGroup second = heap[--size];
    int v1 = first.Symbol;
    int v2 = second.Symbol;
    // others links the members of a group into a chain; each member of both groups gains one bit
    // of length, and the second chain is appended to the end of the first.
    ++codeSize[v1];
    while (others[v1] >= 0) {
      v1 = others[v1];
      ++codeSize[v1];
    }
    others[v1] = v2;
    ++codeSize[v2];
    while (others[v2] >= 0) {
      v2 = others[v2];
      ++codeSize[v2];
    }
    heap[size++] = TGroup{first.Freq + second.Freq, first.Symbol};
    std::push_heap(heap.begin(), heap.begin() + size, later);
  }
  // With one used symbol the merge loop never ran, so codeSize is still zero and the length 1 is
  // set directly.
  if (used == 1) {
    for (int i = 0; i < n; ++i) {
      if (freq[i] > 0) {
        lengths[i] = 1;
      }
    }
    return;
  }
  // Annex K.3: move overlong codes up until no length exceeds the limit.
  std::array<int, 322> bits{};
  int longest = 0;
  for (int i = 0; i < n; ++i) {
    if (codeSize[i] > 0) {
      ++bits[codeSize[i]];
      longest = std::max(longest, codeSize[i]);
    }
  }
  // Each step takes two codes of length i, gives one to i - 1 and splits a shorter code of length
  // j into two of length j + 1; for i 16, j 13 the code space removed, 2^-15 + 2^-13, equals the
  // space added, and the number of codes stays the same.
  for (int i = std::max(longest, 2 * limit); i > limit; --i) {
    while (bits[i] > 0) {
      // The search starts at i - 2 because i - 1 is about to gain a code.
      int j = i - 2;
      while (j > 0 && bits[j] == 0) {
        --j;
      }
      if (j == 0) {
        break;  // cannot happen for the lengths of a Huffman tree
      }
      bits[i] -= 2;
      ++bits[i - 1];
      bits[j + 1] += 2;
      --bits[j];
    }
  }
  // Hand the lengths out in the order of the unlimited lengths, then symbol.
  std::array<std::uint16_t, 320> order;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (codeSize[i] > 0) {
      order[count++] = static_cast<std::uint16_t>(i);
    }
  }
  // A stable sort by unlimited length keeps equal lengths in symbol order, so the shortest
  // adjusted lengths go to the symbols whose unlimited codes were shortest.
  std::stable_sort(order.begin(), order.begin() + count,
                   [&](std::uint16_t a, std::uint16_t b) { return codeSize[a] < codeSize[b]; });
  int length = 1;
  for (int k = 0; k < count; ++k) {
    while (bits[length] == 0) {
      ++length;
    }
    lengths[order[k]] = static_cast<std::uint8_t>(length);
    --bits[length];
  }
}

// Every length must be at most 15 to index count. Example: lengths {2,1,3,3} give first codes 0,
// 2, 6 for lengths 1, 2, 3, so the codes are 10, 0, 110, 111, stored reversed as 1, 0, 3, 7.
void THuffmanBitStream::MakeCodes(std::span<const std::uint8_t> lengths,
                                  std::span<std::uint16_t> codes) {
  std::array<int, 16> count{};
  for (std::uint8_t len : lengths) {
    ++count[len];
  }
  count[0] = 0;
  std::array<int, 16> next{};
  int code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    int len = lengths[i];
    if (len == 0) {
      codes[i] = 0;
      continue;
    }
    int c = next[len]++;
    int reversed = 0;
    for (int b = 0; b < len; ++b) {
      reversed = (reversed << 1) | ((c >> b) & 1);
    }
    codes[i] = static_cast<std::uint16_t>(reversed);
  }
}

namespace {

using namespace DeflateTables;

// The decode entry of symbol s of an alphabet, for a code of len bits.
std::uint32_t SymbolEntry(THuffmanBitStream::TAlphabet a, int s, int len) {
  using H = THuffmanBitStream;
  // Symbols 286 and 287 of the literal/length alphabet and 30 and 31 of the distance alphabet get
  // invalid entries; code-length symbols carry their own number.
  switch (a) {
    case H::TAlphabet::LiteralLength:
      if (s < 256) return H::Entry(len, H::kLiteral, 0, s);
      if (s == 256) return H::Entry(len, H::kEndOfBlock, 0, 0);
      if (s <= 285) return H::Entry(len, H::kLength, LengthExtra[s - 257], LengthBase[s - 257]);
      return H::Entry(len, H::kInvalid, 0, 0);
    case H::TAlphabet::Distance:
      if (s < 30) return H::Entry(len, H::kDistance, DistExtra[s], DistBase[s]);
      return H::Entry(len, H::kInvalid, 0, 0);
    case H::TAlphabet::CodeLength:
      return H::Entry(len, H::kSymbol, 0, s);
  }
  return H::Entry(len, H::kInvalid, 0, 0);
}

}  // namespace

bool THuffmanBitStream::BuildDecodeTable(std::span<const std::uint8_t> lengths, TAlphabet alphabet,
                                         std::span<std::uint32_t> table) {
  const int root = RootBits(alphabet);
  const int rootSize = 1 << root;
  std::array<int, 16> count{};
  for (std::uint8_t len : lengths) {
    ++count[len];
  }
  count[0] = 0;
  // Reject over-subscribed sets; incomplete ones are allowed (their unused
  // bit sequences decode as invalid).
  int left = 1;
  for (int len = 1; len < 16; ++len) {
    // Kraft check: lengths {1,1,1} leave 2 - 3 = -1 and are rejected. An empty set passes and
    // yields a table of invalid entries only.
    left = (left << 1) - count[len];
    if (left < 0) {
      return false;
    }
  }
  std::array<int, 16> next{};
  int code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  const std::uint32_t invalid = Entry(0, kInvalid, 0, 0);
  // Invalid entries of length 0 mark the places the final pass gives an undefined depth.
  std::fill(table.begin(), table.begin() + rootSize, invalid);
  // Longest code under each root prefix decides its subtable size.
  std::array<std::uint8_t, 1024> longest{};
  std::array<std::uint16_t, 320> reversed{};
  const int n = static_cast<int>(lengths.size());
  for (int s = 0; s < n; ++s) {
    int len = lengths[s];
    if (len == 0) {
      continue;
    }
    int c = next[len]++;
    int r = 0;
    for (int b = 0; b < len; ++b) {
      r = (r << 1) | ((c >> b) & 1);
    }
    reversed[s] = static_cast<std::uint16_t>(r);
    // Because codes are bit-reversed, the low root bits are the first bits read, so they pick the
    // root entry.
    if (len > root) {
      int prefix = r & (rootSize - 1);
      longest[prefix] = std::max<std::uint8_t>(longest[prefix], static_cast<std::uint8_t>(len));
    }
  }
  int fill = rootSize;
  for (int s = 0; s < n; ++s) {
    int len = lengths[s];
    if (len == 0) {
      continue;
    }
    int r = reversed[s];
    std::uint32_t e = SymbolEntry(alphabet, s, len);
    if (len <= root) {
      // A short code fills every root index whose low len bits equal r; with root 7, len 3 and r 5
      // those are 5, 13, …, 125.
      for (int i = r; i < rootSize; i += 1 << len) {
        table[i] = e;
      }
      continue;
    }
    int prefix = r & (rootSize - 1);
    std::uint32_t link = table[prefix];
    int subBits = longest[prefix] - root;
    // The first long code under a prefix creates its subtable at fill, sized by the longest code
    // under that prefix.
    if (EntryKind(link) != kLink) {
      link = Entry(root, kLink, subBits, fill);
      table[prefix] = link;
      std::fill(table.begin() + fill, table.begin() + fill + (1 << subBits), invalid);
      fill += 1 << subBits;
    }
    int start = static_cast<int>(EntryValue(link));
    for (int i = r >> root; i < (1 << subBits); i += 1 << (len - root)) {
      table[start + i] = e;
    }
  }
  // Canonical codes fill the code space from zero: a bit sequence is
  // undefined from the first bit at which it passes the space in use. The
  // undefined entries carry that depth as their length, so a reader knows
  // when it has seen enough bits to report them.
  int used = 0;
  // used counts the 15-bit sequences the codes cover; read first bit most significant, the defined
  // sequences are exactly those below used.
  for (int len = 1; len < 16; ++len) {
    used += count[len] << (15 - len);
  }
  // For a lone length-1 code, used is 16384, so any sequence starting with bit 1 gives 1 << 14 =
  // 16384 at k = 1 and is undefined after one bit.
  auto undefinedAt = [used](int reversedBits, int bits) {
    int m = 0;
    for (int b = 0; b < bits; ++b) {
      m = (m << 1) | ((reversedBits >> b) & 1);
    }
    for (int k = 1; k < bits; ++k) {
      if (((m >> (bits - k)) << (15 - k)) >= used) {
        return k;
      }
    }
    return bits;
  };
  for (int i = 0; i < rootSize; ++i) {
    std::uint32_t e = table[i];
    if (EntryKind(e) == kInvalid && EntryLength(e) == 0) {
      table[i] = Entry(undefinedAt(i, root), kInvalid, 0, 0);
    } else if (EntryKind(e) == kLink) {
      int subBits = EntryExtra(e);
      int start = static_cast<int>(EntryValue(e));
      for (int j = 0; j < (1 << subBits); ++j) {
        if (EntryKind(table[start + j]) == kInvalid && EntryLength(table[start + j]) == 0) {
          // Subtable index j holds the bits after the root, so the full sequence is i in the low
          // root bits and j above them.
          table[start + j] = Entry(undefinedAt(i | (j << root), root + subBits), kInvalid, 0, 0);
        }
      }
    }
  }
  return true;
}
