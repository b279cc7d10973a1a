// Dense matrices and vectors over float-map storage, with the small linear
// algebra of the program (LU solve, Jacobi eigenvalues, ridge least squares,
// polynomial fit, 3×3 and affine inversion), the growable typed array
// TDynamicList with its integer form TIntVector, and three sorting and error
// helpers. Matrix accessors are 1-based: element (r, c) is
// Data[(r − 1)·Width + (c − 1)]; rows = Height, columns = Width.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "FloatMap.h"

class TMatrix : public TFloatMap {
 public:
  TMatrix() = default;
  TMatrix(int rows, int columns) { SetSize(rows, columns); }
  explicit TMatrix(const TAssignObject& source) { Assign(source); }
  TMatrix(const TMatrix& source) : TFloatMap() { Assign(source); }
  TMatrix& operator=(const TMatrix& source) {
    Assign(source);
    return *this;
  }
  TMatrix(TMatrix&&) noexcept = default;
  TMatrix& operator=(TMatrix&&) noexcept = default;

  // Sized as (rows, columns): width = columns, height = rows.
  void SetSize(int rows, int columns) { TFloatMap::SetSize(columns, rows); }
  int Rows() const { return Height; }
  int Columns() const { return Width; }

  double& operator()(int r, int c) { return Data[static_cast<ptrdiff_t>(r - 1) * Width + (c - 1)]; }
  double operator()(int r, int c) const { return Data[static_cast<ptrdiff_t>(r - 1) * Width + (c - 1)]; }
  double Get(int r, int c) const { return (*this)(r, c); }
  void Set(int r, int c, double value) { (*this)(r, c) = value; }

  // All 0, then 1 at (i, i) for i = 1..rows.
  void Identity();
  // Every element times x (all zero when x is 0).
  void Scale(double x);
  void AddMap(const TFloatMap& other);
  // Always through a new buffer.
  void Transpose();
  double Sum() const;
  void Abs();
  // Above high becomes high, otherwise below low becomes low.
  void Clamp(double high, double low);
};

// A column vector (Width 1), 1-based.
class TVector : public TMatrix {
 public:
  TVector() = default;
  explicit TVector(int n) { SetSize(n, 1); }
  // A column of highest + 1 elements from values[0..highest].
  TVector(std::span<const double> values, int highest);
  explicit TVector(const TAssignObject& source) { Assign(source); }
  TVector(const TVector& source) : TMatrix() { Assign(source); }
  TVector& operator=(const TVector& source) {
    Assign(source);
    return *this;
  }
  TVector(TVector&&) noexcept = default;
  TVector& operator=(TVector&&) noexcept = default;

  // Copies like TFloatMap, then transposes a result of more than one column,
  // so a row vector becomes a column vector.
  void Assign(const TAssignObject& source) override;

  int Length() const { return Height; }
  double& operator()(int i) { return Data[i - 1]; }
  double operator()(int i) const { return Data[i - 1]; }
  double Get(int i) const { return Data[i - 1]; }
  void Set(int i, double value) { Data[i - 1] = value; }
  double Dot(const TVector& other) const;
};

// A growable array of fixed-size elements. The current storage address is
// always published to the owner's typed pointer variable given at
// construction. Persisted as Count (32-bit little-endian) followed by the raw
// elements.
class TDynamicList : public TStreamClass {
 public:
  TDynamicList(int elementSize, std::function<void(void*)> publish);
  template <class T>
  TDynamicList(int elementSize, T** pointer)
      : TDynamicList(elementSize, [pointer](void* p) { *pointer = static_cast<T*>(p); }) {}
  ~TDynamicList() override = default;
  TDynamicList(const TDynamicList&) = delete;
  TDynamicList& operator=(const TDynamicList&) = delete;

  // Reallocates, keeping the contents up to the new size; Count is cut to
  // the capacity. Beyond MaxFloatMapBytes of storage: EOutOfMemory.
  void SetCapacity(int capacity);
  // Grows the capacity if needed; new elements are uninitialised.
  void SetCount(int count);
  // Makes room for one more element (16 first when Delta is 0, then twice
  // the capacity while Delta ≤ 0, else capacity + Delta) and counts it; the
  // caller writes it through its typed pointer. Returns its 0-based index.
  int Add();
  // Moves the later elements down by one.
  void Delete(int index);
  // Capacity 0.
  virtual void Clear();
  // Capacity := Count.
  virtual void Shrink();

