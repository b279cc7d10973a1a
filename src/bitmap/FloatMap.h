// Float maps: one image plane of 64-bit (TFloatMap) or 32-bit (TFloatMap32)
// floating-point numbers, row-major, row 0 first. Conversions to and from
// 8-bit linear bitmaps go through the assign protocol; the mirrored-border
// correlation with a kernel runs in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "MultiCoreProcessing.h"
#include "Streams.h"

class TMatrix;
class TLinearBitmap;

// Largest element storage of one map, in bytes.
constexpr int64_t MaxFloatMapBytes = 2'000'000'000;

// The size fields every float map shares. Float maps do not persist
// themselves: saving or loading one through a stream writes and reads
// nothing.
class TBaseFloatMap : public TStreamClass {
 public:
  // Sets all five size fields to 0 (subclasses also free the storage).
  virtual void Clear();

  int32_t Size = 0;  // bytes of element storage
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t RowBytes = 0;  // Width × element size
  int32_t Count = 0;     // Width × Height
};

// Storage and sizing shared by both element types.
template <class T>
class TTypedFloatMap : public TBaseFloatMap {
 public:
  using ElementType = T;

  TTypedFloatMap() = default;
  TTypedFloatMap(TTypedFloatMap&& other) noexcept { TakeData(other); }
  TTypedFloatMap& operator=(TTypedFloatMap&& other) noexcept {
    TakeData(other);
    return *this;
  }
  ~TTypedFloatMap() override = default;

  // Same size: nothing happens (the contents stay). Otherwise the old storage
  // goes and new, uninitialised storage comes; above MaxFloatMapBytes (or a
  // negative side) EOutOfMemory "Out of memory" is thrown before anything is
  // allocated and the map is left empty.
  void SetSize(int width, int height);
  // Takes the other map's storage and size; the other map is left empty.
  void TakeData(TTypedFloatMap& other) noexcept;
  void Clear() override;
  // All bytes 0.
  void ZeroFill();

  // 0-based addressing, no checks.
  T* Row(int y) { return Data.get() + static_cast<ptrdiff_t>(y) * Width; }
  const T* Row(int y) const { return Data.get() + static_cast<ptrdiff_t>(y) * Width; }
  T* Address(int x, int y) { return Row(y) + x; }
  const T* Address(int x, int y) const { return Row(y) + x; }
  std::span<T> Elements() { return {Data.get(), static_cast<size_t>(Count)}; }
  std::span<const T> Elements() const { return {Data.get(), static_cast<size_t>(Count)}; }

  std::unique_ptr<T[]> Data;

 protected:
  // Copies size and contents of a map of any element type.
  template <class U>
  void CopyConverted(const TTypedFloatMap<U>& source) {
    if (static_cast<const void*>(&source) == this) return;
    SetSize(source.Width, source.Height);
    for (int32_t i = 0; i < Count; ++i) Data[i] = static_cast<T>(source.Data[i]);
  }
  // Palette8 bitmap of the map's size, elements clamped and rounded.
  void StoreToBitmap(TLinearBitmap& bitmap) const;
};

class TFloatMap : public TTypedFloatMap<double> {
 public:
  TFloatMap() = default;
  TFloatMap(int width, int height) { SetSize(width, height); }
  // Creates the map and assigns the source.
  explicit TFloatMap(const TAssignObject& source) { Assign(source); }
  TFloatMap(const TFloatMap& source) : TTypedFloatMap() { Assign(source); }
  TFloatMap& operator=(const TFloatMap& source) {
    Assign(source);
    return *this;
  }
  TFloatMap(TFloatMap&&) noexcept = default;
  TFloatMap& operator=(TFloatMap&&) noexcept = default;

  // From TFloatMap (copy), TFloatMap32 (widened) or an 8-bit-family
  // TLinearBitmap: Gray16 gives the 16-bit value, Palette8 the index, BGR24
  // (2R + 3G + B) / 6; other formats throw "Unsupported pixel format".
  void Assign(const TAssignObject& source) override;
  // To a TLinearBitmap: Palette8, elements clamped to 0..255 and rounded
  // (ties to even; NaN gives 0).
  void AssignTo(TAssignObject& destination) const override;

  // The element at (x, y) with both coordinates clamped into the map.
  double ReadClamped(int x, int y) const;
  void Fill(double value);
  // Smallest and largest element (+1.7e308 / −1.7e308 for an empty map).
  void MinMax(double& minimum, double& maximum) const;

 private:
  void AssignFromBitmap(const TLinearBitmap& bitmap);
};

class TFloatMap32 : public TTypedFloatMap<float> {
 public:
  TFloatMap32() = default;
  TFloatMap32(int width, int height) { SetSize(width, height); }
  explicit TFloatMap32(const TAssignObject& source) { Assign(source); }
  TFloatMap32(const TFloatMap32& source) : TTypedFloatMap() { Assign(source); }
  TFloatMap32& operator=(const TFloatMap32& source) {
    Assign(source);
    return *this;
  }
  TFloatMap32(TFloatMap32&&) noexcept = default;
  TFloatMap32& operator=(TFloatMap32&&) noexcept = default;

  // From TFloatMap (narrowed), TFloatMap32 (copy) or a TLinearBitmap (one
  // element per byte of each row; meant for 8-bit images). Any other source:
  // nothing happens.
  void Assign(const TAssignObject& source) override;
  // To a TLinearBitmap as TFloatMap does.
  void AssignTo(TAssignObject& destination) const override;

  // Every element times x (ZeroFill when x is 0).
  void Multiply(float x);
  // Every element becomes x − element.
  void SubtractFrom(float x);
  // Below low becomes low, otherwise above high becomes high.
  void Clamp(float low, float high);
  void AddMap(const TFloatMap32& other);
  void AddScalar(float x);
  void MinWith(const TFloatMap32& other);
  void MaxWith(const TFloatMap32& other);
  // Sum in single precision over Count (0 for an empty map).
  float Mean() const;
  // Width and height swap; large maps (over 64 MiB) are permuted in place.
  void Transpose();
  // Palette8 bitmap: v ≥ high gives 255, v > low round(255 / (high − low) ×
  // (v − low)), else 0.
  void ToBitmapScaled(TLinearBitmap& bitmap, float high, float low) const;

 private:
  void AssignFromBitmap(const TLinearBitmap& bitmap);
};

// Transposes a width × height row-major block in place by following the
// permutation cycles (a bit per element instead of a second buffer).
void TransposeInPlace(std::span<float> elements, int width, int height);

// One correlation job: rows of Output from Input (same layout) and Kernel.
class TFloatFilterProcess : public TMultiCoreProcess {
 public:
  TFloatFilterProcess(TFloatMap& output, const TMatrix& kernel, const double* input)
      : Output(output), Kernel(kernel), Input(input) {}
  void Work(TMultiCoreProcessThread* thread, void* item) override;

  TFloatMap& Output;
  const TMatrix& Kernel;
  const double* Input;
};

// Correlation without flipping: O(x, y) = Σ K(r, c) · I(x + c − kw/2,
// y + r − kh/2), coordinates outside mirrored (−k reads k; n − 1 + k reads
// n − k). output must already have its size; input holds its Count elements.
void Convolve(TFloatMap& output, const TMatrix& kernel, std::span<const double> input);
// map := (1 − w)·map + w·(kernel correlated with map), element by element,
// on the calling thread; without weights it is Convolve in place.
void ConvolveBlend(TFloatMap& map, const TMatrix& kernel, const TFloatMap* weights);
