// layer: pixmill_formats
// GIF and PCX against their baselines, both sides in the same run:
// - GifRead: our GIF reader (first frame onto the screen) against giflib's
//   plain DGifSlurp of the same bytes in memory, for a dithered photograph
//   and a screenshot, each written as GIF by our writer;
// - PcxRead and PcxWrite of a 12-megapixel photograph (07-sunset of the
//   corpus) against a plain memory copy of the PCX bytes, and PcxLoad and
//   PcxSave (files through the registry) against reading and writing the
//   same bytes with one read or write;
// - GifWrite: the photograph as GIF (optimised palette, Floyd-Steinberg)
//   into memory. The peer for it is `convert-im6.q16 IN.bmp OUT.gif` timed
//   with hyperfine (bench/README.md); with PIXMILL_IM_GIF naming that
//   output, the fixture prints the PSNR of both GIFs against the photograph.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchCorpus.h"
#include "Formats.h"
#include "GIFLoader.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "PCXLoader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Contents(TMemStream& stream) {
  Bytes out(static_cast<std::size_t>(stream.Size()));
  stream.Seek(0);
  stream.Read(out.data(), static_cast<int>(out.size()));
  return out;
}

void Fill(TMemStream& stream, const Bytes& bytes) {
  stream.Clear();
  stream.Write(bytes.data(), static_cast<int>(bytes.size()));
  stream.Seek(0);
}

// PSNR of an image's colours against a BGR24 source of the same size.
double PSNR(const TLinearBitmap& source, const TLinearBitmap& image) {
  double squared = 0;
  for (int y = 0; y < source.Height; ++y)
    for (int x = 0; x < source.Width; ++x) {
      const std::uint8_t* s = source.ScanLine(y) + 3 * x;
      std::uint8_t c[3];
      if (image.PixelFormat == TPixelFormat::Palette8) {
        const TPaletteEntry& e = (*image.Palette)[image.ScanLine(y)[x]];
        c[0] = e.Blue, c[1] = e.Green, c[2] = e.Red;
      } else {
        std::memcpy(c, image.ScanLine(y) + image.PixelBytes * x, 3);
      }
      for (int k = 0; k < 3; ++k) squared += (s[k] - c[k]) * (s[k] - c[k]);
    }
  const double mse = squared / (3.0 * source.Width * source.Height);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

struct TFixture {
  TFixture() {
    // Every large block comes fresh from the system on both sides: glibc
    // would otherwise keep freed blocks below 32 MiB (the baselines' buffers)
    // on its heap but map the larger bitmap anew each time, so that only one
    // side paid for first-touch page faults.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    InitializeFormats();
    photo.LoadFromFile((CorpusSet("photos") / "07-sunset.jpg").string());
    TMemStream stream;
    WritePCX(stream, photo);
    pcx = Contents(stream);
    stream.Clear();
    WriteGIF(stream, photo);
    photoGif = Contents(stream);
    TLinearBitmap screen;
    screen.LoadFromFile((CorpusSet("screens") / "01-gerbview.png").string());
    if (screen.PixelFormat != TPixelFormat::Palette8) screen.ChangePixelFormat(TPixelFormat::BGR24);
    stream.Clear();
    WriteGIF(stream, screen);
    screenGif = Contents(stream);

    Fill(stream, photoGif);
    std::FILE* file = std::fopen(pcxFile.c_str(), "wb");
    std::fwrite(pcx.data(), 1, pcx.size(), file);
    std::fclose(file);
    TLinearBitmap ours;
    ReadGIF(stream, ours);
    std::fprintf(stderr, "photo %dx%d: PCX %zu bytes, GIF %zu bytes, GIF PSNR ours %.2f dB", photo.Width,
                 photo.Height, pcx.size(), photoGif.size(), PSNR(photo, ours));
    if (const char* im = std::getenv("PIXMILL_IM_GIF")) {
      TLinearBitmap theirs;
      theirs.LoadFromFile(im);
      std::fprintf(stderr, ", ImageMagick's %.2f dB", PSNR(photo, theirs));
    }
    std::fprintf(stderr, "\n");
  }
  ~TFixture() {
    std::remove(pcxFile.c_str());
    std::remove(targetFile.c_str());
  }
  TLinearBitmap photo;
  Bytes pcx, photoGif, screenGif;
  std::string pcxFile = "/tmp/pixmill-bench-pcx-" + std::to_string(getpid()) + ".pcx";
  std::string targetFile = "/tmp/pixmill-bench-pcx-" + std::to_string(getpid()) + "-out.pcx";
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

const Bytes& GifOf(int which) { return which == 0 ? Fixture().photoGif : Fixture().screenGif; }

void GifRead(benchmark::State& state) {
  const Bytes& gif = GifOf(static_cast<int>(state.range(0)));
  TMemStream stream;
  Fill(stream, gif);
  for (auto _ : state) {
    stream.Seek(0);
    TLinearBitmap bitmap;
    ReadGIF(stream, bitmap);
    benchmark::DoNotOptimize(bitmap.Pixels[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gif.size()));
}

struct TMemoryInput {
  const Bytes* Data;
  std::size_t At;
};

int ReadMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* in = static_cast<TMemoryInput*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), in->Data->size() - in->At);
  std::memcpy(out, in->Data->data() + in->At, n);
  in->At += n;
  return static_cast<int>(n);
}

