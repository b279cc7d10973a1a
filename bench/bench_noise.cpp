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

#include <jpeglib.h>

#include "AdaptiveNoiseReduction.h"
#include "BenchCorpus.h"
#include "BitmapConversion.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"

namespace {

struct TJpegInfo {
  int Width = 0, Height = 0;
};

// Decodes (or only reads the header of) a JPEG held in memory to RGB rows.
TJpegInfo DecodeJpeg(const std::vector<unsigned char>& file, std::vector<unsigned char>* rgb) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  TJpegInfo result{static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
  if (rgb != nullptr) {
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * 3;
    rgb->resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = rgb->data() + stride * info.output_scanline;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  return result;
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ChoosePhoto() {
  if (const char* chosen = std::getenv("PIXMILL_BENCH_PHOTO")) return chosen;
  std::string best;
  double bestDistance = 1e300;
  const std::filesystem::path folder = CorpusSet("photos");
  if (!std::filesystem::is_directory(folder)) return best;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".jpg") continue;
    const TJpegInfo info = DecodeJpeg(ReadFile(entry.path()), nullptr);
    const double distance = std::abs(static_cast<double>(info.Width) * info.Height - 12e6);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = entry.path();
    }
  }
  return best;
}

struct TPhoto {
  std::string Path;
  std::vector<unsigned char> File;
  TLinearBitmap Image;

  TPhoto() {
    InitializeBitmapCore();
    Path = ChoosePhoto();
    if (Path.empty()) throw std::runtime_error("no photograph: run make-corpus.sh or set PIXMILL_BENCH_PHOTO");
    File = ReadFile(Path);
    std::vector<unsigned char> rgb;
    const TJpegInfo info = DecodeJpeg(File, &rgb);
    Image.Allocate(info.Width, info.Height, TPixelFormat::BGR24);
    for (int y = 0; y < info.Height; ++y) {
      const unsigned char* s = rgb.data() + static_cast<std::size_t>(y) * info.Width * 3;
      std::uint8_t* d = Image.ScanLine(y);
      for (int x = 0; x < info.Width; ++x) {
        d[3 * x] = s[3 * x + 2];
        d[3 * x + 1] = s[3 * x + 1];
        d[3 * x + 2] = s[3 * x];
      }
    }
    std::fprintf(stderr, "photo %s: %d x %d\n", Path.c_str(), info.Width, info.Height);
  }
};

TPhoto& Photo() {
  static TPhoto photo;
  return photo;
}

void BM_DecodeJpegLibjpegTurbo(benchmark::State& state) {
  TPhoto& photo = Photo();
  std::vector<unsigned char> rgb;
  for (auto _ : state) {
    DecodeJpeg(photo.File, &rgb);
    benchmark::DoNotOptimize(rgb.data());
  }
}

// AdaptiveNoiseReduction(5,100,100,mode) of the photograph with
// state.range(0) processors (0 = all); the copy of the photograph each
// round starts from is not timed.
void RunReduce(benchmark::State& state, bool gauss) {
  TPhoto& photo = Photo();
  SetProcessorCount(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    TLinearBitmap image(photo.Image);
    state.ResumeTiming();
    ReduceNoise(image, 5, 100, gauss, 100);
    benchmark::DoNotOptimize(image.Pixels.get());
  }
  SetProcessorCount(0);
}

void BM_ReduceNoiseGauss(benchmark::State& state) { RunReduce(state, true); }
void BM_ReduceNoisePyramid(benchmark::State& state) { RunReduce(state, false); }

// The Gauss filter of the luminance plane alone, with its table's figures.
void BM_GaussTable(benchmark::State& state) {
  TPhoto& photo = Photo();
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
