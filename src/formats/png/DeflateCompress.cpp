// The deflate compressor: exact two-byte-prefix buckets of the 64 most recent
// positions, greedy matching, dynamic-Huffman blocks with length-limited codes.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Deflate.h"
#include "DeflateState.h"
#include "DeflateTables.h"
#include "Exceptions.h"

using namespace DeflateTables;
using namespace DeflateState;

namespace {

// Length of the common run of a and b from offset 2 (the prefix bytes match
// by construction), at most maxLen.
inline std::uint32_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t maxLen) {
  std::uint32_t len = 2;
  while (len + 8 <= maxLen) {
    std::uint64_t x = Load64(a + len) ^ Load64(b + len);
    if (x != 0) {
      return len + (static_cast<std::uint32_t>(std::countr_zero(x)) >> 3);
    }
    len += 8;
  }
  while (len < maxLen && a[len] == b[len]) {
    ++len;
  }
  return len;
}

// Inserts the pairs ending at p[0..count-1] (absolute positions abs...)
// into their buckets. Inside a run of one byte value every pair goes to the
// same bucket, where only the last 64 survive: the others are not written.
inline void InsertPairs(const std::uint8_t* p, std::uint32_t abs, std::uint32_t count,
                        std::uint32_t* buckets, std::uint8_t* nextBytes, std::uint8_t* heads) {
  std::uint32_t i = 0;
  while (i < count) {
    const std::uint8_t* q = p + i;
    const std::uint32_t k2 = q[-1] | (static_cast<std::uint32_t>(q[0]) << 8);
    std::uint32_t run = 1;
    if (q[-1] == q[0]) {
      const std::uint64_t pattern = 0x0101010101010101ull * q[0];
      while (i + run + 8 <= count && Load64(q + run) == pattern) {
        run += 8;
      }
      while (i + run < count && q[run] == q[0]) {
        ++run;
      }
    }
    if (i + 8 < count) {
      const std::uint32_t ahead = p[i + 7] | (static_cast<std::uint32_t>(p[i + 8]) << 8);
      __builtin_prefetch(buckets + ahead * RingSize + ((heads[ahead] ^ 0x80u) & (RingSize - 1)), 1);
      __builtin_prefetch(nextBytes + ahead * RingSize, 1);
    }
    unsigned h = heads[k2] ^ 0x80u;
    std::uint32_t* bucket = buckets + k2 * RingSize;
    const std::uint32_t skip = run > RingSize ? run - RingSize : 0;
    h += skip;
    std::uint8_t* next = nextBytes + k2 * RingSize;
    for (std::uint32_t j = skip; j < run; ++j, ++h) {
      bucket[h & (RingSize - 1)] = (abs + i + j) ^ EmptyEntry;
      next[h & (RingSize - 1)] = q[j + 1];
    }
    heads[k2] = static_cast<std::uint8_t>(h ^ 0x80u);
    i += run;
  }
}

// Bit s set where next[s] == value, for the 64 slots of a ring.
inline std::uint64_t EqualBytes(const std::uint8_t* next, std::uint8_t value) {
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  std::uint64_t mask = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + 16 * q));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, v))))
            << (16 * q);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (std::size_t s = 0; s < RingSize; ++s) mask |= static_cast<std::uint64_t>(next[s] == value) << s;
  return mask;
#endif
}

// Below this position the distances of a ring's slots grow from the newest
// to the oldest, never-written slots included (they read as EmptyEntry, far
// ahead of the position), so the first slot out of reach ends the search.
// From here on a never-written slot may look near: the search then masks
// every slot from the first one out of reach, as a scan in order would.
constexpr std::uint32_t SlotsMayLookNear = 0x80000000u;

// Bit s set where the entry of slot s lies within reach of position abs
// (its distance minus one, abs - entry, below CompressHistory).
inline std::uint64_t ReachableEntries(const std::uint32_t* bucket, std::uint32_t abs) {
  static_assert(CompressHistory == 32768);
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi32(static_cast<int>(abs));
  const __m128i empty = _mm_set1_epi32(static_cast<int>(EmptyEntry));
  const __m128i far = _mm_set1_epi32(static_cast<int>(~(CompressHistory - 1)));
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t mask = 0;
  for (int q = 0; q < 16; ++q) {
    const __m128i e = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bucket + 4 * q)), empty);
    const __m128i beyond = _mm_and_si128(_mm_sub_epi32(a, e), far);
    const int near = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(beyond, zero)));
    mask |= static_cast<std::uint64_t>(near) << (4 * q);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (std::size_t s = 0; s < RingSize; ++s) {
    mask |= static_cast<std::uint64_t>(abs - (bucket[s] ^ EmptyEntry) < CompressHistory) << s;
  }
  return mask;
#endif
}

