// Smoothing filters of float maps and the conversions between a BGR24
// bitmap and three single-precision planes.
//
// The filters are cheap recursive ones: with a factor k ≥ 0 and
// c = 1 / (k + 1) one step over a sequence v₀, v₁, … is y := c · (k · y + vᵢ),
// which moves y toward vᵢ by the fraction c; it is computed as
// y + c · (vᵢ − y), so equal elements keep their value exactly and no
// strength overflows. A forward pass starts with y = the first element of its
// row or column and steps the elements after it; a backward pass runs from
// the last element to the first. Each costs a constant number of operations per
// element whatever the strength, so they replace wide kernels.
//
// Every filter works in place on whole maps. ExpSmooth, SplitToPlanes and
// MergePlanes spread rows (and columns) over threads; the others run on the
// calling thread, and callers may run them concurrently on different maps.
// The results never depend on the number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "BitmapConversion.h"
#include "FloatMap.h"
#include "MatrixMath.h"

class TLinearBitmap;

// Which passes a filter runs: both (rows first, then columns), rows only
// (horizontal) or columns only (vertical).
enum class TSmoothDirection : std::uint8_t { Both = 0, Rows = 1, Columns = 2 };

// The three planes of a colour image.
using TFloatPlanes32 = std::array<TFloatMap32, 3>;

// The map reduced by the factor f: the result is (W − ox) div f wide and
// (H − oy) div f high, element (i, j) the mean of the f × f source elements
// from (ox + f·i, oy + f·j) (summed in double precision, times 1 / f²).
// Without a destination, or with the map itself, the map takes the result;
// otherwise the destination receives it. f below 1 or a negative offset is
// "Invalid block size".
void BlockAverage(TFloatMap& map, int factor, TFloatMap* destination = nullptr, int rowOffset = 0,
                  int columnOffset = 0);

// Two-sided exponential smoothing: nothing for s ≤ 0 (or NaN); k := s / 4
// for both directions and s / 2 for one. Every row gets a forward pass that
// writes each y back and a backward pass that continues from the last y;
// then (direction Both) every column the same.
void ExpSmooth(TFloatMap& map, TSmoothDirection direction, double strength);
void ExpSmooth(TFloatMap32& map, TSmoothDirection direction, float strength);

// The pieces of ExpSmooth for callers that load and store the map around
// them (SmoothImage): the step fraction c = 1 / (k + 1) for a direction and
// a strength s > 0, the two row passes over rows first..last, and the two
// column passes over columns first..last, which hand every finished row of
// a block of columns (row y, columns x0..x0 + n − 1) to finished when given.
// ExpSmooth is the row passes over all rows, then the column passes over
// all columns.
double ExpSmoothFraction(TSmoothDirection direction, double strength);
void ExpSmoothRows(TFloatMap& map, int first, int last, double c);
using TColumnBlockSink = std::function<void(int y, int x0, int n, const double* values)>;
void ExpSmoothColumns(TFloatMap& map, int first, int last, double c, const TColumnBlockSink* finished = nullptr);

// Smooth envelopes: never below (upper) or above (lower) the input, with
// peaks (troughs) spread smoothly. Nothing for s ≤ 0; k := s / 4. Two
// iterations of rows then columns; in each row the forward step at j and
// the backward step at W − 1 − j alternate, and a step that goes past the
// element (above it for the upper form) replaces it, otherwise y takes the
// element's value.
void UpperEnvelope(TFloatMap32& map, float strength);
void LowerEnvelope(TFloatMap32& map, float strength);

// The same with eight iterations, k := s / 20 and the step
// y := (y · f + v) / (f + 1) with f = k · weight at the element; weights has
// the map's size and is only read.
void WeightedLowerEnvelope(TFloatMap32& map, const TFloatMap32& weights, float strength);
void WeightedUpperEnvelope(TFloatMap32& map, const TFloatMap32& weights, float strength);

// High-pass detail, k := s / 4: along each row R = input − forward average,
// then R := R − backward average of R; the same along each column into C.
// With s ≤ 0 the selected outputs are zero. Outputs passed keep their
// results (sized to the matrix); with neither passed the matrix receives R
// (Rows), C (Columns) or R + C (Both).
void HighPassDetail(TMatrix& matrix, TSmoothDirection direction, TFloatMap* rowOutput, TFloatMap* columnOutput,
                    double strength);

// Smoothing asymmetry, c := 1 / (s + 1), k := s: per row |forward y −
// backward y| at every element, the same per column; outputs as
// HighPassDetail.
void SmoothingAsymmetry(TFloatMap32& map, TSmoothDirection direction, TFloatMap32* rowOutput,
                        TFloatMap32* columnOutput, float strength);

// BGR24 bitmap → three planes of its size: plane n = row n of m applied to
// (R, G, B, 1) in single precision. Other formats: "Unsupported pixel format".
void SplitToPlanes(const TLinearBitmap& bitmap, TFloatMap32& plane1, TFloatMap32& plane2, TFloatMap32& plane3,
                   const TColorMatrix& m);
// Three planes → BGR24 of plane 1's size: R = row 0 of m applied to
// (p1, p2, p3, 1), G row 1, B row 2, each rounded (ties to even) and clamped
// to 0..255 (NaN gives 0). The planes must have equal sizes.
void MergePlanes(const TFloatMap32& plane1, const TFloatMap32& plane2, const TFloatMap32& plane3,
                 TLinearBitmap& bitmap, const TColorMatrix& m);
// out n := row n of m applied to (in 1, in 2, in 3, 1), single precision;
// the outputs take input 1's size (they may be the inputs).
void TransformPlanes(const TFloatMap32& in1, const TFloatMap32& in2, const TFloatMap32& in3, TFloatMap32& out1,
                     TFloatMap32& out2, TFloatMap32& out3, const TColorMatrix& m);
