// Registration with and combination with the previous image.
#include "Registration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "BitmapConversion.h"
#include "BitmapResize.h"
#include "Exceptions.h"
#include "ExpressionEval.h"
#include "LinarBitmap.h"
#include "MatrixMath.h"
#include "MultiCoreProcessing.h"
#include "OpKit.h"

namespace {

void CheckScoredFormat(const TLinearBitmap& image) {
  if (image.PixelFormat != TPixelFormat::Palette8 && image.PixelFormat != TPixelFormat::BGR24)
    throw ELinearBitmap("Unsupported pixel format");
}

// The image the scores read: the image itself, or for a colour palette a
// gray copy (each pixel the gray of its palette entry).
const TLinearBitmap& ScoredImage(const TLinearBitmap& image, TLinearBitmap& gray) {
  CheckScoredFormat(image);
  if (image.PixelFormat != TPixelFormat::Palette8 || !image.HasData || image.IsGrayscale()) return image;
  gray.Assign(image);
  MakeGrayscale(gray, 1.0f);
  return gray;
}

// A region of the first image: columns Left..Right, rows Top..Bottom; the
// gradient score reads Left..Right − 1 and Top..Bottom − 1, the absolute
// difference Left..Right and Top..Bottom.
struct TRegion {
  int Left, Top, Right, Bottom;
};

// The scores of nine offsets of the second image against one region of the
// first, lower is better. Gradient correlation: the sum over the region of
// (a − a′)(b − b′), a′ and b′ one row down and one pixel right, as
// 2147483647 − sum (in 64 bits, so large images rank correctly); a region
// without width or height gives the sum of absolute differences of its
// samples instead. Rows are summed in parallel, each into its own slot.
std::array<std::int64_t, 9> ScoreNineOffsets(const TLinearBitmap& first, const TLinearBitmap& second,
                                             const TRegion& region, int dx, int dy) {
  const int bpp = first.PixelBytes;
  const bool gradient = region.Right != region.Left && region.Bottom != region.Top;
  const int top = region.Top, bottom = gradient ? region.Bottom - 1 : region.Bottom;
  const int left = region.Left * bpp, right = gradient ? region.Right * bpp - 1 : region.Right * bpp + bpp - 1;
  std::array<std::int64_t, 9> scores{};
  if (bottom < top || right < left) {
    if (gradient) scores.fill(2147483647);
    return scores;
  }
  const int rows = bottom - top + 1;
  std::vector<std::array<std::int64_t, 9>> rowSums(static_cast<std::size_t>(rows));
  ForRowBands(top, bottom, [&](int firstRow, int lastRow) {
    for (int y = firstRow; y <= lastRow; ++y) {
      std::array<std::int64_t, 9>& sums = rowSums[static_cast<std::size_t>(y - top)];
      const std::uint8_t* a = first.ScanLine(y);
      const std::uint8_t* aBelow = gradient ? first.ScanLine(y + 1) + bpp : nullptr;
      for (int k = 0; k < 9; ++k) {
        const int oy = dy + k / 3 - 1, ox = (dx + k % 3 - 1) * bpp;
        const std::uint8_t* b = second.ScanLine(y + oy) + ox;
        std::int64_t sum = 0;
        if (gradient) {
          const std::uint8_t* bBelow = second.ScanLine(y + oy + 1) + ox + bpp;
          // Blocks small enough for a 32-bit sum (255² × 8192 < 2³¹).
          for (int start = left; start <= right; start += 8192) {
            const int end = std::min(right, start + 8191);
            std::int32_t part = 0;
            for (int i = start; i <= end; ++i)
              part += (int{a[i]} - int{aBelow[i]}) * (int{b[i]} - int{bBelow[i]});
            sum += part;
          }
        } else {
          for (int i = left; i <= right; ++i) sum += std::abs(int{a[i]} - int{b[i]});
        }
        sums[static_cast<std::size_t>(k)] = sum;
      }
    }
  }, 1, 16);
  for (const auto& sums : rowSums)
    for (int k = 0; k < 9; ++k) scores[static_cast<std::size_t>(k)] += sums[static_cast<std::size_t>(k)];
  if (gradient)
    for (auto& score : scores) score = 2147483647 - score;
  return scores;
}

}  // namespace

