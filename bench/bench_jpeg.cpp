// layer: pixmill_formats
// JPEG decoding and encoding of the corpus photographs through the JPEG
// format object, against libjpeg-turbo driven the way its djpeg and cjpeg
// tools drive it (same settings, rows streamed to /dev/null), measured in the
// same run. Each iteration handles every photograph once.
//
//   PIXMILL_CORPUS=/tmp/imgbench/corpus build/bench/bench_jpeg
//
// Compare Pixmill/x with Tool/x: the goal is at most 1.1 x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "BenchCorpus.h"
#include "Formats.h"
#include "JPEGLoader.h"
#include "LinarBitmap.h"
#include "Streams.h"

namespace {

std::vector<std::string> Photos() {
  const std::filesystem::path folder = CorpusSet("photos");
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().extension() == ".jpg")
      names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> photos = [] {
    InitializeFormats();
    return Photos();
  }();
  return photos;
}

// The photographs decoded once, as the encoders' input.
const std::vector<TLinearBitmap>& Decoded() {
  static const std::vector<TLinearBitmap> bitmaps = [] {
    std::vector<TLinearBitmap> all;
    for (const auto& name : Corpus()) {
      TLinearBitmap bitmap;
      bitmap.LoadFromFile(name);
      all.push_back(std::move(bitmap));
    }
    return all;
  }();
  return bitmaps;
}

double Megapixels() {
  double pixels = 0;
  for (const auto& bitmap : Decoded())
    pixels += static_cast<double>(bitmap.Width) * bitmap.Height;
  return pixels / 1e6;
}

bool HaveCorpus(benchmark::State& state) {
  if (Corpus().empty()) {
    state.SkipWithError("no photographs: run /work/shared/bench/make-corpus.sh or set PIXMILL_CORPUS");
    return false;
  }
  return true;
}

void Pixmill_Decode(benchmark::State& state) {
  if (!HaveCorpus(state))
    return;
  for (auto _ : state)
    for (const auto& name : Corpus()) {
      TLinearBitmap bitmap;
      bitmap.LoadFromFile(name);
      benchmark::DoNotOptimize(bitmap.Pixels.get());
    }
  state.counters["MP/s"] = benchmark::Counter(Megapixels(), benchmark::Counter::kIsIterationInvariantRate);
}

// A photograph opened the way djpeg opens it by default: stdio source, RGB
// output, accurate integer DCT, smooth upsampling; decompression started.
class TToolDecoder {
 public:
  explicit TToolDecoder(const std::string& name) : In(std::fopen(name.c_str(), "rb")) {
    Info.err = jpeg_std_error(&Error);
    jpeg_create_decompress(&Info);
    jpeg_stdio_src(&Info, In);
    jpeg_read_header(&Info, TRUE);
    Info.out_color_space = JCS_RGB;
    Info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&Info);
    RowBytes = static_cast<size_t>(Info.output_width) * Info.output_components;
  }
  ~TToolDecoder() {
    jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
    std::fclose(In);
  }
  TToolDecoder(const TToolDecoder&) = delete;
  TToolDecoder& operator=(const TToolDecoder&) = delete;

  jpeg_decompress_struct Info{};
  size_t RowBytes = 0;

 private:
  jpeg_error_mgr Error{};
  FILE* In;
};

// djpeg's default path, rows written as they come (PPM body to /dev/null).
void Tool_Decode(benchmark::State& state) {
  if (!HaveCorpus(state))
    return;
  FILE* sink = std::fopen("/dev/null", "wb");
  for (auto _ : state)
    for (const auto& name : Corpus()) {
      TToolDecoder decoder(name);
      jpeg_decompress_struct& cinfo = decoder.Info;
      std::vector<JSAMPLE> rows(decoder.RowBytes * cinfo.rec_outbuf_height);
      std::vector<JSAMPROW> pointers(cinfo.rec_outbuf_height);
      for (int i = 0; i < cinfo.rec_outbuf_height; ++i)
        pointers[i] = rows.data() + decoder.RowBytes * i;
      while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION n = jpeg_read_scanlines(&cinfo, pointers.data(), cinfo.rec_outbuf_height);
        std::fwrite(rows.data(), decoder.RowBytes, n, sink);
      }
    }
  std::fclose(sink);
  state.counters["MP/s"] = benchmark::Counter(Megapixels(), benchmark::Counter::kIsIterationInvariantRate);
}

