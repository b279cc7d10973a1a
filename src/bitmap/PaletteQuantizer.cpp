// The optimised palette and the error-diffusion mapping of PaletteQuantizer.h.
#include "PaletteQuantizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Packs red into bits 16–23, green into 8–15 and blue into 0–7, so a key always fits in 24 bits;
// for example (0x12, 0x34, 0x56) gives 0x123456. Callers pass p[2], p[1], p[0] because pixels are
// stored blue first.
std::uint32_t ColorKey(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | b;
}

// A small open-addressing set of up to 256 colours with their indices.
class TColorIndex {
 public:
  TColorIndex() { Slots_.fill(Empty); }
  // The index of the colour, or -1.
  int Find(std::uint32_t key) const {
    // Linear probing from the hash: the loop ends only at a matching slot or an empty one, so it
    // relies on the table never filling, and both users add at most 256 colours to 1024 slots.
    for (std::uint32_t s = Hash(key);; s = (s + 1) & Mask) {
      if (Slots_[s] == Empty) return -1;
      // A stored slot holds the colour in its low 24 bits and the index in its top byte.
      if ((Slots_[s] & 0xFFFFFF) == key) return static_cast<int>(Slots_[s] >> 24);
    }
  }
  // Adds a new colour with the index (0..255).
  void Add(std::uint32_t key, int index) {
    // Add does not look for an existing key, so callers Find first to keep each colour once.
    std::uint32_t s = Hash(key);
    while (Slots_[s] != Empty) s = (s + 1) & Mask;
    Slots_[s] = key | (static_cast<std::uint32_t>(index) << 24);
  }

 private:
  // 1024 slots keep the table at most a quarter full with 256 colours, which keeps probe chains
  // short.
  static constexpr std::uint32_t Size = 1024, Mask = Size - 1, Empty = 0xFFFFFFFFu;
  // Shifting the 32-bit product right by 22 keeps its top 10 bits, a slot in 0..1023 that matches
  // Size.
  static std::uint32_t Hash(std::uint32_t key) { return (key * 2654435761u) >> 22; }
  std::array<std::uint32_t, Size> Slots_;
};

// The image's colours in order of first appearance, or false when there are
// more than maxColors.
bool CollectExactColors(const TLinearBitmap& image, int maxColors, std::vector<std::uint32_t>& colors) {
  TColorIndex seen;
  // Caches the previous pixel's key so runs of one colour skip the table; 0xFFFFFFFF never equals
  // a 24-bit key, so the first pixel is always looked up.
  std::uint32_t last = 0xFFFFFFFFu;
  for (int y = 0; y < image.Height; ++y) {
    const std::uint8_t* p = image.ScanLine(y);
    for (int x = 0; x < image.Width; ++x, p += 3) {
      const std::uint32_t key = ColorKey(p[2], p[1], p[0]);
      if (key == last) continue;
      last = key;
      if (seen.Find(key) >= 0) continue;
      // Stops at the first colour beyond maxColors; the partial list is then not used by the
      // caller.
      if (static_cast<int>(colors.size()) == maxColors) return false;
      seen.Add(key, static_cast<int>(colors.size()));
      colors.push_back(key);
    }
  }
  return true;
}

// A colour of the histogram: the mean of the pixels that fell into one cell
// of 6 bits per component, and their number.
struct TPoint {
  float C[3];  // red, green, blue
  float N;
};

// A box owns the contiguous range [Begin, End) of the points vector; Split sorts only inside that
// range, so the ranges of other boxes stay valid.
struct TBox {
  std::size_t Begin, End;
  double Error;  // the squared distance of its points to their mean, weighted
  double Mean[3];
};

// Error is the weighted sum of squares minus s²/n per component, the total squared distance to the
// mean; for two points of weight 1 with red 0 and 10, n = 2, s = 10, q = 100 and Error = 100 − 50
// = 50.
void Measure(const std::vector<TPoint>& points, TBox& box) {
  double n = 0, s[3] = {0, 0, 0}, q = 0;
  for (std::size_t i = box.Begin; i < box.End; ++i) {
    const TPoint& p = points[i];
    n += p.N;
    for (int c = 0; c < 3; ++c) {
      s[c] += p.N * p.C[c];
      q += p.N * p.C[c] * p.C[c];
    }
  }
  box.Error = q;
  for (int c = 0; c < 3; ++c) {
    box.Mean[c] = n > 0 ? s[c] / n : 0;
    box.Error -= n > 0 ? s[c] * s[c] / n : 0;
  }
  // A box of one point gets −1, so the median-cut loop never picks it.
  if (box.End - box.Begin < 2) box.Error = -1;  // cannot be split
}

