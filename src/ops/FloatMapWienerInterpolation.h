// Edge-directed enlargement: the image is doubled repeatedly by an
// interpolation whose four weights are fitted locally by regularised least
// squares on the coarse lattice, then brought to the exact size with a
// Lanczos filter. A shrink goes straight to the Lanczos filter.
#pragma once

class TLinearBitmap;
class TFloatMap;

// Resizes to newWidth × newHeight with window size windowSize (even). Not
// larger in either direction: ResizeFiltered with Lanczos 3 (window > 4) or
// Lanczos 2. BGR24 goes plane by plane; Palette8 gray is doubled in a
// double-precision map (in linear light when gamma ≠ 1) until it covers the
// target, the replicated last rows and columns are cut off and the Lanczos
// filter reaches the size. Other formats: "Unsupported pixel format".
// A result above the bitmap or float-map limits is "Out of memory" before
// anything is allocated.
void ResizeWiener(TLinearBitmap& image, int newWidth, int newHeight, float gamma, TLinearBitmap* destination,
                  int windowSize);

// W × H → 2W × 2H in place (or into destination).
void WienerDouble(TFloatMap& map, int windowSize, TFloatMap* destination = nullptr);
