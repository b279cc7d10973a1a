// Lens correction: the radial mapping is evaluated once per pixel and
// coefficient when a table is built; applying a table is integer arithmetic
// with 8-bit weights.
#include "LensCorrection.h"

#include <cmath>
#include <optional>

#include "BitmapConversion.h"
#include "LinarBitmap.h"
#include "OpKit.h"

namespace {

// One axis of a table record: the clamped source position, its lower
// neighbour h (so that h + 1 is inside) and the 8-bit weight of h + 1.
inline void AxisRecord(double s, int own, int size, int& h, std::int32_t& f) {
  if (std::isnan(s)) s = own;  // 0 / 0: only on the centre line, where the point stays
  if (size == 1) {
    h = 0;
    f = 0;
    return;
  }
  if (!(s >= 0)) s = 0;
  if (s >= size - 1) {
    h = size - 2;
    f = 256;
    return;
  }
  h = static_cast<int>(std::floor(s));
  f = RoundToInt((s - h) * 256);
}

}  // namespace

TLensCorrectionTransform::TLensCorrectionTransform(int width, int height, double k, double cx, double cy)
    : TBitmapTransformLookup(width, height, width, height),
      Scale(1 / std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height)),
      CenterX(cx), CenterY(cy), KX(k), KY(k) {}

TTransformPoint TLensCorrectionTransform::Forward(TTransformPoint point) const {
  const double dx = point.X - CenterX, dy = point.Y - CenterY;
  const double c = (dx * Scale) * (dx * Scale) + (dy * Scale) * (dy * Scale);
  return {CenterX + dx * (1 - KX * c), CenterY + dy * (1 - KY * c)};
}

TTransformPoint TLensCorrectionTransform::Inverse(TTransformPoint point) const {
  const double dx = point.X - CenterX, dy = point.Y - CenterY;
  const double c = (dx * Scale) * (dx * Scale) + (dy * Scale) * (dy * Scale);
  // Denominators of 0 give infinities (clamped to the border later) or, on
  // the centre lines, 0 / 0 (taken as the centre).
  const double qx = KX * c, qy = KY * c;
  return {CenterX + dx / (1 - qx / ((1 - qx) * (1 - qx))), CenterY + dy / (1 - qy / ((1 - qy) * (1 - qy)))};
}

void BuildLookup(TBitmapTransformLookup& transform) {
  transform.Table.clear();
  const int w = transform.SourceWidth, h = transform.SourceHeight;
  const int dw = transform.DestWidth, dh = transform.DestHeight;
  if (dw <= 0 || dh <= 0 || w <= 0 || h <= 0) return;
  CheckFloatPlaneSize(dw, dh, static_cast<int>(sizeof(TLookupEntry)));
  transform.Table.resize(static_cast<std::size_t>(dw) * dh);
  ForRowBands(0, dh - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      TLookupEntry* out = transform.Table.data() + static_cast<std::size_t>(y) * dw;
      for (int x = 0; x < dw; ++x) {
        const TTransformPoint s = transform.Inverse({static_cast<double>(x), static_cast<double>(y)});
        int hx, hy;
        AxisRecord(s.X, x, w, hx, out[x].FX);
        AxisRecord(s.Y, y, h, hy, out[x].FY);
        out[x].Base = hx + hy * w;
      }
    }
  });
}

void ApplyLookup(const TBitmapTransformLookup& transform, const TLinearBitmap& source, TLinearBitmap& destination,
                 bool nearest) {
  const int w = transform.SourceWidth, dw = transform.DestWidth, dh = transform.DestHeight;
  if (source.Width != w || source.Height != transform.SourceHeight || source.PixelBytes != 1)
    throw ELinearBitmap("Unsupported pixel format");
  if (transform.Table.size() != static_cast<std::size_t>(dw) * dh) throw ELinearBitmap("Invalid image size");
  // Packed runs of bytes: a padded source is read through a packed copy.
  std::optional<TLinearBitmap> copy;
  if (source.RowBytes != w) copy.emplace(source);  // the copy's rows are packed
  const TLinearBitmap* packed = copy ? &*copy : &source;
  TLinearBitmap result(dw, dh, TPixelFormat::Palette8);
  *result.Palette = GrayPalette;
  const std::uint8_t* src = packed->Pixels.get();
  // One-pixel sides keep weight 0 on the missing neighbour; the read stays
  // on the pixel itself.
  const int right = w > 1 ? 1 : 0, down = transform.SourceHeight > 1 ? w : 0;
  ForRowBands(0, dh - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const TLookupEntry* e = transform.Table.data() + static_cast<std::size_t>(y) * dw;
      std::uint8_t* d = result.ScanLine(y);
      for (int x = 0; x < dw; ++x) {
        const std::uint8_t* p = src + e[x].Base;
        int fx = e[x].FX, fy = e[x].FY;
        if (nearest) {
          fx = fx >= 128 ? 256 : 0;
          fy = fy >= 128 ? 256 : 0;
        }
        const int top = (256 - fx) * p[0] + fx * p[right];
        const int bottom = (256 - fx) * p[down] + fx * p[down + right];
        d[x] = static_cast<std::uint8_t>(((256 - fy) * top + fy * bottom) >> 16);
      }
    }
  });
  destination.TakeStorage(result);
}

void CorrectLens(TLinearBitmap& image, float kR, float kG, float kB, float cx, float cy) {
  const TPixelFormat format = image.PixelFormat;
  if (format != TPixelFormat::Palette8 && format != TPixelFormat::BGR24) throw ELinearBitmap("Unsupported pixel format");
  if (!image.HasData || image.Width <= 1 || image.Height <= 1) return;
  const int w = image.Width, h = image.Height;
  auto transformFor = [&](float k) { return TLensCorrectionTransform(w, h, k, cx, cy); };

  if (format == TPixelFormat::Palette8) {
    const bool colour = !image.IsGrayscale();
    TLensCorrectionTransform transform = transformFor(kR);
    BuildLookup(transform);
    TLinearBitmap plane;
    ApplyLookup(transform, image, plane, colour);
    TPalette palette = *image.Palette;  // the image keeps its own palette
    image.TakeStorage(plane);
    *image.Palette = palette;
    return;
  }

  TLinearBitmap red, green, blue;
  SplitRGB(image, red, green, blue);
  TLinearBitmap* planes[3] = {&red, &green, &blue};
  if (kR == kG && kG == kB) {
    TLensCorrectionTransform transform = transformFor(kR);
    BuildLookup(transform);
    ParallelFor(0, 2, [&](std::int32_t i) { ApplyLookup(transform, *planes[i], *planes[i]); }, 1, 1);
  } else {
    const float k[3] = {kR, kG, kB};
    ParallelFor(0, 2, [&](std::int32_t i) {
      TLensCorrectionTransform transform = transformFor(k[i]);
      BuildLookup(transform);
      ApplyLookup(transform, *planes[i], *planes[i]);
    }, 1, 1);
  }
  TLinearBitmap merged;
  MergeRGB(red, green, blue, merged);
  image.TakeStorage(merged);
}
