// The photograph the operation benchmarks work on, decoded once per program:
// $PIXMILL_BENCH_PHOTO, or the corpus photo (photos/ of $PIXMILL_CORPUS or
// /tmp/imgbench/corpus, built by make-corpus.sh) nearest to 12 megapixels.
// Its JPEG decoding with libjpeg-turbo is the yardstick the figures compare
// with (programs that include this link "jpeg").
#pragma once

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchCorpus.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"

struct TJpegInfo {
  int Width = 0, Height = 0;
};

// Decodes (or only reads the header of) a JPEG held in memory to RGB rows.
inline TJpegInfo DecodeJpeg(const std::vector<unsigned char>& file, std::vector<unsigned char>* rgb) {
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

inline std::vector<unsigned char> ReadBenchFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string ChooseBenchPhoto() {
  if (const char* chosen = std::getenv("PIXMILL_BENCH_PHOTO")) return chosen;
  std::string best;
  double bestDistance = 1e300;
  const std::filesystem::path folder = CorpusSet("photos");
  if (!std::filesystem::is_directory(folder)) return best;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".jpg") continue;
    const TJpegInfo info = DecodeJpeg(ReadBenchFile(entry.path()), nullptr);
    const double distance = std::abs(static_cast<double>(info.Width) * info.Height - 12e6);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = entry.path();
    }
  }
  return best;
}

struct TBenchPhoto {
  std::string Path;
  std::vector<unsigned char> File;
  TLinearBitmap Image;  // BGR24

  TBenchPhoto() {
    InitializeBitmapCore();
    Path = ChooseBenchPhoto();
    if (Path.empty()) throw std::runtime_error("no photograph: run make-corpus.sh or set PIXMILL_BENCH_PHOTO");
    File = ReadBenchFile(Path);
    std::vector<unsigned char> rgb;
    const TJpegInfo info = DecodeJpeg(File, &rgb);
    Image.Allocate(info.Width, info.Height, TPixelFormat::BGR24);
    for (int y = 0; y < info.Height; ++y) {
      const unsigned char* s = rgb.data() + static_cast<std::size_t>(y) * info.Width * 3;
      std::uint8_t* d = Image.ScanLine(y);
      for (int x = 0; x < info.Width; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
    }
    std::fprintf(stderr, "photo %s: %d x %d\n", Path.c_str(), info.Width, info.Height);
  }
};

inline TBenchPhoto& BenchPhoto() {
  static TBenchPhoto photo;
  return photo;
}

// The yardstick: decoding the photograph's JPEG file.
inline void BM_DecodeJpegLibjpegTurbo(benchmark::State& state) {
  TBenchPhoto& photo = BenchPhoto();
  std::vector<unsigned char> rgb;
  for (auto _ : state) {
    DecodeJpeg(photo.File, &rgb);
    benchmark::DoNotOptimize(rgb.data());
  }
}

// Runs op on a fresh copy of the photograph each round (the copy is not
// timed) with state.range(0) processors (0 = all).
template <class Op>
void RunOnPhotoCopy(benchmark::State& state, Op op) {
  const TBenchPhoto& photo = BenchPhoto();
  SetProcessorCount(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    TLinearBitmap image(photo.Image);
    state.ResumeTiming();
    op(image);
    benchmark::DoNotOptimize(image.Pixels.get());
  }
  SetProcessorCount(0);
}