// Splits the box along its widest-spread component where the two halves'
// spread along it is smallest; false when it cannot be split.
bool Split(std::vector<TPoint>& points, TBox& box, TBox& second) {
  double n = 0, s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
  for (std::size_t i = box.Begin; i < box.End; ++i) {
    const TPoint& p = points[i];
    n += p.N;
    for (int c = 0; c < 3; ++c) s[c] += p.N * p.C[c], q[c] += p.N * p.C[c] * p.C[c];
  }
  // The axis with the largest weighted variance is chosen; n is positive here because Split is
  // only reached for boxes with at least two points, each of weight at least 1.
  int axis = 0;
  double widest = -1;
  for (int c = 0; c < 3; ++c) {
    const double spread = q[c] - s[c] * s[c] / n;
    if (spread > widest) widest = spread, axis = c;
  }
  std::sort(points.begin() + static_cast<std::ptrdiff_t>(box.Begin), points.begin() + static_cast<std::ptrdiff_t>(box.End),
            [axis](const TPoint& a, const TPoint& b) { return a.C[axis] < b.C[axis]; });
  double ln = 0, ls = 0, lq = 0;
  const double tq = q[axis], ts = s[axis];
  double best = std::numeric_limits<double>::max();
  std::size_t cut = box.Begin;
  // Prefix sums give the left part's variance along the axis and the totals minus them give the
  // right part's; the cut minimising their sum wins. For reds 0, 1, 10 of weight 1, a cut after
  // the first point gives 0 + 40.5 and one after the second gives 0.5 + 0, so cut is Begin + 2.
  for (std::size_t i = box.Begin; i + 1 < box.End; ++i) {
    const TPoint& p = points[i];
    ln += p.N, ls += p.N * p.C[axis], lq += p.N * p.C[axis] * p.C[axis];
    const double rn = n - ln;
    if (rn <= 0) break;
    const double e = (lq - ls * ls / ln) + ((tq - lq) - (ts - ls) * (ts - ls) / rn);
    if (e < best) best = e, cut = i + 1;
  }
  // When no cut inside the range was chosen the box is left unchanged.
  if (cut == box.Begin || cut >= box.End) return false;
  // The upper part becomes the new box and the original shrinks to the lower part; both are
  // re-measured so their errors and means match the new ranges.
  second = {cut, box.End, 0, {0, 0, 0}};
  box.End = cut;
  Measure(points, box);
  Measure(points, second);
  return true;
}

// Rounds halves up and clamps to 0..255; 254.6 gives 255 and −0.3 gives 0.
std::uint8_t ToByte(double v) {
  return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v + 0.5), 0, 255));
}

}  // namespace

