// Gray conversion, colour matrices, plane split and merge, and the
// colour-space conversions.
#include "BitmapConversion.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "GammaTables.h"
#include "MultiCoreProcessing.h"

namespace {

[[noreturn]] void Unsupported() { throw ELinearBitmap("Unsupported pixel format"); }

void RequireBGR24(const TLinearBitmap& image) {
  if (image.PixelFormat != TPixelFormat::BGR24) Unsupported();
}

// NaN and negative values fall to 0 through the negated test; in range, nearbyint uses the current
// rounding mode, by default halves to even, so 254.5 gives 254.
std::uint8_t ClampRound(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<std::uint8_t>(std::nearbyint(v));
}

// ParallelFor takes inclusive bounds, so an empty image is skipped rather than given the range
// 0..-1.
void ForEachRow(int height, const TParallelForBody& body) {
  if (height > 0) ParallelFor(0, height - 1, body, 1, 1);
}

}  // namespace

// Row k of the matrix weights R, G and B, and its fourth entry is a constant offset.
std::uint8_t ApplyMatrixRow(const TColorMatrix& m, int k, double r, double g, double b) {
  return ClampRound(m.M[k][0] * r + m.M[k][1] * g + m.M[k][2] * b + m.M[k][3]);
}

void MakeGrayscale(TLinearBitmap& image, float gamma) {
  // BGR32 is first reduced to BGR24 so that both colour formats take the same path.
  if (image.PixelFormat == TPixelFormat::BGR32) image.ChangePixelFormat(TPixelFormat::BGR24);
  auto decode = std::make_unique<TGammaDecodeTable>();
  auto encode = std::make_unique<TGammaEncodeTable>();
  auto tableGray = [&](double r, double g, double b) {
    // The weights sum to 256, in the ratio 0.299 : 0.587 : 0.114 for R, G and B; the sum is
    // rounded and clamped into the encode table.
    const double linear = 29.312 * (*decode)[static_cast<int>(b)] + 150.1696 * (*decode)[static_cast<int>(g)] +
                          76.5184 * (*decode)[static_cast<int>(r)];
    const long index = std::lrint(linear);
    return (*encode)[std::clamp<long>(index, 0, GammaEncodeTableTop)];
  };
  if (image.PixelFormat == TPixelFormat::BGR24) {
    // With gamma exactly 1 the tables are never filled, and the integer formula below is used
    // instead.
    const bool plain = gamma == 1.0f;
    if (!plain) {
      GammaDecodeTable(*decode, gamma);
      GammaEncodeTable(*encode, gamma);
    }
    TLinearBitmap gray(image.Width, image.Height, TPixelFormat::Palette8);
    *gray.Palette = GrayPalette;
    ForEachRow(image.Height, [&](int y) {
      const std::uint8_t* s = image.ScanLine(y);
      std::uint8_t* d = gray.ScanLine(y);
      for (int x = 0; x < image.Width; ++x, s += 3) {
        if (plain) {
          // round((2R + 3G + B) / 6), halves to even, in integers.
          const int sum = 2 * s[2] + 3 * s[1] + s[0];
          // Sum 21 gives q 3, remainder 3, twice 6 and an odd q, so 4; sum 15 gives q 2, which
          // stays 2.
          int q = sum / 6;
          const int twice = 2 * (sum % 6);
          if (twice > 6 || (twice == 6 && (q & 1))) ++q;
          d[x] = static_cast<std::uint8_t>(q);
        } else {
          d[x] = tableGray(s[2], s[1], s[0]);
        }
      }
    });
    // The gray result is built separately and handed over only at the end, so a failure midway
    // leaves image unchanged.
    image.TakeStorage(gray);
    return;
  }
  if (image.PixelFormat != TPixelFormat::Palette8) Unsupported();
  // For palette images the tables are filled even at gamma 1, so those images always go through
  // the weighted formula.
  GammaDecodeTable(*decode, gamma);
  GammaEncodeTable(*encode, gamma);
  std::array<std::uint8_t, 256> map;
  // Each palette entry is converted once, and the pixels are then remapped through this 256-entry
  // table before the palette is replaced.
  for (int i = 0; i < 256; ++i) {
    const TPaletteEntry& e = (*image.Palette)[i];
    map[i] = tableGray(e.Red, e.Green, e.Blue);
  }
  for (int y = 0; y < image.Height; ++y) {
    std::uint8_t* p = image.ScanLine(y);
    for (int x = 0; x < image.Width; ++x) p[x] = map[p[x]];
  }
  *image.Palette = GrayPalette;
}

