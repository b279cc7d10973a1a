// The local contrast increase on single-precision planes (values on the
// 0..255 scale) built with the float-map smoothing filters.
#include "LocalContrast.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "BitmapConversion.h"
#include "FloatMap.h"
#include "FloatMapSmoothing.h"
#include "GammaTables.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"
#include "OpKit.h"

namespace {

// Shortest band of rows a thread takes in the pixel passes.
constexpr int MinimumBand = 16;

struct TContrastSettings {
  float Contrast;
  float FilterSize;
  float Saturation;
  int LowGamma;
  int HighGamma;
  float EdgeDetect;
};

// The planes of one run. Colour method: Red, Green, Blue hold the channels;
// gray method: Gray holds the working plane.
struct TContrastPlanes {
  bool Colour = false;
  TFloatMap32 Gray, Red, Green, Blue;
  TFloatMap32 Black, White, Brightness;
  bool GammaStage = false;
  float LowExp = 1, HighExp = 1, CurveExp = 1;
};

// Edge weights from the working plane: clamp(1 − e · E / 10, 0.001, 1) with
// e the sum of the row and column smoothing asymmetry.
TFloatMap32 EdgeWeights(const TFloatMap32& working, float edgeDetect) {
  TFloatMap32 weights(working);
  SmoothingAsymmetry(weights, TSmoothDirection::Both, nullptr, nullptr, 0.1f);
  ForRowBands(0, weights.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      float* w = weights.Row(y);
      for (int x = 0; x < weights.Width; ++x) w[x] = std::clamp(1 - w[x] * edgeDetect / 10, 0.001f, 1.0f);
    }
  }, 1, MinimumBand);
  return weights;
}

// The start plane of a colour envelope: per pixel the smallest (black) or
// largest (white) channel, smoothed a little.
template <bool Upper>
TFloatMap32 ChannelExtreme(const TContrastPlanes& p) {
  TFloatMap32 start(p.Red.Width, p.Red.Height);
  ForRowBands(0, start.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const float *r = p.Red.Row(y), *g = p.Green.Row(y), *b = p.Blue.Row(y);
      float* d = start.Row(y);
      for (int x = 0; x < start.Width; ++x)
        d[x] = Upper ? std::max(std::max(r[x], g[x]), b[x]) : std::min(std::min(r[x], g[x]), b[x]);
    }
  }, 1, MinimumBand);
  ExpSmooth(start, TSmoothDirection::Both, 4.0f);
  return start;
}

template <bool Upper>
void BuildEnvelope(TContrastPlanes& p, const TFloatMap32* weights, float radius) {
  TFloatMap32 map = p.Colour ? ChannelExtreme<Upper>(p) : TFloatMap32(p.Gray);
  if (weights) {
    if (Upper)
      WeightedUpperEnvelope(map, *weights, radius);
    else
      WeightedLowerEnvelope(map, *weights, radius);
  } else {
    if (Upper)
      UpperEnvelope(map, radius);
    else
      LowerEnvelope(map, radius);
  }
  (Upper ? p.White : p.Black) = std::move(map);
}

// One output sample on the 0..255 scale.
struct TToneCurve {
  bool GammaStage;
  float LowExp, HighExp, CurveExp;

  float Plain(float x, float lo, float d) const { return d > 0 ? 255 * (x - lo) / d : x; }

  // gamma: the local exponent of the pixel, or 0 when the pixel takes none.
  float Shaped(float x, float lo, float d, float gamma) const {
    float b = d > 0 ? (x - lo) / d : x / 255;
    if (gamma > 0 && b > 0 && b < 1) b = std::pow(b, gamma);
    if (b > 0 && b <= 0.5f)
      b = std::pow(2 * b, CurveExp) / 2;
    else if (b < 1)
      b = 1 - std::pow(2 * (1 - b), CurveExp) / 2;
    return 255 * b;
  }
  // The exponent that maps the local brightness c to 0.5, held to the
  // LowGamma and HighGamma range; 0 outside 0 < c < 1.
  float LocalGamma(float brightness, float lo, float d) const {
    const float c = d > 0 ? (brightness - lo) / d : brightness / 255;
    if (!(c > 0 && c < 1)) return 0;
    return std::clamp(-std::numbers::ln2_v<float> / std::log(c), LowExp, HighExp);
  }
};