// Remembers that the newest entry of bucket key, at position entry, waits
// for the byte after it (the end of the input taken so far).
template <class TState>
void NotePending(TState& c, std::uint32_t key, std::uint32_t entry) {
  c.PendingSlot = key * RingSize + (((c.Heads[key] ^ 0x80u) - 1) & (RingSize - 1));
  c.PendingEntry = entry;
  c.HasPending = true;
}

}  // namespace



int TDeflateStream::Write(const void* buffer, int count) {
  if (!Compress || Compress->Finished) {
    throw EInOutError("Stream not open for write");
  }
  TCompressor& c = *Compress;
  const auto* data = static_cast<const std::uint8_t*>(buffer);
  int left = count;
  while (left > 0) {
    if (c.End + 512 >= CompressWindowBytes) {
      // Keep the history a match may reach and the pending bytes.
      std::uint32_t shift = c.Pos - CompressHistory;
      std::memmove(c.Window.get(), c.Window.get() + shift, c.End - shift);
      c.Pos -= shift;
      c.End -= shift;
    }
    std::uint32_t piece = std::min<std::uint32_t>(static_cast<std::uint32_t>(left),
                                                   CompressWindowBytes - 512 - c.End);
    std::memcpy(c.Window.get() + c.End, data, piece);
    c.End += piece;
    if (c.HasPending) {
      // The byte after the pending entry has arrived (piece > 0). A newer
      // entry may have taken its slot meanwhile; then it has its own byte.
      if (c.Buckets[c.PendingSlot] == (c.PendingEntry ^ EmptyEntry)) {
        c.NextBytes[c.PendingSlot] = c.Window[c.Pos + (c.PendingEntry + 1 - c.AbsPos)];
      }
      c.HasPending = false;
    }
    data += piece;
    left -= static_cast<int>(piece);
    if (c.End - c.Pos > 257) {
      MatchLoop(257);
    }
  }
  return count;
}

void TDeflateStream::MatchLoop(std::uint32_t keepPending) {
  TCompressor& c = *Compress;
  std::uint8_t* const win = c.Window.get();
  std::uint32_t* const buckets = c.Buckets;
  std::uint8_t* const heads = c.Heads;
  std::uint8_t* const nextBytes = c.NextBytes;
  std::uint32_t* const tokens = c.Tokens.get();
  std::uint32_t* const litFreq = c.LitFreq.data();
  std::uint32_t* const distFreq = c.DistFreq.data();
  const std::uint32_t end = c.End;
  std::uint32_t pos = c.Pos;
  std::uint32_t abs = c.AbsPos;
  int fill = c.TokenFill;
  int count = c.TokenCount;

  while (end - pos > keepPending) {
    const std::uint8_t* cur = win + pos;
    const std::uint32_t key = cur[0] | (static_cast<std::uint32_t>(cur[1]) << 8);
    const std::uint32_t* bucket = buckets + key * RingSize;
    const unsigned head = heads[key] ^ 0x80u;
    const std::uint32_t maxLen = std::min<std::uint32_t>(end - pos, 258);
    {
      // The next step searches here when this one ends in a literal.
      const std::uint32_t next = cur[1] | (static_cast<std::uint32_t>(cur[2]) << 8);
      __builtin_prefetch(buckets + next * RingSize + (((heads[next] ^ 0x80u) - 1) & (RingSize - 1)));
      __builtin_prefetch(nextBytes + next * RingSize);
    }
    std::uint32_t best = 2;
    std::uint32_t bestDist = 0;
    // Candidates newest to oldest, the nearest of equally long matches
    // winning, up to the first one out of reach. Only candidates whose third
    // byte equals ours can be longer than two, so the others are skipped
    // without changing the outcome. In the rotated masks bit 63 is the
    // newest slot, bit 62 the one before it, and so on.
    std::uint64_t hits = EqualBytes(nextBytes + key * RingSize, cur[2]);
    if (hits != 0 && maxLen > 2) {
      const unsigned newest = (head - 1) & (RingSize - 1);
      const int turn = static_cast<int>(RingSize - 1 - newest);
      hits = std::rotl(hits, turn);
      if (abs >= SlotsMayLookNear) {
        // Everything from the newest slot out of reach onwards is ignored.
        const std::uint64_t reachable = std::rotl(ReachableEntries(bucket, abs), turn);
        if (reachable != ~std::uint64_t{0}) {
          const int cut = 63 - std::countl_zero(~reachable);
          hits &= cut == 63 ? 0 : ~std::uint64_t{0} << (cut + 1);
        }
      }
      while (hits != 0) {
        const int bit = 63 - std::countl_zero(hits);
        hits &= ~(std::uint64_t{1} << bit);
        const std::uint32_t d = abs - (bucket[(static_cast<unsigned>(bit) - turn) & (RingSize - 1)] ^ EmptyEntry) + 1;
        if (d - 1 >= CompressHistory) {
          break;  // so is every older slot
        }
        const std::uint8_t* cand = cur - d;
        if (cand[best] != cur[best]) {
          continue;
        }
        const std::uint32_t len = MatchLength(cand, cur, maxLen);
        if (len > best) {
          best = len;
          bestDist = d;
          if (len == maxLen) {
            break;
          }
        }
      }
    }

    if (best < 3) {
      const std::uint32_t lit = cur[0];
      tokens[fill++] = lit;
      ++count;
      ++litFreq[lit];
      if (abs != 0) {
        // The pair ending here goes into its bucket; the stream's very first
        // byte has no predecessor.
        const std::uint32_t k2 = cur[-1] | (lit << 8);
        const unsigned h = heads[k2] ^ 0x80u;
        buckets[k2 * RingSize + (h & (RingSize - 1))] = abs ^ EmptyEntry;
        nextBytes[k2 * RingSize + (h & (RingSize - 1))] = cur[1];  // pos + 1 < end here
        heads[k2] = static_cast<std::uint8_t>((h + 1) ^ 0x80u);
      }
      ++pos;
      ++abs;
    } else {
      const int lsym = LengthSymbol[best];
      const int dsym = DistanceSymbol(bestDist - 1);
      tokens[fill++] = 0x80000000u | ((best - 3) << 15) | (bestDist - 1);
      count += 2 + (LengthExtra[lsym] != 0) + (DistExtra[dsym] != 0);
      ++litFreq[257 + lsym];
      ++distFreq[dsym];
      if (best + 1 < end - pos) {
        const std::uint32_t next = cur[best] | (static_cast<std::uint32_t>(cur[best + 1]) << 8);
        __builtin_prefetch(buckets + next * RingSize + (((heads[next] ^ 0x80u) - 1) & (RingSize - 1)));
        __builtin_prefetch(nextBytes + next * RingSize);
      }
      InsertPairs(win + pos, abs, best, buckets, nextBytes, heads);
      pos += best;
      abs += best;
      if (pos == end) {
        NotePending(c, win[pos - 2] | (static_cast<std::uint32_t>(win[pos - 1]) << 8), abs - 1);
      }
    }

    if (count > BlockTokenLimit) {
      c.Pos = pos;
      c.AbsPos = abs;
      c.TokenFill = fill;
      c.TokenCount = count;
      EmitBlock(c.Final && pos == end);
      fill = 0;
      count = 0;
    }
  }
  c.Pos = pos;
  c.AbsPos = abs;
  c.TokenFill = fill;
  c.TokenCount = count;
}

