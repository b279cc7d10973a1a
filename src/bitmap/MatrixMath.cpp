// Matrix and vector operations and the linear algebra routines.
#include "MatrixMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Exceptions.h"

namespace {

void RequireSquare(const TMatrix& a) {
  if (a.Rows() != a.Columns()) throw Exception("Matrix is not square");
}

}  // namespace

// TMatrix

void TMatrix::Identity() {
  // Indices start at 1. A non-square matrix gets ones only on its leading min(rows, columns)
  // diagonal.
  ZeroFill();
  const int n = std::min(Rows(), Columns());
  for (int i = 1; i <= n; ++i) (*this)(i, i) = 1.0;
}

void TMatrix::Scale(double x) {
  // Zeroing instead of multiplying turns infinite or NaN elements into 0. Multiplying would make
  // them NaN.
  if (x == 0) return ZeroFill();
  for (double& v : Elements()) v *= x;
}

void TMatrix::AddMap(const TFloatMap& other) {
  if (other.Width != Width || other.Height != Height) throw Exception("Float maps differ in size");
  // Element-wise over the whole stored block. Only Width and Height are compared.
  for (int32_t i = 0; i < Count; ++i) Data[i] += other.Data[i];
}

void TMatrix::Transpose() {
  const int w = Width;
  const int h = Height;
  // Element (i, j) of the h-row, w-column row-major block moves to j * h + i, so the result has h
  // columns. The old block is assumed packed.
  auto copy = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(Count));
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) copy[static_cast<ptrdiff_t>(j) * h + i] = Data[static_cast<ptrdiff_t>(i) * w + j];
  Data = std::move(copy);
  Width = h;
  Height = w;
  // The new rows are packed doubles.
  RowBytes = Width * static_cast<int32_t>(sizeof(double));
}

double TMatrix::Sum() const {
  double sum = 0;
  for (double v : Elements()) sum += v;
  return sum;
}

void TMatrix::Abs() {
  for (double& v : Elements()) v = std::fabs(v);
}

void TMatrix::Clamp(double high, double low) {
  for (double& v : Elements()) {
    if (v > high)
      v = high;
    else if (v < low)
      v = low;
  }
}

// TVector

TVector::TVector(std::span<const double> values, int highest) {
  // highest is the last 0-based index to copy, so highest + 1 values are taken. -1 gives an empty
  // vector. Example: 3 values with highest 2 copy all three.
  if (highest < -1 || static_cast<size_t>(highest + 1) > values.size())
    throw Exception("Vector source too short");
  SetSize(highest + 1, 1);
  std::copy_n(values.begin(), highest + 1, Data.get());
}

void TVector::Assign(const TAssignObject& source) {
  TMatrix::Assign(source);
  // A row-shaped source is turned into a single column, the shape the other vector code uses.
  if (Width > 1) Transpose();
}

double TVector::Dot(const TVector& other) const {
  if (other.Count != Count) throw Exception("Vectors differ in length");
  double sum = 0;
  for (int32_t i = 0; i < Count; ++i) sum += Data[i] * other.Data[i];
  return sum;
}

// Linear algebra

void LUDecompose(TMatrix& a, TIntVector& permutation, TVector* scales) {
  RequireSquare(a);
  const int n = a.Rows();
  TVector ownScales;
  // Holds the reciprocal of each row's largest magnitude. Pivots are then chosen by size relative
  // to their own row, not by raw size.
  TVector& vv = scales ? *scales : ownScales;
  vv.SetSize(n, 1);
  permutation.SetCount(n);

  for (int i = 1; i <= n; ++i) {
    double big = 0;
    for (int j = 1; j <= n; ++j) big = std::max(big, std::fabs(a(i, j)));
    if (big == 0) throw ESingluarMatrix("LUDecomp: Singular matrix in LUDecomp, found row of zeros");
    vv(i) = 1.0 / big;
  }
  // Works column by column, in place. Entries above the diagonal become U; entries below become L,
  // whose unit diagonal is not stored. Example: [[1,2],[3,4]] pivots on row 2 (merit 0.75 against
  // 0.5) and becomes [[3,4],[1/3,2/3]], with permutation (2, 2).
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i < j; ++i) {
      double sum = a(i, j);
      for (int k = 1; k < i; ++k) sum -= a(i, k) * a(k, j);
      a(i, j) = sum;
    }
    double big = 0;
    int pivotRow = j;
    // Every merit is at least 0, so a column of zeros ends on row n and then fails the zero-pivot
    // test below.
    for (int i = j; i <= n; ++i) {
      double sum = a(i, j);
      for (int k = 1; k < j; ++k) sum -= a(i, k) * a(k, j);
      a(i, j) = sum;
      const double merit = vv(i) * std::fabs(sum);
      if (merit >= big) {  // on ties the later row wins
        big = merit;
        pivotRow = i;
      }
    }
    if (pivotRow != j) {
      for (int k = 1; k <= n; ++k) std::swap(a(pivotRow, k), a(j, k));
      std::swap(vv(pivotRow), vv(j));
    }
    // Records the row swapped in at step j, not a final ordering. LUBackSubstitute replays the
    // swaps in the same order.
    permutation(j) = pivotRow;
    if (a(j, j) == 0) throw ESingluarMatrix("LUDecomp: Singular Matrix, pivot value is zero");
    if (j < n)
      for (int i = j + 1; i <= n; ++i) a(i, j) /= a(j, j);
  }
}

