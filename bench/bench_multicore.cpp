// layer: pixmill_bitmap
// ParallelFor over the rows of a CPU-bound job against the same rows on one
// thread, in one run: the ratio of the two is the figure that matters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "BenchClock.h"
#include "MultiCoreProcessing.h"

namespace {

constexpr int Width = 2048;
constexpr int Height = 512;

// A row job heavy on arithmetic and light on memory traffic.
void ComputeRow(std::vector<double>& out, int y) {
  double* row = out.data() + static_cast<size_t>(y) * Width;
  for (int x = 0; x < Width; ++x) {
    double v = x * 0.001 + y;
    for (int k = 0; k < 8; ++k) v = std::sqrt(v * v + 1.0) * 0.999 + std::sin(v) * 0.001;
    row[x] = v;
  }
}

void BM_RowsOneThread(benchmark::State& state) {
  std::vector<double> out(static_cast<size_t>(Width) * Height);
  for (auto _ : state) {
    for (int y = 0; y < Height; ++y) ComputeRow(out, y);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * Height);
}
BENCHMARK(BM_RowsOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RowsParallelFor(benchmark::State& state) {
  std::vector<double> out(static_cast<size_t>(Width) * Height);
  for (auto _ : state) {
    ParallelFor(0, Height - 1, [&](int32_t y) { ComputeRow(out, y); }, 1, 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * Height);
  state.counters["threads"] = ThreadCount(1, 16);
}
BENCHMARK(BM_RowsParallelFor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows split as ParallelFor splits them, with the CPU time of each
// block taken on its own thread. On a shared machine the wall time says
// little about scaling (the threads queue behind other work); the longest
// block's CPU time is what the job would take with a core per thread.
class TimedRows : public TMultiCoreProcess {
 public:
  explicit TimedRows(std::vector<double>& out) : Out(out) {}
  void Work(TMultiCoreProcessThread*, void* item) override {
    const double start = ThreadCpuMs();
    const WorkRange& range = Range(item);
    for (int y = range.First; y <= range.Last; ++y) ComputeRow(Out, y);
    const double used = ThreadCpuMs() - start;
    std::lock_guard lock(Mutex);
    Longest = std::max(Longest, used);
  }
  std::vector<double>& Out;
  std::mutex Mutex;
  double Longest = 0;
};

void BM_RowsLongestBlockCpu(benchmark::State& state) {
  std::vector<double> out(static_cast<size_t>(Width) * Height);
  double longest = 0;
  for (auto _ : state) {
    TimedRows job(out);
    RunRange(job, 0, Height - 1, ThreadCount(1, 16), 1);
    longest += job.Longest;
  }
  state.counters["longest_block_cpu_ms"] = longest / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RowsLongestBlockCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost of starting and joining the threads of one job on a tiny range.
void BM_EmptyJob(benchmark::State& state) {
  for (auto _ : state) ParallelFor(0, 1, [](int32_t) {}, 1, 1);
}
BENCHMARK(BM_EmptyJob)->UseRealTime();

}  // namespace
