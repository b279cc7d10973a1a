// ResizeFiltered: line-filter resampling of whole bitmaps, the entry of the
// "cubic", "sinc", "blackman" and "lanczos" resize methods and the last step
// of the Wiener enlargement. The filters are in Interpolation.h.
#pragma once

class TLinearBitmap;
struct TLineFilter;

// Resizes image to newWidth × newHeight: rows first, then columns, each with
// the filter, in linear light when gamma ≠ 1. BGR24 and BGR32 images are
// resampled per channel, Palette8 as one byte per pixel (keeping the
// palette), Gray16 on its 16-bit values. With destination null (or the image
// itself) the image takes the result; otherwise the destination receives it
// and the image is left untouched. Same size: a separate destination gets a
// copy, otherwise nothing happens. A 0 × 0 request with a separate
// destination takes the destination's size. Other sizes below 1 are
// "Invalid image size"; a result above the bitmap limit is "Out of memory"
// before anything is allocated.
void ResizeFiltered(TLinearBitmap& image, int newWidth, int newHeight, float gamma,
                    TLinearBitmap* destination, const TLineFilter& filter);
