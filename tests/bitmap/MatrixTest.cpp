// Matrices and vectors, the linear algebra on known systems, singular
// matrices, the dynamic list with its persistence, and the sorting helpers.
#include "MatrixMath.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Exceptions.h"
#include "ExpressionEval.h"
#include "MemStream.h"

namespace {

// Values fill the matrix row by row, and the list must not be longer than rows × columns.
TMatrix Matrix(int rows, int columns, std::initializer_list<double> values) {
  TMatrix m(rows, columns);
  std::copy(values.begin(), values.end(), m.Data.get());
  return m;
}

TVector Vector(std::initializer_list<double> values) {
  // The second argument is the highest zero-based index, so a list of n values gives a vector of
  // length n.
  return TVector(std::span<const double>(values.begin(), values.size()), static_cast<int>(values.size()) - 1);
}

TEST(Matrix, OneBasedAccessAndElementOperations) {
  TMatrix m = Matrix(2, 3, {1, -2, 3, -4, 5, -6});
  EXPECT_EQ(m.Rows(), 2);
  EXPECT_EQ(m.Columns(), 3);
  EXPECT_EQ(m.Width, 3);
  // Indexing is one-based as (row, column): m(2,1) is Data[3], and Set(1,3) writes Data[2].
  EXPECT_EQ(m(2, 1), -4);
  m.Set(1, 3, 30);
  EXPECT_EQ(m.Data[2], 30);
  EXPECT_EQ(m.Sum(), 24);
  // After the transpose the data is 3 × 2 row-major: (1,-4), (-2,5), (30,-6).
  m.Transpose();
  EXPECT_EQ(m.Rows(), 3);
  EXPECT_EQ(m(3, 1), 30);
  EXPECT_EQ(m(1, 2), -4);
  m.Abs();
  // After Abs the data is {1,4,2,5,30,6}. Clamp(5, 2) bounds it to 2..5, so 1 rises to 2 and 30
  // and 6 fall to 5.
  m.Clamp(5, 2);
  EXPECT_EQ(std::vector<double>(m.Data.get(), m.Data.get() + 6), (std::vector<double>{2, 4, 2, 5, 5, 5}));
  m.Scale(0.5);
  // m(2,2) is Data[3], 5 × 0.5 = 2.5.
  EXPECT_EQ(m(2, 2), 2.5);
  m.Scale(0);
  EXPECT_EQ(m.Sum(), 0);
  TMatrix identity(3, 3);
  identity.Identity();
  EXPECT_EQ(identity.Sum(), 3);
  EXPECT_EQ(identity(2, 2), 1);
  TMatrix wide(2, 5);  // not square: the diagonal stops at the shorter side
  wide.Identity();
  EXPECT_EQ(wide.Sum(), 2);
}

TEST(Matrix, VectorsAreColumns) {
  const double values[] = {1, 2, 3, 99};
  // Only values[0..2] are read, and the trailing 99 is ignored. The dot product is 4 + 10 + 18 =
  // 32.
  TVector v(values, 2);
  EXPECT_EQ(v.Width, 1);
  EXPECT_EQ(v.Length(), 3);
  EXPECT_EQ(v(3), 3);
  EXPECT_EQ(v.Dot(Vector({4, 5, 6})), 32);
  // A 1 × 3 row becomes a 3 × 1 column.
  TVector fromRow(Matrix(1, 3, {7, 8, 9}));
  EXPECT_EQ(fromRow.Width, 1);
  EXPECT_EQ(fromRow.Height, 3);
  EXPECT_EQ(fromRow(2), 8);

  TIntVector ints(3);
  ints.Set(1, 4);
  ints.Set(2, -5);
  ints.Set(3, 6);
  TVector fromInts(ints);
  EXPECT_EQ(fromInts.Length(), 3);
  EXPECT_EQ(fromInts(2), -5);
}

TEST(Matrix, SolveKnownSystems) {
  struct Case {
    TMatrix a;
    TVector b, x;
  } cases[] = {
      {Matrix(2, 2, {0, 1, 1, 0}), Vector({2, 3}), Vector({3, 2})},  // needs a row exchange
      {Matrix(3, 3, {2, 1, -1, -3, -1, 2, -2, 1, 2}), Vector({8, -11, -3}), Vector({2, 3, -1})},
      {Matrix(3, 3, {1, 0, 0, 0, 0, 2, 0, 3, 0}), Vector({0, 4, 9}), Vector({0, 3, 2})},  // leading zero in b
      {Matrix(1, 1, {4}), Vector({2}), Vector({0.5})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.Rows() << " x " << c.a.Rows() << " system");
    const TMatrix before(c.a);
    TVector x;
    TSolveWorkspace workspace;
    // Without the fifth argument, Solve leaves A untouched whether or not a workspace is passed.
    Solve(c.a, x, c.b, &workspace);
    ASSERT_EQ(x.Length(), c.x.Length());
    for (int i = 1; i <= x.Length(); ++i) EXPECT_NEAR(x(i), c.x(i), 1e-12);
    for (int i = 0; i < before.Count; ++i) EXPECT_EQ(c.a.Data[i], before.Data[i]);  // A unchanged

    TVector again;
    // With true, A is overwritten by its inverse, and the loop checks that the saved copy times
    // the new A gives the identity.
    Solve(c.a, again, c.b, nullptr, true);  // now A becomes its inverse
    const int n = before.Rows();
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        double sum = 0;
        for (int k = 1; k <= n; ++k) sum += before(i, k) * c.a(k, j);
        EXPECT_NEAR(sum, i == j ? 1 : 0, 1e-12) << i << "," << j;
      }
  }
}

