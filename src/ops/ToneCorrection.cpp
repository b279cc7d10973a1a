// Lookup tables, histograms and the automatic tone corrections.
// Histograms and table passes over images above 2 MiB of pixel data run in
// row bands on several threads; a histogram is summed from per-band counts,
// so neither depends on the banding.
#include "ToneCorrection.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "BitmapConversion.h"
#include "Exceptions.h"
#include "GammaTables.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"
#include "Streams.h"

namespace {

[[noreturn]] void Unsupported() { throw ELinearBitmap("Unsupported pixel format"); }

// Pixel data above this size are spread over threads.
constexpr std::int64_t ParallelBytes = 0x200000;

bool HasPixels(const TLinearBitmap& image) { return image.HasData && image.Width > 0 && image.Height > 0; }

std::int64_t PixelDataBytes(const TLinearBitmap& image) {
  return static_cast<std::int64_t>(image.Width) * image.Height * image.PixelBytes;
}

// Row bands over threads for large images, one band on the calling thread
// otherwise.
void ForImageRows(const TLinearBitmap& image, const TRowBand& band) {
  ForRowBands(0, image.Height - 1, band, PixelDataBytes(image) > ParallelBytes ? 1 : 0, 1);
}

// The samples of a row a table or a histogram works on: count samples from
// each of the offsets, step bytes apart.
struct TSamples {
  int Offsets[3] = {0, 0, 0};
  int OffsetCount = 1;
  int Step = 1;
  int Count = 0;
};

// Every byte of a row.
TSamples EveryByte(const TLinearBitmap& image) {
  TSamples s;
  s.Count = image.Width * image.PixelBytes;
  return s;
}

// One channel (0..2) of BGR24 or BGR32.
TSamples Channel(const TLinearBitmap& image, int channel) {
  if ((image.PixelFormat != TPixelFormat::BGR24 && image.PixelFormat != TPixelFormat::BGR32) || channel < 0 ||
      channel > 2)
    Unsupported();
  TSamples s;
  s.Offsets[0] = channel;
  s.Step = image.PixelBytes;
  s.Count = image.Width;
  return s;
}

// The tone samples: every byte of Palette8 and BGR24, the colour bytes of
// BGR32, the high bytes (8-bit levels) of Gray16.
TSamples ToneSamples(const TLinearBitmap& image) {
  switch (image.PixelFormat) {
    case TPixelFormat::Palette8:
    case TPixelFormat::BGR24: return EveryByte(image);
    case TPixelFormat::BGR32: return {{0, 1, 2}, 3, 4, image.Width};
    case TPixelFormat::Gray16: return {{1, 0, 0}, 1, 2, image.Width};
    default: Unsupported();
  }
}

void CountRow(const std::uint8_t* row, const TSamples& s, std::uint32_t (*counts)[256]) {
  for (int o = 0; o < s.OffsetCount; ++o) {
    const std::uint8_t* p = row + s.Offsets[o];
    int i = 0;
    // Four tables, so that runs of equal bytes do not wait on one counter.
    for (; i + 3 < s.Count; i += 4, p += 4 * s.Step) {
      ++counts[0][p[0]];
      ++counts[1][p[s.Step]];
      ++counts[2][p[2 * s.Step]];
      ++counts[3][p[3 * s.Step]];
    }
    for (; i < s.Count; ++i, p += s.Step) ++counts[0][*p];
  }
}

THistogram Histogram(const TLinearBitmap& image, const TSamples& s) {
  THistogram h;
  if (!HasPixels(image)) return h;
  // Blocks of at most 16 rows (fewer for rows that could overflow the 32-bit
  // counters) are the units of the bands; the
  // band that starts at a block stores its counts in that block's slot.
  const std::int64_t rowSamples = std::max(1, s.Count * s.OffsetCount);
  const int rowsPerBlock = static_cast<int>(std::clamp<std::int64_t>(0x7FFFFFFF / rowSamples, 1, 16));
  const int blocks = (image.Height + rowsPerBlock - 1) / rowsPerBlock;
  std::vector<std::array<std::int64_t, 256>> slots(blocks);
  ForRowBands(0, blocks - 1, [&](int first, int last) {
    auto& slot = slots[first];
    slot.fill(0);
    for (int b = first; b <= last; ++b) {
      std::uint32_t counts[4][256] = {};
      const int y1 = std::min(image.Height, (b + 1) * rowsPerBlock);
      for (int y = b * rowsPerBlock; y < y1; ++y) CountRow(image.ScanLine(y), s, counts);
      for (int v = 0; v < 256; ++v) slot[v] += std::int64_t{counts[0][v]} + counts[1][v] + counts[2][v] + counts[3][v];
    }
  }, PixelDataBytes(image) > ParallelBytes ? 1 : 0, 1);
  for (const auto& slot : slots)
    for (int v = 0; v < 256; ++v) h.Counts[v] += slot[v];
  for (std::int64_t c : h.Counts) h.Total += c;
  return h;
}

void ApplyToSamples(const TLut& lut, TLinearBitmap& image, const TSamples& s) {
  if (!HasPixels(image)) return;
  ForImageRows(image, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      std::uint8_t* row = image.ScanLine(y);
      for (int o = 0; o < s.OffsetCount; ++o) {
        std::uint8_t* p = row + s.Offsets[o];
        if (s.Step == 1) {
          for (int i = 0; i < s.Count; ++i) p[i] = lut[p[i]];
        } else {
          for (int i = 0; i < s.Count; ++i, p += s.Step) *p = lut[*p];
        }
      }
    }
  });
}

