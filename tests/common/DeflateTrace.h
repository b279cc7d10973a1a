// An independent, deliberately simple deflate reader for tests: decodes a raw
// deflate stream bit by bit (canonical codes, no tables) and records its
// structure — blocks, header fields, code lengths and every token — so tests
// can check what a compressor chose, not only that the bytes come back.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

// One decoded token: a literal byte when Length is 0, otherwise a back-reference that copies
// Length bytes starting Distance bytes back in the output.
struct TTraceToken {
  int Length = 0;  // 0 for a literal
  int Distance = 0;
  std::uint8_t Literal = 0;
};

// Type holds the two block-type bits. HLit, HDist and HCLen stay 0 except in type 2 blocks, and
// stored blocks leave both length vectors and Tokens empty.
struct TTraceBlock {
  bool Final = false;
  int Type = 0;
  int HLit = 0, HDist = 0, HCLen = 0;
  std::vector<std::uint8_t> LitLengths, DistLengths;
  std::vector<TTraceToken> Tokens;  // without the end-of-block symbol
};

// Output joins the bytes of every block. BitsUsed is the reader's bit position after the final
// block, so padding bits in the last byte are not counted.
struct TTrace {
  std::vector<TTraceBlock> Blocks;
  std::vector<std::uint8_t> Output;
  std::size_t BitsUsed = 0;
};

namespace deflate_trace {

// Reads bits least significant first within each byte, as deflate packs them; Pos counts bits from
// the start of Data.
class TReader {
 public:
  explicit TReader(std::span<const std::uint8_t> data) : Data(data) {}
  int Bit() {
    // Throws instead of padding with zeros, so a truncated stream fails the trace rather than
    // decoding to extra bytes.
    if (Pos / 8 >= Data.size()) throw std::runtime_error("trace: out of input");
    int b = (Data[Pos / 8] >> (Pos % 8)) & 1;
    ++Pos;
    return b;
  }
  int Bits(int n) {
    int v = 0;
    // Multi-bit fields arrive low bit first: Bits(2) over the bits 1 then 0 returns 1.
    for (int i = 0; i < n; ++i) v |= Bit() << i;
    return v;
  }
  std::span<const std::uint8_t> Data;
  std::size_t Pos = 0;
};

// Canonical decoder built from code lengths alone: Count holds how many codes have each length,
// and Symbol lists the used symbols sorted by length, then by symbol value.
struct THuffman {
  explicit THuffman(const std::vector<std::uint8_t>& lengths) {
    Count.assign(16, 0);
    for (auto l : lengths) ++Count[l];
    // Length 0 marks an unused symbol, so it must not count as a code of any length.
    Count[0] = 0;
    std::vector<int> offs(16, 0);
    // offs[len] is where the symbols of that length start in Symbol: counts of 0, 1 and 2 for
    // lengths 1, 2 and 3 give offs[2] = 0 and offs[3] = 1.
    for (int i = 1; i < 16; ++i) offs[i] = offs[i - 1] + Count[i - 1];
    Symbol.assign(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s]) Symbol[offs[lengths[s]]++] = static_cast<int>(s);
  }
  // Walks one length at a time, reading code bits most significant first; first is the smallest
  // code of the current length and index is the position of its first symbol.
  int Decode(TReader& r) const {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      code |= r.Bit();
      int count = Count[len];
      // This is code < first + count, meaning the code falls among the codes of this length.
      if (code - count < first) return Symbol[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    // Reached when no code matches within 15 bits, as with an incomplete set of lengths.
    throw std::runtime_error("trace: undefined code");
  }
  std::vector<int> Count, Symbol;
};

// Base lengths and extra-bit counts for length symbols 257 to 285, indexed by the symbol minus
// 257.
inline constexpr int LBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr int LExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Base distances and extra-bit counts for distance symbols 0 to 29.
inline constexpr int DBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                  193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr int DExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

}  // namespace deflate_trace

