// The recursive smoothing filters of float maps and the plane conversions.
// A pass starts with y = the element at its start, which it leaves as it is
// (the step there is the identity), and steps every further element. The
// step y := c · (k · y + v) is computed as y + c · (v − y), the same value
// without the product k · y, so that a run of equal elements keeps its value
// to the bit and no strength overflows.
// Column passes run over blocks of neighbouring columns row by row, so they
// read memory in order; each column still sees exactly the arithmetic of a
// pass of its own.
#include "FloatMapSmoothing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Exceptions.h"
#include "GammaTables.h"
#include "LinarBitmap.h"
#include "MultiCoreProcessing.h"

namespace {

// Columns handled together by one column pass: 32 doubles a row, so a block
// of a tall map stays in a 1 MiB second-level cache between its passes.
constexpr int ColumnBlock = 32;
// Shortest band of rows or columns a thread takes.
constexpr int MinimumBand = 16;

bool RunsRows(TSmoothDirection d) { return d != TSmoothDirection::Columns; }
bool RunsColumns(TSmoothDirection d) { return d != TSmoothDirection::Rows; }

// ---- ExpSmooth ---------------------------------------------------------------

template <class T>
inline T Toward(T y, T v, T c) {
  return y + c * (v - y);
}

template <class T>
void SmoothRow(T* v, int n, T c) {
  if (n < 2) return;
  T y = v[0];
  for (int i = 1; i < n; ++i) v[i] = y = Toward(y, v[i], c);
  for (int i = n - 2; i >= 0; --i) v[i] = y = Toward(y, v[i], c);
}

// Eight rows side by side: the recursion of one row waits for its previous
// step (a subtraction, a multiplication and an addition), so independent
// rows fill the waiting time.
template <class T>
void SmoothRows8(T* const* v, int n, T c) {
  if (n < 2) return;
  T y[8];
  for (int r = 0; r < 8; ++r) y[r] = v[r][0];
  for (int i = 1; i < n; ++i)
    for (int r = 0; r < 8; ++r) v[r][i] = y[r] = Toward(y[r], v[r][i], c);
  for (int i = n - 2; i >= 0; --i)
    for (int r = 0; r < 8; ++r) v[r][i] = y[r] = Toward(y[r], v[r][i], c);
}

template <class Map, class T>
void SmoothRowRange(Map& map, int first, int last, T c) {
  int y = first;
  for (; y + 7 <= last; y += 8) {
    T* rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = map.Row(y + r);
    SmoothRows8(rows, map.Width, c);
  }
  for (; y <= last; ++y) SmoothRow(map.Row(y), map.Width, c);
}

// Columns first..last in blocks of neighbouring columns, each block down
// and back up before the next; finished (when given) sees each row of a
// block once its elements are final.
template <class Map, class T, class Finished>
void SmoothColumnRange(Map& map, int first, int last, T c, const Finished* finished) {
  const int h = map.Height;
  T y[ColumnBlock];
  for (int x0 = first; x0 <= last; x0 += ColumnBlock) {
    const int n = std::min(ColumnBlock, last - x0 + 1);
    const T* top = map.Row(0) + x0;
    for (int j = 0; j < n; ++j) y[j] = top[j];
    for (int r = 1; r < h; ++r) {
      T* v = map.Row(r) + x0;
      for (int j = 0; j < n; ++j) v[j] = y[j] = Toward(y[j], v[j], c);
    }
    if (finished) (*finished)(h - 1, x0, n, map.Row(h - 1) + x0);
    for (int r = h - 2; r >= 0; --r) {
      T* v = map.Row(r) + x0;
      for (int j = 0; j < n; ++j) v[j] = y[j] = Toward(y[j], v[j], c);
      if (finished) (*finished)(r, x0, n, v);
    }
  }
}

struct TNoSink {
  template <class Values>
  void operator()(int, int, int, Values) const {}
};

template <class Map, class T>
void ExpSmoothMap(Map& map, TSmoothDirection direction, T s) {
  if (!(s > 0) || map.Count == 0) return;
  const T k = direction == TSmoothDirection::Both ? s / 4 : s / 2;
  const T c = 1 / (k + 1);
  if (RunsRows(direction))
    ForRowBands(0, map.Height - 1, [&](int first, int last) { SmoothRowRange(map, first, last, c); }, 1,
                MinimumBand);
  if (RunsColumns(direction))
    ForRowBands(0, map.Width - 1, [&](int first, int last) {
      SmoothColumnRange(map, first, last, c, static_cast<const TNoSink*>(nullptr));
    }, 1, MinimumBand);
}

// ---- Envelopes ---------------------------------------------------------------

// The step rules of the envelopes: the plain recursion or the weighted one,
// kept above (upper) or below (lower) the element.
struct TPlainStep {
  float c;
  float operator()(float y, float v, std::ptrdiff_t /*i*/) const { return Toward(y, v, c); }
};
struct TWeightedStep {
  float k;
  const float* weights;  // same layout as the line being filtered
  float operator()(float y, float v, std::ptrdiff_t i) const {
    // (y · f + v) / (f + 1) as y + (v − y) / (f + 1).
    return y + (v - y) / (k * weights[i] + 1);
  }
};

// One element of an envelope: y goes past the element (above it for the
// upper form) and replaces it, or y takes the element's value.
// Written as a selection, not a branch: on photographs the comparison goes
// either way at random and a branch would be mispredicted half the time.
template <bool Upper>
inline void EnvelopeUpdate(float& y, float& element) {
  const float m = (Upper ? y > element : y < element) ? y : element;
  element = m;
  y = m;
}

// One line (n elements, stride apart) with the forward step at j and the
// backward step at n − 1 − j interleaved; the passes see each other's
// changes.
template <bool Upper, class Step>
void EnvelopeLine(float* v, std::ptrdiff_t stride, int n, const Step& step) {
  if (n < 2) return;
  float forward = v[0];
  float backward = v[(n - 1) * stride];
  for (int j = 1; j < n; ++j) {
    const std::ptrdiff_t f = j * stride;
    forward = step(forward, v[f], f);
    EnvelopeUpdate<Upper>(forward, v[f]);
    const std::ptrdiff_t b = (n - 1 - j) * stride;
    backward = step(backward, v[b], b);
    EnvelopeUpdate<Upper>(backward, v[b]);
  }
}

// Columns handled together by an envelope's column pass.
constexpr int EnvelopeBlock = 128;

// The column lines of EnvelopeLine over blocks of neighbouring columns, row
// by row, so that memory is read in order: every column still sees its
// forward step at row j, then its backward step at row h − 1 − j.
template <bool Upper, class MakeStep>
void EnvelopeColumns(TFloatMap32& map, const MakeStep& makeStep) {
  const int w = map.Width, h = map.Height;
  if (h < 2) return;
  float forward[EnvelopeBlock], backward[EnvelopeBlock];
  for (int x0 = 0; x0 < w; x0 += EnvelopeBlock) {
    const int n = std::min(EnvelopeBlock, w - x0);
    for (int c = 0; c < n; ++c) forward[c] = map.Row(0)[x0 + c], backward[c] = map.Row(h - 1)[x0 + c];
    for (int j = 1; j < h; ++j) {
      const std::ptrdiff_t f = static_cast<std::ptrdiff_t>(j) * w;
      float* rowF = map.Row(j) + x0;
      for (int c = 0; c < n; ++c) {
        forward[c] = makeStep(x0 + c)(forward[c], rowF[c], f);
        EnvelopeUpdate<Upper>(forward[c], rowF[c]);
      }
      const std::ptrdiff_t b = static_cast<std::ptrdiff_t>(h - 1 - j) * w;
      float* rowB = map.Row(h - 1 - j) + x0;
      for (int c = 0; c < n; ++c) {
        backward[c] = makeStep(x0 + c)(backward[c], rowB[c], b);
        EnvelopeUpdate<Upper>(backward[c], rowB[c]);
      }
    }
  }
}

template <bool Upper, class MakeStep>
void EnvelopeIterations(TFloatMap32& map, int iterations, const MakeStep& makeStep) {
  const std::ptrdiff_t w = map.Width;
  for (int it = 0; it < iterations; ++it) {
    for (int y = 0; y < map.Height; ++y)
      EnvelopeLine<Upper>(map.Row(y), 1, map.Width, makeStep(y * w));
    EnvelopeColumns<Upper>(map, makeStep);
  }
}

template <bool Upper>
void Envelope(TFloatMap32& map, float s) {
  if (!(s > 0) || map.Count == 0) return;
  const float k = s / 4;
  const TPlainStep step{1 / (k + 1)};
  EnvelopeIterations<Upper>(map, 2, [&](std::ptrdiff_t) { return step; });
}

template <bool Upper>
void WeightedEnvelope(TFloatMap32& map, const TFloatMap32& weights, float s) {
  if (!(s > 0) || map.Count == 0) return;
  if (weights.Width != map.Width || weights.Height != map.Height)
    throw Exception("The weight map must have the size of the map");
  const float k = s / 20;
  EnvelopeIterations<Upper>(map, 8, [&](std::ptrdiff_t start) { return TWeightedStep{k, weights.Data.get() + start}; });
}

// ---- High-pass detail and asymmetry ------------------------------------------

// The matrix part of both filters: the outputs that were passed keep their
// results; with none, the matrix receives the selected result or the sum.
template <class Map, class Compute>
void DetailOutputs(Map& map, TSmoothDirection direction, Map* rowOutput, Map* columnOutput, const Compute& compute) {
  Map rowTemp, columnTemp;
  Map* rows = rowOutput ? rowOutput : &rowTemp;
  Map* columns = columnOutput ? columnOutput : &columnTemp;
  if (RunsRows(direction)) {
    rows->SetSize(map.Width, map.Height);
    compute(*rows, true);
  }
  if (RunsColumns(direction)) {
    columns->SetSize(map.Width, map.Height);
    compute(*columns, false);
  }
  if (rowOutput || columnOutput) return;
  switch (direction) {
    case TSmoothDirection::Rows: map.TakeData(rowTemp); break;
    case TSmoothDirection::Columns: map.TakeData(columnTemp); break;
    case TSmoothDirection::Both: {
      auto* m = map.Data.get();
      const auto* r = rowTemp.Data.get();
      const auto* c = columnTemp.Data.get();
      for (int32_t i = 0; i < map.Count; ++i) m[i] = r[i] + c[i];
      break;
    }
  }
}

// R = input − forward average; then R := R − backward average of R.
void DetailLine(const double* in, double* out, std::ptrdiff_t stride, int n, double c) {
  double y = in[0];
  out[0] = 0;
  for (int i = 1; i < n; ++i) {
    y = Toward(y, in[i * stride], c);
    out[i * stride] = in[i * stride] - y;
  }
  y = out[(n - 1) * stride];
  out[(n - 1) * stride] = 0;
  for (int i = n - 2; i >= 0; --i) {
    double& r = out[i * stride];
    y = Toward(y, r, c);
    r -= y;
  }
}

// |forward y − backward y| with c := 1 / (s + 1), k := s.
void AsymmetryLine(const float* in, float* out, std::ptrdiff_t stride, int n, float c,
                   std::vector<float>& backward) {
  backward.resize(n);
  float y = in[(n - 1) * stride];
  backward[n - 1] = y;
  for (int i = n - 2; i >= 0; --i) backward[i] = y = Toward(y, in[i * stride], c);
  y = in[0];
  out[0] = std::fabs(y - backward[0]);
  for (int i = 1; i < n; ++i) {
    y = Toward(y, in[i * stride], c);
    out[i * stride] = std::fabs(y - backward[i]);
  }
}

// Colour-matrix rows in single precision.
struct TMatrixRows32 {
  float m[3][4];
  explicit TMatrixRows32(const TColorMatrix& matrix) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) m[r][c] = static_cast<float>(matrix.M[r][c]);
  }
  float Apply(int r, float a, float b, float c) const { return m[r][0] * a + m[r][1] * b + m[r][2] * c + m[r][3]; }
};

}  // namespace

