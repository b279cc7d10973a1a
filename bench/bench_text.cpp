// layer: pixmill_ops
// libs: jpeg
// AddText of a 40-point line on a ~12-megapixel photograph (centred, on the
// BGR24 image and on a Gray16 copy that takes the platform bitmap's round
// trip), and Stamp of a 512 × 512 picture with a transparent colour from
// the cache, against decoding the same photograph's JPEG with libjpeg-turbo
// in the same run. The photograph: $PIXMILL_BENCH_PHOTO, or the corpus photo
// (photos/ of $PIXMILL_CORPUS or /tmp/imgbench/corpus) nearest to 12
// megapixels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchPhoto.h"
#include "LinarBitmap.h"
#include "TextDrawing.h"

namespace {

TBenchPhoto& Photo() { return BenchPhoto(); }

const char* const Caption = "Pixmill \xC2\xB7 20\xC2\xB0" "C \xC2\xB7 a caption line of forty points";

void BM_AddText40Points(benchmark::State& state) {
  TBenchPhoto& photo = Photo();
  for (auto _ : state) {
    DrawTextOnImage(photo.Image, -1, -1, Caption, std::nullopt, 40, MakeColor(255, 255, 255));
    benchmark::DoNotOptimize(photo.Image.Pixels.get());
  }
}

// A Gray16 image goes through the platform bitmap and comes back as
// Palette8; each pass starts from a fresh Gray16 copy (made outside the
// timing).
void BM_AddText40PointsGray16(benchmark::State& state) {
  TBenchPhoto& photo = Photo();
  TLinearBitmap gray(photo.Image.Width, photo.Image.Height, TPixelFormat::Gray16);
  for (auto _ : state) {
    state.PauseTiming();
    gray.Allocate(photo.Image.Width, photo.Image.Height, TPixelFormat::Gray16);
    gray.FillBytes(0x80);
    state.ResumeTiming();
    DrawTextOnImage(gray, -1, -1, Caption, std::nullopt, 40, MakeColor(255, 255, 255));
    benchmark::DoNotOptimize(gray.Pixels.get());
  }
}

// The stamp read once, then drawn from the cache.
void BM_Stamp512Cached(benchmark::State& state) {
  TBenchPhoto& photo = Photo();
  TStampCache cache;
  int reads = 0;
  const TStampLoader load = [&](const std::string&, TLinearBitmap& bitmap) {
    ++reads;
    bitmap.Allocate(512, 512, TPixelFormat::BGR24);
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512 * 3; ++x) bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>((x / 3) ^ y);
    return static_cast<std::int32_t>(0);
  };
  for (auto _ : state) {
    DrawStamp(photo.Image, -1, -1, "stamp.png", cache, load);
    benchmark::DoNotOptimize(photo.Image.Pixels.get());
  }
  state.counters["reads"] = reads;
}

}  // namespace

BENCHMARK(BM_DecodeJpegLibjpegTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddText40Points)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddText40PointsGray16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stamp512Cached)->Unit(benchmark::kMillisecond)->UseRealTime();
