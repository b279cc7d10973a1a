// The PNG part of the benchmark corpus (make-corpus.sh): photographs in png/
// and screenshots in screens/, decoded once with libpng to 24-bit rows, and
// the same rows PNG-filtered (MinSum per row) for the codec benchmarks.
// $PIXMILL_CORPUS overrides the default /tmp/imgbench/corpus.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchCorpus.h"
#include "Streams.h"

using TBenchBytes = std::vector<std::uint8_t>;

struct TBenchImage {
  std::string Name;
  int Width = 0, Height = 0;
  TBenchBytes File;      // the PNG file as in the corpus
  TBenchBytes RGB;       // rows of R, G, B
  TBenchBytes Filtered;  // filter byte and MinSum-filtered row per row
};

inline int BenchPaeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

inline TBenchBytes MinSumFilter(const TBenchBytes& rgb, int w, int h) {
  const std::size_t n = static_cast<std::size_t>(w) * 3;
  TBenchBytes out, prev(n, 0), cand[5];
  for (auto& c : cand) c.resize(n);
  out.reserve((n + 1) * h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* r = &rgb[n * y];
    for (std::size_t i = 0; i < n; ++i) {
      const int a = i >= 3 ? r[i - 3] : 0, b = prev[i], c = i >= 3 ? prev[i - 3] : 0;
      cand[0][i] = r[i];
      cand[1][i] = static_cast<std::uint8_t>(r[i] - a);
      cand[2][i] = static_cast<std::uint8_t>(r[i] - b);
      cand[3][i] = static_cast<std::uint8_t>(r[i] - (a + b) / 2);
      cand[4][i] = static_cast<std::uint8_t>(r[i] - BenchPaeth(a, b, c));
    }
    int best = 0;
    long bestSum = -1;
    for (int f = 0; f < 5; ++f) {
      long s = 0;
      for (auto v : cand[f]) s += std::abs(static_cast<std::int8_t>(v));
      if (bestSum < 0 || s < bestSum) bestSum = s, best = f;
    }
    out.push_back(static_cast<std::uint8_t>(best));
    out.insert(out.end(), cand[best].begin(), cand[best].end());
    std::memcpy(prev.data(), r, n);
  }
  return out;
}

inline std::vector<TBenchImage> LoadBenchSet(const std::string& set) {
  const std::filesystem::path dir = CorpusSet(set);
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(dir))
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".png") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<TBenchImage> images;
  for (const auto& f : files) {
    TBenchImage im;
    im.Name = f.filename().string();
    std::ifstream in(f, std::ios::binary);
    im.File.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&p, im.File.data(), im.File.size())) continue;
    p.format = PNG_FORMAT_RGB;
    im.RGB.resize(PNG_IMAGE_SIZE(p));
    if (!png_image_finish_read(&p, nullptr, im.RGB.data(), 0, nullptr)) continue;
    im.Width = static_cast<int>(p.width);
    im.Height = static_cast<int>(p.height);
    im.Filtered = MinSumFilter(im.RGB, im.Width, im.Height);
    images.push_back(std::move(im));
  }
  return images;
}

// A read-only stream over bytes in memory, and a stream that only counts
// what is written: the benchmarks' cheapest ends.
class TBenchSpanStream : public TBaseStream {
 public:
  TBenchSpanStream(const std::uint8_t* data, std::size_t size) : Data(data), Size(size) { CanRead = true; }
  int Write(const void*, int) override { return 0; }
  int Read(void* buffer, int count) override {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), Size - Pos);
    std::memcpy(buffer, Data + Pos, n);
    Pos += n;
    if (n < static_cast<std::size_t>(count) && EndOfDataError) throw EInOutError("Read less than expected");
    return static_cast<int>(n);
  }
  int Available() override { return static_cast<int>(Size - Pos); }
  const std::uint8_t* Data;
  std::size_t Size, Pos = 0;
};

class TBenchCountStream : public TBaseStream {
 public:
  TBenchCountStream() { CanWrite = true; }
  int Write(const void*, int count) override {
    Count += static_cast<std::size_t>(count);
    return count;
  }
  int Read(void*, int) override { return 0; }
  int Available() override { return 0; }
  std::size_t Count = 0;
};