TShift RegisterShift(TLinearBitmap& image, const TLinearBitmap& previous, int levels, bool fillFromPrevious,
                     bool apply, int minimumSize) {
  TLinearBitmap grayImage, grayPrevious;
  const TLinearBitmap& scoredImage = ScoredImage(image, grayImage);
  const TLinearBitmap& scoredPrevious = ScoredImage(previous, grayPrevious);
  if (scoredImage.PixelFormat != scoredPrevious.PixelFormat) throw ELinearBitmap("Unsupported pixel format");
  auto tooSmall = [&](int level) {
    const std::int64_t f = std::int64_t{1} << level;
    return image.Width / f < minimumSize || image.Height / f < minimumSize ||
           previous.Width / f < minimumSize || previous.Height / f < minimumSize;
  };
  levels = std::clamp(levels, 0, 30);
  while (levels > 0 && tooSmall(levels)) --levels;

  // Level k + 1 is level k halved (plain means); index 0 is the image itself.
  std::vector<TLinearBitmap> imagePyramid(static_cast<std::size_t>(levels));
  std::vector<TLinearBitmap> previousPyramid(static_cast<std::size_t>(levels));
  auto level = [&](const std::vector<TLinearBitmap>& pyramid, const TLinearBitmap& base, int k)
      -> const TLinearBitmap& { return k == 0 ? base : pyramid[static_cast<std::size_t>(k - 1)]; };
  for (int k = 1; k <= levels; ++k) {
    HalveImage(const_cast<TLinearBitmap&>(level(imagePyramid, scoredImage, k - 1)),
               &imagePyramid[static_cast<std::size_t>(k - 1)], 1.0f);
    HalveImage(const_cast<TLinearBitmap&>(level(previousPyramid, scoredPrevious, k - 1)),
               &previousPyramid[static_cast<std::size_t>(k - 1)], 1.0f);
  }

  TShift shift;
  for (int k = levels; k >= 0; --k) {
    shift.Dx *= 2;
    shift.Dy *= 2;
    const TLinearBitmap& current = level(imagePyramid, scoredImage, k);
    const TLinearBitmap& before = level(previousPyramid, scoredPrevious, k);
    const int w = std::min(current.Width, before.Width), h = std::min(current.Height, before.Height);
    const int adx = std::abs(shift.Dx), ady = std::abs(shift.Dy);
    const TRegion region{adx + 1, ady + 1, w - adx - 2, h - ady - 2};
    const auto scores = ScoreNineOffsets(before, current, region, shift.Dx, shift.Dy);
    // The smallest score as unsigned 32-bit numbers would compare; a tie
    // with the centre keeps the centre, otherwise the first one wins.
    int best = 4;
    for (int i = 0; i < 9; ++i)
      if (scores[static_cast<std::size_t>(i)] < scores[static_cast<std::size_t>(best)]) best = i;
    shift.Dx += best % 3 - 1;
    shift.Dy += best / 3 - 1;
  }

  if (apply && (shift.Dx != 0 || shift.Dy != 0) && fillFromPrevious && image.Width == previous.Width &&
      image.Height == previous.Height) {
    // The image moves within its own storage, then the border it uncovered
    // takes the previous image's pixels: one pass instead of a copy of the
    // previous image and a paste.
    image.PasteImage(image, -shift.Dx, -shift.Dy);
    const int w = image.Width, bpp = image.PixelBytes;
    const int top = std::max(0, -shift.Dy), bottom = std::min(image.Height, image.Height - shift.Dy);
    const int left = std::clamp(-shift.Dx, 0, w), right = std::clamp(w - shift.Dx, 0, w);
    ForRowBands(0, image.Height - 1, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        std::uint8_t* row = image.ScanLine(y);
        const std::uint8_t* from = previous.ScanLine(y);
        if (y < top || y >= bottom) {
          std::memcpy(row, from, static_cast<std::size_t>(w) * bpp);
          continue;
        }
        std::memcpy(row, from, static_cast<std::size_t>(left) * bpp);
        std::memcpy(row + right * bpp, from + right * bpp, static_cast<std::size_t>(w - right) * bpp);
      }
    }, 1, 16);
  } else if (apply && (shift.Dx != 0 || shift.Dy != 0)) {
    TLinearBitmap canvas;
    canvas.Assign(fillFromPrevious ? previous : image);
    canvas.PasteImage(image, -shift.Dx, -shift.Dy);
    image.TakeStorage(canvas);
  }
  return shift;
}

