// layer: pixmill_ops
// libs: jpeg
// The neighbourhood filters on a decoded ~12-megapixel photograph (BGR24),
// each with one processor ("threads:1") and with all ("threads:0"), beside
// decoding the same photograph's JPEG with libjpeg-turbo in the same run.
// The photograph: $PIXMILL_BENCH_PHOTO, or the corpus photo (photos/ of
// $PIXMILL_CORPUS or /tmp/imgbench/corpus) nearest to 12 megapixels.
// Every iteration filters a fresh copy of the photograph, made with the
// timing paused.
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
#include "MultiCoreProcessing.h"
#include "NeighbourhoodFilters.h"

namespace {


// A 7 × 7 integer kernel with every entry set: a rounded Gaussian (σ ≈ 1.5).
TFilterKernel Gauss7() {
  TFilterKernel k;
  const int w[7] = {1, 4, 9, 12, 9, 4, 1};
  int sum = 0;
  for (int e = 0; e < 49; ++e) sum += k.Coefficients[e] = w[e / 7] * w[e % 7];
  k.Divisor = sum;
  return k;
}


void BM_Median5(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { MedianFilterImage(b, 5); });
}
void BM_Median25(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { MedianFilterImage(b, 25); });
}
void BM_Median101(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { MedianFilterImage(b, 101); });
}
void BM_Smooth1(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { SmoothImage(b, TSmoothDirection::Both, 2.2f, 1); });
}
void BM_Smooth1e6(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { SmoothImage(b, TSmoothDirection::Both, 2.2f, 1e6); });
}
void BM_UnsharpMask(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { UnsharpMask(b, 1, 10, 0); });
}
void BM_Sharpen3x3(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { ConvolveLuminance3x3(b, SharpenKernel); });
}
void BM_Kernel7x7(benchmark::State& state) {
  const TFilterKernel kernel = Gauss7();
  RunOnPhotoCopy(state, [&](TLinearBitmap& b) { ApplyKernel(b, kernel); });
}
void BM_BlockEdges(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { SmoothBlockEdges(b); });
}
void BM_Deinterlace(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { DeinterlaceImage(b, true, 0); });
}

}  // namespace

BENCHMARK(BM_DecodeJpegLibjpegTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();
#define FILTER_BENCH(name) \
  BENCHMARK(name)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
FILTER_BENCH(BM_Median5);
FILTER_BENCH(BM_Median25);
FILTER_BENCH(BM_Median101);
FILTER_BENCH(BM_Smooth1);
FILTER_BENCH(BM_Smooth1e6);
FILTER_BENCH(BM_UnsharpMask);
FILTER_BENCH(BM_Sharpen3x3);
FILTER_BENCH(BM_Kernel7x7);
FILTER_BENCH(BM_BlockEdges);
FILTER_BENCH(BM_Deinterlace);
