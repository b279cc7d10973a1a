// Edge-directed (Wiener) doubling and the resize built on it.
#include "FloatMapWienerInterpolation.h"

#include <algorithm>
#include <cmath>

#include "BitmapConversion.h"
#include "FloatMap.h"
#include "GammaPlanes.h"
#include "Interpolation.h"
#include "LinarBitmap.h"
#include "MatrixMath.h"
#include "ResampleSupport.h"

namespace {

// Offsets (dx, dy) of the four neighbours of a new value, in the order
// a, b, c, d: pass 1 diagonal, passes 2 and 3 up, left, right, down.
constexpr int Diagonal[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
constexpr int Cross[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};

}  // namespace

void TWienerInterpolateProcess::Work(TMultiCoreProcessThread*, void* item) {
  const WorkRange& range = Range(item);
  const int w = SourceColumns, h = SourceRows, m = WindowSize;
  const int width = Map.Width, height = Map.Height;
  auto read = [&](int x, int y) {
    return *Map.Address(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
  };
  const auto& offsets = Pass == 1 ? Diagonal : Cross;
  const int firstR = Pass == 2 ? 2 : 1;
  const int trainColumns = Pass == 2 ? m - 1 : m;
  const int trainRows = Pass == 3 ? m - 1 : m;
  TMatrix c(trainColumns * trainRows, 4);
  TVector y(trainColumns * trainRows);
  TSolveWorkspace workspace;
  for (int p = range.First; p <= range.Last && !IsStopped(); ++p) {
    for (int r = firstR; r <= w - 1; ++r) {
      // The new position and its four neighbours.
      const int px = Pass == 2 ? 2 * r - 2 : 2 * r - 1;
      const int py = Pass == 3 ? 2 * p - 2 : 2 * p - 1;
      double n[4];
      double sum = 0.0, squares = 0.0;
      for (int k = 0; k < 4; ++k) {
        n[k] = read(px + offsets[k][0], py + offsets[k][1]);
        sum += n[k];
        squares += n[k] * n[k];
      }
      double fallback;
      if (Pass == 1)
        fallback = sum / 4.0;
      else if (Pass == 2)
        fallback = (n[0] + n[3]) / 2.0;
      else
        fallback = (n[1] + n[2]) / 2.0;
      const bool border = Pass == 1 && (p <= m / 2 || p >= h - m / 2 || r <= m / 2 || r >= w - m / 2);
      double value = fallback;
      if (!border && squares - sum * sum / 4.0 > Threshold) {
        // Training pairs from the coarse lattice around the position.
        int row = 1;
        for (int q = 0; q < trainRows; ++q)
          for (int o = 0; o < trainColumns; ++o, ++row) {
            const int qx = 2 * o + 2 * r - m, qy = 2 * q + 2 * p - m;
            y(row) = read(qx, qy);
            for (int k = 0; k < 4; ++k) c(row, k + 1) = read(qx + 2 * offsets[k][0], qy + 2 * offsets[k][1]);
          }
        double weights[4] = {0.25, 0.25, 0.25, 0.25};
        try {
          const TVector solved = RidgeLeastSquares(c, y, Lambda, &workspace);
          bool finite = true;
          for (int k = 0; k < 4; ++k) finite = finite && std::isfinite(solved(k + 1));
          if (finite)
            for (int k = 0; k < 4; ++k) weights[k] = solved(k + 1);
        } catch (const Exception&) {
          // The fixed weights stand.
        }
        double total = 0.0;
        for (double& wk : weights) {
          wk = std::clamp(wk, 0.0, 1.0);
          total += wk;
        }
        value = 0.0;
        for (int k = 0; k < 4; ++k) value += (total != 0.0 ? weights[k] / total : weights[k]) * n[k];
      }
      *Map.Address(px, py) = value;
    }
  }
}

void WienerDouble(TFloatMap& map, int windowSize, TFloatMap* destination) {
  TFloatMap& out = destination != nullptr ? *destination : map;
  const int w = map.Width, h = map.Height;
  CheckFloatPlaneSize(2LL * w, 2LL * h, 8);
  double low, high;
  map.MinMax(low, high);
  const double range = high - low;
  const double threshold = range * range / 2000.0;
  const double lambda = range * 1e-7;
  TFloatMap doubled(2 * w, 2 * h);
  if (lambda == 0.0) {
    doubled.Fill(low);
    out.TakeData(doubled);
    return;
  }
  doubled.ZeroFill();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) *doubled.Address(2 * x, 2 * y) = *map.Address(x, y);
  const int threads = 2 * ProcessorCount();
  for (int pass = 1; pass <= 3; ++pass) {
    TWienerInterpolateProcess process(doubled, windowSize, h, w, lambda, threshold, pass);
    const int first = pass == 3 ? 2 : 1;
    if (first <= h - 1) RunRange(process, first, h - 1, threads, 16);
  }
  // Edges: the outer columns and rows that no pass reached.
  auto at = [&doubled](int x, int y) -> double& { return *doubled.Address(x, y); };
  for (int e = 0; e <= h - 2; ++e)
    for (int x : {0, 2 * w - 2}) at(x, 2 * e + 1) = (at(x, 2 * e) + at(x, 2 * e + 2)) / 2.0;
  for (int y = 0; y < 2 * h; ++y) at(2 * w - 1, y) = at(2 * w - 2, y);
  for (int l = 0; l <= w - 2; ++l)
    for (int y : {0, 2 * h - 2}) at(2 * l + 1, y) = (at(2 * l, y) + at(2 * l + 2, y)) / 2.0;
  for (int x = 0; x < 2 * w; ++x) at(x, 2 * h - 1) = at(x, 2 * h - 2);
  out.TakeData(doubled);
}

namespace {

const TLineFilter& LanczosFor(int windowSize) { return windowSize > 4 ? Lanczos3Filter : Lanczos2Filter; }

// The enlargement of one gray plane, in place.
void WienerPlane(TLinearBitmap& plane, int newWidth, int newHeight, float gamma, int windowSize) {
  TFloatMap map;
  BytePlaneToFloatMap(plane, map, gamma);
  plane.Release();
  int border = 0;
  while (map.Width < newWidth || map.Height < newHeight) {
    WienerDouble(map, windowSize);
    border = 2 * border + 1;
  }
  FloatMapToBytePlane(map, plane, gamma);
  map.Clear();
  plane.ResizeCanvas(std::max(newWidth, plane.Width - border), std::max(newHeight, plane.Height - border), 0, 0, 0);
  ResizeFiltered(plane, newWidth, newHeight, gamma, nullptr, LanczosFor(windowSize));
}

// Largest double-precision map the doublings reach for one plane.
void CheckWienerSizes(int width, int height, int newWidth, int newHeight) {
  std::int64_t w = width, h = height;
  while (w < newWidth || h < newHeight) {
    w *= 2;
    h *= 2;
    CheckFloatPlaneSize(w, h, 8);
    CheckBitmapSize(w, h, 1);
  }
}

}  // namespace

void ResizeWiener(TLinearBitmap& image, int newWidth, int newHeight, float gamma, TLinearBitmap* destination,
                  int windowSize) {
  if (image.Width >= newWidth && image.Height >= newHeight) {
    ResizeFiltered(image, newWidth, newHeight, gamma, destination, LanczosFor(windowSize));
    return;
  }
  if (newWidth <= 0 || newHeight <= 0) throw ELinearBitmap("Invalid image size");
  const bool separate = IsSeparate(image, destination);
  TLinearBitmap& out = separate ? *destination : image;
  if (image.PixelFormat == TPixelFormat::BGR24) {
    CheckBitmapSize(newWidth, newHeight, 3);
    CheckWienerSizes(image.Width, image.Height, newWidth, newHeight);
    TLinearBitmap planes[3];
    SplitToBytePlanes(image, IdentityColorMatrix, planes[0], planes[1], planes[2]);
    if (!separate) image.Release();
    auto task = [&](int k) {
      return [&, k] {
        *planes[k].Palette = GrayPalette;
        ResizeWiener(planes[k], newWidth, newHeight, gamma, nullptr, windowSize);
      };
    };
    ParallelRun({task(0), task(1), task(2)});
    MergeBytePlanes(planes[0], planes[1], planes[2], IdentityColorMatrix, out);
    return;
  }
  if (image.PixelFormat != TPixelFormat::Palette8 || !image.IsGrayscale())
    throw ELinearBitmap("Unsupported pixel format");
  CheckBitmapSize(newWidth, newHeight, 1);
  CheckWienerSizes(image.Width, image.Height, newWidth, newHeight);
  if (separate) {
    out.Assign(image);
    WienerPlane(out, newWidth, newHeight, gamma, windowSize);
  } else {
    WienerPlane(image, newWidth, newHeight, gamma, windowSize);
  }
}
