// The YCbCr matrices and the conversion from YCbCr pixels.
#include "BitmapConversion.h"
#include "MatrixMath.h"

const TColorMatrix& YCbCrToRGBMatrix() {
  // A function-local static, so the inverse is computed once, on the first call, and later calls
  // return the same object.
  static const TColorMatrix inverse = [] {
    double affine[12];
    // Only rows 0..2 (12 values) are passed as the affine part; InvertAffine writes all 16 values
    // of the result.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) affine[r * 4 + c] = RGBToYCbCrMatrix.M[r][c];
    double result[16];
    InvertAffine(affine, result);
    TColorMatrix m{};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m.M[r][c] = result[r * 4 + c];
    return m;
  }();
  return inverse;
}

void YCbCrToRGB(TLinearBitmap& image) { ApplyColorMatrix(image, YCbCrToRGBMatrix()); }
