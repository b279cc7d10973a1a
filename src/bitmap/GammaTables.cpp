// Gamma lookup tables.
#include "GammaTables.h"

#include <algorithm>

// A gamma of exactly 1 gives the identity without rounding noise.
void GammaDecodeTable(TGammaDecodeTable& table, double gamma) {
  if (gamma == 1.0) {
    for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i);
    return;
  }
  table[0] = 0.0f;
  for (int i = 1; i < 256; ++i) table[i] = static_cast<float>(255.0 * std::pow(i / 255.0, gamma));
}

void GammaDecodeTable(TGammaDecodeTable64& table, double gamma) {
  if (gamma == 1.0) {
    for (int i = 0; i < 256; ++i) table[i] = i;
    return;
  }
  table[0] = 0.0;
  for (int i = 1; i < 256; ++i) table[i] = 255.0 * std::pow(i / 255.0, gamma);
}

namespace {

// Entry k of the encode table, straight from its rule.
std::uint8_t EncodeEntry(int k, double inverse) {
  if (k == 0) return 0;
  const double v = std::nearbyint(255.0 * std::pow(static_cast<double>(k) / GammaEncodeTableTop, inverse));
  return static_cast<std::uint8_t>(v > 255.0 ? 255.0 : v);
}

}  // namespace

// For a positive finite gamma the entries never decrease with k, so the
// table is 256 runs of equal entries: a binary search (with the entry rule
// itself) finds where each run ends, about 16 power evaluations per level
// instead of one per entry. Other gammas fill every entry by the rule.
void GammaEncodeTable(TGammaEncodeTable& table, double gamma) {
  const double inverse = 1.0 / gamma;
  if (!(gamma > 0.0) || !std::isfinite(gamma)) {
    for (int k = 0; k <= GammaEncodeTableTop; ++k) table[k] = EncodeEntry(k, inverse);
    return;
  }
  int start = 0;  // first entry not filled yet
  for (int level = 0; level < 255 && start <= GammaEncodeTableTop; ++level) {
    // First k ≥ start whose entry exceeds level (Top + 1 when none does).
    int low = start, high = GammaEncodeTableTop + 1;
    while (low < high) {
      const int middle = low + (high - low) / 2;
      if (EncodeEntry(middle, inverse) > level)
        high = middle;
      else
        low = middle + 1;
    }
    std::fill(table.begin() + start, table.begin() + low, static_cast<std::uint8_t>(level));
    start = low;
  }
  std::fill(table.begin() + start, table.end(), std::uint8_t{255});
}

void GammaPairTable(TGammaPairTable& table, const TGammaDecodeTable& decode, double gamma) {
  const double inverse = 1.0 / gamma;
  for (int a = 0; a < 256; ++a) {
    for (int b = a; b < 256; ++b) {
      const double mean = (static_cast<double>(decode[a]) + decode[b]) / 510.0;
      double v = std::nearbyint(255.0 * std::pow(mean, inverse));
      if (v > 255.0) v = 255.0;
      table[a * 256 + b] = table[b * 256 + a] = static_cast<std::uint8_t>(v);
    }
  }
}
