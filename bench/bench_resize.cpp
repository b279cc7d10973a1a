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

#include <jpeglib.h>

#include "BenchCorpus.h"
#include "BitmapResize.h"
#include "Interpolation.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"
#include "ResizeFiltered.h"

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
  int FitWidth = 0, FitHeight = 0;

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
    // Fitted into 1600 × 1200 as MaxSize does.
    const double s = std::min(1600.0 / info.Width, 1200.0 / info.Height);
    FitWidth = std::max(1, static_cast<int>(std::nearbyint(info.Width * s)));
    FitHeight = std::max(1, static_cast<int>(std::nearbyint(info.Height * s)));
    std::fprintf(stderr, "photo %s: %d x %d -> %d x %d\n", Path.c_str(), info.Width, info.Height, FitWidth,
                 FitHeight);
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
