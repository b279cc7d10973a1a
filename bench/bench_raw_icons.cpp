// layer: pixmill_formats
// libs: jpeg
// Camera raw and icon reading.
//
// CR2: the corpus photograph nearest 12 megapixels is tiled to 5472 x 3648
// (20 megapixels, a 20-megapixel camera's size), encoded by the JPEG writer
// at quality 90 and wrapped in a CR2-like TIFF structure, written to a
// temporary file. Reading that file through the registry (Pixmill_ReadCR2,
// orientation 1, and with orientation 6, which adds a quarter turn) is
// compared with decoding the embedded JPEG alone from memory with
// libjpeg-turbo (Tool_DecodeEmbeddedJpeg into one reused buffer, and
// ..ToNewImage into fresh memory each round, as a reader must) and with the
// JPEG format object on the JPEG alone. Goal: at most 1.1 x.
//
// Icons: an icon set of 16, 24, 32, 48, 64 and 128 pixels (32-bit bitmaps)
// and 256 pixels (a PNG image), read for its first image, for the 256-pixel
// image (through the selection hook) and for all images stacked.
//
//   PIXMILL_CORPUS=/tmp/imgbench/corpus build/bench/bench_raw_icons
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchPhoto.h"
#include "Formats.h"
#include "ICOLoader.h"
#include "JPEGLoader.h"
#include "MemStream.h"
#include "PNGLoader.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

