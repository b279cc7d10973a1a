// The deflate codec: the compressor's fixed choices (checked through an
// independent bit-by-bit reader), code-length building, the decompressor on
// hand-made streams, its errors, and the checksums.
#include "Deflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DeflateTrace.h"
#include "MemStream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(TMemStream& m) {
  // Read is skipped for an empty stream, whose vector has no storage to read into.
  Bytes out(static_cast<std::size_t>(m.Size()));
  m.Seek(0);
  if (!out.empty()) m.Read(out.data(), static_cast<int>(out.size()));
  return out;
}

// Compresses data, handing it to Write in pieces of the given size.
Bytes Compress(const Bytes& data, std::size_t piece = 1 << 30) {
  // Direction 1 compresses. Finish ends the stream, and the inner scope destroys the codec before
  // the bytes are copied out.
  TMemStream m;
  {
    TDeflateStream d(m, 1);
      // Data is fed in pieces of at most `piece` bytes; the default of 1 << 30 passes everything
      // in one Write.
      for (std::size_t i = 0; i < data.size(); i += piece) {
      std::size_t n = std::min(piece, data.size() - i);
      d.Write(data.data() + i, static_cast<int>(n));
    }
    d.Finish();
  }
  return ReadAll(m);
}

// Decompresses exactly n bytes.
Bytes Decompress(const Bytes& stream, std::size_t n) {
  TMemStream m;
  if (!stream.empty()) m.Write(stream.data(), static_cast<int>(stream.size()));
  m.Seek(0);
  // Direction 0 decompresses. Read must return all n bytes, and n = 0 performs no read at all.
  TDeflateStream d(m, 0);
  Bytes out(n);
  if (n > 0) {
    EXPECT_EQ(d.Read(out.data(), static_cast<int>(n)), static_cast<int>(n));
  }
  return out;
}

// Writes bits least significant first, for hand-made streams.
struct TBitWriter {
  // Bits go least significant first into the current byte, and a new zero byte starts whenever
  // Count is a multiple of 8. For example, Put(1, 1) then Put(1, 2) yields the byte 0x03.
  void Put(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      if (Count % 8 == 0) Data.push_back(0);
      Data.back() |= static_cast<std::uint8_t>(((v >> i) & 1) << (Count % 8));
      ++Count;
    }
  }
  // A Huffman code, most significant bit first.
  void Code(std::uint32_t code, int n) {
    // Deflate packs Huffman codes starting from their most significant bit, so the code's bits are
    // fed one at a time from the top.
    for (int i = n - 1; i >= 0; --i) Put((code >> i) & 1, 1);
  }
  // Rounds Count up to a byte boundary, e.g. 3 to 8, so the next Put starts a fresh byte as a
  // stored block's length fields require.
  void Align() { Count = (Count + 7) / 8 * 8; }
  Bytes Data;
  int Count = 0;
};

// Fixed-code literal (0..143: 8 bits from 0x30).
void FixedLiteral(TBitWriter& w, int lit) { w.Code(0x30 + lit, 8); }
// The end-of-block symbol 256 has the 7-bit fixed code 0000000.
void FixedEnd(TBitWriter& w) { w.Code(0, 7); }

Bytes RandomBytes(std::size_t n, unsigned seed, int range = 256) {
  // A fixed seed gives the same data on every run. `range` limits values to 0..range-1, and a
  // small range makes the data more compressible.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng() % range);
  return b;
}

// Counts tokens the way the compressor limits its blocks.
int LimitTokens(const TTraceBlock& b) {
  int n = 0;
  for (const auto& t : b.Tokens) {
    if (t.Length == 0) {
      ++n;
      continue;
    }
    // A literal counts 1. A match counts 2, plus 1 for a length from 11 to 257 and 1 for a
    // distance over 4, the cases that carry extra bits. Length 258 at distance 2 counts 2; length
    // 13 at distance 9 counts 4.
    n += 2 + ((t.Length > 10 && t.Length < 258) ? 1 : 0) + (t.Distance > 4 ? 1 : 0);
  }
  return n;
}

