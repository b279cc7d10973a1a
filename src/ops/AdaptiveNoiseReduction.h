// Adaptive noise reduction: edge-keeping smoothing with the pyramid or the
// Gauss filter. Both weigh every pixel's N × N window with a window that is
// wide where the neighbourhood is flat and narrow across strong variation.
// A colour image is filtered on its luminance and, at half resolution, on
// its two chroma planes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TLinearBitmap;

// Largest window (FilterSize 15) and its radius.
constexpr int MaxNoiseFilterSize = 15;
constexpr int MaxNoiseFilterRadius = MaxNoiseFilterSize / 2;

// One record of the Gauss weight table: N × N weights, row-major with rows
// for the vertical offsets, their sum, and the half extents of the non-zero
// weights (every weight with |dx| > RadiusX or |dy| > RadiusY is 0).
struct TGaussLUTEntry {
  std::array<std::uint16_t, MaxNoiseFilterSize * MaxNoiseFilterSize> Weights{};
  std::int32_t Sum = 0;
  int RadiusX = 0;
  int RadiusY = 0;
};

// What a Gauss weight table did: entries built, waiting lock acquisitions
// that found the lock taken and the time they waited, and misses that found
// it taken and computed their weights aside instead (EntryOrCompute).
struct TGaussTableStats {
  int EntriesBuilt = 0;
  int ContendedLocks = 0;
  std::int64_t LockWaitNanoseconds = 0;
  int ComputedAside = 0;
};

// The 65 536 weight records of the Gauss filter for one window size n (odd,
// 3..15) and strength S > 0, indexed by horizontal activity × 256 + vertical
// activity. Entry (a, b) holds round(1024 × exp(−((dx·(a + 1) / S)² +
// (dy·(b + 1) / S)²))) for dx, dy in −R..R. Entries are built on first use,
// each once, under the table's lock with a second check inside it, and are
// published whole (an atomic pointer stored with release, read with
// acquire): a reader that sees an entry sees all of it. Lookups of built
// entries take no lock. Safe for use by any number of threads at once.
class TGaussWeightTable {
 public:
  TGaussWeightTable(int n, double strength);
  TGaussWeightTable(const TGaussWeightTable&) = delete;
  TGaussWeightTable& operator=(const TGaussWeightTable&) = delete;

  // The entry for activities a and b (0..255 each), built when missing.
  const TGaussLUTEntry& Entry(int a, int b) {
    const int key = (a << 8) | b;
    const TGaussLUTEntry* entry = entries_[key].load(std::memory_order_acquire);
    return entry != nullptr ? *entry : Build(key);
  }
  // Like Entry, but a miss that finds the lock taken does not wait: it
  // computes the weights into scratch and returns that (a later miss builds
  // the table entry). The weights are the same either way; the filter's
  // rows use this, so no thread ever waits for another's build.
  const TGaussLUTEntry& EntryOrCompute(int a, int b, TGaussLUTEntry& scratch) {
    const int key = (a << 8) | b;
    const TGaussLUTEntry* entry = entries_[key].load(std::memory_order_acquire);
    return entry != nullptr ? *entry : TryBuild(key, scratch);
  }
  TGaussTableStats Stats() const;

 private:
  const TGaussLUTEntry& Build(int key);
  const TGaussLUTEntry& TryBuild(int key, TGaussLUTEntry& scratch);
  // Both under lock_: the second check, then the build and its publication.
  const TGaussLUTEntry& BuildLocked(int key);
  void Fill(int key, TGaussLUTEntry& entry) const;

  const int n_;
  const double strength_;
  // Null until the entry is built; the store that publishes an entry
  // releases its contents.
  std::unique_ptr<std::atomic<const TGaussLUTEntry*>[]> entries_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<TGaussLUTEntry>> built_;  // owned under lock_
  std::atomic<int> contended_{0};
  std::atomic<std::int64_t> waitNanoseconds_{0};
  std::atomic<int> computedAside_{0};
};

// Filters image in place. N = filterSize | 1 (3..15). BGR24: Y, Cb and Cr
// planes (RGBToYCbCrMatrix); the Y plane with strength, the chroma planes at
// half size with colorStrength (two concurrent tasks), merged back through
// YCbCrToRGBMatrix, so zero strengths still give the colour round trip.
// Palette8: the image is the plane (its indices are filtered as levels).
// BGR32: its colour bytes as BGR24, the fourth byte kept. Gray16: the
// weights come from the 8-bit levels (high bytes) and average the 16-bit
// values. A zero strength skips its stage. filterSize outside 2..15 or a
// strength outside 0..1000: "Invalid argument"; the chroma stage on an image
// one pixel wide or high: "Invalid image size". An error leaves the image as
// it was.
void ReduceNoise(TLinearBitmap& image, int filterSize, int strength, bool gauss, int colorStrength);

// Filters the Palette8 plane in place, reading the unchanged copy (same size
// and content as the plane). Only pixels at least R from every edge change;
// strength 0 (or a plane smaller than N in a direction) changes nothing.
// stats, when given, receives the Gauss table's figures (zero for the
// pyramid).
void FilterPlaneAdaptive(const TLinearBitmap& copy, TLinearBitmap& plane, int filterSize, bool gauss,
                         int strength, TGaussTableStats* stats = nullptr);
