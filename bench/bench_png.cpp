// layer: pixmill_formats
// PNG reading and writing against libpng in the same run, on the corpus
// photographs (png/) and screenshots (screens/). Reading reports real time
// and the cores it kept busy (process CPU time / real time); writing reports
// the total file size against libpng's default writer (zlib level 6,
// adaptive filters).
#include <benchmark/benchmark.h>

#include <ctime>

#include "MultiCoreProcessing.h"
#include "PNGLoader.h"
#include "PngBenchCorpus.h"

namespace {

// Keeps two lazily loaded sets in function statics: "png" uses slot 0 and every other name uses
// slot 1, so only two distinct names can be cached. A set that loads empty is loaded again on the
// next call.
const std::vector<TBenchImage>& Set(const std::string& name) {
  static std::vector<TBenchImage> sets[2];
  auto& set = sets[name == "png" ? 0 : 1];
  if (set.empty()) set = LoadBenchSet(name);
  return set;
}

// CPU time of the whole process, summed over all its threads, so dividing it by wall time gives
// the number of busy cores.
double ProcessSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}
double WallSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The engine argument selects the reader: 0 is ours on all processors, 1 is ours on one processor,
// and 2 is libpng's simplified API. Throughput counts decoded RGB bytes rather than file bytes, so
// every engine is measured against the same figure.
void Read(benchmark::State& state, const std::string& name, int engine) {
  const auto& set = Set(name);
  if (set.empty()) {
    state.SkipWithError("corpus missing: run make-corpus.sh");
    return;
  }
  // The processor count is global state, so it is set back to 0 (all) after the loop; otherwise
  // later benchmarks would inherit the single-core setting.
  SetProcessorCount(engine == 1 ? 1 : 0);
  double bytes = 0, cpu = 0, wall = 0;
  TBenchBytes rgb;
  for (auto _ : state) {
    const double c0 = ProcessSeconds(), w0 = WallSeconds();
    for (const auto& im : set) {
      if (engine < 2) {
        TPNGLoader loader;
        TLinearBitmap bitmap;
        TBenchSpanStream in(im.File.data(), im.File.size());
        loader.LoadFromStream(in, "PNG", bitmap);
        benchmark::DoNotOptimize(bitmap.Pixels.get());
      } else {
        png_image p{};
        p.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&p, im.File.data(), im.File.size());
        // BGR output matches the BGR24 layout our reader produces, so both sides deliver the same
        // pixels. The rgb buffer is reused across images and iterations.
        p.format = PNG_FORMAT_BGR;
        rgb.resize(PNG_IMAGE_SIZE(p));
        png_image_finish_read(&p, nullptr, rgb.data(), 0, nullptr);
        benchmark::DoNotOptimize(rgb.data());
      }
    }
    cpu += ProcessSeconds() - c0;
    wall += WallSeconds() - w0;
  }
  SetProcessorCount(0);
  for (const auto& im : set) bytes += static_cast<double>(im.RGB.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // Ratio of CPU time to wall time. For example, 3 s of CPU over 1 s of wall reports 3 cores.
  state.counters["cores"] = cpu / wall;
}

// For ours, the conversion from RGB to BGR24 runs inside the timed loop.
void Write(benchmark::State& state, const std::string& name, bool ours) {
  const auto& set = Set(name);
  if (set.empty()) {
    state.SkipWithError("corpus missing: run make-corpus.sh");
    return;
  }
  double out = 0, bytes = 0;
  for (auto _ : state) {
    // Reset on each iteration, so out_MB reports the total file size of one pass over the set, not
    // the sum over all iterations.
    out = 0;
    for (const auto& im : set) {
      if (ours) {
        TLinearBitmap bitmap(im.Width, im.Height, TPixelFormat::BGR24);
        for (int y = 0; y < im.Height; ++y) {
          const std::uint8_t* s = &im.RGB[static_cast<std::size_t>(y) * im.Width * 3];
          std::uint8_t* d = bitmap.ScanLine(y);
          // Swaps bytes 0 and 2 of each pixel to turn the corpus's RGB into BGR24.
          for (int x = 0; x < im.Width; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
        }
        TPNGLoader loader;
        TBenchCountStream sink;
        loader.SaveToStream(sink, "PNG", bitmap);
        out += static_cast<double>(sink.Count);
      } else {
        png_image p{};
        p.version = PNG_IMAGE_VERSION;
        p.width = static_cast<png_uint_32>(im.Width);
        p.height = static_cast<png_uint_32>(im.Height);
        p.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        // With a null buffer, this first call only stores the required size. The second call then
        // encodes into a buffer of exactly that size, so libpng's side pays for encoding twice.
        png_image_write_to_memory(&p, nullptr, &size, 0, im.RGB.data(), 0, nullptr);
        TBenchBytes file(size);
        png_image_write_to_memory(&p, file.data(), &size, 0, im.RGB.data(), 0, nullptr);
        out += static_cast<double>(size);
      }
    }
  }
  for (const auto& im : set) bytes += static_cast<double>(im.RGB.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["out_MB"] = out / 1e6;
}

}  // namespace

// Each Read or Write runs with a minimum time of 2 s. The captured arguments select the set name
// and either the engine or ours-versus-libpng.
BENCHMARK_CAPTURE(Read, photos_ours, std::string("png"), 0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(Read, photos_ours_one_core, std::string("png"), 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(Read, photos_libpng, std::string("png"), 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(Read, screens_ours, std::string("screens"), 0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(Read, screens_libpng, std::string("screens"), 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(Write, photos_ours, std::string("png"), true)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Write, photos_libpng, std::string("png"), false)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Write, screens_ours, std::string("screens"), true)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Write, screens_libpng, std::string("screens"), false)->Unit(benchmark::kMillisecond)->MinTime(2);