TEST(DeflateCompress, EmptyInputIsOneFinalBlockWithOnlyTheEndSymbol) {
  // Even empty input produces a dynamic block (type 2) whose literal code holds just the end
  // symbol, with length 1, and whose single distance length is 0.
  Bytes c = Compress({});
  TTrace t = TraceDeflate(c);
  ASSERT_EQ(t.Blocks.size(), 1u);
  const TTraceBlock& b = t.Blocks[0];
  EXPECT_TRUE(b.Final);
  EXPECT_EQ(b.Type, 2);
  EXPECT_EQ(b.HLit, 257);
  EXPECT_EQ(b.HDist, 1);
  EXPECT_EQ(b.DistLengths, Bytes{0});
  EXPECT_EQ(b.LitLengths[256], 1);
  EXPECT_TRUE(b.Tokens.empty());
  EXPECT_TRUE(t.Output.empty());
  // Nothing follows the final block but the padding of its last byte.
  EXPECT_EQ((t.BitsUsed + 7) / 8, c.size());
  // Decompressing zero bytes from the result must also succeed.
  EXPECT_TRUE(Decompress(c, 0).empty());
}

TEST(DeflateCompress, ThousandEqualBytesAreTwoLiteralsAndDistanceTwoMatches) {
  Bytes data(1000, 'x');
  TTrace t = TraceDeflate(Compress(data));
  ASSERT_EQ(t.Blocks.size(), 1u);
  const auto& tokens = t.Blocks[0].Tokens;
  // The output is two literals 'x' and four matches: 258 * 3 + 224 = 998 bytes, which with the 2
  // literals makes 1000.
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].Length, 0);
  EXPECT_EQ(tokens[0].Literal, 'x');
  EXPECT_EQ(tokens[1].Length, 0);
  const int lengths[] = {258, 258, 258, 224};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tokens[2 + i].Length, lengths[i]);
    // Every match has distance 2: the second 'x' is sent as a literal rather than as a distance-1
    // match.
    EXPECT_EQ(tokens[2 + i].Distance, 2);
  }
  EXPECT_EQ(t.Output, data);
}

TEST(DeflateCompress, LongInputMakesSeveralBlocksAndOnlyTheLastIsFinal) {
  // 300000 random bytes give far more than 65526 counted tokens, forcing several blocks.
  Bytes data = RandomBytes(300000, 7);
  Bytes c = Compress(data);
  TTrace t = TraceDeflate(c);
  ASSERT_GE(t.Blocks.size(), 3u);
  for (std::size_t i = 0; i < t.Blocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.Blocks[i].Type, 2);
    EXPECT_EQ(t.Blocks[i].Final, i + 1 == t.Blocks.size());
    int n = LimitTokens(t.Blocks[i]);
    if (i + 1 < t.Blocks.size()) {
      // A block closes right after the step that passes 65526 tokens.
      EXPECT_GT(n, 65526);
      // The last step before closing adds at most 4 to the count, so a closed block ends between
      // 65527 and 65530.
      EXPECT_LE(n, 65530);
    }
  }
  EXPECT_EQ(t.Output, data);
  EXPECT_EQ(Decompress(c, data.size()), data);
}

TEST(DeflateCompress, OutputDoesNotDependOnHowTheInputIsCut) {
  // Values 0..4 give many short matches, and the run of i / 7 (seven equal bytes per step) adds
  // longer ones.
  Bytes data = RandomBytes(200000, 3, 5);
  for (int i = 0; i < 50000; ++i) data[100000 + i] = static_cast<std::uint8_t>(i / 7);
  Bytes whole = Compress(data);
  // Piece sizes of 1, around the 258-byte match limit, and above 65536 must all give
  // byte-identical output.
  for (std::size_t piece : {1u, 3u, 257u, 258u, 4096u, 70000u}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(Compress(data, piece), whole);
  }
  EXPECT_EQ(Decompress(whole, data.size()), data);
}

TEST(DeflateCompress, MatchesAreGreedyNearestAndAtLeastDistanceTwo) {
  std::string s = "abcdefgh_abcdefgh_abcdXYZabcdefgh_";
  Bytes data(s.begin(), s.end());
  TTrace t = TraceDeflate(Compress(data));
  ASSERT_EQ(t.Output, data);
  std::vector<std::pair<int, int>> matches;
  // Only matches are collected; literals are skipped.
  for (const auto& tok : t.Blocks[0].Tokens)
    if (tok.Length) matches.emplace_back(tok.Length, tok.Distance);
  // At 9: 13 bytes at distance 9 (the copy runs on into "abcd").
  // At 25: "abcdefgh_" at distance 16 beats "abcd" at distance 7.
  std::vector<std::pair<int, int>> expected = {{13, 9}, {9, 16}};
  EXPECT_EQ(matches, expected);
}

