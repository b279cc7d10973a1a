// layer: pixmill_ops
// libs: jpeg
// The previous-image commands on a ~12-megapixel photograph (BenchPhoto.h):
// CombineWithPrevious(if(p1>p2,p1,p2)) of the photograph and a darkened
// copy (the 65,536-entry table through the expression engine, then one
// lookup per byte), and RegisterWithPrevious(20) of the photograph and a
// copy shifted by (13, −7) pixels, each with one processor and with all,
// against decoding the photograph's JPEG in the same run.
#include <benchmark/benchmark.h>

#include "BenchPhoto.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"
#include "Registration.h"
#include "SymbolTable.h"

namespace {

struct TFrames {
  const TLinearBitmap& Previous = BenchPhoto().Image;
  TLinearBitmap Darker, Shifted;
  TFrames() {
    Darker.Assign(Previous);
    for (int y = 0; y < Darker.Height; ++y)
      for (int i = 0; i < Darker.Width * 3; ++i) Darker.ScanLine(y)[i] = static_cast<std::uint8_t>(Darker.ScanLine(y)[i] * 3 / 4);
    // Shifted(x + 13, y − 7) = Previous(x, y); the uncovered border repeats
    // the previous picture's own pixels.
    Shifted.Assign(Previous);
    Shifted.PasteImage(Previous, 13, -7);
  }
};

TFrames& Frames() {
  static TFrames frames;
  return frames;
}

void BM_CombineWithPreviousLighten(benchmark::State& state) {
  TFrames& frames = Frames();
  SetProcessorCount(static_cast<int>(state.range(0)));
  TSymbolTable symbols;
  symbols.ErrorOnUndefined = true;
  // In place, as the command combines into the working image (the pass
  // costs the same whatever the bytes are).
  TLinearBitmap image;
  image.Assign(frames.Darker);
  for (auto _ : state) {
    CombineImages(frames.Previous, image, image, &symbols, "if(p1>p2,p1,p2)");
    benchmark::DoNotOptimize(image.Pixels.get());
  }
  SetProcessorCount(0);
}

void BM_RegisterWithPrevious20(benchmark::State& state) {
  TFrames& frames = Frames();
  SetProcessorCount(static_cast<int>(state.range(0)));
  TLinearBitmap image;
  TShift shift;
  for (auto _ : state) {
    state.PauseTiming();
    image.Assign(frames.Shifted);
    state.ResumeTiming();
    shift = RegisterShift(image, frames.Previous, 20, true, true);
    benchmark::DoNotOptimize(image.Pixels.get());
  }
  state.counters["dx"] = shift.Dx;
  state.counters["dy"] = shift.Dy;
  SetProcessorCount(0);
}

}  // namespace

BENCHMARK(BM_DecodeJpegLibjpegTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CombineWithPreviousLighten)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegisterWithPrevious20)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