// Gray16: the table as a curve through the points (257 i, 257 entry i),
// linear between them, applied to every 16-bit value.
void ApplyToGray16(const TLut& lut, TLinearBitmap& image) {
  if (!HasPixels(image)) return;
  auto table = std::make_unique<std::uint16_t[]>(65536);
  for (int v = 0; v < 65536; ++v) {
    const int i = v / 257, f = v % 257;
    const int a = lut[i], b = i < 255 ? lut[i + 1] : lut[255];
    table[v] = static_cast<std::uint16_t>(std::lrint((a * 257.0) + (b - a) * static_cast<double>(f)));
  }
  ForImageRows(image, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      std::uint8_t* p = image.ScanLine(y);
      for (int x = 0; x < image.Width; ++x, p += 2) {
        const std::uint16_t v = table[p[0] | (p[1] << 8)];
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
      }
    }
  });
}

// The table applied to the tone samples of the image.
void ApplyToTone(const TLut& lut, TLinearBitmap& image) {
  if (image.PixelFormat == TPixelFormat::Gray16)
    ApplyToGray16(lut, image);
  else
    ApplyToSamples(lut, image, ToneSamples(image));
}

TLut Compose(const TLut& first, const TLut& second) {
  TLut out;
  for (int i = 0; i < 256; ++i) out[i] = second[first[i]];
  return out;
}

// The stretch of the clip points followed by the fitted gamma.
TLut StretchAndGamma(const THistogram& h) {
  const TClipPoints clip = ClipPoints(h);
  const TLut stretch = StretchLUT(clip.Low, clip.High);
  return Compose(stretch, GammaLUT(FitGamma(RemapHistogram(h, stretch))));
}

// The 512 gamma curves FitGamma tries, made once.
struct TGammaCandidates {
  static constexpr int Count = 512;
  double Gamma[Count];
  TLut Curve[Count];
  TGammaCandidates() {
    for (int k = 0; k < Count; ++k) {
      Gamma[k] = 0.6 + k * (2.5 - 0.6) / 511;
      Curve[k] = GammaLUT(Gamma[k]);
    }
  }
};

