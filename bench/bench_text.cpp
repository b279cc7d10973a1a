// layer: pixmill_ops
// libs: jpeg
// AddText of a 40-point line on a ~12-megapixel photograph (centred, on the
// BGR24 image and on a Gray16 copy that takes the platform bitmap's round
// trip), and Stamp of a 512 × 512 picture with a transparent colour from
// the cache, against decoding the same photograph's JPEG with libjpeg-turbo
// in the same run. The photograph: $PIXMILL_BENCH_PHOTO, or the corpus photo
// (photos/ of $PIXMILL_CORPUS or /tmp/imgbench/corpus) nearest to 12
// megapixels.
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
#include "TextDrawing.h"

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
      for (int x = 0; x < info.Width; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
    }
    std::fprintf(stderr, "photo %s: %d x %d\n", path.c_str(), info.Width, info.Height);
  }
};

TPhoto& Photo() {
  static TPhoto photo;
  return photo;
}

const char* const Caption = "Pixmill \xC2\xB7 20\xC2\xB0" "C \xC2\xB7 a caption line of forty points";

void BM_DecodeJpegLibjpegTurbo(benchmark::State& state) {
  TPhoto& photo = Photo();
  std::vector<unsigned char> rgb;
  for (auto _ : state) {
    DecodeJpeg(photo.File, &rgb);
    benchmark::DoNotOptimize(rgb.data());
  }
}

void BM_AddText40Points(benchmark::State& state) {
  TPhoto& photo = Photo();
  for (auto _ : state) {
    DrawTextOnImage(photo.Image, -1, -1, Caption, std::nullopt, 40, MakeColor(255, 255, 255));
    benchmark::DoNotOptimize(photo.Image.Pixels.get());
  }
}

// A Gray16 image goes through the platform bitmap and comes back as
// Palette8; each pass starts from a fresh Gray16 copy (made outside the
// timing).
void BM_AddText40PointsGray16(benchmark::State& state) {
  TPhoto& photo = Photo();
  TLinearBitmap gray(photo.Image.Width, photo.Image.Height, TPixelFormat::Gray16);
  for (auto _ : state) {
    state.PauseTiming();
    gray.Allocate(photo.Image.Width, photo.Image.Height, TPixelFormat::Gray16);
    gray.FillBytes(0x80);
    state.ResumeTiming();
    DrawTextOnImage(gray, -1, -1, Caption, std::nullopt, 40, MakeColor(255, 255, 255));
    benchmark::DoNotOptimize(gray.Pixels.get());
  }
}

// The stamp read once, then drawn from the cache.
void BM_Stamp512Cached(benchmark::State& state) {
  TPhoto& photo = Photo();
  TStampCache cache;
  int reads = 0;
  const TStampLoader load = [&](const std::string&, TLinearBitmap& bitmap) {
    ++reads;
    bitmap.Allocate(512, 512, TPixelFormat::BGR24);
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512 * 3; ++x) bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>((x / 3) ^ y);
    return static_cast<std::int32_t>(0);
  };
  for (auto _ : state) {
    DrawStamp(photo.Image, -1, -1, "stamp.png", cache, load);
    benchmark::DoNotOptimize(photo.Image.Pixels.get());
  }
  state.counters["reads"] = reads;
}

}  // namespace

BENCHMARK(BM_DecodeJpegLibjpegTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddText40Points)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddText40PointsGray16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stamp512Cached)->Unit(benchmark::kMillisecond)->UseRealTime();