int BuildOptimizedPalette(const TLinearBitmap& image, int maxColors, TPalette& palette) {
  // For example 1 becomes 2 and 1000 becomes 256.
  maxColors = std::clamp(maxColors, 2, 256);
  palette.fill(TPaletteEntry{});
  std::vector<std::uint32_t> exact;
  if (CollectExactColors(image, maxColors, exact)) {
    for (std::size_t i = 0; i < exact.size(); ++i)
      palette[i] = {static_cast<std::uint8_t>(exact[i]), static_cast<std::uint8_t>(exact[i] >> 8),
                    static_cast<std::uint8_t>(exact[i] >> 16)};
    // An image with no pixels yields no colours but still reports one (black) entry.
    return std::max<int>(1, static_cast<int>(exact.size()));
  }

  // The histogram: pixel count and component sums per cell.
  constexpr int Cells = 1 << 18;
  std::vector<std::uint32_t> count(Cells, 0);
  std::vector<std::array<std::uint64_t, 3>> sum(Cells, {0, 0, 0});
  for (int y = 0; y < image.Height; ++y) {
    const std::uint8_t* p = image.ScanLine(y);
    for (int x = 0; x < image.Width; ++x, p += 3) {
      // Six bits per component, red highest; the pixel (200, 100, 7) falls in cell (50 << 12) |
      // (25 << 6) | 1.
      const std::uint32_t cell = ((p[2] >> 2) << 12) | ((p[1] >> 2) << 6) | (p[0] >> 2);
      // A full cell stops counting and stops summing, so count and sum always describe the same
      // pixels.
      if (count[cell] == std::numeric_limits<std::uint32_t>::max()) continue;
      ++count[cell];
      sum[cell][0] += p[2], sum[cell][1] += p[1], sum[cell][2] += p[0];
    }
  }
  // Only non-empty cells become points, each at the true mean of its pixels rather than the cell
  // centre, weighted by its pixel count.
  std::vector<TPoint> points;
  for (int cell = 0; cell < Cells; ++cell) {
    if (!count[cell]) continue;
    const double n = count[cell];
    points.push_back({{static_cast<float>(sum[cell][0] / n), static_cast<float>(sum[cell][1] / n),
                       static_cast<float>(sum[cell][2] / n)},
                      static_cast<float>(n)});
  }

  // Median cut: the box of the largest error is split until there are
  // maxColors boxes or none can be split.
  std::vector<TBox> boxes{{0, points.size(), 0, {0, 0, 0}}};
  Measure(points, boxes[0]);
  while (static_cast<int>(boxes.size()) < maxColors) {
    auto worst = std::max_element(boxes.begin(), boxes.end(),
                                  [](const TBox& a, const TBox& b) { return a.Error < b.Error; });
    // Nothing positive is left when every box is a single point (−1), failed to split (−1) or has
    // no spread.
    if (worst->Error <= 0) break;
    TBox second{};
    // Marking a failed box −1 means each pass either adds a box or retires one, so the loop ends.
    if (!Split(points, *worst, second)) {
      worst->Error = -1;
      continue;
    }
    boxes.push_back(second);
  }

  // A few k-means rounds over the histogram move each entry to the mean of
  // the colours nearest to it.
  const int k = static_cast<int>(boxes.size());
  // The k-means refinement starts from the median-cut box means.
  std::vector<std::array<float, 3>> centres(static_cast<std::size_t>(k));
  for (int i = 0; i < k; ++i)
    for (int c = 0; c < 3; ++c) centres[i][c] = static_cast<float>(boxes[i].Mean[c]);
  // Per entry: weighted red, green, blue sums and the total weight in slot 3.
  std::vector<std::array<double, 4>> acc(static_cast<std::size_t>(k));
  for (int round = 0; round < 3; ++round) {
    for (auto& a : acc) a = {0, 0, 0, 0};
    for (const TPoint& p : points) {
      int best = 0;
      float bestDistance = std::numeric_limits<float>::max();
      for (int i = 0; i < k; ++i) {
        const float dr = p.C[0] - centres[i][0], dg = p.C[1] - centres[i][1], db = p.C[2] - centres[i][2];
        const float d = dr * dr + dg * dg + db * db;
        // Strict comparison sends ties to the lowest entry.
        if (d < bestDistance) bestDistance = d, best = i;
      }
      auto& a = acc[static_cast<std::size_t>(best)];
      a[0] += p.N * p.C[0], a[1] += p.N * p.C[1], a[2] += p.N * p.C[2], a[3] += p.N;
    }
    // An entry that attracted no points keeps its previous centre.
    for (int i = 0; i < k; ++i)
      if (acc[i][3] > 0)
        for (int c = 0; c < 3; ++c) centres[i][c] = static_cast<float>(acc[i][c] / acc[i][3]);
  }
  for (int i = 0; i < k; ++i) palette[i] = {ToByte(centres[i][2]), ToByte(centres[i][1]), ToByte(centres[i][0])};
  return k;
}