void BlockAverage(TFloatMap& map, int factor, TFloatMap* destination, int rowOffset, int columnOffset) {
  if (factor < 1 || rowOffset < 0 || columnOffset < 0) throw Exception("Invalid block size");
  const int width = std::max(0, map.Width - columnOffset) / factor;
  const int height = std::max(0, map.Height - rowOffset) / factor;
  TFloatMap result(width, height);
  const double scale = 1.0 / (static_cast<double>(factor) * factor);
  for (int j = 0; j < height; ++j) {
    double* out = result.Row(j);
    for (int i = 0; i < width; ++i) {
      double sum = 0;
      for (int yy = 0; yy < factor; ++yy) {
        const double* in = map.Row(rowOffset + factor * j + yy) + columnOffset + factor * i;
        for (int xx = 0; xx < factor; ++xx) sum += in[xx];
      }
      out[i] = sum * scale;
    }
  }
  if (destination == nullptr || destination == &map)
    map.TakeData(result);
  else
    destination->TakeData(result);
}

double ExpSmoothFraction(TSmoothDirection direction, double strength) {
  const double k = direction == TSmoothDirection::Both ? strength / 4 : strength / 2;
  return 1 / (k + 1);
}

void ExpSmoothRows(TFloatMap& map, int first, int last, double c) { SmoothRowRange(map, first, last, c); }