namespace {

// Run-length codes the code lengths with 16 (repeat the previous 3-6 times),
// 17 (3-10 zeros) and 18 (11-138 zeros). Returns the number of (symbol,
// extra value) pairs.
int RunLengthCode(std::span<const std::uint8_t> lengths, std::uint8_t* symbols, std::uint8_t* extras) {
  int out = 0;
  auto emit = [&](int sym, int extra) {
    symbols[out] = static_cast<std::uint8_t>(sym);
    extras[out] = static_cast<std::uint8_t>(extra);
    ++out;
  };
  const std::size_t n = lengths.size();
  std::size_t i = 0;
  while (i < n) {
    const int v = lengths[i];
    std::size_t run = 1;
    while (i + run < n && lengths[i + run] == v) {
      ++run;
    }
    i += run;
    int r = static_cast<int>(run);
    if (v == 0) {
      while (r >= 11) {
        int k = std::min(r, 138);
        emit(18, k - 11);
        r -= k;
      }
      if (r >= 3) {
        emit(17, r - 3);
        r = 0;
      }
    } else {
      emit(v, 0);
      --r;
      while (r >= 3) {
        int k = std::min(r, 6);
        emit(16, k - 3);
        r -= k;
      }
    }
    for (; r > 0; --r) {
      emit(v, 0);
    }
  }
  return out;
}

constexpr std::uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

void TDeflateStream::EmitBlock(bool final) {
  TCompressor& c = *Compress;
  ++c.LitFreq[256];

  std::array<std::uint8_t, 286> litLen;
  std::array<std::uint8_t, 30> distLen;
  MakeCodeLengths(c.LitFreq, 15, litLen);
  MakeCodeLengths(c.DistFreq, 15, distLen);
  std::array<std::uint16_t, 286> litCode;
  std::array<std::uint16_t, 30> distCode;
  MakeCodes(litLen, litCode);
  MakeCodes(distLen, distCode);

  int hlit = 286;
  while (hlit > 257 && litLen[hlit - 1] == 0) {
    --hlit;
  }
  int hdist = 30;
  while (hdist > 1 && distLen[hdist - 1] == 0) {
    --hdist;
  }
  std::array<std::uint8_t, 316> all;
  std::copy_n(litLen.begin(), hlit, all.begin());
  std::copy_n(distLen.begin(), hdist, all.begin() + hlit);
  std::array<std::uint8_t, 316> rleSym;
  std::array<std::uint8_t, 316> rleExtra;
  const int rleCount = RunLengthCode({all.data(), static_cast<std::size_t>(hlit + hdist)}, rleSym.data(),
                                     rleExtra.data());
  std::array<std::uint32_t, 19> clFreq{};
  for (int i = 0; i < rleCount; ++i) {
    ++clFreq[rleSym[i]];
  }
  std::array<std::uint8_t, 19> clLen;
  std::array<std::uint16_t, 19> clCode;
  MakeCodeLengths(clFreq, 7, clLen);
  MakeCodes(clLen, clCode);
  int hclen = 19;
  while (hclen > 4 && clLen[CodeLengthOrder[hclen - 1]] == 0) {
    --hclen;
  }

  ReserveOut(static_cast<std::size_t>(c.TokenFill) * 6 + 1024);
  PutBits(final ? 1 : 0, 1);
  PutBits(2, 2);
  PutBits(hlit - 257, 5);
  PutBits(hdist - 1, 5);
  PutBits(hclen - 4, 4);
  for (int i = 0; i < hclen; ++i) {
    PutBits(clLen[CodeLengthOrder[i]], 3);
  }
  for (int i = 0; i < rleCount; ++i) {
    const int s = rleSym[i];
    PutBits(clCode[s], clLen[s]);
    if (s >= 16) {
      PutBits(rleExtra[i], s == 16 ? 2 : s == 17 ? 3 : 7);
    }
  }

  // Each length 3..258 with its symbol's code and extra bits in one piece.
  std::array<std::uint32_t, 259> lenBits;
  std::array<std::uint8_t, 259> lenCount;
  for (int len = 3; len <= 258; ++len) {
    const int s = LengthSymbol[len];
    lenBits[len] = litCode[257 + s] | (static_cast<std::uint32_t>(len - LengthBase[s]) << litLen[257 + s]);
    lenCount[len] = static_cast<std::uint8_t>(litLen[257 + s] + LengthExtra[s]);
  }
  const std::uint32_t* tokens = c.Tokens.get();
  for (int i = 0, n = c.TokenFill; i < n; ++i) {
    const std::uint32_t t = tokens[i];
    if (t < 256) {
      PutBits(litCode[t], litLen[t]);
      continue;
    }
    const std::uint32_t len = ((t >> 15) & 0xFF) + 3;
    const std::uint32_t d1 = t & 0x7FFF;
    PutBits(lenBits[len], lenCount[len]);
    const int ds = DistanceSymbol(d1);
    PutBits(distCode[ds] | ((d1 + 1 - DistBase[ds]) << distLen[ds]), distLen[ds] + DistExtra[ds]);
  }
  PutBits(litCode[256], litLen[256]);

  c.TokenFill = 0;
  c.TokenCount = 0;
  c.LitFreq.fill(0);
  c.DistFreq.fill(0);
  if (final) {
    c.FinalWritten = true;
  }
  FlushBytes();
}

void TDeflateStream::FlushInput(bool final) {
  TCompressor& c = *Compress;
  c.Final = final;
  MatchLoop(2);
  // The last one or two bytes become literals.
  while (c.Pos < c.End) {
    const std::uint32_t lit = c.Window[c.Pos];
    c.Tokens[c.TokenFill++] = lit;
    ++c.TokenCount;
    ++c.LitFreq[lit];
    if (c.AbsPos != 0) {
      const std::uint32_t key = c.Window[c.Pos - 1] | (lit << 8);
      const unsigned h = c.Heads[key] ^ 0x80u;
      c.Buckets[key * RingSize + (h & (RingSize - 1))] = c.AbsPos ^ EmptyEntry;
      c.NextBytes[key * RingSize + (h & (RingSize - 1))] = c.Window[c.Pos + 1];
      c.Heads[key] = static_cast<std::uint8_t>((h + 1) ^ 0x80u);
      if (c.Pos + 1 == c.End) {
        NotePending(c, key, c.AbsPos);
      }
    }
    ++c.Pos;
    ++c.AbsPos;
  }
  // A final block already closed by the token limit ends the stream: no
  // block may follow it.
  if (!c.FinalWritten) {
    EmitBlock(final);
  }
}

void TDeflateStream::Flush() {
  if (!Compress || Compress->Finished) {
    return;
  }
  FlushInput(false);
}

void TDeflateStream::Finish() {
  if (!Compress || Compress->Finished) {
    return;
  }
  Compress->Finished = true;
  FlushInput(true);
  FlushBits();
  Compress->Table = TZeroedPages();
  Compress->Window.reset();
  Compress->Tokens.reset();
}
