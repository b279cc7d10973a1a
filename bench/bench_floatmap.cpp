// layer: pixmill_bitmap
// Convolve of a 4000 × 3000 TFloatMap with a 5 × 5 kernel against a plain
// single-pass loop (mirrored borders, one thread), in one run; Convolve runs
// once on one thread and once with every processor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <random>

#include "BenchClock.h"
#include "FloatMap.h"
#include "MatrixMath.h"

namespace {

constexpr int Width = 4000;
constexpr int Height = 3000;

struct Fixture {
  Fixture() : input(Width, Height), output(Width, Height), kernel(5, 5) {
    std::mt19937 random(1);
    std::uniform_real_distribution<double> value(0, 255);
    for (double& v : input.Elements()) v = value(random);
    for (double& v : kernel.Elements()) v = value(random) / 255 / 25;
  }
  TFloatMap input, output;
  TMatrix kernel;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

inline int Mirror(int i, int n) { return i < 0 ? -i : (i > n - 1 ? 2 * n - 1 - i : i); }

// The reference: one pass over the output, each element summed over the
// kernel with the mirror rule applied to every coordinate.
void BM_PlainLoop(benchmark::State& state) {
  Fixture& f = Shared();
  const int kh = f.kernel.Height, kw = f.kernel.Width;
  for (auto _ : state) {
    for (int y = 0; y < Height; ++y) {
      double* out = f.output.Row(y);
      for (int x = 0; x < Width; ++x) {
        double sum = 0;
        for (int r = 0; r < kh; ++r) {
          const double* in = f.input.Row(Mirror(y + r - kh / 2, Height));
          const double* k = f.kernel.Row(r);
          for (int c = 0; c < kw; ++c) sum += k[c] * in[Mirror(x + c - kw / 2, Width)];
        }
        out[x] = sum;
      }
    }
    benchmark::DoNotOptimize(f.output.Data.get());
  }
  state.SetItemsProcessed(state.iterations() * Width * Height);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Convolve(benchmark::State& state) {
  Fixture& f = Shared();
  SetProcessorCount(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Convolve(f.output, f.kernel, f.input.Elements());
    benchmark::DoNotOptimize(f.output.Data.get());
  }
  SetProcessorCount(0);
  state.SetItemsProcessed(state.iterations() * Width * Height);
}
BENCHMARK(BM_Convolve)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Convolve's own job and split, with the CPU time of each block taken on its
// thread: on a shared machine the longest block is the figure that shows how
// the work divides between the cores.
class TimedFilter : public TFloatFilterProcess {
 public:
  using TFloatFilterProcess::TFloatFilterProcess;
  void Work(TMultiCoreProcessThread* thread, void* item) override {
    const double start = ThreadCpuMs();
    TFloatFilterProcess::Work(thread, item);
    const double used = ThreadCpuMs() - start;
    std::lock_guard lock(Mutex);
    Longest = std::max(Longest, used);
  }
  std::mutex Mutex;
  double Longest = 0;
};

void BM_ConvolveLongestBlockCpu(benchmark::State& state) {
  Fixture& f = Shared();
  const int kh = f.kernel.Height;
  double longest = 0;
  for (auto _ : state) {
    TimedFilter job(f.output, f.kernel, f.input.Data.get());
    RunRange(job, kh / 2 - 1, Height + kh / 2 - kh, ProcessorCount(), 2);
    longest += job.Longest;
  }
  state.counters["longest_block_cpu_ms"] = longest / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConvolveLongestBlockCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