void ExpSmoothColumns(TFloatMap& map, int first, int last, double c, const TColumnBlockSink* finished) {
  SmoothColumnRange(map, first, last, c, finished);
}

void ExpSmooth(TFloatMap& map, TSmoothDirection direction, double strength) {
  ExpSmoothMap(map, direction, strength);
}

void ExpSmooth(TFloatMap32& map, TSmoothDirection direction, float strength) {
  ExpSmoothMap(map, direction, strength);
}

void UpperEnvelope(TFloatMap32& map, float strength) { Envelope<true>(map, strength); }
void LowerEnvelope(TFloatMap32& map, float strength) { Envelope<false>(map, strength); }

void WeightedLowerEnvelope(TFloatMap32& map, const TFloatMap32& weights, float strength) {
  WeightedEnvelope<false>(map, weights, strength);
}
void WeightedUpperEnvelope(TFloatMap32& map, const TFloatMap32& weights, float strength) {
  WeightedEnvelope<true>(map, weights, strength);
}

void HighPassDetail(TMatrix& matrix, TSmoothDirection direction, TFloatMap* rowOutput, TFloatMap* columnOutput,
                    double strength) {
  const double k = strength / 4;
  const double c = 1 / (k + 1);
  const bool zero = !(strength > 0);
  const int w = matrix.Width, h = matrix.Height;
  DetailOutputs<TFloatMap>(matrix, direction, rowOutput, columnOutput, [&](TFloatMap& out, bool rows) {
    if (zero || out.Count == 0) return out.ZeroFill();
    if (rows) {
      ForRowBands(0, h - 1, [&](int first, int last) {
        for (int y = first; y <= last; ++y) DetailLine(matrix.Row(y), out.Row(y), 1, w, c);
      }, 1, MinimumBand);
      return;
    }
    // Columns in blocks, row by row, with the arithmetic of DetailLine.
    ForRowBands(0, w - 1, [&](int first, int last) {
      double y[ColumnBlock];
      for (int x0 = first; x0 <= last; x0 += ColumnBlock) {
        const int n = std::min(ColumnBlock, last - x0 + 1);
        for (int j = 0; j < n; ++j) {
          y[j] = matrix.Row(0)[x0 + j];
          out.Row(0)[x0 + j] = 0;
        }
        for (int r = 1; r < h; ++r) {
          const double* in = matrix.Row(r) + x0;
          double* o = out.Row(r) + x0;
          for (int j = 0; j < n; ++j) {
            y[j] = Toward(y[j], in[j], c);
            o[j] = in[j] - y[j];
          }
        }
        double* bottom = out.Row(h - 1) + x0;
        for (int j = 0; j < n; ++j) {
          y[j] = bottom[j];
          bottom[j] = 0;
        }
        for (int r = h - 2; r >= 0; --r) {
          double* o = out.Row(r) + x0;
          for (int j = 0; j < n; ++j) {
            y[j] = Toward(y[j], o[j], c);
            o[j] -= y[j];
          }
        }
      }
    }, 1, MinimumBand);
  });
}

