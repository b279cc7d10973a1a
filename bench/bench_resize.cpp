// layer: pixmill_ops
// libs: jpeg
// Resampling of a decoded ~12-megapixel photograph into 1600 × 1200, against
// decoding the same photograph's JPEG with libjpeg-turbo in the same run.
// The photograph: $PIXMILL_BENCH_PHOTO, or the corpus photo (from
// make-corpus.sh, photos/ of $PIXMILL_CORPUS or /tmp/imgbench/corpus) nearest
// to 12 megapixels.
// Each resize runs with one processor ("threads:1") and with all ("threads:0").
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

#include "BenchPhoto.h"
#include "BitmapResize.h"
#include "Interpolation.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"
#include "ResizeFiltered.h"

namespace {

// The photograph with its size fitted into 1600 × 1200 as MaxSize does.
struct TPhoto {
  TLinearBitmap& Image = BenchPhoto().Image;
  int FitWidth = 0, FitHeight = 0;
  TPhoto() {
    const double s = std::min(1600.0 / Image.Width, 1200.0 / Image.Height);
    FitWidth = std::max(1, static_cast<int>(std::nearbyint(Image.Width * s)));
    FitHeight = std::max(1, static_cast<int>(std::nearbyint(Image.Height * s)));
  }
};

TPhoto& Photo() {
  static TPhoto photo;
  return photo;
}

// Runs a resize of the photograph with state.range(0) processors (0 = all).
template <class Resize>
void RunResize(benchmark::State& state, Resize resize) {
  TPhoto& photo = Photo();
  SetProcessorCount(static_cast<int>(state.range(0)));
  TLinearBitmap result;
  for (auto _ : state) {
    resize(photo, result);
    benchmark::DoNotOptimize(result.Pixels.get());
  }
  SetProcessorCount(0);
}

void BM_BilinearGammaShrink(benchmark::State& state) {
  RunResize(state, [](TPhoto& p, TLinearBitmap& r) { ResizeBilinearInto(p.Image, r, p.FitWidth, p.FitHeight, 2.2f); });
}
void BM_BilinearPlainShrink(benchmark::State& state) {
  RunResize(state, [](TPhoto& p, TLinearBitmap& r) { ResizeBilinearInto(p.Image, r, p.FitWidth, p.FitHeight, 1.0f); });
}
void BM_Lanczos3PlainShrink(benchmark::State& state) {
  RunResize(state, [](TPhoto& p, TLinearBitmap& r) {
    ResizeFiltered(p.Image, p.FitWidth, p.FitHeight, 1.0f, &r, Lanczos3Filter);
  });
}
void BM_Lanczos3GammaShrink(benchmark::State& state) {
  RunResize(state, [](TPhoto& p, TLinearBitmap& r) {
    ResizeFiltered(p.Image, p.FitWidth, p.FitHeight, 2.2f, &r, Lanczos3Filter);
  });
}
// MaxSize's path: Lanczos order 2 in linear light.
void BM_Lanczos2GammaShrink(benchmark::State& state) {
  RunResize(state, [](TPhoto& p, TLinearBitmap& r) {
    ResizeFiltered(p.Image, p.FitWidth, p.FitHeight, 2.2f, &r, Lanczos2Filter);
  });
}

}  // namespace

BENCHMARK(BM_DecodeJpegLibjpegTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BilinearGammaShrink)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BilinearPlainShrink)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos3PlainShrink)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos3GammaShrink)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos2GammaShrink)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