void SplitToBytePlanes(const TLinearBitmap& image, const TColorMatrix& m, TLinearBitmap& plane0,
                       TLinearBitmap& plane1, TLinearBitmap& plane2) {
  RequireBGR24(image);
  TLinearBitmap* planes[3] = {&plane0, &plane1, &plane2};
  // Each plane k receives matrix row k applied to the pixel's R, G and B.
  for (TLinearBitmap* p : planes) p->Allocate(image.Width, image.Height, TPixelFormat::Palette8);
  ForEachRow(image.Height, [&](int y) {
    const std::uint8_t* s = image.ScanLine(y);
    std::uint8_t* d[3] = {plane0.ScanLine(y), plane1.ScanLine(y), plane2.ScanLine(y)};
    for (int x = 0; x < image.Width; ++x, s += 3)
      for (int k = 0; k < 3; ++k) d[k][x] = ApplyMatrixRow(m, k, s[2], s[1], s[0]);
  });
}

void SplitRGB(const TLinearBitmap& image, TLinearBitmap& red, TLinearBitmap& green, TLinearBitmap& blue) {
  RequireBGR24(image);
  for (TLinearBitmap* p : {&red, &green, &blue}) p->Allocate(image.Width, image.Height, TPixelFormat::Palette8);
  ForEachRow(image.Height, [&](int y) {
    const std::uint8_t* s = image.ScanLine(y);
    std::uint8_t *r = red.ScanLine(y), *g = green.ScanLine(y), *b = blue.ScanLine(y);
    for (int x = 0; x < image.Width; ++x, s += 3) {
      b[x] = s[0];
      g[x] = s[1];
      r[x] = s[2];
    }
  });
}

void MergeBytePlanes(const TLinearBitmap& plane0, const TLinearBitmap& plane1, const TLinearBitmap& plane2,
                     const TColorMatrix& m, TLinearBitmap& destination) {
  // The planes are read over plane0's size, so plane1 and plane2 must be at least as large; the
  // result is built separately, so destination may be one of the planes.
  TLinearBitmap result(plane0.Width, plane0.Height, TPixelFormat::BGR24);
  ForEachRow(plane0.Height, [&](int y) {
    const std::uint8_t *a = plane0.ScanLine(y), *b = plane1.ScanLine(y), *c = plane2.ScanLine(y);
    std::uint8_t* d = result.ScanLine(y);
    for (int x = 0; x < plane0.Width; ++x, d += 3) {
      // Matrix rows 0, 1 and 2 give R, G and B, stored at bytes 2, 1 and 0.
      d[2] = ApplyMatrixRow(m, 0, a[x], b[x], c[x]);
      d[1] = ApplyMatrixRow(m, 1, a[x], b[x], c[x]);
      d[0] = ApplyMatrixRow(m, 2, a[x], b[x], c[x]);
    }
  });
  destination.TakeStorage(result);
}

void MergeRGB(const TLinearBitmap& red, const TLinearBitmap& green, const TLinearBitmap& blue,
              TLinearBitmap& destination) {
  TLinearBitmap result(red.Width, red.Height, TPixelFormat::BGR24);
  ForEachRow(red.Height, [&](int y) {
    const std::uint8_t *r = red.ScanLine(y), *g = green.ScanLine(y), *b = blue.ScanLine(y);
    std::uint8_t* d = result.ScanLine(y);
    for (int x = 0; x < red.Width; ++x, d += 3) {
      d[0] = b[x];
      d[1] = g[x];
      d[2] = r[x];
    }
  });
  destination.TakeStorage(result);
}