// Products m[k][j] · v of a colour matrix for every byte v, so that a row of
// the matrix applied to three bytes is three look-ups and the sum of
// ApplyMatrixRow, in its order.
struct TMatrixTables {
  double T[3][3][256];
  double Offset[3];
  explicit TMatrixTables(const TColorMatrix& m) {
    for (int k = 0; k < 3; ++k) {
      Offset[k] = m.M[k][3];
      for (int j = 0; j < 3; ++j)
        for (int v = 0; v < 256; ++v) T[k][j][v] = m.M[k][j] * v;
    }
  }
  std::uint8_t Apply(int k, int a, int b, int c) const {
    return RoundToByte(T[k][0][a] + T[k][1][b] + T[k][2][c] + Offset[k]);
  }
};

// Luminance mode: the Y plane (RGBToYCbCrMatrix, byte form) gets the gray
// procedure; Cb and Cr are recomputed from the unchanged pixels on the way
// back through YCbCrToRGBMatrix, which gives the bytes of a split into three
// byte planes and a merge.
void AutoCorrectLuminance(TLinearBitmap& image) {
  const int step = image.PixelBytes;
  const auto toYCbCr = std::make_unique<TMatrixTables>(RGBToYCbCrMatrix);
  const auto toRGB = std::make_unique<TMatrixTables>(YCbCrToRGBMatrix());
  TLinearBitmap luma(image.Width, image.Height, TPixelFormat::Palette8);
  ForImageRows(image, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const std::uint8_t* s = image.ScanLine(y);
      std::uint8_t* d = luma.ScanLine(y);
      for (int x = 0; x < image.Width; ++x, s += step) d[x] = toYCbCr->Apply(0, s[2], s[1], s[0]);
    }
  });
  const TLut lut = StretchAndGamma(Histogram(luma, EveryByte(luma)));
  ForImageRows(image, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      std::uint8_t* p = image.ScanLine(y);
      const std::uint8_t* l = luma.ScanLine(y);
      for (int x = 0; x < image.Width; ++x, p += step) {
        const int cb = toYCbCr->Apply(1, p[2], p[1], p[0]);
        const int cr = toYCbCr->Apply(2, p[2], p[1], p[0]);
        const int yy = lut[l[x]];
        p[2] = toRGB->Apply(0, yy, cb, cr);
        p[1] = toRGB->Apply(1, yy, cb, cr);
        p[0] = toRGB->Apply(2, yy, cb, cr);
      }
    }
  });
}

void AutoCorrectRGB(TLinearBitmap& image) {
  double gamma[3];
  for (int c = 0; c < 3; ++c) {
    const TSamples samples = Channel(image, c);
    const THistogram h = Histogram(image, samples);
    const TClipPoints clip = ClipPoints(h);
    const TLut stretch = StretchLUT(clip.Low, clip.High);
    ApplyToSamples(stretch, image, samples);
    // The histogram of the stretched channel.
    gamma[c] = FitGamma(RemapHistogram(h, stretch));
  }
  const double m = (gamma[0] + gamma[1] + gamma[2]) / 3;
  const double s = m >= 1 ? std::pow(m, 1 / m) : 1;
  ColorGammaSaturation(image, gamma[0], gamma[1], gamma[2], s);
}

void AutoCorrectSaturation(TLinearBitmap& image) {
  const TSamples samples = ToneSamples(image);
  THistogram h = Histogram(image, samples);
  const TClipPoints clip = ClipPoints(h);
  if (clip.Low != 0 || clip.High != 255) {
    const TLut stretch = StretchLUT(clip.Low, clip.High);
    ApplyToSamples(stretch, image, samples);
    h = RemapHistogram(h, stretch);
  }
  const double g = FitGamma(h);
  const double s = g >= 1 ? std::pow(g, 0.5 / g) : 1;
  ColorGammaSaturation(image, g, g, g, s);
}

