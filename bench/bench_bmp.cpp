// layer: pixmill_formats
// Loading and saving a 6000 x 4000 24-bit BMP against reading and writing
// the same bytes with plain file I/O, in the same run. The figure that
// matters is the ratio of BmpLoad to PlainRead and of BmpSave to PlainWrite.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Formats.h"
#include "LinarBitmap.h"

namespace {

// Each row holds 6000 × 3 = 18 000 bytes, so the pixels alone come to 72 000 000 bytes per file.
constexpr int Width = 6000, Height = 4000;

// The folder name carries the process id, so two runs at once never share files; an unset or empty
// TMPDIR falls back to /tmp.
std::string Folder() {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder && *folder ? folder : "/tmp") + "/pixmill-bench-bmp-" + std::to_string(getpid());
}

struct TFixture {
  // The pattern (i * 7 + y * 13) truncated to a byte makes every row differ; for example y = 1, i
  // = 2 gives 27. A failing mkdir, as when the folder already exists, is ignored.
  TFixture() {
    InitializeFormats();
    mkdir(Folder().c_str(), 0700);
    image.Allocate(Width, Height, TPixelFormat::BGR24);
    for (int y = 0; y < Height; ++y)
      for (int i = 0; i < Width * 3; ++i) image.ScanLine(y)[i] = static_cast<std::uint8_t>(i * 7 + y * 13);
    image.SaveToFile(source);
    // The size is taken from the file on disk, header included, so all four benchmarks report
    // bytes per second against the same figure; if stat fails, size stays 0.
    struct stat info {};
    stat(source.c_str(), &info);
    size = static_cast<std::size_t>(info.st_size);
  }
  // Runs at static destruction, after every benchmark; the files go first because rmdir removes
  // only an empty folder.
  ~TFixture() {
    std::remove(source.c_str());
    std::remove(target.c_str());
    rmdir(Folder().c_str());
  }
  TLinearBitmap image;
  std::string source = Folder() + "/source.bmp";
  std::string target = Folder() + "/target.bmp";
  std::size_t size = 0;
};

// Built on first use, which comes before any timing loop starts, so writing the 72 MB source file
// is never timed.
TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// A single read may return fewer bytes than asked for, so this loops; an error or an early end of
// file aborts the run.
void ReadAll(int file, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = read(file, out, size);
    if (got <= 0) std::abort();
    out += got, size -= static_cast<std::size_t>(got);
  }
}

// The buffer is allocated inside the loop, as BmpLoad allocates its bitmap, and
// make_unique_for_overwrite skips zero-filling it. Touching the last byte keeps the read from
// being optimised away.
void PlainRead(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    const int file = open(f.source.c_str(), O_RDONLY);
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(f.size);
    ReadAll(file, bytes.get(), f.size);
    close(file);
    benchmark::DoNotOptimize(bytes[f.size - 1]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

void BmpLoad(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    TLinearBitmap bitmap;
    bitmap.LoadFromFile(f.source);
    benchmark::DoNotOptimize(bitmap.Pixels[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

// The source is read once, untimed; each round then truncates the target and must write it in one
// call, or the run aborts.
void PlainWrite(benchmark::State& state) {
  TFixture& f = Fixture();
  const int in = open(f.source.c_str(), O_RDONLY);
  auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(f.size);
  ReadAll(in, bytes.get(), f.size);
  close(in);
  for (auto _ : state) {
    const int file = open(f.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (write(file, bytes.get(), f.size) != static_cast<ssize_t>(f.size)) std::abort();
    close(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

// Saves the fixture's bitmap each round, so no conversion or allocation of a fresh image is timed.
void BmpSave(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) f.image.SaveToFile(f.target);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

// Real time is used so that time spent waiting on file I/O counts.
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BmpLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BmpSave)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
