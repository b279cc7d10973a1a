// The two-pass plane resampler behind ResizeFiltered: rows first, then
// columns, each pass sharing one tap table. A plane is reached through two
// callbacks, so the same passes serve byte channels (with or without gamma)
// and 16-bit gray.
#pragma once

#include <cstdint>
#include <functional>

#include "Interpolation.h"

// Fills count samples of source row y into out[0], out[step], out[2·step], ...
using TPlaneRowLoader = std::function<void(int y, float* out, int step)>;
// Writes destination row y from its newWidth values.
using TPlaneRowStorer = std::function<void(int y, const float* values)>;

// Resamples a width × height plane to newWidth × newHeight. The kernel
// filters give exactly what FilterLine gives on every row and then on every
// column (the sums run in tap order); the work runs in row bands
// (ForRowBands), and the result never depends on the thread count.
void ResamplePlane(int width, int height, int newWidth, int newHeight, const TLineFilter& filter,
                   const TPlaneRowLoader& load, const TPlaneRowStorer& store);