TEST(DeflateCompress, ExplicitFlushClosesANonFinalBlock) {
  TMemStream m;
  {
    TDeflateStream d(m, 1);
    d.Write("hello hello", 11);
    // Flush closes the block holding "hello hello" without marking it final; Finish then writes
    // "world" in the final block.
    d.Flush();
    d.Write("world", 5);
    d.Finish();
  }
  TTrace t = TraceDeflate(ReadAll(m));
  ASSERT_EQ(t.Blocks.size(), 2u);
  EXPECT_FALSE(t.Blocks[0].Final);
  EXPECT_TRUE(t.Blocks[1].Final);
  EXPECT_EQ(std::string(t.Output.begin(), t.Output.end()), "hello helloworld");
}

TEST(DeflateCompress, WriteOnADecompressingStreamFails) {
  TMemStream m;
  m.Write("x", 1);
  m.Seek(0);
  // Direction 0 makes the stream decompress only, so Write is refused with EInOutError.
  TDeflateStream d(m, 0);
  try {
    d.Write("a", 1);
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Stream not open for write");
  }
}

TEST(DeflateCompress, AutomaticDirectionFollowsTheInnerStream) {
  TMemStream m;  // readable and writable: compresses
  // With -1 the direction comes from the inner stream; a writable TMemStream makes it compress,
  // and reading is then off.
  TDeflateStream d(m, -1);
  EXPECT_TRUE(d.Compressing());
  EXPECT_TRUE(d.CanWrite);
  EXPECT_FALSE(d.CanRead);
}

TEST(HuffmanCodeLengths, AreOptimalForSmallTablesAndKeepTheLimit) {
  struct {
    std::vector<std::uint32_t> freq;
    int limit;
    Bytes expected;
  } cases[] = {
      {{0, 0, 0}, 15, {0, 0, 0}},
      {{0, 5, 0}, 15, {0, 1, 0}},
      {{1, 1}, 15, {1, 1}},
      {{10, 1, 1, 2}, 15, {1, 3, 3, 2}},
      // Equal frequencies: the higher symbol merges first and gets deeper.
      {{1, 1, 1}, 15, {1, 2, 2}},
      // Fibonacci frequencies make a 7-deep tree; limit 4 flattens it.
      {{1, 1, 2, 3, 5, 8, 13, 21}, 15, {7, 7, 6, 5, 4, 3, 2, 1}},
      {{1, 1, 2, 3, 5, 8, 13, 21}, 4, {4, 4, 4, 4, 4, 4, 3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.freq) + " limit " + std::to_string(c.limit));
    Bytes lengths(c.freq.size());
    // Each symbol gets a code length from its frequency. Zero frequency gives 0, and a lone used
    // symbol still gets 1. For {10, 1, 1, 2}, the two 1s merge to 2, that merges with 2 to make 4,
    // then with 10, giving depths 1, 3, 3 and 2.
    THuffmanBitStream::MakeCodeLengths(c.freq, c.limit, lengths);
    EXPECT_EQ(lengths, c.expected);
  }
}

TEST(HuffmanCodeLengths, LimitedCodesStayComplete) {
  std::vector<std::uint32_t> freq(286);
  // The first 30 symbols get Fibonacci frequencies (1, 1, 2, 3, ...), which alone would build a
  // tree 29 deep; the other 256 symbols have frequency 0.
  std::uint32_t a = 1, b = 1;
  for (int i = 0; i < 30; ++i) {
    freq[i] = a;
    std::uint32_t next = a + b;
    a = b;
    b = next;
  }
  for (int limit : {7, 9, 15}) {
    SCOPED_TRACE(limit);
    Bytes lengths(freq.size());
    THuffmanBitStream::MakeCodeLengths(freq, limit, lengths);
    double kraft = 0;
    for (auto l : lengths) {
      EXPECT_LE(l, limit);
      if (l) kraft += 1.0 / (1 << l);
    }
    // A Kraft sum of exactly 1 means the code is complete: depth limiting must neither over-fill
    // the code space nor leave gaps.
    EXPECT_DOUBLE_EQ(kraft, 1.0);
  }
}

TEST(HuffmanCodes, AreCanonicalAndBitReversed) {
  // RFC 1951 example: lengths (3, 3, 3, 3, 3, 2, 4, 4) give codes 010, 011,
  // 100, 101, 110, 00, 1110, 1111.
  Bytes lengths = {3, 3, 3, 3, 3, 2, 4, 4};
  std::vector<std::uint16_t> codes(8);
  // Codes come out bit-reversed for the least-significant-first writer: symbol 1's 011 becomes
  // 110, and symbol 6's 1110 becomes 0111.
  THuffmanBitStream::MakeCodes(lengths, codes);
  std::vector<std::uint16_t> expected = {0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111, 0b1111};
  EXPECT_EQ(codes, expected);
}