TEST(Matrix, SingularMatricesThrow) {
  struct Case {
    TMatrix a;
    const char* message;
  } cases[] = {
      {Matrix(2, 2, {1, 2, 2, 4}), "LUDecomp: Singular Matrix, pivot value is zero"},
      {Matrix(2, 2, {1, 2, 0, 0}), "LUDecomp: Singular matrix in LUDecomp, found row of zeros"},
      {Matrix(3, 3, {1, 2, 3, 4, 5, 6, 0, 0, 0}), "LUDecomp: Singular matrix in LUDecomp, found row of zeros"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    TVector x;
    try {
      // The right-hand side has one entry of 1 for each row of the 2 × 2 or 3 × 3 matrix.
      Solve(c.a, x, Vector(std::initializer_list<double>(c.a.Rows() == 2 ? std::initializer_list<double>{1, 1}
                                                                          : std::initializer_list<double>{1, 1, 1})));
      FAIL() << "no error";
    } catch (const ESingluarMatrix& e) {
      // The zero-pivot case (dependent rows) and the zero-row case carry different exact messages
      // under the same class name.
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_STREQ(e.ClassName(), "ESingluarMatrix");
    }
  }
}

TEST(Matrix, LeastSquares) {
  const double xs[] = {0, 1, 2};
  const double ys[] = {1, 3, 5};
  // The coefficients run from the constant term upward: the points fit y = 1 + 2x exactly.
  TVector line = PolyFit(xs, ys, 1);
  ASSERT_EQ(line.Length(), 2);
  EXPECT_NEAR(line(1), 1, 1e-12);
  EXPECT_NEAR(line(2), 2, 1e-12);

  std::vector<double> x, y;
  for (int i = -3; i <= 4; ++i) {
    x.push_back(i);
    y.push_back(2 - 0.5 * i + 0.25 * i * i);
  }
  // Eight exact samples of 2 − 0.5x + 0.25x² must give back the three coefficients.
  TVector parabola = PolyFit(x, y, 2);
  EXPECT_NEAR(parabola(1), 2, 1e-10);
  EXPECT_NEAR(parabola(2), -0.5, 1e-10);
  EXPECT_NEAR(parabola(3), 0.25, 1e-10);

  // One column: w = Σxy / (Σx² + λ²).
  TMatrix c = Matrix(3, 1, {1, 2, 3});
  TVector target = Vector({2, 4, 7});
  double condition = 0;
  // With λ = 2: (2 + 8 + 21) / (1 + 4 + 9 + 4) = 31/18. The condition number written through the
  // last pointer is 1 for a single column.
  TVector w = RidgeLeastSquares(c, target, 2, nullptr, &condition);
  EXPECT_NEAR(w(1), (2 + 8 + 21) / (14 + 4.0), 1e-12);
  EXPECT_EQ(condition, 1);
}

TEST(Matrix, JacobiEigenAndConditionNumber) {
  TMatrix v;
  TVector d;
  // The eigenvalues come out in descending order (3 then 1), and column 1 of v is (1,1)/√2 up to
  // sign.
  JacobiEigen(Matrix(2, 2, {2, 1, 1, 2}), v, d);
  EXPECT_NEAR(d(1), 3, 1e-12);
  EXPECT_NEAR(d(2), 1, 1e-12);
  EXPECT_NEAR(std::fabs(v(1, 1)), std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(v(1, 1), v(2, 1), 1e-12);

  const TMatrix a = Matrix(3, 3, {4, 1, 2, 1, 3, 0, 2, 0, 5});
  const int rotations = JacobiEigen(a, v, d);
  EXPECT_GT(rotations, 0);
  EXPECT_GE(d(1), d(2));
  EXPECT_GE(d(2), d(3));
  // Each column k of v must satisfy A·v_k = d_k·v_k.
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= 3; ++i) {
      double av = 0;
      for (int j = 1; j <= 3; ++j) av += a(i, j) * v(j, k);
      EXPECT_NEAR(av, d(k) * v(i, k), 1e-10);
    }
  // diag(4,1) gives a condition number of 4, and a matrix with a zero eigenvalue throws.
  EXPECT_NEAR(ConditionNumber(Matrix(2, 2, {4, 0, 0, 1})), 4, 1e-12);
  EXPECT_THROW(ConditionNumber(Matrix(2, 2, {1, 0, 0, 0})), Exception);
}

TEST(Matrix, ThreeByThreeAndAffineInversion) {
  double m[9] = {2, 0, 0, 0, 4, 0, 1, 0, 1};
  // Inverts 9 row-major values in place and reports success. The 1 at (3,1) becomes -0.5 in the
  // inverse.
  ASSERT_TRUE(Invert3x3(m));
  const double expected[9] = {0.5, 0, 0, 0, 0.25, 0, -0.5, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(m[i], expected[i]) << i;
  double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  const std::vector<double> before(singular, singular + 9);
  // A singular input returns false and leaves every element as it was.
  EXPECT_FALSE(Invert3x3(singular));
  EXPECT_EQ(std::vector<double>(singular, singular + 9), before);

  const double affine[12] = {2, 0, 0, 10, 0, 4, 0, -8, 0, 0, 1, 3};
  double inverse[16];
  // The 3 × 4 input is [L | t]. The 4 × 4 output is [L⁻¹ | −L⁻¹t] over a 0,0,0,1 row, so t =
  // (10,-8,3) becomes (-5, 2, -3).
  InvertAffine(affine, inverse);
  const double expectedInverse[16] = {0.5, 0, 0, -5, 0, 0.25, 0, 2, 0, 0, 1, -3, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(inverse[i], expectedInverse[i]) << i;
  const double flat[12] = {1, 1, 0, 1, 1, 1, 0, 2, 0, 0, 0, 3};  // singular part kept as it is
  InvertAffine(flat, inverse);
  EXPECT_EQ(inverse[0], 1);
  // With L kept as it is, the translation becomes −L·t: row 1 gives −(1·1 + 1·2 + 0·3) = −3.
  EXPECT_EQ(inverse[3], -(1 * 1 + 1 * 2));
}

TEST(DynamicList, GrowthAndTypedPointer) {
  int32_t* items = nullptr;
  // The list writes the address of its block into items on every reallocation. Elements are 4
  // bytes each.
  TDynamicList list(4, &items);
  std::vector<int> capacities;
  for (int i = 0; i < 40; ++i) {
    const int index = list.Add();
    items[index] = i * i;
    if (capacities.empty() || capacities.back() != list.Capacity) capacities.push_back(list.Capacity);
  }
  // Forty additions grow the capacity through 16, 32 and 64.
  EXPECT_EQ(capacities, (std::vector<int>{16, 32, 64}));
  EXPECT_EQ(items, list.Data());
  EXPECT_EQ(items[39], 39 * 39);
  list.Delete(0);
  EXPECT_EQ(list.Count, 39);
  // Deleting index 0 shifts the later elements down, so the old items[1] = 1 is now first.
  EXPECT_EQ(items[0], 1);
  // After the delete, Count is 39, so index 39 is out of range.
  EXPECT_THROW(list.Delete(39), Exception);
  // Shrink reallocates to exactly Count and updates items to the new block.
  list.Shrink();
  EXPECT_EQ(list.Capacity, 39);
  EXPECT_EQ(items, list.Data());
  EXPECT_EQ(items[38], 39 * 39);
  // Clear frees the storage and sets the bound pointer to null.
  list.Clear();
  EXPECT_EQ(list.Capacity, 0);
  EXPECT_EQ(items, nullptr);

  for (int delta : {5, -1}) {
    TIntVector v;
    v.Delta = delta;
    v.Add();
    // A positive Delta sets the first allocation to 5 elements, while -1 gives the same 16 seen
    // above.
    EXPECT_EQ(v.Capacity, delta > 0 ? 5 : 16);
  }
}

TEST(DynamicList, StreamRoundTripAndCorruptCounts) {
  TIntVector source(3);
  source.Set(1, 7);
  source.Set(2, -1);
  source.Set(3, 0x01020304);
  TMemStream stream;
  source.SaveToStream(stream);
  // The saved form is a 4-byte little-endian count followed by the elements: 4 + 3 × 4 = 16 bytes.
  EXPECT_EQ(stream.Size(), 16);
  stream.Seek(0);
  uint8_t head[5];
  stream.Read(head, 5);
  EXPECT_EQ(std::vector<uint8_t>(head, head + 5), (std::vector<uint8_t>{3, 0, 0, 0, 7}));

  stream.Seek(0);
  TIntVector loaded;
  loaded.SetCount(9);
  // Loading replaces the 9 elements already present with the 3 from the stream.
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.Count, 3);
  EXPECT_EQ(loaded.Get(3), 0x01020304);

  struct Case {
    std::vector<uint8_t> bytes;
    bool throws;
    int count;
  } cases[] = {
      {{}, false, 0},                          // fewer than 4 bytes: nothing
      {{1, 0}, false, 0},
      {{0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}, true, 0},  // count beyond the limit
      {{0xFF, 0xFF, 0xFF, 0xFF}, true, 0},              // negative
      {{0x00, 0x00, 0x00, 0x10, 1, 2, 3, 4}, true, 0},  // 1 GiB of elements announced, 4 bytes present
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes");
    TMemStream corrupt;
    if (!c.bytes.empty()) corrupt.Write(c.bytes.data(), static_cast<int>(c.bytes.size()));
    corrupt.Seek(0);
    // With end-of-data errors off, reading past the end raises nothing, so the short streams load
    // no elements.
    corrupt.SetEndOfDataError(false);
    TIntVector list;
    // The header announces 0x10000000 = 268,435,456 elements (1 GiB), but only one is present.
    if (c.throws && c.bytes.size() == 8 && c.bytes[3] == 0x10) {
      // A short stream with end-of-data errors off loads what is there.
      list.LoadFromStream(corrupt);
      EXPECT_EQ(list.Count, 1);
      // The capacity stays at most 2^18 even though the header announces 2^28.
      EXPECT_LE(list.Capacity, 1 << 18);
      corrupt.Seek(0);
      corrupt.SetEndOfDataError(true);
      EXPECT_THROW(list.LoadFromStream(corrupt), EInOutError);
      continue;
    }
    // Counts of 0x7FFFFFFF and -1 are refused with EStreamError.
    if (c.throws) {
      EXPECT_THROW(list.LoadFromStream(corrupt), EStreamError);
    } else {
      list.LoadFromStream(corrupt);
    }
    EXPECT_EQ(list.Count, c.count);
  }
}

TEST(DynamicList, AssignUsesOwnElementSize) {
  int16_t* shorts = nullptr;
  TDynamicList small(2, &shorts);
  small.SetCount(2);
  shorts[0] = 1;
  shorts[1] = 2;
  TIntVector wide;
  // Two 2-byte shorts {1,2} read as one little-endian int32 give 1 | 2 << 16 = 131073, and the
  // second element reads 0.
  wide.Assign(small);  // 2 elements of 4 bytes from 4 bytes of source
  ASSERT_EQ(wide.Count, 2);
  EXPECT_EQ(wide.Get(1), 1 | (2 << 16));
  EXPECT_EQ(wide.Get(2), 0);
}

TEST(Helpers, SortPairsDescending) {
  std::vector<TSortPair> pairs{{1, 10}, {5, 50}, {3, 30}};
  // Pairs are ordered by Key from high to low, and each Value moves with its Key.
  SortPairsDescending(pairs);
  EXPECT_EQ(pairs[0].Key, 5);
  EXPECT_EQ(pairs[0].Value, 50);
  EXPECT_EQ(pairs[2].Value, 10);

  std::mt19937 random(3);
  std::vector<TSortPair> many(5000);
  for (auto& p : many) p.Key = static_cast<int32_t>(random() % 100), p.Value = p.Key * 3;
  SortPairsDescending(many);
  for (size_t i = 1; i < many.size(); ++i) ASSERT_GE(many[i - 1].Key, many[i].Key);
  // Value = 3 × Key before sorting, so any pair split apart by the sort shows up here.
  for (auto& p : many) ASSERT_EQ(p.Value, p.Key * 3);
  std::vector<TSortPair> sorted(100000, TSortPair{1, 0});  // many equal keys stay shallow
  // Only completion is checked here.
  SortPairsDescending(sorted);
}

TEST(Helpers, SelectKth) {
  uint8_t bytes[] = {9, 1, 5};
  // SelectKth(data, k, lo, hi) returns the zero-based k-th smallest among indices lo..hi: in
  // {9,1,5}, k = 1 gives 5.
  EXPECT_EQ(SelectKth(bytes, 1, 0, 2), 5);
  std::mt19937 random(5);
  for (int round = 0; round < 50; ++round) {
    std::vector<uint8_t> values(1 + random() % 40);
    for (auto& v : values) v = static_cast<uint8_t>(random() % 8);
    // Index 0 is left out of the range, so the reference sort skips values[0]. A fresh copy is
    // used for each k because the data may be reordered.
    std::vector<uint8_t> sorted(values.begin() + 1, values.end());
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 0; k < sorted.size(); ++k) {
      std::vector<uint8_t> work = values;
      ASSERT_EQ(SelectKth(work, static_cast<int>(k), 1, static_cast<int>(values.size()) - 1), sorted[k]);
    }
  }
  // k = 3 is past the three elements in 0..2 and throws.
  EXPECT_THROW(SelectKth(bytes, 3, 0, 2), Exception);
}

TEST(Helpers, RaiseIfMessage) {
  // nullopt means there is no message, and nothing is thrown.
  EXPECT_NO_THROW(RaiseIfMessage(std::nullopt));
  try {
    RaiseIfMessage("Fit failed");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Fit failed");
  }
}

TEST(KernelFormula, ConstantNormalisedAndDistance) {
  TMatrix box(3, 3);
  // Normalising divides the constant 1 by the sum of the 9 elements.
  FillKernelFromExpression(box, "1", true);
  for (double v : box.Elements()) EXPECT_DOUBLE_EQ(v, 1.0 / 9);

  TMatrix distance(3, 3);
  // d is each element's distance from the centre, so the corners get √2 and the edges 1.
  FillKernelFromExpression(distance, "d", false);
  const double s = std::sqrt(2.0);
  const std::vector<double> expected{s, 1, s, 1, 0, 1, s, 1, s};
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(distance.Data[i], expected[i]) << i;

  // Rows outer, columns inner; offsets start at −size/2.
  TMatrix offsets(3, 2);
  // There are 3 rows and 2 columns, so r runs −1..1 and c runs −1..0: the first row gives −11 and
  // −10.
  FillKernelFromExpression(offsets, "r*10+c", false);
  EXPECT_EQ(std::vector<double>(offsets.Data.get(), offsets.Data.get() + 6),
            (std::vector<double>{-11, -10, -1, 0, 9, 10}));

  TMatrix negative(1, 3);
  // Three values of −2 sum to −6 and normalise to a sum of −1, which fits dividing by the
  // magnitude of the sum.
  FillKernelFromExpression(negative, "-2", true);
  EXPECT_DOUBLE_EQ(negative.Sum(), -1);
  TMatrix gauss(5, 5);
  FillKernelFromExpression(gauss, "exp(-(d/(2.5))^2)", true);
  // The normalised Gaussian sums to 1, and its centre (3,3) is larger than its corner.
  EXPECT_NEAR(gauss.Sum(), 1, 1e-12);
  EXPECT_GT(gauss(3, 3), gauss(1, 1));

  // The offsets leave the table again; interp stays.
  EXPECT_EQ(GlobalSymbols->FindSymbol("d"), nullptr);
  EXPECT_EQ(GlobalSymbols->FindSymbol("r"), nullptr);
  EXPECT_EQ(GlobalSymbols->FindSymbol("c"), nullptr);
  EXPECT_NE(GlobalSymbols->FindSymbol("interp"), nullptr);
}

TEST(KernelFormula, UnknownNamesFailOnTheMainThreadAndReadZeroElsewhere) {
  // On the main thread the formula sees global q = 5, so the 9 elements sum to 45.
  GlobalSymbols->SetSymbol("q", std::make_unique<TSymbolValue>(5));
  TMatrix kernel(3, 3);
  try {
    FillKernelFromExpression(kernel, "unknown+1", false);
    FAIL() << "no error";
  } catch (const EExpressionError& e) {
    EXPECT_STREQ(e.what(), "Undefined symbol: unknown");
  }
  // The offset symbols are removed even when evaluation throws.
  EXPECT_EQ(GlobalSymbols->FindSymbol("d"), nullptr);  // removed after the error too
  FillKernelFromExpression(kernel, "q", false);
  EXPECT_EQ(kernel.Sum(), 45);

  // On worker threads a private table: unknown names (and q) read as 0 and
  // GlobalSymbols is never touched.
  std::vector<TMatrix> kernels(4, TMatrix(3, 3));
  ParallelFor(0, 3, [&](int32_t i) {
    TSimpleThread thread([&](TSimpleThread&) { FillKernelFromExpression(kernels[i], "unknown+q+1+interp(d)", false); });
    thread.WaitFor();
  });
  // The centre expects 0 + 0 + 1 + interp(0). The corner and edge both expect 1 + 1: interp clamps
  // √2 down to 1 and leaves 1 as it is.
  const double s = 1;
  for (auto& k : kernels) {
    EXPECT_EQ(k(2, 2), s);
    EXPECT_EQ(k(1, 1), 2);  // interp clamps √2 to 1
    EXPECT_EQ(k(1, 2), 2);
  }
  EXPECT_EQ(GlobalSymbols->FindSymbol("unknown"), nullptr);
  // Removes q so that later tests do not see it.
  GlobalSymbols->RemoveSymbol("q");
}

TEST(KernelFormula, FormulaMayRedefineItsOwnSymbols) {
  TMatrix kernel(1, 3);
  // The formula's own assignment replaces the column offset with 7. The single row has r = 0, so
  // each element is 7.
  FillKernelFromExpression(kernel, ":c=7;c+r", false);
  for (double v : kernel.Elements()) EXPECT_EQ(v, 7);
  EXPECT_EQ(GlobalSymbols->FindSymbol("c"), nullptr);
}

}  // namespace
