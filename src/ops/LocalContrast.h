// Local contrast increase: every region of the image is stretched between
// its local black and white points, a smooth lower and a smooth upper
// envelope of the image as wide as a percentage of the image diagonal,
// optionally held back at strong edges. A contrast limit keeps flat regions
// from being stretched too far; a local gamma and an S-curve shape the
// result.
//
// BGR24 images are stretched per colour channel with common envelopes (the
// colour method), Palette8 images with the gray ramp on their bytes (the gray
// method). Beyond these: a Palette8 image with a colour palette becomes
// BGR24 and takes the colour method (stretching palette indices would give
// unrelated colours); BGR32 takes the colour method on its colour bytes and
// keeps the fourth byte; Gray16 takes the gray method on its 16-bit levels
// (scaled to 0..255 and back).
//
// Every filter is a first-order recursive one, so the cost does not depend
// on the filter size. The results do not depend on the number of threads.
#pragma once

class TLinearBitmap;

// contrast 1..1000, filterSize 1..1000 (percent of the diagonal),
// saturation 0..100, lowGamma and highGamma 0..100, edgeDetect 0..100 (the
// command checks the ranges). The image is written only at the end.
void IncreaseLocalContrast(TLinearBitmap& image, float contrast, float filterSize, float saturation,
                           int lowGamma, int highGamma, float edgeDetect);
