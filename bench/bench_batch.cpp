// layer: pixmill_batch
// The batch engine's own cost per file: a run over 10 000 tiny BMP files
// with a 10-line script of expressions, against a baseline that only loads
// and saves the same files the way the run does (the difference is the
// engine: listing, sorting, log lines, symbols, script interpretation), and
// the script interpretation alone, once per file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QuietBatchHost.h"
#include "BatchRun.h"
#include "ExpressionEval.h"
#include "LinarBitmap.h"
#include "RunState.h"
#include "ScriptInterpreter.h"
#include "Startup.h"

namespace {

namespace fs = std::filesystem;
constexpr int FileCount = 10000;

// The engine's job: every BMP below Source, saved as BMP, one log line each.
struct TBenchHost : TQuietBatchHost {
  TBenchHost() {
    Format = "Windows bitmap (*.bmp)";
    Template = "File |f";
    RecursiveOn = true;
  }
};

std::string BenchFolderName() {
  std::string name = "pixmill_bench_";
  name += std::to_string(getpid());
  return name;
}

// 10 000 tiny images in 10 folders, made once per process.
const fs::path& Samples() {
  static const fs::path root = [] {
    PixmillStartup();
    const fs::path path = fs::temp_directory_path() / BenchFolderName();
    fs::remove_all(path);
    TLinearBitmap image(2, 2, TPixelFormat::BGR24);
    image.FillBytes(128);
    for (int i = 0; i < FileCount; ++i) {
      const fs::path folder = path / "in" / std::to_string(i % 10);
      fs::create_directories(folder);
      image.SaveToFile((folder / (std::to_string(i) + ".bmp")).string());
    }
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / BenchFolderName()); });
    return path;
  }();
  return root;
}

const std::vector<std::string> Script = {
    "// ten lines of expressions",
    ":area()=Width*Height;",
    "area",
    "SkipNextIf(Width>1000)",
    "goto(@small)",
    "Width*2+Height/3",
    "@small",
    "Index%7",
    ":k=Index*2;",
    "if(k>10,k,0)",
};

void BM_BatchRun(benchmark::State& state) {
  const fs::path& root = Samples();
  TBenchHost host;
  host.Source = (root / "in").string();
  host.Dest = (root / "out").string();
  host.Script = Script;
  for (auto _ : state) {
    const TBatchRunResult result = RunBatch(host);
    if (result.FilesDone != FileCount || result.FailedFiles != 0) state.SkipWithError("run failed");
  }
  state.SetItemsProcessed(state.iterations() * FileCount);
}
BENCHMARK(BM_BatchRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same loads and saves without the engine.
void BM_LoadSaveBaseline(benchmark::State& state) {
  const fs::path& root = Samples();
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root / "in"))
    if (entry.is_regular_file())
      files.emplace_back(entry.path().string(),
                         (root / "base" / fs::relative(entry.path(), root / "in")).string());
  for (const auto& [in, out] : files) fs::create_directories(fs::path(out).parent_path());
  TLinearBitmap image;
  for (auto _ : state) {
    for (const auto& [in, out] : files) {
      image.LoadFromFile(in);
      SaveImageSafely(image, out);
    }
  }
  state.SetItemsProcessed(state.iterations() * FileCount);
}
BENCHMARK(BM_LoadSaveBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The 10-line script over one tiny image, as the run executes it for each
// file (symbols Width, Height and BPP set per line, a poll per line).
void BM_ScriptPerFile(benchmark::State& state) {
  Samples();  // the process start-up
  TBenchHost host;
  host.Script = Script;
  TBatchRunState run(host);
  run.WorkImage->Allocate(2, 2, TPixelFormat::BGR24);
  InitializeCommandIndex();
  TScriptInterpreter interpreter(run);
  long double index = 0;
  for (auto _ : state) {
    GlobalSymbols->SetSymbol("Index", std::make_unique<TSymbolValue>(++index));
    if (!interpreter.ExecuteScript()) state.SkipWithError("script failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptPerFile)->Unit(benchmark::kMicrosecond);

}  // namespace
