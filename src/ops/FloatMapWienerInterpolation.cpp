// Edge-directed (Wiener) doubling and the resize built on it.
#include "FloatMapWienerInterpolation.h"

#include <algorithm>
#include <cmath>

#include "BitmapConversion.h"
#include "FloatMap.h"
#include "Interpolation.h"
#include "ResizeFiltered.h"
#include "LinarBitmap.h"
#include "MatrixMath.h"
#include "MultiCoreProcessing.h"
#include "OpKit.h"

namespace {

// Offsets (dx, dy) of the four neighbours of a new value, in the order
// a, b, c, d: pass 1 diagonal, passes 2 and 3 up, left, right, down.
constexpr int Diagonal[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
// Pass 1 fills the (odd x, odd y) positions from four source values. Pass 2 fills (even x, odd y):
// its up and down neighbours are source values and its left and right neighbours come from pass 1.
// Pass 3 fills (odd x, even y): its left and right neighbours are source values. Each fallback
// averages just those source values.
constexpr int Cross[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};

// One pass of the doubling, for everything the band's pass reads.
struct TWienerPass {
  TFloatMap& Map;  // the doubled map, 2 × SourceColumns wide
  const int WindowSize;
  const int SourceRows;
  const int SourceColumns;
  const double Lambda;
  const double Threshold;
  const int Pass;  // 1, 2 or 3
};

// The new values of the pass for source rows p = first..last.
void WienerRows(const TWienerPass& job, int first, int last) {
  TFloatMap& map = job.Map;
  const int pass = job.Pass;
  const int w = job.SourceColumns, h = job.SourceRows, m = job.WindowSize;
  const int width = map.Width, height = map.Height;
  // Reads clamp to the doubled map, so passes 2 and 3, which have no border test, use edge values
  // near the sides.
  auto read = [&](int x, int y) {
    return *map.Address(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
  };
  const auto& offsets = pass == 1 ? Diagonal : Cross;
  // Pass 2 starts at r = 2, so px is at least 2; column 0 is filled afterwards from its vertical
  // neighbours, as row 0 is for pass 3, whose bands start at p = 2.
  const int firstR = pass == 2 ? 2 : 1;
  // Pass 2 sits at an even x and pass 3 at an even y, so one fewer training column or row keeps
  // the lattice centred on the position. With m = 4 and r = 3, pass 1 at px = 5 trains on qx = 2,
  // 4, 6, 8 and pass 2 at px = 4 on qx = 2, 4, 6.
  const int trainColumns = pass == 2 ? m - 1 : m;
  const int trainRows = pass == 3 ? m - 1 : m;
  // Rows and columns of c and y are indexed from 1 here (row starts at 1, columns are k + 1); the
  // system and workspace are allocated once per band and reused for every position.
  TMatrix c(trainColumns * trainRows, 4);
  TVector y(trainColumns * trainRows);
  TSolveWorkspace workspace;
  for (int p = first; p <= last; ++p) {
    for (int r = firstR; r <= w - 1; ++r) {
      // The new position and its four neighbours.
      const int px = pass == 2 ? 2 * r - 2 : 2 * r - 1;
      const int py = pass == 3 ? 2 * p - 2 : 2 * p - 1;
      double n[4];
      double sum = 0.0, squares = 0.0;
      for (int k = 0; k < 4; ++k) {
        n[k] = read(px + offsets[k][0], py + offsets[k][1]);
        sum += n[k];
        squares += n[k] * n[k];
      }
      double fallback;
      if (pass == 1)
        fallback = sum / 4.0;
      else if (pass == 2)
        fallback = (n[0] + n[3]) / 2.0;
      else
        fallback = (n[1] + n[2]) / 2.0;
      // Only pass 1 falls back near the border, within half a window of any side.
      const bool border = pass == 1 && (p <= m / 2 || p >= h - m / 2 || r <= m / 2 || r >= w - m / 2);
      double value = fallback;
      // squares − sum²/4 is four times the variance of the four neighbours; when it does not
      // exceed the threshold the fallback stands.
      if (!border && squares - sum * sum / 4.0 > job.Threshold) {
        // Training pairs from the coarse lattice around the position.
        int row = 1;
        for (int q = 0; q < trainRows; ++q)
          for (int o = 0; o < trainColumns; ++o, ++row) {
            // For an even window qx and qy are even, and so are the doubled neighbour offsets.
            // Every pair therefore predicts a source value from four source values at twice the
            // distance, the same geometry one scale up.
            const int qx = 2 * o + 2 * r - m, qy = 2 * q + 2 * p - m;
            y(row) = read(qx, qy);
            for (int k = 0; k < 4; ++k) c(row, k + 1) = read(qx + 2 * offsets[k][0], qy + 2 * offsets[k][1]);
          }
        double weights[4] = {0.25, 0.25, 0.25, 0.25};
        try {
          // A throw or any non-finite weight keeps the equal weights 0.25.
          const TVector solved = RidgeLeastSquares(c, y, job.Lambda, &workspace);
          bool finite = true;
          for (int k = 0; k < 4; ++k) finite = finite && std::isfinite(solved(k + 1));
          if (finite)
            for (int k = 0; k < 4; ++k) weights[k] = solved(k + 1);
        } catch (const Exception&) {
          // The fixed weights stand.
        }
        double total = 0.0;
        // The weights are clamped to 0..1 and divided by their sum, so the value lies within the
        // neighbours' range. If all of them clamp to 0, the total is 0 and the value becomes 0.
        for (double& wk : weights) {
          wk = std::clamp(wk, 0.0, 1.0);
          total += wk;
        }
        value = 0.0;
        for (int k = 0; k < 4; ++k) value += (total != 0.0 ? weights[k] / total : weights[k]) * n[k];
      }
      *map.Address(px, py) = value;
    }
  }
}

}  // namespace

void WienerDouble(TFloatMap& map, int windowSize, TFloatMap* destination) {
  TFloatMap& out = destination != nullptr ? *destination : map;
  const int w = map.Width, h = map.Height;
  double low, high;
  TFloatMap doubled = DoubledMap(map, low, high);
  const double range = high - low;
  // The threshold scales with the square of the range, as the variance does, and lambda scales
  // linearly; a flat map (high equal to low) gives lambda 0.
  const double threshold = range * range / 2000.0;
  const double lambda = range * 1e-7;
  if (lambda == 0.0) {
    doubled.Fill(low);
    out.TakeData(doubled);
    return;
  }
  // The source lands on the even positions; the zeros elsewhere are overwritten by the passes and
  // the edge loops.
  doubled.ZeroFill();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) *doubled.Address(2 * x, 2 * y) = *map.Address(x, y);
  // The passes must run in order because passes 2 and 3 read pass-1 values. Within a pass each
  // band writes only that pass's class of positions and reads only the other classes.
  for (int pass = 1; pass <= 3; ++pass) {
    const TWienerPass job{doubled, windowSize, h, w, lambda, threshold, pass};
    // Two bands per processor, at least 16 rows each.
    ForRowBands(pass == 3 ? 2 : 1, h - 1, [&job](int first, int last) { WienerRows(job, first, last); }, 2, 16);
  }
  // Edges: the outer columns and rows that no pass reached.
  auto at = [&doubled](int x, int y) -> double& { return *doubled.Address(x, y); };
  // Column 0 and column 2w − 2 take, at odd rows, the mean of the values above and below; the last
  // column then copies its left neighbour.
  for (int e = 0; e <= h - 2; ++e)
    for (int x : {0, 2 * w - 2}) at(x, 2 * e + 1) = (at(x, 2 * e) + at(x, 2 * e + 2)) / 2.0;
  for (int y = 0; y < 2 * h; ++y) at(2 * w - 1, y) = at(2 * w - 2, y);
  // Row 0 and row 2h − 2 take, at odd columns, the mean of their left and right values; the last
  // row then copies the row above.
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
  // The byte plane is released while the double-precision map is doubled.
  plane.Release();
  int border = 0;
  // border counts the replicated rows and columns at the far edges: each doubling turns b of them
  // into 2b and adds one more, so three doublings leave 7.
  while (map.Width < newWidth || map.Height < newHeight) {
    WienerDouble(map, windowSize);
    border = 2 * border + 1;
  }
  FloatMapToBytePlane(map, plane, gamma);
  map.Clear();
  // The replicated edge is cut off, but never below the target size.
  plane.ResizeCanvas(std::max(newWidth, plane.Width - border), std::max(newHeight, plane.Height - border), 0, 0, 0);
  ResizeFiltered(plane, newWidth, newHeight, gamma, nullptr, LanczosFor(windowSize));
}

// Largest double-precision map the doublings reach for one plane.
void CheckWienerSizes(int width, int height, int newWidth, int newHeight) {
  // Follows the loop in WienerPlane, doubling both sides until both cover the target, and checks
  // each size at 8 bytes per element and 1 byte per pixel.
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
  // Only when neither side grows does the Lanczos filter do the whole job. If one side grows and
  // the other shrinks, the doublings still run and the final filter shrinks the other side.
  if (image.Width >= newWidth && image.Height >= newHeight) {
    ResizeFiltered(image, newWidth, newHeight, gamma, destination, LanczosFor(windowSize));
    return;
  }
  CheckNewSize(newWidth, newHeight);
  TResultTarget target(image, destination);
  switch (image.PixelFormat) {
    case TPixelFormat::BGR24: {
      CheckBitmapSize(newWidth, newHeight, 3);
      CheckWienerSizes(image.Width, image.Height, newWidth, newHeight);
      TLinearBitmap planes[3];
      SplitToBytePlanes(image, IdentityColorMatrix, planes[0], planes[1], planes[2]);
      // Each task recurses on a gray Palette8 plane, which takes the Palette8 case; k is captured
      // by value, so every task keeps its own plane index.
      auto task = [&](int k) {
        return [&, k] {
          *planes[k].Palette = GrayPalette;
          ResizeWiener(planes[k], newWidth, newHeight, gamma, nullptr, windowSize);
        };
      };
      ParallelRun({task(0), task(1), task(2)});
      MergeBytePlanes(planes[0], planes[1], planes[2], IdentityColorMatrix, target.Result());
      break;
    }
    case TPixelFormat::Palette8:
      if (!image.IsGrayscale()) throw ELinearBitmap("Unsupported pixel format");
      CheckBitmapSize(newWidth, newHeight, 1);
      CheckWienerSizes(image.Width, image.Height, newWidth, newHeight);
      // The result receives a copy of the image, which is then enlarged in place.
      target.Result().Assign(image);
      WienerPlane(target.Result(), newWidth, newHeight, gamma, windowSize);
      break;
    default:
      throw ELinearBitmap("Unsupported pixel format");
  }
  target.Finish();
}
