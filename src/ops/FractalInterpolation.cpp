// Fractal doubling and its smoothing.
#include "FractalInterpolation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "BitmapConversion.h"
#include "BitmapResize.h"
#include "FloatMap.h"
#include "LinarBitmap.h"
#include "MatrixMath.h"
#include "OpKit.h"

namespace {

// Everything the rows of one doubling read and write.
struct TFractalFit {
  // Phases[cx][cy] is the half-size map of 2 × 2 means whose cells start at (cx + 2i, cy + 2j).
  const TFloatMap (&Phases)[2][2];  // [cx][cy]: the coarse copies
  const double Lambda;
  const TFloatMap& Source;
  TFloatMap& Destination;
  const int FitRadius;
  const int BlockRadius;
};

// The four fine pixels of every source pixel in source rows first..last.
void FractalRows(const TFractalFit& job, int first, int last) {
  const TFloatMap& source = job.Source;
  const int rb = job.BlockRadius, rf = job.FitRadius;
  const int side = 2 * rb + 1, taps = side * side;
  // fit is the number of training pairs and taps the number of coefficients; the radii 3 and 1
  // used by FractalPlane give 49 pairs for 9 coefficients.
  const int fit = (2 * rf + 1) * (2 * rf + 1);
  auto clamped = [](const TFloatMap& m, int x, int y) {
    return *m.Address(std::clamp(x, 0, m.Width - 1), std::clamp(y, 0, m.Height - 1));
  };
  // If any phase is empty (the map is 1 wide or 1 high), every fine pixel keeps the block mean
  // with weights 1 / taps.
  bool phasesUsable = true;
  for (const auto& column : job.Phases)
    for (const TFloatMap& p : column) phasesUsable = phasesUsable && p.Count > 0;
  TMatrix c(fit, taps);
  TVector y(fit);
  TSolveWorkspace workspace;
  std::vector<double> block(taps), coefficients(taps);
  for (int q = first; q <= last; ++q) {
    for (int g = 0; g < source.Width; ++g) {
      int t = 0;
      for (int dy = -rb; dy <= rb; ++dy)
        for (int dx = -rb; dx <= rb; ++dx) block[t++] = clamped(source, g + dx, q + dy);
      // (u, v) selects the fine pixel (2g + v, 2q + u), and each of the four gets its own fit.
      for (int u = 0; u <= 1; ++u)
        for (int v = 0; v <= 1; ++v) {
          // Reset for every fine pixel, so a failed solve falls back to the mean rather than to
          // the previous fit.
          std::fill(coefficients.begin(), coefficients.end(), 1.0 / taps);
          if (phasesUsable) {
            int row = 1;
            for (int i = q - rf; i <= q + rf; ++i)
              for (int k = g - rf; k <= g + rf; ++k, ++row) {
                y(row) = clamped(source, k, i);
                // Each source pixel of the fit window is a target, predicted from the block around
                // its cell in the phase whose parity matches the offset (v, u). The same
                // coefficients then map the source block to the fine pixel, one scale down.
                const TFloatMap& phase = job.Phases[std::abs(k - v) % 2][std::abs(i - u) % 2];
                const int cellX = (k - v) / 2, cellY = (i - u) / 2;  // toward zero
                int column = 1;
                for (int dy = -rb; dy <= rb; ++dy)
                  for (int dx = -rb; dx <= rb; ++dx) c(row, column++) = clamped(phase, cellX + dx, cellY + dy);
              }
            try {
              const TVector solved = RidgeLeastSquares(c, y, job.Lambda, &workspace);
              bool finite = true;
              for (int k = 1; k <= taps; ++k) finite = finite && std::isfinite(solved(k));
              if (finite)
                for (int k = 0; k < taps; ++k) coefficients[k] = solved(k + 1);
            } catch (const Exception&) {
              // The fixed coefficients stand.
            }
          }
          double value = 0.0;
          for (int k = 0; k < taps; ++k) value += coefficients[k] * block[k];
          *job.Destination.Address(2 * g + v, 2 * q + u) = value;
        }
    }
  }
}

}  // namespace

void FractalSmooth(TFloatMap& map, double strength) {
  TMatrix curvature[2];
  curvature[0].SetSize(3, 1);  // along columns: three rows, one column
  curvature[1].SetSize(1, 3);  // along rows
  TMatrix mean[2];
  mean[0].SetSize(3, 1);
  mean[1].SetSize(1, 3);
  for (int k = 0; k < 2; ++k) {
    // The second difference 0.25·(a − 2b + c): the run 10, 20, 10 gives −5, so with strength 0.1
    // the weight is 0.5, while a straight run gets weight 0.
    const double c[3] = {0.25, -0.5, 0.25};
    for (int i = 0; i < 3; ++i) {
      curvature[k].Data[i] = c[i];
      mean[k].Data[i] = 1.0 / 3.0;
    }
  }
  // Columns come first, then rows; the row weights are computed from the map as the column pass
  // left it.
  for (int k = 0; k < 2; ++k) {
    TFloatMap weights(map.Width, map.Height);
    Convolve(weights, curvature[k], map.Elements());
    for (double& w : weights.Elements()) w = std::clamp(std::fabs(w) * strength, 0.0, 1.0);
    ConvolveBlend(map, mean[k], &weights);
  }
}

