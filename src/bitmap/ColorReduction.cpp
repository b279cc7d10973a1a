// Reduction to 256 colours: posterizing with a carried remainder, colour
// counting, nearest-entry palette mapping and the Make8bit search.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "BitmapConversion.h"

namespace {

// Blue ends up in the low byte and red in the high byte, giving one 24-bit key per BGR pixel.
std::uint32_t PixelColor(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

// Index of the nearest palette entry to (r, g, b): squared distance, the
// lower index on ties, an exact match ends the search.
std::uint8_t NearestEntry(const TPalette& palette, int r, int g, int b) {
  int best = 0;
  // Any real distance (at most 3 × 255² = 195075) is below this, so entry 0 is taken at i = 0 and
  // only replaced by a strictly nearer entry.
  int bestDistance = INT32_MAX;
  for (int i = 0; i < 256; ++i) {
    const int dr = palette[i].Red - r, dg = palette[i].Green - g, db = palette[i].Blue - b;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
      if (distance == 0) break;
    }
  }
  return static_cast<std::uint8_t>(best);
}

// One channel's samples as one sequence: first byte, then every step bytes,
// row after row.
template <class Visit>
void VisitChannel(TLinearBitmap& image, int offset, int step, Visit visit) {
  // Samples of this channel per row: with step 3 on BGR24 this is Width; with step 1 it is every
  // byte of the row's pixels.
  const int count = image.Width * image.PixelBytes / step;
  for (int y = 0; y < image.Height; ++y) {
    std::uint8_t* p = image.ScanLine(y) + offset;
    for (int x = 0; x < count; ++x) visit(p[static_cast<std::ptrdiff_t>(x) * step]);
  }
}

void PosterizeSequence(TLinearBitmap& image, int levels, int offset, int step) {
  // With n = 4: d = 1/64, e = trunc(3.98) = 3, f = 64, h = 85 and l = 64/85, so d·l·v = 3v/255 and
  // h turns level 0..3 into 0, 85, 170 or 255.
  const double n = levels;
  const double d = n / 256.0;
  const double e = std::trunc(255.0 * d);
  const double f = 256.0 / n;
  const double h = 255.0 / e;
  const double l = f / h;
  double r = 0.0;
  VisitChannel(image, offset, step, [&](std::uint8_t& v) {
    double t = l * v;
    if (n - 1.0 >= d * t) {
      const double dr = d * r;
      // d·t becomes 3v/255 plus the fractional part of the previous sample's position. For v = 200
      // repeated, this gives 2.353 (level 2, 170), then 2.706 (level 2), then 3.059 (level 3,
      // 255).
      t = t + f * (dr - std::trunc(dr));
    }
    const double level = std::trunc(d * t);
    v = static_cast<std::uint8_t>(std::clamp(std::nearbyint(h * level), 0.0, 255.0));
    // The adjusted value is kept, so the leftover fraction keeps carrying from sample to sample,
    // across row ends as well.
    r = t;
  });
}

}  // namespace

void PosterizeChannel(TLinearBitmap& image, int levels, int channel) {
  if (!image.HasData || levels >= 256) return;
  // With one level, e would be 0 and h = 255 / e infinite, so fewer than two levels are raised to
  // two.
  levels = std::max(levels, 2);
  if (image.PixelFormat != TPixelFormat::BGR24) {
    PosterizeSequence(image, levels, 0, 1);
    return;
  }
  if (channel == 3) {
    for (int c = 0; c < 3; ++c) PosterizeSequence(image, levels, c, 3);
  } else {
    // A channel number outside 0..3 is clamped: a negative one acts on blue, 4 and above on red.
    PosterizeSequence(image, levels, std::clamp(channel, 0, 2), 3);
  }
}