void ApplyColorMatrix(TLinearBitmap& image, const TColorMatrix& m, TLinearBitmap* destination) {
  RequireBGR24(image);
  // With no destination the image changes in place, which works because each pixel is read into r,
  // g and b before it is written.
  TLinearBitmap& out = destination != nullptr ? *destination : image;
  if (&out != &image) out.Allocate(image.Width, image.Height, TPixelFormat::BGR24);
  for (int y = 0; y < image.Height; ++y) {
    const std::uint8_t* s = image.ScanLine(y);
    std::uint8_t* d = out.ScanLine(y);
    for (int x = 0; x < image.Width; ++x, s += 3, d += 3) {
      const double r = s[2], g = s[1], b = s[0];
      d[2] = ApplyMatrixRow(m, 0, r, g, b);
      d[1] = ApplyMatrixRow(m, 1, r, g, b);
      d[0] = ApplyMatrixRow(m, 2, r, g, b);
    }
  }
}

namespace {

double LabInverse(double f) {
  // 0.206893 is about the cube root of 0.008856, where the cubic and linear parts meet.
  return f > 0.206893 ? f * f * f : (f - 16.0 / 116.0) / 7.787;
}

}  // namespace

void LabToRGB(TLinearBitmap& image) {
  RequireBGR24(image);
  for (int y = 0; y < image.Height; ++y) {
    std::uint8_t* p = image.ScanLine(y);
    for (int x = 0; x < image.Width; ++x, p += 3) {
      // Byte 2 holds L scaled from 0..100 to 0..255, and bytes 1 and 0 hold a and b centred on
      // 127.5 over ±100; a byte 2 of 255 gives L 100, fy 1 and Y 1.
      const double L = p[2] * 100.0 / 255.0;
      const double a = (p[1] - 127.5) * 200.0 / 255.0;
      const double b = (p[0] - 127.5) * 200.0 / 255.0;
      double fy = (L + 16.0) / 116.0;
      const double fy3 = fy * fy * fy;
      const double Y = fy3 > 0.008856 ? fy3 : L / 903.3;
      fy = Y <= 0.008856 ? 7.787 * Y + 16.0 / 116.0 : std::pow(Y, 1.0 / 3.0);
      // X and Z are scaled by the D65 white point, then the XYZ-to-sRGB matrix gives R, G and B,
      // which are multiplied by 255.
      const double X = LabInverse(a / 500.0 + fy) * 0.950456;
      const double Z = LabInverse(fy - b / 200.0) * 1.088754;
      const double red = 3.240479 * X - 1.53715 * Y - 0.498535 * Z;
      const double green = -0.969256 * X + 1.875992 * Y + 0.041556 * Z;
      const double blue = 0.055648 * X - 0.204043 * Y + 1.057311 * Z;
      p[2] = ClampRound(red * 255.0);
      p[1] = ClampRound(green * 255.0);
      p[0] = ClampRound(blue * 255.0);
    }
  }
}

void CMYKToRGB(TLinearBitmap& image) {
  // Bytes 0 to 3 are read as C, M, Y and K; C drives red, M green and Y blue.
  if (image.PixelFormat != TPixelFormat::BGR32) throw ELinearBitmap("Unsupported bitmap format");
  TLinearBitmap result(image.Width, image.Height, TPixelFormat::BGR24);
  auto f = [](int v, int k) {
    // No ink (v 0, k 0) gives 76.5 + 51 + 127.5 = 255; full ink with no black gives 51; full ink
    // and full black give 0.
    return ClampRound(0.3 * (255 - v) + 0.2 * (255 - k) + 0.5 * (255 - v) * (255 - k) / 255.0);
  };
  for (int y = 0; y < image.Height; ++y) {
    const std::uint8_t* s = image.ScanLine(y);
    std::uint8_t* d = result.ScanLine(y);
    for (int x = 0; x < image.Width; ++x, s += 4, d += 3) {
      d[2] = f(s[0], s[3]);
      d[1] = f(s[1], s[3]);
      d[0] = f(s[2], s[3]);
    }
  }
  image.TakeStorage(result);
}