TEST(DeflateDecompress, FixedCodeStream) {
  // "abcabcabc": three literals, then length 6 at distance 3 (fixed codes).
  TBitWriter w;
  // BFINAL 1, then BTYPE 1 for fixed codes.
  w.Put(1, 1);
  w.Put(1, 2);
  for (char ch : std::string("abc")) FixedLiteral(w, ch);
  w.Code(0b0000100, 7);  // length symbol 260 = length 6
  w.Code(2, 5);          // distance symbol 2 = distance 3
  FixedEnd(w);
  Bytes out = Decompress(w.Data, 9);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcabcabc");
}

TEST(DeflateDecompress, StoredBlocksLongerThanTheWindowKeepLaterReferencesRight) {
  // Three stored blocks of 60000 bytes, then a fixed block copying 258 bytes
  // from 32768 back and 100 from 1 back.
  Bytes data = RandomBytes(180000, 11);
  TBitWriter w;
  for (int k = 0; k < 3; ++k) {
    // Each stored block is BFINAL 0 and BTYPE 0, padded to a byte, then LEN and its one's
    // complement NLEN, then the raw bytes.
    w.Put(0, 1);
    w.Put(0, 2);
    w.Align();
    w.Put(60000, 16);
    w.Put(~60000u & 0xFFFF, 16);
    for (int i = 0; i < 60000; ++i) w.Put(data[k * 60000 + i], 8);
  }
  // The final block uses fixed codes.
  w.Put(1, 1);
  w.Put(1, 2);
  w.Code(0b11000101, 8);  // symbol 285 = length 258
  w.Code(29, 5);          // distance symbol 29: 24577 + 13 extra bits
  // 32768 - 24577 = 8191 in the 13 extra bits gives distance 32768, the largest a deflate stream
  // allows.
  w.Put(32768 - 24577, 13);
  w.Code(0b11000001, 8);  // symbol 281 = length 131 + 5 extra bits
  // Zero extra bits keep the length at the base 131.
  w.Put(0, 5);
  w.Code(0, 5);  // distance symbol 0 = distance 1
  Bytes expected = data;
  // The expected output grows one byte at a time, so the distance-1 copy repeats the last byte the
  // way an overlapping copy does.
  for (int i = 0; i < 258; ++i) expected.push_back(expected[expected.size() - 32768]);
  for (int i = 0; i < 131; ++i) expected.push_back(expected.back());
  FixedEnd(w);
  EXPECT_EQ(Decompress(w.Data, expected.size()), expected);
}

TEST(DeflateDecompress, ReadingPastTheEndFollowsTheEndOfDataRule) {
  // The stream holds 3 bytes of data, so asking for 4 reads past the end.
  Bytes c = Compress({'a', 'b', 'c'});
  TMemStream m;
  m.Write(c.data(), static_cast<int>(c.size()));
  {
    m.Seek(0);
    TDeflateStream d(m, 0);
    std::uint8_t buf[4];
    try {
      d.Read(buf, 4);
      FAIL();
    } catch (const EInOutError& e) {
      EXPECT_STREQ(e.what(), "Read less than expected");
    }
  }
  {
    m.Seek(0);
    TDeflateStream d(m, 0);
    // With the end-of-data error off, Read returns what it has (3 bytes), then 0 once at the end.
    d.SetEndOfDataError(false);
    std::uint8_t buf[4];
    EXPECT_EQ(d.Read(buf, 4), 3);
    EXPECT_EQ(d.Read(buf, 4), 0);
    EXPECT_TRUE(d.AtEnd());
  }
}

