// Working with the image of the previous file: aligning the current image to
// it (a translation found coarse to fine over image pyramids, and a scale
// about the centre) and combining the two byte by byte through a formula.
//
// The scores read Palette8 and BGR24 images (one sample per byte); other
// formats raise "Unsupported pixel format". A colour-palette image is scored
// on the luminance of its palette entries, not on its indices.
#pragma once

#include <string_view>

class TLinearBitmap;
class TSymbolTable;

struct TShift {
  int Dx = 0, Dy = 0;
  bool operator==(const TShift&) const = default;
};

// Finds the shift (dx, dy) with previous(x, y) ≈ image(x + dx, y + dy): the
// pyramids of both images (levels halvings, fewer while a level would get
// smaller than minimumSize on any side) are searched from the coarsest level
// down, each level doubling the shift and trying the nine neighbouring
// offsets by gradient correlation; ties keep the shift as it is. At most
// 2^(levels + 1) − 1 pixels each way. When apply is set and the shift is not
// zero, the image becomes a copy of the previous image (fillFromPrevious) or
// of itself with the image pasted at (−dx, −dy), so the borders the shift
// uncovers show the previous image (or the image's own pixels).
TShift RegisterShift(TLinearBitmap& image, const TLinearBitmap& previous, int levels, bool fillFromPrevious,
                     bool apply, int minimumSize = 16);

// The scale between low and high (candidates steps apart) at which the image
// best matches the previous one around the centre: both are reduced so that
// one step moves a border by about two pixels, the candidates scored by
// absolute differences of the centre windows, and a parabola through the
// best and its neighbours gives the result between candidates. A best score
// that the candidate closest to 1 shares (a flat image) gives that
// candidate, so that nothing matches no better than no change.
double FindScale(const TLinearBitmap& image, const TLinearBitmap& previous, int candidates, double low,
                 double high);

// Resizes the image by scale about its centre on a canvas of the same size:
// shrinking leaves the old pixels around it, growing cuts the borders off.
// Bilinear without shortcuts (gamma when not 1); colour palettes take the
// nearest pixel.
void ApplyScale(TLinearBitmap& image, double scale, float gamma);

// destination := table[previous byte][current byte] for every byte, the
// 256 × 256 table filled first by evaluating expression with the values p1
// and p2 in symbols (null: the global table), each result ≤ 0 or NaN giving
// 0, ≥ 255 giving 255, others rounded (halves to even). p1 and p2 are removed afterwards, also
// after an error; nothing is written before the table is complete.
// previous and current must have the same format and size (Palette8 or
// BGR24, or any format byte by byte); the result takes the previous image's
// size, format and palette. destination may be current.
void CombineImages(const TLinearBitmap& previous, const TLinearBitmap& current, TLinearBitmap& destination,
                   TSymbolTable* symbols, std::string_view expression);