void SmoothingAsymmetry(TFloatMap32& map, TSmoothDirection direction, TFloatMap32* rowOutput,
                        TFloatMap32* columnOutput, float strength) {
  const float c = 1 / (strength + 1);
  const bool zero = !(strength > 0);
  const int w = map.Width, h = map.Height;
  DetailOutputs<TFloatMap32>(map, direction, rowOutput, columnOutput, [&](TFloatMap32& out, bool rows) {
    if (zero || out.Count == 0) return out.ZeroFill();
    std::vector<float> scratch;
    if (rows) {
      for (int y = 0; y < h; ++y) AsymmetryLine(map.Row(y), out.Row(y), 1, w, c, scratch);
    } else {
      for (int x = 0; x < w; ++x) AsymmetryLine(map.Row(0) + x, out.Row(0) + x, w, h, c, scratch);
    }
  });
}

void SplitToPlanes(const TLinearBitmap& bitmap, TFloatMap32& plane1, TFloatMap32& plane2, TFloatMap32& plane3,
                   const TColorMatrix& m) {
  if (bitmap.PixelFormat != TPixelFormat::BGR24) throw ELinearBitmap("Unsupported pixel format");
  TFloatMap32* planes[3] = {&plane1, &plane2, &plane3};
  for (TFloatMap32* p : planes) p->SetSize(bitmap.Width, bitmap.Height);
  const TMatrixRows32 rows(m);
  ForRowBands(0, bitmap.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const std::uint8_t* s = bitmap.ScanLine(y);
      float* d[3] = {plane1.Row(y), plane2.Row(y), plane3.Row(y)};
      for (int x = 0; x < bitmap.Width; ++x, s += 3) {
        const float r = s[2], g = s[1], b = s[0];
        for (int n = 0; n < 3; ++n) d[n][x] = rows.Apply(n, r, g, b);
      }
    }
  });
}