// A dynamic block header whose literal/length code has only symbols 'A'
// (length 1) and 256 (length 2): the sequence 11 is undefined.
Bytes IncompleteCodeStream(std::uint32_t tail, int tailBits) {
  TBitWriter w;
  // BFINAL 1 and BTYPE 2 mark a dynamic block.
  w.Put(1, 1);
  w.Put(2, 2);
  w.Put(0, 5);   // HLIT 257
  w.Put(0, 5);   // HDIST 1
  w.Put(14, 4);  // HCLEN 18: up to code-length symbol 1
  // Code-length code: symbols 0, 1, 2 and 18 of length 2.
  static constexpr int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // These are the lengths of the first 18 code-length symbols, in the format's fixed order; only
  // 0, 1, 2 and 18 get length 2.
  for (int i = 0; i < 18; ++i) {
    int s = order[i];
    w.Put((s == 0 || s == 1 || s == 2 || s == 18) ? 2 : 0, 3);
  }
  // Codes: 0 -> 00, 1 -> 01, 2 -> 10, 18 -> 11.
  w.Code(0b11, 2);
  // Symbol 18 repeats zero 11 plus its 7 extra bits times: 54 + 11 = 65 zeros, for literals 0 to
  // 64.
  w.Put(65 - 11, 7);  // 65 zeros
  w.Code(0b01, 2);    // 'A' length 1
  w.Code(0b11, 2);
  w.Put(138 - 11, 7);  // 66..203
  w.Code(0b11, 2);
  w.Put(52 - 11, 7);  // 204..255
  w.Code(0b10, 2);    // 256 length 2
  w.Code(0b00, 2);    // distance 0 unused
  // In the literal code, 'A' with length 1 is code 0 and 256 with length 2 is code 10, leaving 11
  // unassigned.
  w.Code(0, 1);       // 'A'
  // The tail goes out least significant bit first: 0b11 gives 1, 1 (undefined), and 0b110 gives 0,
  // 1, 1, which is 'A' then 11.
  w.Put(tail, tailBits);
  return w.Data;
}

TEST(DeflateDecompress, BadStreamsRaiseTheDataError) {
  TBitWriter type3;
  type3.Put(1, 1);
  // BTYPE 3 is reserved.
  type3.Put(3, 2);
  TBitWriter storedLength;
  // 1 in 3 bits is BFINAL 1 with BTYPE 0, a stored block.
  storedLength.Put(1, 3);
  storedLength.Align();
  storedLength.Put(5, 16);
  // NLEN equals LEN instead of being its complement.
  storedLength.Put(5, 16);
  TBitWriter tooFar;  // fixed block: 'a' then length 3 at distance 2
  tooFar.Put(1, 1);
  tooFar.Put(1, 2);
  FixedLiteral(tooFar, 'a');
  // Symbol 257 (length 3) with distance symbol 1 (distance 2), but only one byte has been output.
  tooFar.Code(0b0000001, 7);
  tooFar.Code(1, 5);
  FixedEnd(tooFar);
  TBitWriter badDistanceSymbol;  // fixed distance code 30
  badDistanceSymbol.Put(1, 1);
  badDistanceSymbol.Put(1, 2);
  FixedLiteral(badDistanceSymbol, 'a');
  FixedLiteral(badDistanceSymbol, 'a');
  badDistanceSymbol.Code(0b0000001, 7);
  // Only distance symbols 0 to 29 are defined.
  badDistanceSymbol.Code(30, 5);
  TBitWriter badLengthSymbol;  // fixed symbol 286
  badLengthSymbol.Put(1, 1);
  badLengthSymbol.Put(1, 2);
  // 0b11000110 is fixed symbol 286, which is not a valid length symbol.
  badLengthSymbol.Code(0b11000110, 8);
  TBitWriter repeatFirst;  // code-length repeat with no previous length
  repeatFirst.Put(1, 1);
  repeatFirst.Put(2, 2);
  repeatFirst.Put(0, 5);
  repeatFirst.Put(0, 5);
  // HCLEN 0 sends four lengths, for code-length symbols 16, 17, 18 and 0.
  repeatFirst.Put(0, 4);
  repeatFirst.Put(1, 3);  // symbol 16: length 1
  repeatFirst.Put(1, 3);  // symbol 17: length 1
  repeatFirst.Put(0, 3);
  repeatFirst.Put(0, 3);
  // The first code-length symbol read is 16, "repeat the previous length", but no length has come
  // before it.
  repeatFirst.Code(0, 1);  // 16 first
  repeatFirst.Put(0, 2);
  TBitWriter overSubscribed;  // code-length code with three 1-bit codes
  overSubscribed.Put(1, 1);
  overSubscribed.Put(2, 2);
  overSubscribed.Put(0, 5);
  overSubscribed.Put(0, 5);
  overSubscribed.Put(0, 4);
  overSubscribed.Put(1, 3);
  overSubscribed.Put(1, 3);
  // Symbols 16, 17 and 18 all get length 1, and three 1-bit codes cannot fit.
  overSubscribed.Put(1, 3);
  overSubscribed.Put(0, 3);
  overSubscribed.Put(0, 16);

  struct {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"block type 3", type3.Data},
      {"stored length check", storedLength.Data},
      {"distance before the start", tooFar.Data},
      {"distance symbol 30", badDistanceSymbol.Data},
      {"length symbol 286", badLengthSymbol.Data},
      {"repeat without a length", repeatFirst.Data},
      {"over-subscribed code", overSubscribed.Data},
      {"undefined code", IncompleteCodeStream(0b11, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemStream m;
    m.Write(c.stream.data(), static_cast<int>(c.stream.size()));
    m.Seek(0);
    TDeflateStream d(m, 0);
    std::uint8_t buf[16];
    // EInOutError is caught on its own, so an input error is reported as a failure instead of
    // passing as the data error.
    try {
      d.Read(buf, 16);
      FAIL() << "no error";
    } catch (const EInOutError& e) {
      FAIL() << "I/O error instead: " << e.what();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Error in compressed data");
    }
  }
}

TEST(DeflateDecompress, BytesBeforeABadCodeAreDeliveredFirst) {
  // 'A', 'A', then the undefined sequence 11.
  Bytes s = IncompleteCodeStream(0b110, 3);
  TMemStream m;
  m.Write(s.data(), static_cast<int>(s.size()));
  m.Seek(0);
  TDeflateStream d(m, 0);
  std::uint8_t buf[2];
  // The two bytes decoded before the bad code arrive first; the error comes only on the next Read.
  EXPECT_EQ(d.Read(buf, 2), 2);
  EXPECT_EQ(buf[0], 'A');
  EXPECT_EQ(buf[1], 'A');
  EXPECT_THROW(d.Read(buf, 1), Exception);
}

TEST(DeflateDecompress, TruncatedInputIsAnInputError) {
  Bytes data = RandomBytes(5000, 5, 16);
  Bytes c = Compress(data);
  // The cuts are nothing, one byte, half and three quarters; each runs out of input before the
  // 5000 bytes are produced.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, c.size() / 2, c.size() * 3 / 4}) {
    SCOPED_TRACE(cut);
    TMemStream m;
    if (cut) m.Write(c.data(), static_cast<int>(cut));
    m.Seek(0);
    TDeflateStream d(m, 0);
    Bytes out(data.size());
    // Running out of input is an EInOutError, unlike the data error raised for a malformed stream.
    EXPECT_THROW(d.Read(out.data(), static_cast<int>(out.size())), EInOutError);
  }
}