// lu and permutation must come from LUDecompose. b is overwritten with the solution: first forward
// substitution with L while replaying the swaps, then back substitution with U.
void LUBackSubstitute(const TMatrix& lu, const TIntVector& permutation, TVector& b) {
  const int n = lu.Rows();
  int firstNonZero = 0;
  for (int i = 1; i <= n; ++i) {
    const int p = permutation.Get(i);
    double sum = b(p);
    b(p) = b(i);
    // Before the first nonzero entry all earlier b values are zero, so their terms are skipped.
    // Their contribution would be zero anyway.
    if (firstNonZero != 0) {
      for (int j = firstNonZero; j < i; ++j) sum -= lu(i, j) * b(j);
    } else if (sum != 0) {
      firstNonZero = i;
    }
    b(i) = sum;
  }
  for (int i = n; i >= 1; --i) {
    double sum = b(i);
    for (int j = i + 1; j <= n; ++j) sum -= lu(i, j) * b(j);
    b(i) = sum / lu(i, i);
  }
}

void Solve(TMatrix& a, TVector& x, const TVector& b, TSolveWorkspace* workspace, bool invert) {
  RequireSquare(a);
  if (b.Length() != a.Rows()) throw Exception("Vector length does not match the matrix");
  TSolveWorkspace own;
  TSolveWorkspace& ws = workspace ? *workspace : own;
  // The decomposition works on a copy, so a is left unchanged unless invert is set. A reused
  // workspace keeps its storage between calls.
  ws.LU.Assign(a);
  LUDecompose(ws.LU, ws.Permutation, &ws.Scales);
  if (&x != &b) x.Assign(b);
  LUBackSubstitute(ws.LU, ws.Permutation, x);
  if (!invert) return;
  const int n = a.Rows();
  TVector column(n);
  // Solves for each unit vector; solution j becomes column j of the inverse, written over a.
  for (int j = 1; j <= n; ++j) {
    column.ZeroFill();
    column(j) = 1.0;
    LUBackSubstitute(ws.LU, ws.Permutation, column);
    for (int i = 1; i <= n; ++i) a(i, j) = column(i);
  }
}

namespace {

// With tau = s / (1 + c), the new values equal g * c - h * s and h * c + g * s. This form loses
// less precision.
inline void Rotate(TMatrix& m, int i, int j, int k, int l, double s, double tau) {
  const double g = m(i, j);
  const double h = m(k, l);
  m(i, j) = g - s * (h + g * tau);
  m(k, l) = h + s * (g - h * tau);
}

}  // namespace

