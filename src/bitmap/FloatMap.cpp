// Float map sizing, copies between the element types and the element-wise
// operations. The assign protocol and the bitmap conversions are in
// FloatMapBitmap.cpp, the correlation in FloatConvolve.cpp.
#include "FloatMap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Exceptions.h"

namespace {

// Beyond this many bytes Transpose permutes in place instead of copying.
constexpr int64_t TransposeCopyLimit = 67'108'863;

// Only the width and height are compared; a 2×3 map and a 3×2 map have the same Count but are
// rejected.
void RequireSameSize(const TBaseFloatMap& a, const TBaseFloatMap& b) {
  if (a.Width != b.Width || a.Height != b.Height) throw Exception("Float maps differ in size");
}

}  // namespace

void TBaseFloatMap::Clear() {
  Size = 0;
  Width = 0;
  Height = 0;
  RowBytes = 0;
  Count = 0;
}

template <class T>
void TTypedFloatMap<T>::SetSize(int width, int height) {
  // When the size is unchanged, the old contents are kept, so callers that need zeros must call
  // ZeroFill themselves.
  if (width == Width && height == Height) return;
  // The old storage is freed before the limit check, so a rejected size leaves the map empty
  // rather than unchanged.
  Clear();
  // The product is formed in 64 bits, so it cannot wrap before it is compared with
  // MaxFloatMapBytes; that limit also keeps Size, Count and RowBytes within int32.
  const int64_t bytes = int64_t{width} * height * int64_t{sizeof(T)};
  if (width < 0 || height < 0 || bytes > MaxFloatMapBytes) throw EOutOfMemory("Out of memory");
  try {
    Data = std::make_unique_for_overwrite<T[]>(static_cast<size_t>(width) * height);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  }
  Width = width;
  Height = height;
  Count = width * height;
  RowBytes = width * static_cast<int32_t>(sizeof(T));
  Size = static_cast<int32_t>(bytes);
}

template <class T>
void TTypedFloatMap<T>::TakeData(TTypedFloatMap& other) noexcept {
  // Without this check, Clear would free the storage that is about to be taken.
  if (&other == this) return;
  Clear();
  Data = std::move(other.Data);
  Size = other.Size;
  Width = other.Width;
  Height = other.Height;
  RowBytes = other.RowBytes;
  Count = other.Count;
  // The storage has already moved, so this only zeroes the other map's size fields.
  other.Clear();
}

template <class T>
void TTypedFloatMap<T>::Clear() {
  Data.reset();
  TBaseFloatMap::Clear();
}

template <class T>
void TTypedFloatMap<T>::ZeroFill() {
  if (Count > 0) std::memset(Data.get(), 0, static_cast<size_t>(Size));
}

// These explicit instantiations let the other files link against both element types without seeing
// these definitions.
template class TTypedFloatMap<double>;
template class TTypedFloatMap<float>;

void TransposeInPlace(std::span<float> elements, int width, int height) {
  const int64_t count = int64_t{width} * height;
  // Example: width 3, height 2; new index 1 takes old index (1 mod 2)·3 + 1 div 2 = 3, the first
  // element of the old second row. The cycle from 1 runs 1←3←4←2←1, and the saved first value
  // closes it.
  if (elements.size() < static_cast<size_t>(count)) throw Exception("Transpose: too few elements");
  // Old element (row i, column j) moves to index j·height + i, so index k
  // takes old index (k mod height)·width + k div height. Visited elements
  // are marked in a bit array.
  std::vector<uint64_t> visited(static_cast<size_t>(count / 64 + 1));
  float* d = elements.data();
  for (int64_t start = 0; start < count; ++start) {
    if (visited[start >> 6] & (uint64_t{1} << (start & 63))) continue;
    const float first = d[start];
    for (int64_t k = start;;) {
      visited[k >> 6] |= uint64_t{1} << (k & 63);
      const int64_t from = (k % height) * width + k / height;
      if (from == start) {
        d[k] = first;
        break;
      }
      d[k] = d[from];
      k = from;
    }
  }
}

