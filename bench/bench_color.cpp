// layer: pixmill_ops
// libs: jpeg
// The colour and tone operations and the local contrast increase on a
// decoded ~12-megapixel photograph (BGR24), each with one processor
// ("threads:1") and with all ("threads:0"), beside decoding the same
// photograph's JPEG with libjpeg-turbo in the same run. The photograph:
// $PIXMILL_BENCH_PHOTO, or the corpus photo (photos/ of $PIXMILL_CORPUS or
// /tmp/imgbench/corpus) nearest to 12 megapixels.
//
// The peers run as programs in the same run when they are installed: libvips
// (`vips hist_local IN OUT 64 64 --max-slope 3`) and ImageMagick
// (`convert IN -auto-level|-negate|-clut OUT`), on uncompressed copies of the
// photograph (.v and .mpc files in a scratch folder) so that no JPEG
// decoding is timed; each peer's plain copy of the same file is timed too,
// and the operation's own cost is the difference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "BenchPhoto.h"
#include "LinarBitmap.h"
#include "LocalContrast.h"
#include "MultiCoreProcessing.h"
#include "ToneCorrection.h"

namespace {

void BM_AutoColorSaturation(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { AutoCorrect(b, TAutoCorrectMode::Saturation); });
}
void BM_AutoColorRGB(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { AutoCorrect(b, TAutoCorrectMode::RGB); });
}
void BM_AutoColorLuminance(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { AutoCorrect(b, TAutoCorrectMode::Luminance); });
}
void BM_AutoBlackWhitePoint(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { AutoLevels(b); });
}
void BM_InvertGamma(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { InvertPixels(b, 2.2f); });
}
void BM_InvertPlain(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { InvertPixels(b, 1.0f); });
}
void BM_ApplyColorMap(benchmark::State& state) {
  TLut map;
  for (int i = 0; i < 256; ++i) map[i] = static_cast<std::uint8_t>((i * 7 + 13) & 0xFF);
  RunOnPhotoCopy(state, [&](TLinearBitmap& b) { ApplyLUT(map, b); });
}
void BM_LocalContrastF1(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { IncreaseLocalContrast(b, 300, 1, 0, 0, 0, 0); });
}
void BM_LocalContrastF1000(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { IncreaseLocalContrast(b, 300, 1000, 0, 0, 0, 0); });
}
// Every stage: edge weights, the brightness map, local gamma and S-curve.
void BM_LocalContrastAllStages(benchmark::State& state) {
  RunOnPhotoCopy(state, [](TLinearBitmap& b) { IncreaseLocalContrast(b, 300, 20, 30, 20, 20, 10); });
}

// ---- Peers ------------------------------------------------------------------

struct TPeerFiles {
  std::filesystem::path Folder;
  bool Vips = false, Magick = false;
  TPeerFiles() {
    Folder = std::filesystem::temp_directory_path() / ("pixmill-bench-color-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
    const std::string photo = BenchPhoto().Path;
    Vips = Shell("vips copy '" + photo + "' " + File("in.v"));
    Magick = Shell("convert '" + photo + "' " + File("in.mpc")) &&
             Shell("convert -size 1x256 gradient:white-black " + File("clut.png"));
  }
  ~TPeerFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
  std::string File(const char* name) const { return (Folder / name).string(); }
  static bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
};

TPeerFiles& PeerFiles() {
  static TPeerFiles files;
  return files;
}

void RunPeer(benchmark::State& state, bool available, const std::string& command) {
  if (!available) {
    state.SkipWithError("peer not installed");
    return;
  }
  for (auto _ : state)
    if (!TPeerFiles::Shell(command)) state.SkipWithError(("failed: " + command).c_str());
}

void BM_PeerVipsCopy(benchmark::State& state) {
  auto& f = PeerFiles();
  RunPeer(state, f.Vips, "vips copy " + f.File("in.v") + " " + f.File("out.v"));
}
void BM_PeerVipsHistLocal(benchmark::State& state) {
  auto& f = PeerFiles();
  RunPeer(state, f.Vips, "vips hist_local " + f.File("in.v") + " " + f.File("out.v") + " 64 64 --max-slope 3");
}
void BM_PeerMagickCopy(benchmark::State& state) {
  auto& f = PeerFiles();
  RunPeer(state, f.Magick, "convert " + f.File("in.mpc") + " " + f.File("out.mpc"));
}
void BM_PeerMagickAutoLevel(benchmark::State& state) {
  auto& f = PeerFiles();
  RunPeer(state, f.Magick, "convert " + f.File("in.mpc") + " -auto-level " + f.File("out.mpc"));
}
void BM_PeerMagickNegate(benchmark::State& state) {
  auto& f = PeerFiles();
  RunPeer(state, f.Magick, "convert " + f.File("in.mpc") + " -negate " + f.File("out.mpc"));
}
void BM_PeerMagickClut(benchmark::State& state) {
  auto& f = PeerFiles();
  RunPeer(state, f.Magick, "convert " + f.File("in.mpc") + " " + f.File("clut.png") + " -clut " + f.File("out.mpc"));
}

}  // namespace

BENCHMARK(BM_DecodeJpegLibjpegTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();
#define COLOR_BENCH(name) \
  BENCHMARK(name)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
COLOR_BENCH(BM_AutoColorSaturation);
COLOR_BENCH(BM_AutoColorRGB);
COLOR_BENCH(BM_AutoColorLuminance);
COLOR_BENCH(BM_AutoBlackWhitePoint);
COLOR_BENCH(BM_InvertGamma);
COLOR_BENCH(BM_InvertPlain);
COLOR_BENCH(BM_ApplyColorMap);
COLOR_BENCH(BM_LocalContrastF1);
COLOR_BENCH(BM_LocalContrastF1000);
COLOR_BENCH(BM_LocalContrastAllStages);
BENCHMARK(BM_PeerVipsCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerVipsHistLocal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerMagickCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerMagickAutoLevel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerMagickNegate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerMagickClut)->Unit(benchmark::kMillisecond)->UseRealTime();
