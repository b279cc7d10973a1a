// layer: pixmill_formats
// Reading a typical metafile: a 640 x 480 WMF of 1000 drawing records
// (rectangles, ellipses, polygons, polylines with thin and wide pens, object
// changes and a few lines of text), made here with the test kit's record
// builder, rendered from memory. The baseline, measured in the same run, is
// the start-up of the smallest process (posix_spawn of /bin/true and its
// wait), which the reading should stay well under.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include "Formats.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "MetafileBuilder.h"
#include "WMFLoader.h"

extern char** environ;

namespace {

using namespace metafile_builder;

Bytes ThousandRecords() {
  TWMFBuilder b(640, 480);  // two records: window origin and extent
  int records = 2;
  std::uint32_t seed = 12345;
  auto next = [&](int n) {
    seed = seed * 1103515245 + 12345;
    return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
  };
  b.Font(-14);
  b.Select(0);
  records += 2;
  while (records < 1000) {
    const int x = next(600), y = next(440), w = 8 + next(60), h = 8 + next(40);
    const std::uint32_t color = static_cast<std::uint32_t>(next(0x1000000));
    switch (records % 10) {
      case 0:
        b.Pen(0, 1 + next(4), color).Select(1).Delete(1);
        records += 3;
        break;
      case 1:
        b.Brush(0, color).Select(1).Delete(1);
        records += 3;
        break;
      case 2:
      case 3: b.Rectangle(x, y, x + w, y + h), ++records; break;
      case 4:
      case 5: b.Ellipse(x, y, x + w, y + h), ++records; break;
      case 6: b.Points(WmfPolygon, {x, y, x + w, y + h / 2, x + w / 3, y + h}), ++records; break;
      case 7: b.Points(WmfPolyline, {x, y, x + w, y, x + w / 2, y + h, x + w, y + h}), ++records; break;
      case 8: b.MoveTo(x, y).LineTo(x + w, y + h), records += 2; break;
      default: b.TextOut(x, y, records % 50 == 9 ? "Label 42" : ""), ++records; break;
    }
  }
  return b.Build();
}

void ReadWmf1000(benchmark::State& state) {
  InitializeFormats();
  const Bytes file = ThousandRecords();
  TMemStream stream;
  stream.Write(file.data(), static_cast<int>(file.size()));
  for (auto _ : state) {
    stream.Seek(0);
    TLinearBitmap bitmap;
    ReadMetafile(stream, bitmap);
    benchmark::DoNotOptimize(bitmap.Pixels.get());
  }
  state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(ReadWmf1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void ProcessStartup(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = 0;
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(ProcessStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
