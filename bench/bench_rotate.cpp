// layer: pixmill_ops
// libs: jpeg
// Rotation, mirror, deskew and lens correction on a decoded ~12-megapixel
// photograph (BGR24), each with one processor ("threads:1") and with all
// ("threads:0"), beside the yardsticks of the same run: decoding the
// photograph's JPEG with libjpeg-turbo and a plain copy of its bytes.
// Deskew works on a 300-dpi A4 page (2480 × 3508, dark word blocks on
// white, text lines falling by 3 degrees) made here, colour and grey, beside
// decoding that page's JPEG (quality 90). The page's JPEG is also written to
// $TMPDIR/pixmill_deskew_page.jpg (or /tmp) for the peer tools
// (bench/rotate_peers.sh).
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchPhoto.h"
#include "LensCorrection.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"
#include "Rotation.h"

namespace {

constexpr double Degree = 3.14159265358979323846 / 180;

// JPEG of a BGR24 or grey Palette8 bitmap at quality 90.
std::vector<unsigned char> EncodeJpeg(const TLinearBitmap& image) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  const bool gray = image.PixelFormat == TPixelFormat::Palette8;
  info.image_width = static_cast<JDIMENSION>(image.Width);
  info.image_height = static_cast<JDIMENSION>(image.Height);
  info.input_components = gray ? 1 : 3;
  info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(image.Width) * 3);
  while (info.next_scanline < info.image_height) {
    const std::uint8_t* s = image.ScanLine(static_cast<int>(info.next_scanline));
    if (gray) {
      std::memcpy(row.data(), s, image.Width);
    } else {
      for (int x = 0; x < image.Width; ++x) row[3 * x] = s[3 * x + 2], row[3 * x + 1] = s[3 * x + 1], row[3 * x + 2] = s[3 * x];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<unsigned char> file(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&info);
  return file;
}

// The A4 page: text lines 50 pixels apart (about 12 points at 300 dpi),
// words of varying length, falling by 3 degrees to the right.
struct TPage {
  TLinearBitmap Colour, Gray;
  std::vector<unsigned char> ColourJpeg, GrayJpeg;

  TPage() {
    InitializeBitmapCore();
    const int w = 2480, h = 3508;
    Colour.Allocate(w, h, TPixelFormat::BGR24);
    Gray.Allocate(w, h, TPixelFormat::Palette8);
    *Gray.Palette = GrayPalette;
    const double slope = std::tan(3 * Degree);
    for (int y = 0; y < h; ++y) {
      std::uint8_t* c = Colour.ScanLine(y);
      std::uint8_t* g = Gray.ScanLine(y);
      for (int x = 0; x < w; ++x) {
        const double row = y - 200 - slope * (x - w / 2);
        const int line = static_cast<int>(std::floor(row / 50));
        const double within = row - 50.0 * line;
        const int word = (x + line * 37) / 90;
        const bool ink = x > 250 && x < w - 250 && row > 0 && row < h - 400 && within >= 12 && within < 36 &&
                         (word * 7 + line) % 6 != 0 && ((x + line * 37) % 90) < 70 && ((x * 13 + y * 7) % 11) != 0;
        const std::uint8_t v = ink ? 40 : static_cast<std::uint8_t>(245 + (x * 31 + y * 17) % 9);
        g[x] = v;
        c[3 * x] = static_cast<std::uint8_t>(v - (ink ? 0 : 6));
        c[3 * x + 1] = v;
        c[3 * x + 2] = v;
      }
    }
    ColourJpeg = EncodeJpeg(Colour);
    GrayJpeg = EncodeJpeg(Gray);
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pixmill_deskew_page.jpg";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(ColourJpeg.data(), 1, ColourJpeg.size(), f);
      std::fclose(f);
    }
  }
};

TPage& Page() {
  static TPage page;
  return page;
}

void BM_PlainCopy(benchmark::State& state) {
  const TBenchPhoto& photo = BenchPhoto();
  for (auto _ : state) {
    TLinearBitmap copy(photo.Image);
    benchmark::DoNotOptimize(copy.Pixels.get());
  }
}
void BM_Rotate90(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { RotateImage(b, 0, 90 * Degree, 2.2f); });
}
void BM_Rotate270(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { RotateImage(b, 0, 270 * Degree, 2.2f); });
}
void BM_Rotate180(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { RotateImage(b, 0, 180 * Degree, 2.2f); });
}
void BM_Mirror(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { MirrorImage(b); });
}
void BM_Rotate3Gamma(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { RotateImage(b, 0, 3 * Degree, 2.2f); });
}
void BM_Rotate3Plain(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { RotateImage(b, 0, 3 * Degree, 1.0f); });
}
void BM_LensCorrection(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { CorrectLens(b, -0.1f, -0.12f, -0.08f, b.Width / 2.0f, b.Height / 2.0f); });
}

void BM_DecodePageJpeg(benchmark::State& state) {
  const std::vector<unsigned char>& file = state.range(0) ? Page().GrayJpeg : Page().ColourJpeg;
  std::vector<unsigned char> rgb;
  for (auto _ : state) {
    DecodeJpeg(file, &rgb);
    benchmark::DoNotOptimize(rgb.data());
  }
}
// range(0): 0 colour page, 1 grey page; range(1): processors (0 = all).
void BM_DeskewPage(benchmark::State& state) {
  const TLinearBitmap& page = state.range(0) ? Page().Gray : Page().Colour;
  SetProcessorCount(static_cast<int>(state.range(1)));
  double angle = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TLinearBitmap image(page);
    state.ResumeTiming();
    angle = DeskewImage(image, -1, 1.0f);
    benchmark::DoNotOptimize(image.Pixels.get());
  }
  SetProcessorCount(0);
  state.counters["degrees"] = angle / Degree;
}

}  // namespace

BENCHMARK(BM_DecodeJpegLibjpegTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
#define ROTATE_BENCH(name) \
  BENCHMARK(name)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
ROTATE_BENCH(BM_Rotate90);
ROTATE_BENCH(BM_Rotate270);
ROTATE_BENCH(BM_Rotate180);
ROTATE_BENCH(BM_Mirror);
ROTATE_BENCH(BM_Rotate3Gamma);
ROTATE_BENCH(BM_Rotate3Plain);
ROTATE_BENCH(BM_LensCorrection);
BENCHMARK(BM_DecodePageJpeg)->ArgName("gray")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeskewPage)
    ->ArgNames({"gray", "threads"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