int CountColors(const TLinearBitmap& image) {
  if (!image.HasData) return 0;
  if (image.PixelFormat == TPixelFormat::BGR24) {
    // One bit per 24-bit colour: 2²⁴ bits in 262144 words (2 MiB). c >> 6 picks the word and c &
    // 63 the bit.
    std::vector<std::uint64_t> seen((1 << 24) / 64, 0);
    int count = 0;
    for (int y = 0; y < image.Height; ++y) {
      const std::uint8_t* p = image.ScanLine(y);
      for (int x = 0; x < image.Width; ++x, p += 3) {
        const std::uint32_t c = PixelColor(p);
        std::uint64_t& word = seen[c >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (c & 63);
        if (!(word & bit)) {
          word |= bit;
          ++count;
        }
      }
    }
    return count;
  }
  // For non-BGR24 formats every byte counts as a value on its own, so multi-byte pixels are
  // counted per byte, not per pixel.
  std::array<bool, 256> seen{};
  for (int y = 0; y < image.Height; ++y) {
    const std::uint8_t* p = image.ScanLine(y);
    for (int i = 0; i < image.Width * image.PixelBytes; ++i) seen[p[i]] = true;
  }
  return static_cast<int>(std::count(seen.begin(), seen.end(), true));
}

void ApplyPalette(TLinearBitmap& image, const TPalette* palette) {
  if (image.PixelFormat == TPixelFormat::Gray16 || image.PixelFormat == TPixelFormat::BGR32)
    image.ChangePixelFormat(TPixelFormat::BGR24);
  if (image.PixelFormat == TPixelFormat::Palette8) {
    // A null palette, or one equal to the image's own, leaves a Palette8 image as it is.
    if (palette == nullptr || *palette == *image.Palette) return;
    std::array<std::uint8_t, 256> map;
    // Each of the 256 old entries is matched once; the pixels are then remapped through this table
    // without any distance search.
    for (int i = 0; i < 256; ++i) {
      const TPaletteEntry& e = (*image.Palette)[i];
      map[i] = NearestEntry(*palette, e.Red, e.Green, e.Blue);
    }
    for (int y = 0; y < image.Height; ++y) {
      std::uint8_t* p = image.ScanLine(y);
      for (int x = 0; x < image.Width; ++x) p[x] = map[p[x]];
    }
    *image.Palette = *palette;
    return;
  }
  if (image.PixelFormat != TPixelFormat::BGR24) throw ELinearBitmap("Unsupported pixel format");
  TPalette target{};
  if (palette != nullptr) {
    target = *palette;
  } else {
    std::unordered_map<std::uint32_t, int> first;
    // A 24-bit colour can never equal 0xFFFFFFFF, so the first pixel is never skipped as a repeat.
    std::uint32_t previous = 0xFFFFFFFF;
    for (int y = 0; y < image.Height && first.size() < 256; ++y) {
      const std::uint8_t* p = image.ScanLine(y);
      for (int x = 0; x < image.Width && first.size() < 256; ++x, p += 3) {
        const std::uint32_t c = PixelColor(p);
        if (c == previous) continue;
        previous = c;
        // The new colour's index is the map size before insertion, which is size − 1 afterwards;
        // entries never reached stay zero, which is black.
        if (first.try_emplace(c, static_cast<int>(first.size())).second)
          target[first.size() - 1] = {p[0], p[1], p[2]};
      }
    }
  }
  // Palette8 rows differ in size from the source rows, so the result is built apart and swapped in
  // by TakeStorage.
  TLinearBitmap result(image.Width, image.Height, TPixelFormat::Palette8);
  *result.Palette = target;
  // Pixels of one colour map alike; remember each colour's entry.
  // Runs of one colour reuse the last entry without a lookup.
  std::unordered_map<std::uint32_t, std::uint8_t> mapped;
  std::uint32_t lastColor = 0xFFFFFFFF;
  std::uint8_t lastEntry = 0;
  for (int y = 0; y < image.Height; ++y) {
    const std::uint8_t* p = image.ScanLine(y);
    std::uint8_t* d = result.ScanLine(y);
    for (int x = 0; x < image.Width; ++x, p += 3) {
      const std::uint32_t c = PixelColor(p);
      if (c != lastColor) {
        auto it = mapped.find(c);
        // NearestEntry takes red, green, blue in that order, so the BGR bytes are passed reversed.
        if (it == mapped.end()) it = mapped.emplace(c, NearestEntry(target, p[2], p[1], p[0])).first;
        lastColor = c, lastEntry = it->second;
      }
      d[x] = lastEntry;
    }
  }
  image.TakeStorage(result);
}

namespace {

// Posterizes a copy with a total of l levels split over blue, green, red
// and counts its colours.
int PosterizeTrial(const TLinearBitmap& image, int l, TLinearBitmap& trial) {
  trial.Assign(image);
  // The total is split over the three channels: l = 256 gives blue 85, green 86, red 85; l = 768
  // gives 256 each, which PosterizeChannel leaves unchanged.
  const int base = l / 3;
  PosterizeChannel(trial, base, 0);
  PosterizeChannel(trial, base + (l % 3 >= 1 ? 1 : 0), 1);
  PosterizeChannel(trial, base + (l % 3 == 2 ? 1 : 0), 2);
  return CountColors(trial);
}

}  // namespace

void Make8bit(TLinearBitmap& image, int colorBudget) {
  if (image.PixelFormat == TPixelFormat::BGR32) image.ChangePixelFormat(TPixelFormat::BGR24);
  if (image.PixelFormat != TPixelFormat::BGR24 || !image.HasData) return;
  const int budget = colorBudget;
  int colours = CountColors(image);
  // An image already within the budget keeps its colours (768 levels, no
  // posterizing); the search below never tries 768 itself.
  if (colours > budget) {
    TLinearBitmap trial;
    // A bisection on total levels: d is the last total that fitted and c the last that did not.
    // With budget 512, if 256 gives 300 colours then d = 256 and 512 is tried next; if that gives
    // 900, c = 512 and 384 follows.
    int l = 256, c = 768, d = 6;
    // The guard caps the search at 64 trials. The loop stops on an exact hit, on adjacent bounds,
    // or below 7 levels, and the image keeps whichever trial ran last.
    for (int guard = 0; guard < 64; ++guard) {
      const int k = PosterizeTrial(image, l, trial);
      colours = k;
      if (k <= budget) {
        if (k == budget || l >= 768 || c == l + 1) break;
        d = l;
        l = (c + d) / 2;
      } else {
        if (l < 7) break;
        c = l;
        l = (l + d) / 2;
      }
    }
    image.TakeStorage(trial);
  }
  // Distinct colours by first appearance with their counts, most frequent
  // first (equal counts keep their order of appearance).
  std::unordered_map<std::uint32_t, int> index;
  // Holds colour and count by first appearance; index gives each colour's position in it.
  std::vector<std::pair<std::uint32_t, std::int64_t>> list;
  for (int y = 0; y < image.Height; ++y) {
    const std::uint8_t* p = image.ScanLine(y);
    for (int x = 0; x < image.Width; ++x, p += 3) {
      const std::uint32_t color = PixelColor(p);
      auto [it, added] = index.emplace(color, static_cast<int>(list.size()));
      if (added) list.emplace_back(color, 0);
      ++list[it->second].second;
    }
  }
  // The comparison is strictly greater-than, so with stable_sort equal counts keep their order of
  // first appearance.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  TPalette palette{};
  // At most 256 colours are kept. Each entry takes the blue, green and red bytes in the same order
  // ApplyPalette uses, and unused entries stay black.
  for (std::size_t i = 0; i < list.size() && i < 256; ++i) {
    const std::uint32_t color = list[i].first;
    palette[i] = {static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8),
                  static_cast<std::uint8_t>(color >> 16)};
  }
  // Colours ranked below 256 are not dropped; ApplyPalette maps them to their nearest kept entry.
  ApplyPalette(image, &palette);
}
