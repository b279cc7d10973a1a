// Mirrored-border correlation of a float map with a kernel, in parallel
// over rows. The first block also computes every border element; each block
// computes the interior elements of its rows without mirroring.
#include <algorithm>

#include "Exceptions.h"
#include "FloatMap.h"
#include "MatrixMath.h"

namespace {

// Index −k reads k (the first element is not repeated); n − 1 + k reads
// n − k (the last one is). The clamp only matters for maps smaller than half
// the kernel, where the mirror alone would leave the map.
inline int Mirror(int i, int n) {
  if (i < 0) i = -i;
  if (i > n - 1) i = 2 * n - 1 - i;
  return std::clamp(i, 0, n - 1);
}

// One element with mirrored coordinates; kernel rows outer, columns inner.
double MirroredSum(const TMatrix& kernel, const double* input, int width, int height, int x, int y) {
  const int kh = kernel.Height;
  const int kw = kernel.Width;
  double sum = 0;
  for (int r = 0; r < kh; ++r) {
    const double* in = input + static_cast<ptrdiff_t>(Mirror(y + r - kh / 2, height)) * width;
    const double* k = kernel.Row(r);
    for (int c = 0; c < kw; ++c) sum += k[c] * in[Mirror(x + c - kw / 2, width)];
  }
  return sum;
}

void ComputeBorders(TFloatMap& output, const TMatrix& kernel, const double* input) {
  const int w = output.Width;
  const int h = output.Height;
  const int lastInteriorRow = h + kernel.Height / 2 - kernel.Height;
  const int firstInteriorColumn = kernel.Width / 2;
  const int lastInteriorColumn = w + kernel.Width / 2 - kernel.Width;
  for (int y = 0; y < h; ++y) {
    double* out = output.Row(y);
    if (y < kernel.Height / 2 || y > lastInteriorRow) {
      for (int x = 0; x < w; ++x) out[x] = MirroredSum(kernel, input, w, h, x, y);
      continue;
    }
    for (int x = 0; x < std::min(firstInteriorColumn, w); ++x) out[x] = MirroredSum(kernel, input, w, h, x, y);
    for (int x = std::max(lastInteriorColumn + 1, firstInteriorColumn); x < w; ++x)
      out[x] = MirroredSum(kernel, input, w, h, x, y);
  }
}

constexpr int Block = 8;

// Interior elements i .. i + N − 1 of a row (counted from the first interior
// column); top is the input row under kernel row 0.
template <int N>
inline void SumBlock(const TMatrix& kernel, const double* top, int width, int kh, int kw, int i, double* out) {
  double sums[N] = {};
  for (int r = 0; r < kh; ++r) {
    const double* in = top + static_cast<ptrdiff_t>(r) * width + i;  // element i reads i + c
    const double* k = kernel.Row(r);
    for (int c = 0; c < kw; ++c) {
      const double kc = k[c];
      for (int j = 0; j < N; ++j) sums[j] += kc * in[c + j];
    }
  }
  for (int j = 0; j < N; ++j) out[j] = sums[j];
}

}  // namespace

void TFloatFilterProcess::Work(TMultiCoreProcessThread*, void* item) {
  const WorkRange& range = Range(item);
  const int kh = Kernel.Height;
  const int kw = Kernel.Width;
  const int w = Output.Width;
  int first = range.First;
  if (first < kh / 2) {
    ComputeBorders(Output, Kernel, Input);
    ++first;
  }
  const int x0 = kw / 2;
  const int x1 = w + kw / 2 - kw;  // last interior column
  if (x1 < x0) return;
  const int n = x1 - x0 + 1;
  for (int y = first; y <= range.Last; ++y) {
    if (IsStopped()) return;
    double* out = Output.Row(y) + x0;
    const double* top = Input + static_cast<ptrdiff_t>(y - kh / 2) * w;
    int i = 0;
    // Eight neighbouring elements at a time, their sums held in registers;
    // each sum still runs over kernel rows outer and columns inner.
    for (; i + Block <= n; i += Block) SumBlock<Block>(Kernel, top, w, kh, kw, i, out + i);
    for (; i < n; ++i) SumBlock<1>(Kernel, top, w, kh, kw, i, out + i);
  }
}

void Convolve(TFloatMap& output, const TMatrix& kernel, std::span<const double> input) {
  if (input.size() < static_cast<size_t>(output.Count)) throw Exception("Convolve: input smaller than output");
  if (output.Count == 0) return;
  if (kernel.Count == 0) return output.ZeroFill();  // every sum is empty
  TFloatFilterProcess process(output, kernel, input.data());
  const int kh = kernel.Height;
  RunRange(process, kh / 2 - 1, output.Height + kh / 2 - kh, ProcessorCount(), 2);
}

void ConvolveBlend(TFloatMap& map, const TMatrix& kernel, const TFloatMap* weights) {
  const TFloatMap source(map);
  if (!weights) return Convolve(map, kernel, source.Elements());
  if (weights->Width != map.Width || weights->Height != map.Height) throw Exception("Float maps differ in size");
  const double* in = source.Data.get();
  for (int y = 0; y < map.Height; ++y) {
    double* out = map.Row(y);
    const double* wt = weights->Row(y);
    const double* old = source.Row(y);
    for (int x = 0; x < map.Width; ++x)
      out[x] = (1 - wt[x]) * old[x] + wt[x] * MirroredSum(kernel, in, map.Width, map.Height, x, y);
  }
}