TEST(Checksums, CRC32AndAdler32KnownValues) {
  std::string s = "123456789";
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  // UpdateCRC32 takes and returns the running register: starting from 0xFFFFFFFF and inverting at
  // the end gives the standard CRC-32 check value for "123456789".
  EXPECT_EQ(~UpdateCRC32(0xFFFFFFFF, bytes), 0xCBF43926u);
  TMemStream m;
  TCRC32Stream crc(m);
  crc.Write(s.data(), 4);
  // The stream's CRC accumulates across writes split 4 + 5.
  crc.Write(s.data() + 4, 5);
  EXPECT_EQ(crc.CRC(), 0xCBF43926u);
  crc.Reset();
  EXPECT_EQ(crc.CRC(), 0u);
  m.Seek(0);
  char back[9];
  // Reading through the stream also updates the CRC: the 9 bytes read back give the same value.
  crc.Read(back, 9);
  EXPECT_EQ(crc.CRC(), 0xCBF43926u);

  std::string w = "Wikipedia";
  TAdler32 a;
  a.Add({reinterpret_cast<const std::uint8_t*>(w.data()), w.size()});
  // The Adler-32 of "Wikipedia" must come out the same whether added as one span or byte by byte.
  EXPECT_EQ(a.Finish(), 0x11E60398u);
  TAdler32 b;
  for (char ch : w) b.Add(static_cast<std::uint8_t>(ch));
  EXPECT_EQ(b.Finish(), 0x11E60398u);
  // Long input: deferred reduction gives the per-byte value.
  Bytes big(100000, 0xFF);
  TAdler32 fast, slow;
  fast.Add(big);
  for (auto x : big) slow.Add(x);
  // 100000 bytes of 0xFF drive both sums past the modulus 65521 many times, and the bulk Add must
  // end at the same value as per-byte adding.
  EXPECT_EQ(fast.Finish(), slow.Finish());
}

}  // namespace