int JacobiEigen(const TMatrix& source, TMatrix& v, TVector& d) {
  RequireSquare(source);
  const int n = source.Rows();
  // Works on a copy, so source is unchanged. Only entries above the diagonal are read and rotated,
  // so the lower triangle of source is ignored.
  TMatrix a(source);
  v.SetSize(n, n);
  v.Identity();
  d.SetSize(n, 1);
  // b holds the diagonal at the start of a sweep and z the changes made during it. d is the
  // running diagonal that the rotations read.
  TVector b(n), z(n);
  for (int i = 1; i <= n; ++i) {
    b(i) = d(i) = a(i, i);
    z(i) = 0;
  }
  int rotations = 0;
  // Stops when the off-diagonal sum is exactly zero. After 50 sweeps it stops without an error,
  // whatever is left.
  for (int sweep = 1; sweep <= 50; ++sweep) {
    double off = 0;
    for (int i = 1; i < n; ++i)
      for (int j = i + 1; j <= n; ++j) off += std::fabs(a(i, j));
    if (off == 0) break;
    // In the first three sweeps, elements at or below a fifth of the mean off-diagonal magnitude
    // are skipped. Later every nonzero element is rotated.
    const double threshold = sweep < 4 ? 0.2 * off / (static_cast<double>(n) * n) : 0.0;
    for (int p = 1; p < n; ++p) {
      for (int q = p + 1; q <= n; ++q) {
        const double g = 100.0 * std::fabs(a(p, q));
        // After the fourth sweep, an element too small to change either diagonal entry, even when
        // scaled by 100, is zeroed without a rotation.
        if (sweep > 4 && std::fabs(d(p)) + g == std::fabs(d(p)) && std::fabs(d(q)) + g == std::fabs(d(q))) {
          a(p, q) = 0;
          continue;
        }
        if (std::fabs(a(p, q)) <= threshold) continue;
        double h = d(q) - d(p);
        double t;
        // When a(p, q) is negligible beside h, t = a(p, q) / h avoids squaring a huge theta.
        if (std::fabs(h) + g == std::fabs(h)) {
          t = a(p, q) / h;
        } else {
          const double theta = 0.5 * h / a(p, q);
          // The smaller root of t * t + 2 * theta * t - 1 = 0, with the sign of theta.
          t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
          if (theta < 0) t = -t;
        }
        const double c = 1.0 / std::sqrt(1 + t * t);
        const double s = t * c;
        const double tau = s / (1.0 + c);
        h = t * a(p, q);
        z(p) -= h;
        z(q) += h;
        d(p) -= h;
        d(q) += h;
        a(p, q) = 0;
        // The three ranges keep every touched index above the diagonal.
        for (int j = 1; j < p; ++j) Rotate(a, j, p, j, q, s, tau);
        for (int j = p + 1; j < q; ++j) Rotate(a, p, j, j, q, s, tau);
        for (int j = q + 1; j <= n; ++j) Rotate(a, p, j, q, j, s, tau);
        // Each rotation is multiplied into v, whose columns end as the eigenvectors.
        for (int j = 1; j <= n; ++j) Rotate(v, j, p, j, q, s, tau);
        ++rotations;
      }
    }
    // The diagonal changes of the sweep go into the accumulated diagonal.
    for (int i = 1; i <= n; ++i) {
      b(i) += z(i);
      d(i) = b(i);
      z(i) = 0;
    }
  }
  // Descending by selection; on ties the later index is taken.
  for (int i = 1; i < n; ++i) {
    int k = i;
    double p = d(i);
    for (int j = i + 1; j <= n; ++j)
      if (d(j) >= p) {
        k = j;
        p = d(j);
      }
    if (k != i) {
      d(k) = d(i);
      d(i) = p;
      // The eigenvector columns move with their eigenvalues.
      for (int j = 1; j <= n; ++j) std::swap(v(j, i), v(j, k));
    }
  }
  return rotations;
}

double ConditionNumber(const TMatrix& a) {
  TMatrix v;
  TVector d;
  JacobiEigen(a, v, d);
  if (d.Length() == 0 || d(d.Length()) == 0) throw Exception("Floating point division by zero");
  // The largest eigenvalue over the smallest, in the descending order left by JacobiEigen, with
  // the sign kept. Example: diag(4, 1) gives 4.
  return d(1) / d(d.Length());
}

TVector RidgeLeastSquares(const TMatrix& c, const TVector& y, double lambda, TSolveWorkspace* workspace,
                          double* condition) {
  const int m = c.Rows();
  const int p = c.Columns();
  if (y.Length() != m) throw Exception("Vector length does not match the matrix");
  TMatrix a(p, p);
  // Builds the normal matrix C^T C, computing only the upper half and mirroring it.
  for (int i = 1; i <= p; ++i)
    for (int j = i; j <= p; ++j) {
      double sum = 0;
      for (int k = 1; k <= m; ++k) sum += c(k, i) * c(k, j);
      a(i, j) = a(j, i) = sum;
    }
  if (lambda != 0)
    for (int i = 1; i <= p; ++i) a(i, i) += lambda * lambda;
  TVector b(p);
  for (int i = 1; i <= p; ++i) {
    double sum = 0;
    for (int k = 1; k <= m; ++k) sum += c(k, i) * y(k);
    b(i) = sum;
  }
  // Measured on the normal matrix before solving. Solve without invert leaves it unchanged either
  // way.
  if (condition) *condition = ConditionNumber(a);
  TVector w;
  Solve(a, w, b, workspace);
  return w;
}

TVector PolyFit(std::span<const double> x, std::span<const double> y, int degree) {
  if (x.size() != y.size() || degree < 0 || x.size() > static_cast<size_t>(INT32_MAX))
    throw Exception("PolyFit: invalid arguments");
  const int m = static_cast<int>(x.size());
  TMatrix design(m, degree + 1);
  for (int r = 1; r <= m; ++r) {
    design(r, 1) = 1.0;
    // Column c holds x to the power c - 1, so the coefficients come out lowest power first.
    // Example: points (0, 1) and (1, 3) at degree 1 give w = (1, 2), that is y = 1 + 2x.
    for (int c = 2; c <= degree + 1; ++c) design(r, c) = design(r, c - 1) * x[r - 1];
  }
  // m - 1 takes all m values; no points gives an empty vector.
  return RidgeLeastSquares(design, TVector(y, m - 1), 0.0);
}