// The output pass: contrast limit, stretch and curve per pixel; write puts
// the results of row y into the result bitmap.
template <class Write>
void OutputPass(const TContrastPlanes& p, float contrast, const Write& write) {
  const float a = 255 - contrast;
  const TToneCurve curve{p.GammaStage, p.LowExp, p.HighExp, p.CurveExp};
  const int width = p.Black.Width;
  const int channels = p.Colour ? 3 : 1;
  const TFloatMap32* in[3] = {p.Colour ? &p.Red : &p.Gray, &p.Green, &p.Blue};
  ForRowBands(0, p.Black.Height - 1, [&](int first, int last) {
    std::vector<float> out(static_cast<std::size_t>(width) * channels);
    for (int y = first; y <= last; ++y) {
      const float *black = p.Black.Row(y), *white = p.White.Row(y);
      const float* bright = p.GammaStage ? p.Brightness.Row(y) : nullptr;
      for (int x = 0; x < width; ++x) {
        float lo = black[x], hi = white[x];
        if (hi - lo < a) {
          const float d0 = hi - lo;
          lo = lo + lo * (a - d0) / (d0 - 255);
          hi = lo + a;
        }
        const float d = hi - lo;
        if (!p.GammaStage) {
          for (int c = 0; c < channels; ++c) out[x * channels + c] = curve.Plain(in[c]->Row(y)[x], lo, d);
        } else {
          const float gamma = curve.LocalGamma(bright[x], lo, d);
          for (int c = 0; c < channels; ++c) out[x * channels + c] = curve.Shaped(in[c]->Row(y)[x], lo, d, gamma);
        }
      }
      write(y, out.data());
    }
  }, 1, MinimumBand);
}

// Envelopes, brightness and the output for planes whose working plane (Gray
// for the gray method, the Y plane for the colour method) is given.
template <class Write>
void Stretch(TContrastPlanes& p, TFloatMap32& working, const TContrastSettings& s, const Write& write) {
  const int w = working.Width, h = working.Height;
  const double onePercent = std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h) / 100;
  const float radius = static_cast<float>(s.FilterSize * onePercent / 2);

  p.GammaStage = s.LowGamma > 0 || s.HighGamma > 0 || (p.Colour && s.Saturation > 0);
  if (p.GammaStage) {
    p.LowExp = static_cast<float>(-std::numbers::ln2 / std::log((127.5 - s.LowGamma) / 255));
    p.HighExp = static_cast<float>(-std::numbers::ln2 / std::log((s.HighGamma + 127.5) / 255));
    p.CurveExp = p.Colour ? 1 + s.Saturation / 100 : 1;
  }
  TFloatMap32 weights;
  if (s.EdgeDetect > 0) weights = EdgeWeights(working, s.EdgeDetect);
  if (p.GammaStage) {
    // The colour method no longer needs its Y plane: it becomes the map.
    if (p.Colour)
      p.Brightness = std::move(working);
    else
      p.Brightness = working;
    ExpSmooth(p.Brightness, TSmoothDirection::Both, static_cast<float>(s.FilterSize * onePercent));
  } else if (p.Colour) {
    working = TFloatMap32();
  }
  const TFloatMap32* edge = s.EdgeDetect > 0 ? &weights : nullptr;
  ParallelRun({[&] { BuildEnvelope<false>(p, edge, radius); }, [&] { BuildEnvelope<true>(p, edge, radius); }});
  weights = TFloatMap32();
  OutputPass(p, s.Contrast, write);
}

