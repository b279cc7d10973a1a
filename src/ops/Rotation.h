// Rotation, deskew and mirror: turns by any angle onto an enlarged canvas,
// exact quarter and half turns, left-right mirror and top-bottom flip, and
// the projection-profile search that finds and removes the skew of a page.
//
// Angles are radians; a positive angle turns the picture counter-clockwise
// as seen on screen (rows run downwards). A background colour is a colour
// value (red in the low byte) that fills the uncovered corners; a negative
// background means no fill: uncovered pixels take the nearest edge pixel of
// the source.
//
// Palette8 and BGR24 images are turned, mirrored and deskewed; Gray16 and
// BGR32 are refused with ELinearBitmap "Unsupported pixel format" by every
// turn (FlipImage takes any format). The image is replaced only when the
// operation succeeded, and the bytes never depend on the number of threads.
#pragma once

#include <cstdint>

class TLinearBitmap;

// The canvas of a turn by angle: width = max over the four corners of
// |round(2 x')| and height the same with y', the corners turned about the
// centre (W/2, H/2) in real numbers. 64-bit, so the size of a huge image is
// never cut short before it is checked against the bitmap limit.
struct TRotatedSize {
  std::int64_t Width = 0;
  std::int64_t Height = 0;
};
TRotatedSize RotatedSize(int width, int height, double angle);

// Turns the image in place. Angles within 1e-4 of a quarter, half or whole
// turn (after reduction into [0, 2π)) are exact pixel permutations that
// ignore background and gamma. Other angles resample onto a canvas of
// RotatedSize: a colour Palette8 image by nearest neighbour, others by
// bilinear interpolation with 8-bit weights (gamma exactly 1) or in linear
// light through the gamma tables. With a negative background the gamma kind
// also softens the extended edges: pixels farther than four steps from the
// covered area take a smoothed copy (SmoothImage, strength 20), the ring in
// between a blend. A canvas beyond the bitmap limit is ELinearBitmap
// "Out of memory", raised before anything is allocated. An image without
// pixels is left alone; a non-finite angle changes nothing.
void RotateImage(TLinearBitmap& image, std::int32_t background, double angle, float gamma);

// Reverses every row (left-right mirror). Palette8 and BGR24.
void MirrorImage(TLinearBitmap& image);
// Exchanges rows i and H − 1 − i (top-bottom flip); any format.
void FlipImage(TLinearBitmap& image);

// Tries the skews −15..15 degrees in half-degree steps on the image's bytes
// (each byte column of a row counts; a BGR24 pixel gives three): for each
// candidate the bytes along parallel lines of that slope are averaged, and
// the candidate whose line averages vary most wins (strictly more than 0;
// of equal scores the lower angle). When one wins, the image is turned back
// by it with RotateImage (background, gamma), a negative background first
// replaced by DominantColor. Returns the angle turned in radians, 0 when
// nothing was done (also for images of at most 2 bytes).
double DeskewImage(TLinearBitmap& image, std::int32_t background, float gamma);

// The per-channel histogram mode as a colour value: the most frequent byte v
// of a grey Palette8 image as v × 0x010101, the palette entry of the most
// frequent index of another Palette8 image, the most frequent blue, green
// and red bytes of a BGR24 image taken separately. Of equal counts the
// lowest value wins. Other formats "Unsupported pixel format".
std::uint32_t DominantColor(const TLinearBitmap& image);