bool Invert3x3(double m[9]) {
  // The cofactors of the row-major matrix. The determinant is expanded along the first row.
  const double c00 = m[4] * m[8] - m[5] * m[7];
  const double c01 = -(m[3] * m[8] - m[5] * m[6]);
  const double c02 = m[3] * m[7] - m[4] * m[6];
  const double c10 = -(m[1] * m[8] - m[2] * m[7]);
  const double c11 = m[0] * m[8] - m[2] * m[6];
  const double c12 = -(m[0] * m[7] - m[1] * m[6]);
  const double c20 = m[1] * m[5] - m[2] * m[4];
  const double c21 = -(m[0] * m[5] - m[2] * m[3]);
  const double c22 = m[0] * m[4] - m[1] * m[3];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  // Only an exactly zero determinant is refused. m is then left unchanged.
  if (det == 0) return false;
  const double f = 1.0 / det;
  // The cofactor matrix transposed and divided by the determinant.
  const double inverse[9] = {c00 * f, c10 * f, c20 * f, c01 * f, c11 * f, c21 * f, c02 * f, c12 * f, c22 * f};
  std::copy_n(inverse, 9, m);
  return true;
}

// source is 3 rows of [R | t]. destination is the 4 x 4 row-major matrix holding R inverse and -(R
// inverse) t, with a last row of 0 0 0 1. Example: R the identity and t = (1, 2, 3) give the
// translation (-1, -2, -3).
void InvertAffine(const double source[12], double destination[16]) {
  double m[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r * 3 + c] = source[r * 4 + c];
  Invert3x3(m);  // a singular part is used unchanged
  for (int r = 0; r < 3; ++r) {
    double t = 0;
    for (int c = 0; c < 3; ++c) {
      destination[r * 4 + c] = m[r * 3 + c];
      t += m[r * 3 + c] * source[c * 4 + 3];
    }
    destination[r * 4 + 3] = -t;
  }
  destination[12] = destination[13] = destination[14] = 0;
  destination[15] = 1;
}

// Helpers

void SortPairsDescending(std::span<TSortPair> pairs) {
  // Hoare's quicksort around the middle element, keys descending; equal keys
  // may change places, and callers rely on this exact order. The smaller part
  // recurses and the larger one loops, which keeps the stack shallow without
  // changing the result.
  auto sort = [&pairs](auto& self, int lo, int hi) -> void {
    while (lo < hi) {
      const int32_t pivot = pairs[(lo + hi) / 2].Key;
      int i = lo;
      int j = hi;
      // The scans stop at the pivot's value, which lies in the range, so they stay in bounds.
      do {
        while (pairs[i].Key > pivot) ++i;
        while (pairs[j].Key < pivot) --j;
        if (i <= j) {
          std::swap(pairs[i], pairs[j]);
          ++i;
          --j;
        }
      } while (i <= j);
      if (j - lo < hi - i) {
        if (lo < j) self(self, lo, j);
        lo = i;
      } else {
        if (i < hi) self(self, i, hi);
        hi = j;
      }
    }
  };
  // Empty and single-element spans are left as they are.
  if (pairs.size() > 1) sort(sort, 0, static_cast<int>(pairs.size()) - 1);
}

// Partially reorders bytes[first..last] and returns the value that sorted ascending order would
// place at first + k. The range's first element is the pivot. Example: {5, 1, 4} with k 0 returns
// 1.
uint8_t SelectKth(std::span<uint8_t> bytes, int k, int first, int last) {
  const int target = first + k;
  if (first < 0 || last >= static_cast<int>(bytes.size()) || target < first || target > last)
    throw Exception("SelectKth: index out of range");
  int l = first;
  int r = last;
  while (l < r) {
    const uint8_t pivot = bytes[l];
    int i = l;
    int j = r;
    do {
      while (bytes[i] < pivot) ++i;
      while (pivot < bytes[j]) --j;
      if (i <= j) {
        std::swap(bytes[i], bytes[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Only the side holding the target index is kept. The loop ends when that side shrinks to one
    // element.
    if (j < target) l = i;
    if (target < i) r = j;
  }
  return bytes[target];
}

void RaiseIfMessage(const std::optional<std::string>& message) {
  // An engaged optional throws even when its string is empty.
  if (message) throw Exception(*message);
}
