// Fractal enlargement: every fine pixel of the doubled image is predicted
// from a block of the source by coefficients fitted across scales (coarse
// copies of the image predicting the source), then smoothed where the
// curvature is high.
#pragma once

class TLinearBitmap;
class TFloatMap;

// Doubles width and height once. BGR24: the Y plane by the fractal method,
// Cb and Cr by DoubleImage; Palette8: the bytes by the fractal method.
// Other formats: "Unsupported pixel format".
void EnlargeFractal(TLinearBitmap& image, TLinearBitmap* destination, double strength = 8.0,
                    double regularisation = 0.01);

// Refuses, with "Out of memory" and before any work is done, a run of
// EnlargeFractal that doubles image while it is narrower than newWidth and
// lower than newHeight, when one of those doublings would pass the bitmap
// or float-map limits.
void CheckFractalEnlargement(const TLinearBitmap& image, int newWidth, int newHeight);

// W × H → 2W × 2H with fit radius and block radius; smoothing strength S
// (0 = none) and regularisation factor F.
void FractalDouble(TFloatMap& map, int fitRadius, int blockRadius, TFloatMap* destination, double strength,
                   double regularisation);

// The curvature-weighted smoothing of FractalDouble: columns, then rows.
void FractalSmooth(TFloatMap& map, double strength);