double FindScale(const TLinearBitmap& image, const TLinearBitmap& previous, int candidates, double low,
                 double high) {
  TLinearBitmap grayImage, grayPrevious;
  const TLinearBitmap& scoredImage = ScoredImage(image, grayImage);
  const TLinearBitmap& scoredPrevious = ScoredImage(previous, grayPrevious);
  if (candidates < 2 || !(high > low)) return low;
  if (!image.HasData || !previous.HasData) return 1;
  const double step = (high - low) / (candidates - 1);
  const double fx = std::min(2.0 / (image.Width * step), 1.0);
  const double fy = std::min(2.0 / (image.Height * step), 1.0);
  TLinearBitmap reducedPrevious;
  const TLinearBitmap* reference = &scoredPrevious;
  if (fx < 1 || fy < 1) {
    const int w = std::max(1, static_cast<int>(std::lround(fx * previous.Width)));
    const int h = std::max(1, static_cast<int>(std::lround(fy * previous.Height)));
    InterpolateBilinearInto(scoredPrevious, reducedPrevious, w, h, 1.0f);
    reference = &reducedPrevious;
  }
  const int windowWidth = static_cast<int>(std::lround(low * reference->Width - 1));
  const int windowHeight = static_cast<int>(std::lround(low * reference->Height - 1));

  std::vector<double> scale(static_cast<std::size_t>(candidates)), score(static_cast<std::size_t>(candidates));
  TLinearBitmap resized;
  for (int k = 0; k < candidates; ++k) {
    const double c = low + k * step;
    scale[static_cast<std::size_t>(k)] = c;
    const int w = std::max(1, static_cast<int>(std::lround(image.Width * c * fx)));
    const int h = std::max(1, static_cast<int>(std::lround(image.Height * c * fy)));
    InterpolateBilinearInto(scoredImage, resized, w, h, 1.0f);
    // Centred windows of the same size in both, kept inside both.
    const int ww = std::min({windowWidth, resized.Width, reference->Width});
    const int wh = std::min({windowHeight, resized.Height, reference->Height});
    double sum = 0;
    if (ww > 0 && wh > 0) {
      TRegion region{(reference->Width - ww) / 2, (reference->Height - wh) / 2, 0, 0};
      region.Right = region.Left + ww - 1;
      region.Bottom = region.Top + wh - 1;
      // Absolute differences only: a region as thin as one column.
      const int dx = (resized.Width - ww) / 2 - region.Left, dy = (resized.Height - wh) / 2 - region.Top;
      const int bpp = reference->PixelBytes;
      for (int y = region.Top; y <= region.Bottom; ++y) {
        const std::uint8_t* a = reference->ScanLine(y) + region.Left * bpp;
        const std::uint8_t* b = resized.ScanLine(y + dy) + (region.Left + dx) * bpp;
        std::int64_t row = 0;
        for (int i = 0; i < ww * bpp; ++i) row += std::abs(int{a[i]} - int{b[i]});
        sum += static_cast<double>(row);
      }
    }
    score[static_cast<std::size_t>(k)] = sum;
  }

  int best = 0;
  for (int k = 1; k < candidates; ++k)
    if (score[static_cast<std::size_t>(k)] < score[static_cast<std::size_t>(best)]) best = k;
  // Nothing to tell the candidates apart: keep the one closest to 1.
  int closest = 0;
  for (int k = 1; k < candidates; ++k)
    if (std::abs(scale[static_cast<std::size_t>(k)] - 1) < std::abs(scale[static_cast<std::size_t>(closest)] - 1))
      closest = k;
  if (score[static_cast<std::size_t>(closest)] == score[static_cast<std::size_t>(best)]) best = closest;
  if (best == 0) return low;
  if (best == candidates - 1) return high;
  std::array<double, 3> x{}, y{};
  for (int i = 0; i < 3; ++i) {
    x[static_cast<std::size_t>(i)] = scale[static_cast<std::size_t>(best - 1 + i)];
    y[static_cast<std::size_t>(i)] = std::pow(score[static_cast<std::size_t>(best - 1 + i)], 4.0);
  }
  try {
    const TVector c = PolyFit(x, y, 2);
    const double c1 = c(2), c2 = c(3);
    const double vertex = -c1 / (2 * c2);
    // A fit that is no minimum or lands outside its three points failed.
    if (c2 > 0 && std::isfinite(vertex) && vertex >= x[0] && vertex <= x[2]) return vertex;
  } catch (const Exception&) {
  }
  return scale[static_cast<std::size_t>(best)];
}

