// Gamma lookup tables.
#include "GammaTables.h"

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

void GammaEncodeTable(TGammaEncodeTable& table, double gamma) {
  const double inverse = 1.0 / gamma;
  table[0] = 0;
  for (int k = 1; k <= GammaEncodeTableTop; ++k) {
    const double v = std::nearbyint(255.0 * std::pow(static_cast<double>(k) / GammaEncodeTableTop, inverse));
    table[k] = static_cast<std::uint8_t>(v > 255.0 ? 255.0 : v);
  }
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