void CheckToneFormat(const TLinearBitmap& image) {
  switch (image.PixelFormat) {
    case TPixelFormat::Palette8:
    case TPixelFormat::Gray16:
    case TPixelFormat::BGR24:
    case TPixelFormat::BGR32: return;
    default: Unsupported();
  }
}

}  // namespace

void ApplyLUT(const TLut& lut, TLinearBitmap& image, int channel) {
  if (channel != AllBytes) {
    const TSamples samples = Channel(image, channel);
    ApplyToSamples(lut, image, samples);
  } else if (image.PixelFormat == TPixelFormat::Gray16) {
    // A table of bytes maps 8-bit levels; applied to both bytes of a 16-bit
    // value it would scramble the low byte.
    ApplyToGray16(lut, image);
  } else {
    ApplyToSamples(lut, image, EveryByte(image));
  }
}

TLut LoadColorMap(const std::string& fileName) {
  TFileStream file(fileName, fsRead);
  TLut lut;
  file.Read(lut.data(), static_cast<int>(lut.size()));
  return lut;
}

THistogram ByteHistogram(const TLinearBitmap& image, int channel) {
  return Histogram(image, channel == AllBytes ? EveryByte(image) : Channel(image, channel));
}

TClipPoints ClipPoints(const THistogram& h) {
  const std::int64_t threshold = h.Total / 10000;
  TClipPoints clip;
  std::int64_t sum = 0;
  for (int i = 0; i <= 254; ++i) {
    sum += h.Counts[i];
    if (sum > threshold) {
      clip.Low = i;
      break;
    }
  }
  sum = 0;
  for (int i = 255; i > clip.Low; --i) {
    sum += h.Counts[i];
    if (sum > threshold) {
      clip.High = i;
      break;
    }
  }
  return clip;
}

TLut StretchLUT(int low, int high) {
  TLut lut;
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < std::min(low, 256); ++i) lut[i] = 0;
  if (high <= 254)
    for (int i = std::max(high, 0); i < 256; ++i) lut[i] = 255;
  if (high > low)
    for (int i = std::max(low, 0); i <= std::min(high, 255); ++i)
      lut[i] = static_cast<std::uint8_t>(std::lrint((i - low) * 255.0 / (high - low)));
  return lut;
}

TLut GammaLUT(double gamma) {
  TLut lut;
  lut[0] = 0;
  for (int i = 1; i < 256; ++i) lut[i] = RoundToByte(255 * std::pow(i / 255.0, 1 / gamma));
  return lut;
}

TLut EqualizeLUT(const THistogram& h) {
  TLut lut;
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<std::uint8_t>(i);
  const std::int64_t n = h.Total;
  if (n <= 0) return lut;
  int d = static_cast<int>(std::lrint(static_cast<double>(h.Counts[0]) * 255 / n));
  if (d >= 255) d = 127;
  std::int64_t sum = h.Counts[0];
  for (int i = 0; i <= 253; ++i) {
    sum += h.Counts[i + 1];
    const double v = (static_cast<double>(sum) * 255 / n - d) / (255 - d) * 255;
    // v falls slightly below 0 when d was rounded up; such entries stay 0.
    const std::int64_t t = static_cast<std::int64_t>(std::trunc(std::max(v, 0.0)));
    lut[i + 1] = static_cast<std::uint8_t>(std::min<std::int64_t>(255, t * 256 / 255));
  }
  lut[0] = 0;
  lut[255] = 255;
  return lut;
}

double FitGamma(const THistogram& h) {
  static const TGammaCandidates candidates;
  const TLut e = EqualizeLUT(h);
  int best = 0;
  std::int64_t bestError = -1;
  for (int k = 0; k < TGammaCandidates::Count; ++k) {
    std::int64_t error = 0;
    for (int i = 0; i < 256; ++i) {
      const int diff = candidates.Curve[k][i] - e[i];
      error += diff * diff;
    }
    if (bestError < 0 || error < bestError) {
      bestError = error;
      best = k;
    }
  }
  return candidates.Gamma[best];
}