void MergePlanes(const TFloatMap32& plane1, const TFloatMap32& plane2, const TFloatMap32& plane3,
                 TLinearBitmap& bitmap, const TColorMatrix& m) {
  if (plane2.Width != plane1.Width || plane2.Height != plane1.Height || plane3.Width != plane1.Width ||
      plane3.Height != plane1.Height)
    throw Exception("The planes must have equal sizes");
  TLinearBitmap result;
  if (plane1.Count > 0) result.Allocate(plane1.Width, plane1.Height, TPixelFormat::BGR24);
  ForRowBands(0, plane1.Height - 1, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const float *a = plane1.Row(y), *b = plane2.Row(y), *c = plane3.Row(y);
      std::uint8_t* d = result.ScanLine(y);
      for (int x = 0; x < plane1.Width; ++x, d += 3) {
        for (int n = 0; n < 3; ++n)
          d[2 - n] = RoundToByte(m.M[n][0] * a[x] + m.M[n][1] * b[x] + m.M[n][2] * c[x] + m.M[n][3]);
      }
    }
  });
  bitmap.TakeStorage(result);
}

void TransformPlanes(const TFloatMap32& in1, const TFloatMap32& in2, const TFloatMap32& in3, TFloatMap32& out1,
                     TFloatMap32& out2, TFloatMap32& out3, const TColorMatrix& m) {
  if (in2.Count != in1.Count || in3.Count != in1.Count) throw Exception("The planes must have equal sizes");
  const TMatrixRows32 rows(m);
  // The inputs are read through copies of their pointers before any output
  // is resized, so an output may be one of the inputs.
  const float* a = in1.Data.get();
  const float* b = in2.Data.get();
  const float* c = in3.Data.get();
  const int w = in1.Width, h = in1.Height;
  TFloatMap32 r1(w, h), r2(w, h), r3(w, h);
  for (int32_t i = 0; i < in1.Count; ++i) {
    r1.Data[i] = rows.Apply(0, a[i], b[i], c[i]);
    r2.Data[i] = rows.Apply(1, a[i], b[i], c[i]);
    r3.Data[i] = rows.Apply(2, a[i], b[i], c[i]);
  }
  out1.TakeData(r1);
  out2.TakeData(r2);
  out3.TakeData(r3);
}