void ApplyScale(TLinearBitmap& image, double scale, float gamma) {
  if (!image.HasData || !std::isfinite(scale) || scale <= 0) return;
  const double w = std::round(scale * image.Width), h = std::round(scale * image.Height);
  if (w == image.Width && h == image.Height) return;
  if (w < 1 || h < 1 || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max())
    throw ELinearBitmap("Invalid image size");
  const int newWidth = static_cast<int>(w), newHeight = static_cast<int>(h);
  CheckBitmapSize(newWidth, newHeight, image.PixelBytes);
  TLinearBitmap resized;
  if (image.PixelFormat == TPixelFormat::Palette8 && !image.IsGrayscale())
    ResizeNearest(image, newWidth, newHeight, &resized);
  else
    InterpolateBilinearInto(image, resized, newWidth, newHeight, gamma);
  image.PasteImage(resized, (image.Width - newWidth) / 2, (image.Height - newHeight) / 2);
}

void CombineImages(const TLinearBitmap& previous, const TLinearBitmap& current, TLinearBitmap& destination,
                   TSymbolTable* symbols, std::string_view expression) {
  if (previous.PixelFormat != current.PixelFormat || previous.Width != current.Width ||
      previous.Height != current.Height || previous.PixelBytes != current.PixelBytes)
    throw ELinearBitmap("Invalid bitmap size");
  if (!previous.HasData || !current.HasData) throw ELinearBitmap("Unsupported pixel format");
  TSymbolTable& table = symbols ? *symbols : *GlobalSymbols;

  // The table first: an error leaves the destination as it was.
  std::vector<std::uint8_t> lookup(65536);
  {
    struct TRemoveOnExit {
      TSymbolTable& Table;
      ~TRemoveOnExit() {
        Table.RemoveSymbol("p1");
        Table.RemoveSymbol("p2");
      }
    } removeOnExit{table};
    // An expression may redefine p1 or p2 (:p1=0;), so each evaluation finds
    // the value symbols again and puts them back when they are gone.
    auto setValue = [&table](const char* name, int value) {
      auto* symbol = dynamic_cast<TSymbolValue*>(table.FindSymbol(name));
      if (symbol && symbol->SymbolKind == TSymbolKind::Value)
        symbol->Value = value;
      else
        table.SetSymbol(name, std::make_unique<TSymbolValue>(value));
    };
    table.SetSymbol("p1", std::make_unique<TSymbolValue>(0));
    table.SetSymbol("p2", std::make_unique<TSymbolValue>(0));
    for (int p1 = 0; p1 < 256; ++p1)
      for (int p2 = 0; p2 < 256; ++p2) {
        setValue("p1", p1);
        setValue("p2", p2);
        const long double result = EvaluateExpression(expression, &table, true);
        std::uint8_t entry = 0;
        if (result >= 255)
          entry = 255;
        else if (result > 0)  // halves to even
          entry = static_cast<std::uint8_t>(std::nearbyint(static_cast<double>(result)));
        lookup[static_cast<std::size_t>(p1) * 256 + static_cast<std::size_t>(p2)] = entry;
      }
  }

  // In place when the destination is one of the inputs (each byte is read
  // before it is written), else into a new bitmap; either way the result has
  // the previous image's format and palette.
  const bool inPlace = &destination == &current || &destination == &previous;
  TLinearBitmap result;
  TLinearBitmap& out = inPlace ? destination : result;
  if (!inPlace) TResultTarget(previous, result).Allocate(previous.Width, previous.Height);
  const std::size_t rowBytes = static_cast<std::size_t>(previous.Width) * previous.PixelBytes;
  ForRowBands(0, previous.Height - 1, [&](int first, int last) {
    const std::uint8_t* table = lookup.data();
    for (int y = first; y <= last; ++y) {
      const std::uint8_t* a = previous.ScanLine(y);
      const std::uint8_t* b = current.ScanLine(y);
      std::uint8_t* o = out.ScanLine(y);
      for (std::size_t i = 0; i < rowBytes; ++i) o[i] = table[(std::size_t{a[i]} << 8) | b[i]];
    }
  }, 1, 16);
  if (inPlace) {
    if (previous.PixelFormat == TPixelFormat::Palette8 && &destination != &previous)
      *destination.Palette = *previous.Palette;
  } else {
    destination.TakeStorage(result);
  }
}