// BGR24 source, BGR24 result of its size.
void ColourMethod(const TLinearBitmap& source, TLinearBitmap& result, const TContrastSettings& s) {
  TContrastPlanes p;
  p.Colour = true;
  SplitToPlanes(source, p.Red, p.Green, p.Blue, IdentityColorMatrix);
  // The Y plane of RGBToYCbCrMatrix from the channel planes, in single
  // precision as SplitToPlanes computes it; Cb and Cr are never needed.
  TFloatMap32 luma(source.Width, source.Height);
  float m[4];
  for (int k = 0; k < 4; ++k) m[k] = static_cast<float>(RGBToYCbCrMatrix.M[0][k]);
  ForRowBands(0, source.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const float *r = p.Red.Row(y), *g = p.Green.Row(y), *b = p.Blue.Row(y);
      float* d = luma.Row(y);
      for (int x = 0; x < source.Width; ++x) d[x] = m[0] * r[x] + m[1] * g[x] + m[2] * b[x] + m[3];
    }
  }, 1, MinimumBand);
  Stretch(p, luma, s, [&](int y, const float* v) {
    std::uint8_t* d = result.ScanLine(y);
    for (int x = 0; x < result.Width; ++x, d += 3, v += 3) {
      d[2] = RoundToByte(v[0]);
      d[1] = RoundToByte(v[1]);
      d[0] = RoundToByte(v[2]);
    }
  });
}

// Palette8 or Gray16 source; the result has its format.
void GrayMethod(const TLinearBitmap& source, TLinearBitmap& result, const TContrastSettings& s) {
  TContrastPlanes p;
  const bool wide = source.PixelFormat == TPixelFormat::Gray16;
  p.Gray.SetSize(source.Width, source.Height);
  ForRowBands(0, source.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const std::uint8_t* b = source.ScanLine(y);
      float* d = p.Gray.Row(y);
      for (int x = 0; x < source.Width; ++x)
        d[x] = wide ? static_cast<float>(b[2 * x] | (b[2 * x + 1] << 8)) / 257 : b[x];
    }
  }, 1, MinimumBand);
  Stretch(p, p.Gray, s, [&](int y, const float* v) {
    std::uint8_t* d = result.ScanLine(y);
    for (int x = 0; x < result.Width; ++x) {
      if (wide) {
        const std::uint16_t word = RoundToWord(static_cast<double>(v[x]) * 257);
        d[2 * x] = static_cast<std::uint8_t>(word);
        d[2 * x + 1] = static_cast<std::uint8_t>(word >> 8);
      } else {
        d[x] = RoundToByte(v[x]);
      }
    }
  });
}

}  // namespace

void IncreaseLocalContrast(TLinearBitmap& image, float contrast, float filterSize, float saturation,
                           int lowGamma, int highGamma, float edgeDetect) {
  const TContrastSettings settings{contrast, filterSize, saturation, lowGamma, highGamma, edgeDetect};
  switch (image.PixelFormat) {
    case TPixelFormat::Palette8:
    case TPixelFormat::Gray16:
    case TPixelFormat::BGR24:
    case TPixelFormat::BGR32: break;
    default: throw ELinearBitmap("Unsupported pixel format");
  }
  if (!image.HasData || image.Width <= 0 || image.Height <= 0) return;
  // Planes: the channels, the two maps, weights, brightness and a spare.
  CheckFloatPlaneSize(image.Width, image.Height);

  const bool colourPalette = image.PixelFormat == TPixelFormat::Palette8 && !image.IsGrayscale();
  if (colourPalette || image.PixelFormat == TPixelFormat::BGR32) {
    TLinearBitmap colour(image);
    colour.ChangePixelFormat(TPixelFormat::BGR24);
    TLinearBitmap result(image.Width, image.Height, TPixelFormat::BGR24);
    ColourMethod(colour, result, settings);
    if (colourPalette) {
      image.TakeStorage(result);
      return;
    }
    // BGR32: the colour bytes from the result, the fourth byte kept.
    ForRowBands(0, image.Height - 1, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        std::uint8_t* d = image.ScanLine(y);
        const std::uint8_t* s = result.ScanLine(y);
        for (int x = 0; x < image.Width; ++x, d += 4, s += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
      }
    }, 1, MinimumBand);
    return;
  }
  TResultTarget target(image, nullptr);
  TLinearBitmap& result = target.Allocate(image.Width, image.Height);
  if (image.PixelFormat == TPixelFormat::BGR24)
    ColourMethod(image, result, settings);
  else
    GrayMethod(image, result, settings);
  target.Finish();
}