void GiflibSlurp(benchmark::State& state) {
  const Bytes& gif = GifOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TMemoryInput input{&gif, 0};
    int error = 0;
    GifFileType* file = DGifOpen(&input, ReadMemory, &error);
    if (!file || DGifSlurp(file) != GIF_OK) std::abort();
    benchmark::DoNotOptimize(file->SavedImages[0].RasterBits[0]);
    DGifCloseFile(file, &error);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gif.size()));
}

void PlainCopy(benchmark::State& state) {
  const Bytes& pcx = Fixture().pcx;
  TMemStream stream;
  Fill(stream, pcx);
  for (auto _ : state) {
    stream.Seek(0);
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(pcx.size());
    stream.Read(bytes.get(), static_cast<int>(pcx.size()));
    benchmark::DoNotOptimize(bytes[pcx.size() - 1]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pcx.size()));
}

void PcxRead(benchmark::State& state) {
  const Bytes& pcx = Fixture().pcx;
  TMemStream stream;
  Fill(stream, pcx);
  for (auto _ : state) {
    stream.Seek(0);
    TLinearBitmap bitmap;
    ReadPCX(stream, bitmap);
    benchmark::DoNotOptimize(bitmap.Pixels[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pcx.size()));
}

void PlainWrite(benchmark::State& state) {
  const Bytes& pcx = Fixture().pcx;
  for (auto _ : state) {
    TMemStream stream;
    stream.Write(pcx.data(), static_cast<int>(pcx.size()));
    benchmark::DoNotOptimize(stream.Size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pcx.size()));
}

void PcxWrite(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    TMemStream stream;
    WritePCX(stream, f.photo);
    benchmark::DoNotOptimize(stream.Size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.pcx.size()));
}

void PlainFileRead(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    const int file = open(f.pcxFile.c_str(), O_RDONLY);
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(f.pcx.size());
    std::size_t done = 0;
    while (done < f.pcx.size()) {
      const ssize_t got = read(file, bytes.get() + done, f.pcx.size() - done);
      if (got <= 0) std::abort();
      done += static_cast<std::size_t>(got);
    }
    close(file);
    benchmark::DoNotOptimize(bytes[f.pcx.size() - 1]);
  }
}

void PcxLoad(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    TLinearBitmap bitmap;
    bitmap.LoadFromFile(f.pcxFile);
    benchmark::DoNotOptimize(bitmap.Pixels[0]);
  }
}

void PlainFileWrite(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    const int file = open(f.targetFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (write(file, f.pcx.data(), f.pcx.size()) != static_cast<ssize_t>(f.pcx.size())) std::abort();
    close(file);
  }
}

void PcxSave(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) f.photo.SaveToFile(f.targetFile);
}

void GifWrite(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    TMemStream stream;
    WriteGIF(stream, f.photo);
    benchmark::DoNotOptimize(stream.Size());
  }
}

}  // namespace

BENCHMARK(GifRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GiflibSlurp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PcxRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PcxWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PcxLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainFileWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PcxSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GifWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
