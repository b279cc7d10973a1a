// Reduction of a true-colour picture to a palette of its own: the optimised
// palette (exact colours when the picture has few enough, otherwise a
// variance-driven median cut refined by a few k-means rounds) and the
// mapping onto it with Floyd-Steinberg or Burkes error diffusion.
#pragma once

#include <cstdint>

#include "LinarBitmap.h"

// Numbered as the GIF writer's dither settings.
enum class TDitherMethod : std::uint8_t { None = 0, FloydSteinberg = 1, Burkes = 6 };

// Builds a palette of at most maxColors (2..256) entries for a BGR24 image
// and returns the number of entries used; the other entries are black. When
// the image has at most maxColors colours, the palette holds exactly those
// colours (in order of first appearance).
int BuildOptimizedPalette(const TLinearBitmap& image, int maxColors, TPalette& palette);

// Maps a BGR24 image onto the first count entries of the palette into a
// Palette8 image of the same size (its palette is set), diffusing the
// colour error with the given method. Colours that are in the palette map
// to their entry; with exact palettes no error arises.
void MapToPalette(const TLinearBitmap& image, const TPalette& palette, int count, TDitherMethod dither,
                  TLinearBitmap& indexed);

// Both steps: the image as a Palette8 image of at most maxColors colours.
// Returns the number of palette entries used.
int QuantizeImage(const TLinearBitmap& image, int maxColors, TDitherMethod dither, TLinearBitmap& indexed);