void MapToPalette(const TLinearBitmap& image, const TPalette& palette, int count, TDitherMethod dither,
                  TLinearBitmap& indexed) {
  // The palette is copied whole, but only the first count entries are ever chosen.
  count = std::clamp(count, 1, 256);
  indexed.Allocate(image.Width, image.Height, TPixelFormat::Palette8);
  *indexed.Palette = palette;

  TColorIndex exact;
  for (int i = 0; i < count; ++i) {
    const TPaletteEntry& e = palette[i];
    const std::uint32_t key = ColorKey(e.Red, e.Green, e.Blue);
    // With duplicate palette colours the first entry wins.
    if (exact.Find(key) < 0) exact.Add(key, i);
  }
  // The nearest entry to the centre of each cell of 6 bits per component,
  // found when first needed.
  std::vector<std::int16_t> nearest(1 << 18, -1);
  // Exact palette colours map to their own entry; every other colour shares a cached result with
  // its whole 6-bit cell, the entry nearest the cell centre, so red 201 is searched as 202 ((201 &
  // ~3) + 2). A cache value of −1 means not yet computed.
  auto lookUp = [&](int r, int g, int b) -> int {
    const int found = exact.Find(ColorKey(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                          static_cast<std::uint8_t>(b)));
    if (found >= 0) return found;
    const int cell = ((r >> 2) << 12) | ((g >> 2) << 6) | (b >> 2);
    if (nearest[cell] >= 0) return nearest[cell];
    const int cr = (r & ~3) + 2, cg = (g & ~3) + 2, cb = (b & ~3) + 2;
    const int best = NearestPaletteEntry(palette.data(), count, cr, cg, cb);
    nearest[cell] = static_cast<std::int16_t>(best);
    return best;
  };

  struct TTap {
    int Dx, Dy, Weight;
  };
  // The Floyd-Steinberg weights sum to 16 and the Burkes weights to 32, which is why shift is 4
  // and 5: the buffers hold errors times weight, divided on use.
  static constexpr TTap FloydSteinberg[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
  static constexpr TTap Burkes[] = {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}};
  const TTap* taps = nullptr;
  int tapCount = 0, shift = 0;
  // Any other method leaves taps null and takes the plain mapping below.
  if (dither == TDitherMethod::FloydSteinberg) taps = FloydSteinberg, tapCount = 4, shift = 4;
  if (dither == TDitherMethod::Burkes) taps = Burkes, tapCount = 7, shift = 5;

  const int w = image.Width;
  if (!taps) {
    for (int y = 0; y < image.Height; ++y) {
      const std::uint8_t* p = image.ScanLine(y);
      std::uint8_t* out = indexed.ScanLine(y);
      for (int x = 0; x < w; ++x, p += 3) out[x] = static_cast<std::uint8_t>(lookUp(p[2], p[1], p[0]));
    }
    return;
  }
  // Weighted errors of this row and the next, per component, with room for
  // two pixels on each side; rows alternate direction.
  constexpr int Margin = 2;
  // Two pixels of padding each side cover the ±2 reach of the Burkes taps, so edge pixels spread
  // error without bounds checks.
  std::vector<int> current(3 * static_cast<std::size_t>(w + 2 * Margin), 0);
  std::vector<int> next(current.size(), 0);
  // Adding half before the shift rounds to nearest with halves up; a Floyd-Steinberg sum of 24
  // gives (24 + 8) >> 4 = 2.
  const int half = 1 << (shift - 1);
  for (int y = 0; y < image.Height; ++y) {
    const std::uint8_t* row = image.ScanLine(y);
    std::uint8_t* out = indexed.ScanLine(y);
    // Odd rows run right to left; multiplying Dx by step mirrors the taps so error always goes to
    // pixels not yet visited.
    const bool reverse = (y & 1) != 0;
    const int step = reverse ? -1 : 1;
    for (int i = 0, x = reverse ? w - 1 : 0; i < w; ++i, x += step) {
      const std::uint8_t* p = row + 3 * x;
      int* e = current.data() + 3 * (x + Margin);
      // Components as red, green, blue.
      const int r = std::clamp(p[2] + ((e[0] + half) >> shift), 0, 255);
      const int g = std::clamp(p[1] + ((e[1] + half) >> shift), 0, 255);
      const int b = std::clamp(p[0] + ((e[2] + half) >> shift), 0, 255);
      const int index = lookUp(r, g, b);
      out[x] = static_cast<std::uint8_t>(index);
      const int er = r - palette[index].Red, eg = g - palette[index].Green, eb = b - palette[index].Blue;
      // A pixel that matches its entry exactly spreads nothing.
      if ((er | eg | eb) == 0) continue;
      for (int t = 0; t < tapCount; ++t) {
        // Taps with Dy = 0 feed pixels further along this row, the others the next row.
        int* target = (taps[t].Dy ? next.data() : current.data()) + 3 * (x + step * taps[t].Dx + Margin);
        target[0] += er * taps[t].Weight;
        target[1] += eg * taps[t].Weight;
        target[2] += eb * taps[t].Weight;
      }
    }
    // The next row's errors become current and the buffer they replace is cleared for the row
    // after.
    current.swap(next);
    std::fill(next.begin(), next.end(), 0);
  }
}

// The count from the palette step limits the mapping to the entries actually built.
int QuantizeImage(const TLinearBitmap& image, int maxColors, TDitherMethod dither, TLinearBitmap& indexed) {
  TPalette palette;
  const int count = BuildOptimizedPalette(image, maxColors, palette);
  MapToPalette(image, palette, count, dither, indexed);
  return count;
}
