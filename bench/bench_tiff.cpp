// layer: pixmill_plugin
// libs: jpeg TIFF::TIFF
// Reading and writing a 12-megapixel RGB TIFF through pixmill-tiff and the
// plug-in loader (container hand-over and copy into the bitmap included)
// against libtiff alone doing the same in tiffcp's way (scanlines in, the
// same tags and scanlines out), in the same run, uncompressed and with LZW.
// The figure that matters is PluginReadWrite / LibtiffReadWrite per
// compression; the target is at most 1.2.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchPhoto.h"
#include "Formats.h"
#include "ImageDLLLoader.h"

namespace {

const char* const Compressions[] = {"none", "lzw"};

std::string Folder() {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder && *folder ? folder : "/tmp") + "/pixmill-bench-tiff-" + std::to_string(getpid());
}

struct TFixture {
  TImageDLLLoader Loader;
  std::string Inputs[2];
  TFixture() {
    InitializeFormats();
    TBenchPhoto& photo = BenchPhoto();
    std::filesystem::create_directories(Folder());
    if (!Loader.LoadFormatDLLs(std::filesystem::path(PIXMILL_TIFF_PLUGIN).parent_path().string()))
      throw std::runtime_error("pixmill-tiff not found");
    for (int i = 0; i < 2; ++i) {
      Inputs[i] = Folder() + "/in-" + Compressions[i] + ".tif";
      Loader.OptionString = Compressions[i];
      Loader.SaveToFile(Inputs[i], "TIF", photo.Image);
    }
  }
  ~TFixture() { std::filesystem::remove_all(Folder()); }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void BM_PluginReadWrite(benchmark::State& state) {
  TFixture& f = Fixture();
  const int i = static_cast<int>(state.range(0));
  const std::string out = Folder() + "/plugin-out.tif";
  f.Loader.OptionString = Compressions[i];
  for (auto _ : state) {
    TLinearBitmap image;
    f.Loader.LoadFromFile(f.Inputs[i], "TIF", image);
    f.Loader.OptionString = Compressions[i];
    f.Loader.SaveToFile(out, "TIF", image);
  }
  state.SetLabel(Compressions[i]);
}

// tiffcp's way: the input's scanlines copied into a file with the same tags.
void BM_LibtiffReadWrite(benchmark::State& state) {
  TFixture& f = Fixture();
  const int i = static_cast<int>(state.range(0));
  const std::string out = Folder() + "/libtiff-out.tif";
  TIFFSetWarningHandler(nullptr);
  for (auto _ : state) {
    TIFF* in = TIFFOpen(f.Inputs[i].c_str(), "r");
    std::uint32_t width = 0, height = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    const std::size_t line = static_cast<std::size_t>(TIFFScanlineSize(in));
    std::vector<std::uint8_t> pixels(line * height);
    for (std::uint32_t y = 0; y < height; ++y) TIFFReadScanline(in, pixels.data() + y * line, y, 0);
    TIFFClose(in);
    TIFF* w = TIFFOpen(out.c_str(), "w");
    TIFFSetField(w, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(w, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(w, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(w, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(w, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(w, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(w, TIFFTAG_COMPRESSION, i == 0 ? COMPRESSION_NONE : COMPRESSION_LZW);
    if (i == 1) TIFFSetField(w, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(w, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(w, 0));
    for (std::uint32_t y = 0; y < height; ++y) TIFFWriteScanline(w, pixels.data() + y * line, y, 0);
    TIFFClose(w);
  }
  state.SetLabel(Compressions[i]);
}

}  // namespace

BENCHMARK(BM_PluginReadWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibtiffReadWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