// The same decoder settings, but into a freshly allocated image of the whole
// picture as a loader must produce: what holding the pixels costs.
void Tool_DecodeToImage(benchmark::State& state) {
  if (!HaveCorpus(state))
    return;
  for (auto _ : state)
    for (const auto& name : Corpus()) {
      TToolDecoder decoder(name);
      jpeg_decompress_struct& cinfo = decoder.Info;
      auto image = std::make_unique_for_overwrite<JSAMPLE[]>(decoder.RowBytes * cinfo.output_height);
      while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.get() + decoder.RowBytes * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
      }
      benchmark::DoNotOptimize(image.get());
    }
  state.counters["MP/s"] = benchmark::Counter(Megapixels(), benchmark::Counter::kIsIterationInvariantRate);
}

void Pixmill_Encode(benchmark::State& state) {
  if (!HaveCorpus(state))
    return;
  JPEGLoader->ResetOptions();  // quality 90, no limit
  JPEGLoader->SizeLimit = static_cast<int>(state.range(0));
  int64_t encodings = 0, maxEncodings = 0;
  for (auto _ : state)
    for (const auto& bitmap : Decoded()) {
      TFileStream sink("/dev/null", fsWrite);
      JPEGLoader->SaveToStream(sink, "JPG", bitmap);
      encodings += JPEGLoader->LastEncodingCount();
      maxEncodings = std::max<int64_t>(maxEncodings, JPEGLoader->LastEncodingCount());
    }
  JPEGLoader->ResetOptions();
  state.counters["MP/s"] = benchmark::Counter(Megapixels(), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["encodings"] = benchmark::Counter(static_cast<double>(encodings), benchmark::Counter::kAvgIterations);
  state.counters["max/file"] = static_cast<double>(maxEncodings);
}

// cjpeg -quality 90: defaults, quality 90 forced baseline, RGB input rows,
// stdio destination.
void Tool_Encode(benchmark::State& state) {
  if (!HaveCorpus(state))
    return;
  // cjpeg reads RGB from a PPM; hand it RGB rows from memory.
  std::vector<std::vector<JSAMPLE>> rgb;
  for (const auto& bitmap : Decoded()) {
    if (bitmap.PixelFormat != TPixelFormat::BGR24) {
      state.SkipWithError("a photograph is not a colour image");
      return;
    }
    std::vector<JSAMPLE> pixels(static_cast<size_t>(bitmap.DataSize));
    for (int i = 0; i + 2 < bitmap.DataSize; i += 3) {
      pixels[i] = bitmap.Pixels[i + 2];
      pixels[i + 1] = bitmap.Pixels[i + 1];
      pixels[i + 2] = bitmap.Pixels[i];
    }
    rgb.push_back(std::move(pixels));
  }
  FILE* sink = std::fopen("/dev/null", "wb");
  for (auto _ : state)
    for (size_t k = 0; k < rgb.size(); ++k) {
      const TLinearBitmap& bitmap = Decoded()[k];
      jpeg_compress_struct cinfo{};
      jpeg_error_mgr err{};
      cinfo.err = jpeg_std_error(&err);
      jpeg_create_compress(&cinfo);
      jpeg_stdio_dest(&cinfo, sink);
      cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width);
      cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height);
      cinfo.input_components = 3;
      cinfo.in_color_space = JCS_RGB;
      jpeg_set_defaults(&cinfo);
      jpeg_set_quality(&cinfo, 90, TRUE);
      jpeg_start_compress(&cinfo, TRUE);
      while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = rgb[k].data() + static_cast<size_t>(cinfo.next_scanline) * bitmap.RowBytes;
        jpeg_write_scanlines(&cinfo, &row, 1);
      }
      jpeg_finish_compress(&cinfo);
      jpeg_destroy_compress(&cinfo);
    }
  std::fclose(sink);
  state.counters["MP/s"] = benchmark::Counter(Megapixels(), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(Tool_Decode)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Tool_DecodeToImage)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Pixmill_Decode)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Tool_Encode)->Unit(benchmark::kMillisecond)->MinTime(3);
// Argument: the size limit in bytes (0 = none; 300000 makes every photograph
// search).
BENCHMARK(Pixmill_Encode)->Arg(0)->Arg(300000)->Unit(benchmark::kMillisecond)->MinTime(3);