void FractalDouble(TFloatMap& map, int fitRadius, int blockRadius, TFloatMap* destination, double strength,
                   double regularisation) {
  TFloatMap& out = destination != nullptr ? *destination : map;
  const int w = map.Width, h = map.Height;
  double low, high;
  TFloatMap doubled = DoubledMap(map, low, high);
  // A flat map doubles to the same constant without any fitting.
  if (low == high) {
    doubled.Fill(low);
    out.TakeData(doubled);
    return;
  }
  // Lambda scales with the value range, and the smoothing strength is divided by that range
  // further down, so neither depends on the scale of the values.
  const double lambda = (high - low) * regularisation;
  TFloatMap phases[2][2];
  for (int cx = 0; cx < 2; ++cx)
    for (int cy = 0; cy < 2; ++cy) {
      TFloatMap& p = phases[cx][cy];
      // pw = (w − cx) div 2 keeps x + 1 inside the map: w = 5 gives two cells for both offsets,
      // pairing columns 0–1 and 2–3, or 1–2 and 3–4.
      const int pw = (w - cx) / 2, ph = (h - cy) / 2;
      if (pw <= 0 || ph <= 0) continue;
      p.SetSize(pw, ph);
      for (int j = 0; j < ph; ++j)
        for (int i = 0; i < pw; ++i) {
          const int x = cx + 2 * i, y = cy + 2 * j;
          *p.Address(i, j) = (*map.Address(x, y) + *map.Address(x + 1, y) + *map.Address(x, y + 1) +
                              *map.Address(x + 1, y + 1)) * 0.25;
        }
    }
  const TFractalFit job{phases, lambda, map, doubled, fitRadius, blockRadius};
  // Each band writes only fine rows 2q and 2q + 1 of its own source rows, and reads only the
  // source and the phases.
  ForRowBands(0, h - 1, [&job](int first, int last) { FractalRows(job, first, last); }, 1, 16);
  if (strength > 0.0) FractalSmooth(doubled, strength / (high - low));
  out.TakeData(doubled);
}

namespace {

void FractalPlane(TLinearBitmap& plane, double strength, double regularisation) {
  TFloatMap map;
  BytePlaneToFloatMap(plane, map, 1.0);
  // Gamma 1 converts the plain byte values, with fit radius 3 and block radius 1.
  FractalDouble(map, 3, 1, nullptr, strength, regularisation);
  FloatMapToBytePlane(map, plane, 1.0);
}

}  // namespace

void CheckFractalEnlargement(const TLinearBitmap& image, int newWidth, int newHeight) {
  std::int64_t w = image.Width, h = image.Height;
  if (w <= 0 || h <= 0) return;
  // Doubling continues only while both sides are below the target, as EnlargeFractal's caller
  // does.
  while (w < newWidth && h < newHeight) {
    w *= 2;
    h *= 2;
    CheckBitmapSize(w, h, image.PixelBytes);
    CheckFloatPlaneSize(w, h, 8);
  }
}

void EnlargeFractal(TLinearBitmap& image, TLinearBitmap* destination, double strength, double regularisation) {
  const TPixelFormat format = image.PixelFormat;
  if (format != TPixelFormat::BGR24 && format != TPixelFormat::Palette8)
    throw ELinearBitmap("Unsupported pixel format");
  // Only one doubling is checked, before any plane is split or allocated.
  CheckBitmapSize(2LL * image.Width, 2LL * image.Height, image.PixelBytes);
  CheckFloatPlaneSize(2LL * image.Width, 2LL * image.Height, 8);
  TResultTarget target(image, destination);
  switch (format) {
    case TPixelFormat::BGR24: {
      TLinearBitmap y, cb, cr;
      // Only the luma plane gets the fractal fit; the two chroma planes are doubled by
      // DoubleImage.
      SplitToBytePlanes(image, RGBToYCbCrMatrix, y, cb, cr);
      *y.Palette = GrayPalette;
      FractalPlane(y, strength, regularisation);
      *cb.Palette = GrayPalette;
      *cr.Palette = GrayPalette;
      DoubleImage(cb, nullptr, 1.0f);
      DoubleImage(cr, nullptr, 1.0f);
      MergeBytePlanes(y, cb, cr, YCbCrToRGBMatrix(), target.Result());
      break;
    }
    default: {
      TLinearBitmap plane(image);
      FractalPlane(plane, strength, regularisation);
      *plane.Palette = *image.Palette;
      target.Result().TakeStorage(plane);
      break;
    }
  }
  target.Finish();
}