// TFloatMap

double TFloatMap::ReadClamped(int x, int y) const {
  x = std::clamp(x, 0, Width - 1);
  y = std::clamp(y, 0, Height - 1);
  return *Address(x, y);
}

void TFloatMap::Fill(double value) { std::fill_n(Data.get(), Count, value); }

void TFloatMap::MinMax(double& minimum, double& maximum) const {
  // An empty map leaves these sentinels; NaN elements fail both comparisons and never change
  // either value.
  minimum = 1.7e308;
  maximum = -1.7e308;
  for (double v : Elements()) {
    if (v < minimum) minimum = v;
    if (v > maximum) maximum = v;
  }
}

// TFloatMap32

void TFloatMap32::Multiply(float x) {
  // ZeroFill writes +0 into every element, so NaN or infinite elements also become 0 here instead
  // of staying NaN.
  if (x == 0) return ZeroFill();
  for (float& v : Elements()) v *= x;
}

void TFloatMap32::SubtractFrom(float x) {
  for (float& v : Elements()) v = x - v;
}

void TFloatMap32::Clamp(float low, float high) {
  for (float& v : Elements()) {
    if (v < low)
      v = low;
    else if (v > high)
      v = high;
  }
}

void TFloatMap32::AddMap(const TFloatMap32& other) {
  RequireSameSize(*this, other);
  float* d = Data.get();
  const float* s = other.Data.get();
  for (int32_t i = 0; i < Count; ++i) d[i] += s[i];
}

void TFloatMap32::AddScalar(float x) {
  if (x == 0) return;
  for (float& v : Elements()) v += x;
}

void TFloatMap32::MinWith(const TFloatMap32& other) {
  RequireSameSize(*this, other);
  float* d = Data.get();
  const float* s = other.Data.get();
  for (int32_t i = 0; i < Count; ++i) d[i] = std::min(d[i], s[i]);
}

void TFloatMap32::MaxWith(const TFloatMap32& other) {
  RequireSameSize(*this, other);
  float* d = Data.get();
  const float* s = other.Data.get();
  for (int32_t i = 0; i < Count; ++i) d[i] = std::max(d[i], s[i]);
}

float TFloatMap32::Mean() const {
  if (Count == 0) return 0;
  float sum = 0;
  for (float v : Elements()) sum += v;
  // The sum is kept in single precision, so on large maps small elements can be lost against a
  // large running total.
  return sum / static_cast<float>(Count);
}

void TFloatMap32::Transpose() {
  const int w = Width;
  const int h = Height;
  float* d = Data.get();
  // For a square map, swapping each pair above the diagonal with its mirror transposes it without
  // any other storage.
  if (w == h) {
    for (int y = 0; y < h; ++y)
      for (int x = y + 1; x < w; ++x)
        std::swap(d[static_cast<ptrdiff_t>(y) * w + x], d[static_cast<ptrdiff_t>(x) * w + y]);
    return;
  }
  const int64_t count = Count;
  // When one side is 1, the row-major order is the same before and after the transpose, so only
  // the sizes swap.
  if (w > 1 && h > 1) {
    // Example: 4096×4096 floats take 67,108,864 bytes, which is over the limit, so that map is
    // permuted in place rather than given a second buffer of the same size.
    if (Size > TransposeCopyLimit) {
      TransposeInPlace(Elements(), w, h);
    } else {
      auto copy = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(count));
      for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
          copy[static_cast<ptrdiff_t>(j) * h + i] = d[static_cast<ptrdiff_t>(i) * w + j];
      Data = std::move(copy);
    }
  }
  // Count and Size stay as they are; only the two sides and the row stride change.
  Width = h;
  Height = w;
  RowBytes = Width * static_cast<int32_t>(sizeof(float));
}