THistogram RemapHistogram(const THistogram& h, const TLut& lut) {
  THistogram out;
  for (int i = 0; i < 256; ++i) out.Counts[lut[i]] += h.Counts[i];
  out.Total = h.Total;
  return out;
}

void ColorGammaSaturation(TLinearBitmap& image, double gammaBlue, double gammaGreen, double gammaRed,
                          double saturation) {
  if (image.PixelFormat != TPixelFormat::BGR24 && image.PixelFormat != TPixelFormat::BGR32) {
    if (gammaRed != 0 && gammaRed != 1) ApplyToTone(GammaLUT(gammaRed), image);
    return;
  }
  if (!HasPixels(image)) return;
  const double gammas[3] = {gammaBlue, gammaGreen, gammaRed};
  std::vector<double> tables(3 * 256);
  for (int c = 0; c < 3; ++c) {
    const double g = gammas[c] == 0 ? gammaRed : gammas[c];
    double* t = &tables[c * 256];
    t[0] = 0;
    for (int i = 1; i < 256; ++i) t[i] = 255 * std::pow(i / 255.0, 1 / g);
  }
  const double* tb = &tables[0];
  const double* tg = &tables[256];
  const double* tr = &tables[512];
  const int step = image.PixelBytes;
  ForImageRows(image, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      std::uint8_t* p = image.ScanLine(y);
      for (int x = 0; x < image.Width; ++x, p += step) {
        const double r = tr[p[2]], g = tg[p[1]], b = tb[p[0]];
        const double l = (2 * r + 3 * g + b) / 6;
        p[2] = RoundToByte(l + saturation * (r - l));
        p[1] = RoundToByte(l + saturation * (g - l));
        p[0] = RoundToByte(l + saturation * (b - l));
      }
    }
  });
}

void AutoLevels(TLinearBitmap& image) {
  if (!HasPixels(image)) return;
  CheckToneFormat(image);
  const TClipPoints clip = ClipPoints(Histogram(image, ToneSamples(image)));
  ApplyToTone(StretchLUT(clip.Low, clip.High), image);
}

void AutoCorrect(TLinearBitmap& image, TAutoCorrectMode mode) {
  if (!HasPixels(image)) return;
  CheckToneFormat(image);
  if (image.PixelFormat == TPixelFormat::Palette8 || image.PixelFormat == TPixelFormat::Gray16) {
    ApplyToTone(StretchAndGamma(Histogram(image, ToneSamples(image))), image);
    return;
  }
  switch (mode) {
    case TAutoCorrectMode::Luminance: AutoCorrectLuminance(image); break;
    case TAutoCorrectMode::RGB: AutoCorrectRGB(image); break;
    case TAutoCorrectMode::Saturation: AutoCorrectSaturation(image); break;
  }
}

TLut InvertLUT(float gamma) {
  TLut lut;
  const double g = gamma;
  for (int i = 0; i < 256; ++i) {
    if (g == 1) {
      lut[i] = static_cast<std::uint8_t>(255 - i);
      continue;
    }
    // A gamma of 0 or below has no linear light; such values invert plainly.
    const double v = g > 0 ? 255 * std::pow(1 - std::pow(i / 255.0, g), 1 / g) : 255.0 - i;
    lut[i] = RoundToByte(v);
  }
  return lut;
}

void InvertPixels(TLinearBitmap& image, float gamma) {
  if (image.PixelFormat == TPixelFormat::NoFormat) return;
  ApplyLUT(InvertLUT(gamma), image);
}

void ApplyLUTToPalette(const TLut& lut, TLinearBitmap& image) {
  if (!image.Palette) return;
  for (TPaletteEntry& e : *image.Palette) {
    e.Blue = lut[e.Blue];
    e.Green = lut[e.Green];
    e.Red = lut[e.Red];
  }
}

void InvertPalette(TLinearBitmap& image, float gamma) { ApplyLUTToPalette(InvertLUT(gamma), image); }
