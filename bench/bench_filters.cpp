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

#include <jpeglib.h>

#include "BenchCorpus.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"
#include "NeighbourhoodFilters.h"

namespace {

struct TJpegInfo {
  int Width = 0, Height = 0;
};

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
  std::vector<unsigned char> File;
  TLinearBitmap Image;

  TPhoto() {
    InitializeBitmapCore();
    const std::string path = ChoosePhoto();
    if (path.empty()) throw std::runtime_error("no photograph: run make-corpus.sh or set PIXMILL_BENCH_PHOTO");
    File = ReadFile(path);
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
    std::fprintf(stderr, "photo %s: %d x %d\n", path.c_str(), info.Width, info.Height);
  }
};

TPhoto& Photo() {
  static TPhoto photo;
  return photo;
}

// A 7 × 7 integer kernel with every entry set: a rounded Gaussian (σ ≈ 1.5).
TFilterKernel Gauss7() {
  TFilterKernel k;
  const int w[7] = {1, 4, 9, 12, 9, 4, 1};
  int sum = 0;
  for (int e = 0; e < 49; ++e) sum += k.Coefficients[e] = w[e / 7] * w[e % 7];
  k.Divisor = sum;
  return k;
}

void BM_DecodeJpegLibjpegTurbo(benchmark::State& state) {
  TPhoto& photo = Photo();
  std::vector<unsigned char> rgb;
  for (auto _ : state) {
    DecodeJpeg(photo.File, &rgb);
    benchmark::DoNotOptimize(rgb.data());
  }
}

// Filters a copy of the photograph with state.range(0) processors (0 = all).
template <class Filter>
void RunFilter(benchmark::State& state, Filter filter) {
  TPhoto& photo = Photo();
  SetProcessorCount(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    TLinearBitmap image(photo.Image);
    state.ResumeTiming();
    filter(image);
    benchmark::DoNotOptimize(image.Pixels.get());
  }
  SetProcessorCount(0);
}

void BM_Median5(benchmark::State& state) {
  RunFilter(state, [](TLinearBitmap& b) { MedianFilterImage(b, 5); });
}
void BM_Median25(benchmark::State& state) {
  RunFilter(state, [](TLinearBitmap& b) { MedianFilterImage(b, 25); });
}
void BM_Median101(benchmark::State& state) {
  RunFilter(state, [](TLinearBitmap& b) { MedianFilterImage(b, 101); });
}
void BM_Smooth1(benchmark::State& state) {
  RunFilter(state, [](TLinearBitmap& b) { SmoothImage(b, TSmoothDirection::Both, 2.2f, 1); });
}
void BM_Smooth1e6(benchmark::State& state) {
  RunFilter(state, [](TLinearBitmap& b) { SmoothImage(b, TSmoothDirection::Both, 2.2f, 1e6); });
}
void BM_UnsharpMask(benchmark::State& state) {
  RunFilter(state, [](TLinearBitmap& b) { UnsharpMask(b, 1, 10, 0); });
}
void BM_Sharpen3x3(benchmark::State& state) {
  RunFilter(state, [](TLinearBitmap& b) { ConvolveLuminance3x3(b, SharpenKernel); });
}
void BM_Kernel7x7(benchmark::State& state) {
  const TFilterKernel kernel = Gauss7();
  RunFilter(state, [&](TLinearBitmap& b) { ApplyKernel(b, kernel); });
}
void BM_BlockEdges(benchmark::State& state) {
  RunFilter(state, [](TLinearBitmap& b) { SmoothBlockEdges(b); });
}
void BM_Deinterlace(benchmark::State& state) {
  RunFilter(state, [](TLinearBitmap& b) { DeinterlaceImage(b, true, 0); });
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