// Throws std::runtime_error on any malformed input; on success it records every block up to and
// including the one with the final bit set.
inline TTrace TraceDeflate(std::span<const std::uint8_t> data) {
  using namespace deflate_trace;
  TTrace t;
  TReader r(data);
  for (;;) {
    TTraceBlock b;
    b.Final = r.Bit() != 0;
    b.Type = r.Bits(2);
    if (b.Type == 0) {
      // Stored blocks start on a byte boundary, so the rest of the current byte is skipped.
      r.Pos = (r.Pos + 7) / 8 * 8;
      int len = r.Bits(16), nlen = r.Bits(16);
      if (len != (~nlen & 0xFFFF)) throw std::runtime_error("trace: stored length");
      for (int i = 0; i < len; ++i) t.Output.push_back(static_cast<std::uint8_t>(r.Bits(8)));
    } else if (b.Type == 1 || b.Type == 2) {
      if (b.Type == 1) {
        // Fixed lengths for type 1: literals 0-143 take 8 bits, 144-255 take 9, 256-279 take 7 and
        // 280-287 take 8; all 30 distance codes take 5.
        b.LitLengths.assign(288, 8);
        for (int i = 144; i < 256; ++i) b.LitLengths[i] = 9;
        for (int i = 256; i < 280; ++i) b.LitLengths[i] = 7;
        b.DistLengths.assign(30, 5);
      } else {
        // Code-length code lengths arrive in this permuted order, and entries past HCLen stay 0.
        static constexpr int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        b.HLit = r.Bits(5) + 257;
        b.HDist = r.Bits(5) + 1;
        b.HCLen = r.Bits(4) + 4;
        std::vector<std::uint8_t> cl(19, 0);
        for (int i = 0; i < b.HCLen; ++i) cl[order[i]] = static_cast<std::uint8_t>(r.Bits(3));
        THuffman clh(cl);
        std::vector<std::uint8_t> all;
        // Runs may cross from literal lengths into distance lengths, so both are decoded as one
        // sequence.
        while (static_cast<int>(all.size()) < b.HLit + b.HDist) {
          int s = clh.Decode(r);
          if (s < 16) {
            all.push_back(static_cast<std::uint8_t>(s));
          } else if (s == 16) {
            // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first.
            if (all.empty()) throw std::runtime_error("trace: repeat without length");
            int n = 3 + r.Bits(2);
            std::uint8_t v = all.back();
            all.insert(all.end(), n, v);
          } else {
            // Symbol 17 gives 3 to 10 zeros and symbol 18 gives 11 to 138.
            int n = s == 17 ? 3 + r.Bits(3) : 11 + r.Bits(7);
            all.insert(all.end(), n, 0);
          }
        }
        // A run that overshoots HLit + HDist leaves too many lengths and is rejected.
        if (static_cast<int>(all.size()) != b.HLit + b.HDist) throw std::runtime_error("trace: lengths overrun");
        b.LitLengths.assign(all.begin(), all.begin() + b.HLit);
        b.DistLengths.assign(all.begin() + b.HLit, all.end());
      }
      THuffman lit(b.LitLengths), dist(b.DistLengths);
      for (;;) {
        int s = lit.Decode(r);
        if (s < 256) {
          b.Tokens.push_back({0, 0, static_cast<std::uint8_t>(s)});
          t.Output.push_back(static_cast<std::uint8_t>(s));
        } else if (s == 256) {
          break;
        } else {
          // Symbols 286 and 287 have fixed-code lengths but no length meaning.
          if (s > 285) throw std::runtime_error("trace: bad length symbol");
          int len = LBase[s - 257] + r.Bits(LExtra[s - 257]);
          int ds = dist.Decode(r);
          if (ds > 29) throw std::runtime_error("trace: bad distance symbol");
          int d = DBase[ds] + r.Bits(DExtra[ds]);
          // Output persists across blocks, so references may reach into earlier blocks but not
          // before the first byte.
          if (d > static_cast<int>(t.Output.size())) throw std::runtime_error("trace: distance too far");
          b.Tokens.push_back({len, d, 0});
          // Copies byte by byte so that an overlapping copy repeats bytes it has just written:
          // distance 1 and length 4 after 'a' give 'aaaa'.
          for (int i = 0; i < len; ++i) t.Output.push_back(t.Output[t.Output.size() - d]);
        }
      }
    } else {
      throw std::runtime_error("trace: block type 3");
    }
    // Final is read before the move, because b is left moved-from.
    bool final = b.Final;
    t.Blocks.push_back(std::move(b));
    if (final) break;
  }
  t.BitsUsed = r.Pos;
  return t;
}