void Put16(TBytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(TBytes& b, std::size_t at, std::uint32_t v) { Put16(b, at, v & 0xFFFF), Put16(b, at + 2, v >> 16); }

TBytes StreamBytes(TMemStream& stream) {
  TBytes bytes(static_cast<std::size_t>(stream.Size()));
  stream.Seek(0);
  stream.Read(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

void Start() {
  static const bool started = [] {
    InitializeFormats();
    return true;
  }();
  (void)started;
}

// ---------------------------------------------------------------- CR2

struct TRawFixture {
  std::vector<unsigned char> Jpeg;
  std::string Path[2];  // orientation 1 and 6

  TRawFixture() {
    Start();
    const TLinearBitmap& photo = BenchPhoto().Image;
    TLinearBitmap big(5472, 3648, TPixelFormat::BGR24);
    for (int y = 0; y < big.Height; ++y) {
      const std::uint8_t* source = photo.ScanLine(y % photo.Height);
      std::uint8_t* row = big.ScanLine(y);
      for (int x = 0; x < big.Width; x += photo.Width)
        std::memcpy(row + 3 * x, source, 3 * static_cast<std::size_t>(std::min(photo.Width, big.Width - x)));
    }
    TMemStream encoded;
    JPEGLoader->Quality = 90;
    JPEGLoader->SaveToStream(encoded, "JPG", big);
    const TBytes jpeg = StreamBytes(encoded);
    Jpeg.assign(jpeg.begin(), jpeg.end());
    const std::uint32_t tags[6][2] = {{256, 5472}, {257, 3648}, {259, 6}, {273, 8 + 2 + 72 + 4},
                                      {274, 1},    {279, static_cast<std::uint32_t>(jpeg.size())}};
    for (int k = 0; k < 2; ++k) {
      TBytes file(8 + 2 + 72 + 4, 0);
      file[0] = file[1] = 'I';
      Put16(file, 2, 42);
      Put32(file, 4, 8);
      Put16(file, 8, 6);
      for (int i = 0; i < 6; ++i) {
        Put16(file, 10 + 12 * i, tags[i][0]);
        Put16(file, 12 + 12 * i, 4);
        Put32(file, 14 + 12 * i, 1);
        Put32(file, 18 + 12 * i, tags[i][0] == 274 ? (k == 0 ? 1 : 6) : tags[i][1]);
      }
      file.insert(file.end(), jpeg.begin(), jpeg.end());
      Path[k] = std::filesystem::temp_directory_path() / ("pixmill-bench-" + std::to_string(k) + ".cr2");
      std::ofstream(Path[k], std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                     static_cast<std::streamsize>(file.size()));
    }
    std::fprintf(stderr, "CR2: 5472 x 3648, embedded JPEG of %zu bytes\n", jpeg.size());
  }
  ~TRawFixture() {
    for (const std::string& path : Path) std::remove(path.c_str());
  }
};

TRawFixture& Raw() {
  static TRawFixture fixture;
  return fixture;
}

void Tool_DecodeEmbeddedJpeg(benchmark::State& state) {
  TRawFixture& raw = Raw();
  std::vector<unsigned char> rgb;
  for (auto _ : state) {
    DecodeJpeg(raw.Jpeg, &rgb);
    benchmark::DoNotOptimize(rgb.data());
  }
}

// The same into a fresh image each round, as a reader fills a new bitmap.
void Tool_DecodeEmbeddedJpegToNewImage(benchmark::State& state) {
  TRawFixture& raw = Raw();
  for (auto _ : state) {
    std::vector<unsigned char> rgb;
    DecodeJpeg(raw.Jpeg, &rgb);
    benchmark::DoNotOptimize(rgb.data());
  }
}

// The JPEG format object on the embedded JPEG alone: what the CR2 reader
// costs beyond it is the TIFF walk, the strip read and the turn.
void Pixmill_DecodeEmbeddedJpeg(benchmark::State& state) {
  TRawFixture& raw = Raw();
  TMemStream stream;
  stream.Write(raw.Jpeg.data(), static_cast<int>(raw.Jpeg.size()));
  for (auto _ : state) {
    stream.Seek(0);
    TLinearBitmap bitmap;
    JPEGLoader->LoadFromStream(stream, "JPG", bitmap);
    benchmark::DoNotOptimize(bitmap.Pixels.get());
  }
}

void Pixmill_ReadCR2(benchmark::State& state) {
  TRawFixture& raw = Raw();
  const std::string& path = raw.Path[state.range(0) == 6 ? 1 : 0];
  for (auto _ : state) {
    TLinearBitmap bitmap;
    bitmap.LoadFromFile(path);
    benchmark::DoNotOptimize(bitmap.Pixels.get());
  }
}

// ---------------------------------------------------------------- icons

TBytes IconSet() {
  Start();
  std::vector<TBytes> images;
  std::vector<int> sizes = {16, 24, 32, 48, 64, 128, 256};
  for (int size : sizes) {
    if (size == 256) {
      TLinearBitmap picture(256, 256, TPixelFormat::BGR24);
      TPNGLoader png;
      png.AlphaChannel = std::make_unique<TLinearBitmap>(256, 256, TPixelFormat::Palette8);
      *png.AlphaChannel->Palette = GrayPalette;
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
          std::uint8_t* p = picture.ScanLine(y) + 3 * x;
          p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = static_cast<std::uint8_t>(x ^ y);
          png.AlphaChannel->ScanLine(y)[x] = static_cast<std::uint8_t>(std::min(255, (x + y) * 2));
        }
      TMemStream stream;
      png.SaveToStream(stream, "PNG", picture);
      images.push_back(StreamBytes(stream));
      continue;
    }
    const std::size_t stride = static_cast<std::size_t>(size) * 4, maskStride = (static_cast<std::size_t>(size) + 31) / 32 * 4;
    TBytes dib(40 + (stride + maskStride) * size, 0);
    Put32(dib, 0, 40);
    Put32(dib, 4, static_cast<std::uint32_t>(size));
    Put32(dib, 8, static_cast<std::uint32_t>(2 * size));
    Put16(dib, 12, 1);
    Put16(dib, 14, 32);
    for (std::size_t i = 0; i < stride * size; ++i) dib[40 + i] = static_cast<std::uint8_t>(i * 7 + (i % 4 == 3 ? 200 : 0));
    images.push_back(dib);
  }
  TBytes file(6 + 16 * images.size(), 0);
  Put16(file, 2, 1);
  Put16(file, 4, static_cast<std::uint32_t>(images.size()));
  for (std::size_t i = 0; i < images.size(); ++i) {
    file[6 + 16 * i] = file[7 + 16 * i] = static_cast<std::uint8_t>(sizes[i] & 0xFF);
    Put32(file, 6 + 16 * i + 8, static_cast<std::uint32_t>(images[i].size()));
    Put32(file, 6 + 16 * i + 12, static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), images[i].begin(), images[i].end());
  }
  return file;
}

// range(0): 0 the first image, 1 all stacked, 2 the 256-pixel image.
void Pixmill_ReadIconSet(benchmark::State& state) {
  static const TBytes file = IconSet();
  TMemStream stream;
  stream.Write(file.data(), static_cast<int>(file.size()));
  ICOLoader->IconChoice = static_cast<int>(state.range(0));
  ICOLoader->SelectIcon = [](const std::vector<TIconChoiceItem>& items, std::uint32_t key) {
    return std::optional<TIconSelection>(TIconSelection{static_cast<int>(items.size()) - 1, key});
  };
  for (auto _ : state) {
    stream.Seek(0);
    TLinearBitmap bitmap;
    ICOLoader->LoadFromStream(stream, "ICO", bitmap);
    benchmark::DoNotOptimize(bitmap.Pixels.get());
  }
  ICOLoader->IconChoice = 0;
  ICOLoader->SelectIcon = nullptr;
}

}  // namespace

BENCHMARK(Tool_DecodeEmbeddedJpeg)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Tool_DecodeEmbeddedJpegToNewImage)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Pixmill_DecodeEmbeddedJpeg)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Pixmill_ReadCR2)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(Pixmill_ReadIconSet)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
