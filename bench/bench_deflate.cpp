// layer: pixmill_formats
// The deflate codec against zlib in the same run, on the PNG-filtered rows of
// the corpus photographs (png/) and screenshots (screens/): compression
// speed and output size against zlib level 6, inflate speed against zlib's
// inflate on zlib's level-6 streams. Ratios count, not absolute times.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "ZlibReference.h"
#include "Deflate.h"
#include "MemStream.h"
#include "PngBenchCorpus.h"

namespace {

// One corpus set together with its zlib level-6 streams; Zlib6[i] belongs to Images[i], and Bytes
// is the total size of all filtered inputs.
struct TSet {
  std::vector<TBenchImage> Images;
  std::vector<TBenchBytes> Zlib6;  // raw deflate streams of the filtered rows
  double Bytes = 0;
};

// "png" takes slot 0 and any other name slot 1. A slot loads on its first call; if the set's
// folder has no PNGs, Images stays empty and loading is tried again on the next call.
const TSet& Set(const std::string& name) {
  static TSet sets[2];
  TSet& set = sets[name == "png" ? 0 : 1];
  if (set.Images.empty()) {
    set.Images = LoadBenchSet(name);
    for (const auto& im : set.Images) {
      // The reference streams are made here, untimed, so Inflate times only decoding.
      set.Zlib6.push_back(ZlibRawDeflate(im.Filtered, 6));
      set.Bytes += static_cast<double>(im.Filtered.size());
    }
  }
  return set;
}

// The compressed size comes from a sink that only counts bytes, and Count is read only after
// Finish. out is reset each round, so its final value is the size of a single pass.
void Compress(benchmark::State& state, const std::string& name, bool ours) {
  const TSet& set = Set(name);
  if (set.Images.empty()) {
    state.SkipWithError("corpus missing: run make-corpus.sh");
    return;
  }
  double out = 0;
  for (auto _ : state) {
    out = 0;
    for (const auto& im : set.Images) {
      if (ours) {
        TBenchCountStream sink;
        TDeflateStream d(sink, 1);
        d.Write(im.Filtered.data(), static_cast<int>(im.Filtered.size()));
        d.Finish();
        out += static_cast<double>(sink.Count);
      } else {
        out += static_cast<double>(ZlibRawDeflate(im.Filtered, 6).size());
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.Bytes));
  // out_MB divided by in_MB is the compression ratio; for example 20 MB out of 50 MB in gives 0.4.
  state.counters["out_MB"] = out / 1e6;
  state.counters["in_MB"] = set.Bytes / 1e6;
}

// out is sized to the known filtered length, so both decoders write into the same buffer.
// windowBits -15 makes zlib read raw deflate without a header, and a single Z_FINISH call is
// enough because the buffer holds the whole output.
void Inflate(benchmark::State& state, const std::string& name, bool ours) {
  const TSet& set = Set(name);
  if (set.Images.empty()) {
    state.SkipWithError("corpus missing: run make-corpus.sh");
    return;
  }
  TBenchBytes out;
  for (auto _ : state) {
    for (std::size_t i = 0; i < set.Images.size(); ++i) {
      const TBenchBytes& z = set.Zlib6[i];
      out.resize(set.Images[i].Filtered.size());
      if (ours) {
        TBenchSpanStream in(z.data(), z.size());
        TDeflateStream d(in, 0);
        d.Read(out.data(), static_cast<int>(out.size()));
      } else {
        z_stream s{};
        inflateInit2(&s, -15);
        s.next_in = const_cast<Bytef*>(z.data());
        s.avail_in = static_cast<uInt>(z.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        inflate(&s, Z_FINISH);
        inflateEnd(&s);
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.Bytes));
}

}  // namespace

// Each case runs for at least two seconds. The set is loaded on the first call, before the timing
// loop starts.
BENCHMARK_CAPTURE(Compress, photos_ours, std::string("png"), true)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Compress, photos_zlib6, std::string("png"), false)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Compress, screens_ours, std::string("screens"), true)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Compress, screens_zlib6, std::string("screens"), false)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Inflate, photos_ours, std::string("png"), true)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Inflate, photos_zlib, std::string("png"), false)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Inflate, screens_ours, std::string("screens"), true)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Inflate, screens_zlib, std::string("screens"), false)->Unit(benchmark::kMillisecond)->MinTime(2);
