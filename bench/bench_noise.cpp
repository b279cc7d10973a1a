// layer: pixmill_ops
// libs: jpeg
// Adaptive noise reduction of a decoded ~12-megapixel photograph, against
// decoding the same photograph's JPEG with libjpeg-turbo in the same run.
// The photograph: $PIXMILL_BENCH_PHOTO, or the corpus photo (photos/ of
// $PIXMILL_CORPUS or /tmp/imgbench/corpus) nearest to 12 megapixels.
// Each mode runs with one processor ("threads:1") and with all ("threads:0");
// BM_GaussTable reports the weight table of the luminance plane: entries
// built, misses that found the lock taken and computed their weights aside
// ("aside"), and waiting acquisitions with their wait (none in the filter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "AdaptiveNoiseReduction.h"
#include "BenchPhoto.h"
#include "BitmapConversion.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"

namespace {

TBenchPhoto& Photo() { return BenchPhoto(); }

// AdaptiveNoiseReduction(5,100,100,mode) of the photograph with
// state.range(0) processors (0 = all); the copy of the photograph each
// round starts from is not timed.
void RunReduce(benchmark::State& state, bool gauss) {
  RunOnPhotoCopy(state, [gauss](TLinearBitmap& image) { ReduceNoise(image, 5, 100, gauss, 100); });
}

void BM_ReduceNoiseGauss(benchmark::State& state) { RunReduce(state, true); }
void BM_ReduceNoisePyramid(benchmark::State& state) { RunReduce(state, false); }

// The Gauss filter of the luminance plane alone, with its table's figures.
void BM_GaussTable(benchmark::State& state) {
  TBenchPhoto& photo = Photo();
  TLinearBitmap luma, cb, cr;
  SplitToBytePlanes(photo.Image, RGBToYCbCrMatrix, luma, cb, cr);
  SetProcessorCount(static_cast<int>(state.range(0)));
  TGaussTableStats stats;
  for (auto _ : state) {
    TLinearBitmap plane(luma);
    FilterPlaneAdaptive(luma, plane, 5, true, 100, &stats);
    benchmark::DoNotOptimize(plane.Pixels.get());
  }
  SetProcessorCount(0);
  state.counters["entries"] = stats.EntriesBuilt;
  state.counters["contended"] = stats.ContendedLocks;
  state.counters["waitUs"] = static_cast<double>(stats.LockWaitNanoseconds) / 1000.0;
  state.counters["aside"] = stats.ComputedAside;
}

}  // namespace

BENCHMARK(BM_DecodeJpegLibjpegTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReduceNoiseGauss)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReduceNoisePyramid)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GaussTable)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