  // From another TDynamicList: Count elements at this list's element size.
  void Assign(const TAssignObject& source) override;
  void SaveToStream(TBaseStream& stream) const override;
  // Empties the list, reads Count (nothing more when fewer than 4 bytes
  // arrive) and then the elements; storage grows only as data arrives.
  void LoadFromStream(TBaseStream& stream) override;

  void* Data() const { return data_.get(); }
  std::byte* Element(int index) const { return data_.get() + static_cast<ptrdiff_t>(index) * ElementSize; }

  int32_t Capacity = 0;
  const int32_t ElementSize;
  int32_t Count = 0;
  int32_t Delta = 0;

 private:
  std::unique_ptr<std::byte[]> data_;
  std::function<void(void*)> publish_;
};

// TDynamicList of signed 32-bit integers, 1-based.
class TIntVector : public TDynamicList {
 public:
  TIntVector() : TDynamicList(4, &Values) {}
  explicit TIntVector(int count) : TIntVector() { SetCount(count); }

  int32_t Get(int i) const { return Values[i - 1]; }
  void Set(int i, int32_t value) { Values[i - 1] = value; }
  int32_t& operator()(int i) { return Values[i - 1]; }
  // Into a TMatrix: a column of the values as 64-bit floats.
  void AssignTo(TAssignObject& destination) const override;

  int32_t* Values = nullptr;
};

// Scratch storage that repeated solves reuse.
struct TSolveWorkspace {
  TMatrix LU;
  TIntVector Permutation;
  TVector Scales;
};

// Crout LU decomposition in place with implicit scaled partial pivoting;
// the row exchanges go to permutation. Throws ESingluarMatrix for a zero row
// or a zero pivot. scales is scratch (a temporary when null).
void LUDecompose(TMatrix& a, TIntVector& permutation, TVector* scales = nullptr);
// Solves LU·x = b in place (b becomes x).
void LUBackSubstitute(const TMatrix& lu, const TIntVector& permutation, TVector& b);
// x := A⁻¹b without changing A, unless invert is set: then A becomes A⁻¹.
void Solve(TMatrix& a, TVector& x, const TVector& b, TSolveWorkspace* workspace = nullptr,
           bool invert = false);
// Eigenvectors (columns of v) and eigenvalues (d, descending) of a
// symmetric matrix by cyclic Jacobi rotations. Returns the rotation count.
int JacobiEigen(const TMatrix& a, TMatrix& v, TVector& d);
// Largest over smallest eigenvalue of a symmetric matrix.
double ConditionNumber(const TMatrix& a);
// w minimising |Cw − y|² + λ²|w|²; the condition number of CᵀC + λ²I on
// request.
TVector RidgeLeastSquares(const TMatrix& c, const TVector& y, double lambda,
                          TSolveWorkspace* workspace = nullptr, double* condition = nullptr);
// Coefficients a0..a_degree of y ≈ Σ a_k·x^k.
TVector PolyFit(std::span<const double> x, std::span<const double> y, int degree);
// Inverts a row-major 3×3 matrix; false (matrix unchanged) when singular.
bool Invert3x3(double m[9]);
// 3×4 affine matrix (3×3 part and translation column) to its 4×4 inverse;
// a singular 3×3 part is used unchanged.
void InvertAffine(const double source[12], double destination[16]);

// A sort key with four bytes of payload.
struct TSortPair {
  int32_t Key;
  int32_t Value;
};
// Largest key first, by the program's quicksort (the order of equal keys is
// part of the behaviour).
void SortPairsDescending(std::span<TSortPair> pairs);
// The byte that would stand at index first + k if bytes[first..last] were
// sorted ascending (Hoare's selection; the buffer is partly reordered).
uint8_t SelectKth(std::span<uint8_t> bytes, int k, int first, int last);
// Throws a plain error with the text when a routine returned one.
void RaiseIfMessage(const std::optional<std::string>& message);

// Fills every element of an already sized kernel from formula, evaluated
// with r and c set to the element's row and column offset from the centre
// (−rows/2 .. , −columns/2 .. ) and d to √(r² + c²). On the main thread the
// formula sees GlobalSymbols; elsewhere a private table with the built-in
// symbols, where unknown names read as 0. r, d and c are removed afterwards;
// interp stays. With normalise the elements are scaled by 1/|sum| (unless the
// sum is 0).
void FillKernelFromExpression(TMatrix& kernel, std::string_view formula, bool normalise);
