// The deflate codec against zlib: every stream our compressor writes inflates
// with zlib, every stream zlib writes (levels 0-9, fixed and Huffman-only
// strategies) inflates with ours, and on corrupted streams ours agrees with
// zlib wherever zlib accepts the data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZlibReference.h"
#include "Deflate.h"
#include "MemStream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes OurDeflate(const Bytes& data) {
  TMemStream m;
  {
    TDeflateStream d(m, 1);
    // Write is skipped for empty input; Finish still ends the stream, and the inner scope ends the
    // deflater before the size is read.
    if (!data.empty()) d.Write(data.data(), static_cast<int>(data.size()));
    d.Finish();
  }
  Bytes out(static_cast<std::size_t>(m.Size()));
  m.Seek(0);
  if (!out.empty()) m.Read(out.data(), static_cast<int>(out.size()));
  return out;
}

// Inflates with ours, in reads of the given size; throws on errors.
Bytes OurInflate(const Bytes& stream, std::size_t n, std::size_t piece = 1 << 30) {
  TMemStream m;
  if (!stream.empty()) m.Write(stream.data(), static_cast<int>(stream.size()));
  m.Seek(0);
  TDeflateStream d(m, 0);
  Bytes out(n);
  // Reads of at most piece bytes each, so small pieces exercise resuming in the middle of a block.
  for (std::size_t i = 0; i < n; i += piece) {
    int k = static_cast<int>(std::min(piece, n - i));
    d.Read(out.data() + i, k);
  }
  return out;
}

// zlib's raw deflate; returns false when the stream is not valid.
bool ZInflate(const Bytes& stream, std::size_t n, Bytes& out) {
  // One spare byte: a stream that inflates to more than n bytes then differs from the input in
  // length.
  out.assign(n + 1, 0);
  z_stream s{};
  // Window bits −15 selects raw deflate with no zlib header or checksum.
  inflateInit2(&s, -15);
  s.next_in = const_cast<Bytef*>(stream.data());
  s.avail_in = static_cast<uInt>(stream.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  // A single Z_FINISH call; only Z_STREAM_END counts as valid, so a stream that stops early or
  // needs more room is reported as false.
  int r = inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  inflateEnd(&s);
  return r == Z_STREAM_END;
}

struct TInput {
  std::string Name;
  Bytes Data;
};

std::vector<TInput> Inputs() {
  // A fixed seed keeps every input the same on each run.
  std::mt19937 rng(42);
  std::vector<TInput> in;
  in.push_back({"empty", {}});
  in.push_back({"one byte", {7}});
  in.push_back({"two bytes", {7, 7}});
  in.push_back({"run", Bytes(100000, 0)});
  Bytes random(150000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  in.push_back({"random", random});
  Bytes small(400000);
  for (auto& b : small) b = static_cast<std::uint8_t>(rng() % 6);
  in.push_back({"few symbols, several blocks", small});
  Bytes text;
  const std::string words[] = {"pixel ", "row ", "filter ", "deflate ", "window ", "bucket "};
  while (text.size() < 300000) {
    const std::string& w = words[rng() % 6];
    text.insert(text.end(), w.begin(), w.end());
  }
  in.push_back({"text", text});
  // A smooth gradient image with noise, Sub-filtered like a PNG row.
  Bytes image;
  for (int y = 0; y < 300; ++y) {
    image.push_back(1);
    int prev = 0;
    for (int x = 0; x < 900; ++x) {
      int v = (x / 3 + y + static_cast<int>(rng() % 5)) & 0xFF;
      // Sub filter: each byte minus the previous value, wrapped to a byte; each 900-byte row is
      // led by filter byte 1.
      image.push_back(static_cast<std::uint8_t>(v - prev));
      prev = v;
    }
  }
  in.push_back({"filtered image rows", image});
  return in;
}

TEST(DeflateInterop, ZlibInflatesOurStreams) {
  for (const auto& input : Inputs()) {
    SCOPED_TRACE(input.Name);
    Bytes c = OurDeflate(input.Data);
    Bytes out;
    ASSERT_TRUE(ZInflate(c, input.Data.size(), out));
    EXPECT_EQ(out, input.Data);
  }
}

TEST(DeflateInterop, WeInflateZlibStreamsOfEveryLevelAndStrategy) {
  for (const auto& input : Inputs()) {
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE(input.Name + " level " + std::to_string(level));
      Bytes z = ZlibRawDeflate(input.Data, level);
      EXPECT_EQ(OurInflate(z, input.Data.size()), input.Data);
    }
    for (int strategy : {Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED}) {
      SCOPED_TRACE(input.Name + " strategy " + std::to_string(strategy));
      Bytes z = ZlibRawDeflate(input.Data, 6, strategy);
      EXPECT_EQ(OurInflate(z, input.Data.size()), input.Data);
    }
  }
}

TEST(DeflateInterop, SmallReadsGiveTheSameBytes) {
  Bytes data = Inputs().back().Data;
  Bytes z = ZlibRawDeflate(data, 9);
  // 901 is one filtered row: 900 bytes plus its filter byte.
  for (std::size_t piece : {1u, 7u, 901u}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(OurInflate(z, data.size(), piece), data);
  }
}

TEST(DeflateInterop, OnCorruptedStreamsWeAgreeWithZlibWhereverItAccepts) {
  std::mt19937 rng(9);
  const auto inputs = Inputs();
  int accepted = 0;
  for (int trial = 0; trial < 600; ++trial) {
    // Cycles through every input except the first, the empty one.
    const Bytes& data = inputs[1 + trial % (inputs.size() - 1)].Data;
    Bytes source(data.begin(), data.begin() + std::min<std::size_t>(data.size(), 5000));
    // Odd trials corrupt our streams, even ones corrupt zlib's, at levels 0, 2, 4, 6 and 8.
    Bytes c = trial % 2 ? OurDeflate(source) : ZlibRawDeflate(source, trial % 10);
    int flips = 1 + static_cast<int>(rng() % 3);
    // One to three single-bit flips at random positions.
    for (int f = 0; f < flips; ++f) c[rng() % c.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    Bytes zout;
    bool zok = ZInflate(c, source.size(), zout);
    TMemStream m;
    m.Write(c.data(), static_cast<int>(c.size()));
    m.Seek(0);
    TDeflateStream d(m, 0);
    // With end-of-data errors off, a stream that runs out gives a short count instead of throwing.
    d.SetEndOfDataError(false);
    // One byte more than zlib produced, so extra output from ours shows up as a mismatch.
    Bytes ours(zout.size() + 1);
    try {
      int got = d.Read(ours.data(), static_cast<int>(ours.size()));
      ours.resize(static_cast<std::size_t>(got));
    } catch (const Exception&) {
      ours.clear();
      // Ours may throw only where zlib also rejects the stream.
      EXPECT_FALSE(zok) << "trial " << trial;
      continue;
    }
    // Where zlib rejects but ours returns data, nothing is compared.
    if (zok) {
      ++accepted;
      EXPECT_EQ(ours, zout) << "trial " << trial;
    }
  }
  // At least one corrupted stream must be accepted by zlib, or the comparison tested nothing.
  EXPECT_GT(accepted, 0);
}

}  // namespace
