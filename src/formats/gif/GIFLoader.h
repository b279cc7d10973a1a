// Graphics Interchange Format files (GIF) through giflib, which reads and
// writes the file structure and the LZW code. The reader places the first
// frame on the logical screen; the writer stores Palette8 images with 1, 4
// or 8 bits as their palette needs and true-colour images through the
// optimised palette with error diffusion (PaletteQuantizer.h).
#pragma once

#include <string>
#include <string_view>

#include "BitmapLoaders.h"
#include "Exceptions.h"
#include "PaletteQuantizer.h"

class TBaseStream;
class TLinearBitmap;

// The errors of the GIF codec, with giflib's messages.
PIXMILL_EXCEPTION(EGIFError, EInvalidGraphic);

// Colour reduction methods of the GIF writer's settings; the optimised
// palette is the one the system uses.
constexpr int GIFReduceOptimizedPalette = 7;

class TGIFLoader : public TBitmapLoader {
 public:
  bool CanLoad(std::string_view ext) const override { return ext == "GIF"; }
  bool CanSave(std::string_view ext) const override { return ext == "GIF"; }
  std::string GetLoadFilter() const override { return "Graphics Interchange Format (*.gif)|*.gif"; }
  void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
  // BGR24 images first set the reduction settings to 8 bits, the optimised
  // palette and Floyd-Steinberg; they stay so for later saves.
  void SaveToStream(TBaseStream& stream, const std::string& ext,
                    const TLinearBitmap& bitmap) override;

  // The writer's colour reduction settings for true-colour images, as set
  // at start-up.
  int ReductionBits = 8;
  int ReductionMethod = GIFReduceOptimizedPalette;
  TDitherMethod DitherMethod = TDitherMethod::Burkes;
};

// Reads the first frame of a GIF file from the stream's current position
// as a Palette8 image of the logical screen's size with the frame's colours:
// the frame at its place (transparent pixels keep the colour of their
// entry), the rest of the screen in the transparent entry when the frame
// has one, else in the screen's background colour. A logical screen of
// size 0 takes the frame's extent.
// Errors of the file raise EGIFError with giflib's message; an image above
// the bitmap size limit raises ELinearBitmap "Out of memory". The bitmap is
// released on failure.
void ReadGIF(TBaseStream& stream, TLinearBitmap& bitmap);

// Writes the image as a one-frame GIF 87a. Palette8: n = 1 + the index of the
// highest palette entry (from 1 on) that is not black, at least 2; n <= 2
// gives 1 bit per pixel, n <= 16 4 bits, otherwise 8 bits, with the first
// entries of the palette (pixels beyond them take the nearest of those
// entries). Other formats are reduced to 2^reductionBits colours of the
// optimised palette with the given ditherer. Sides above 65535 raise
// "Invalid bitmap size".
void WriteGIF(TBaseStream& stream, const TLinearBitmap& bitmap, int reductionBits = 8,
              TDitherMethod dither = TDitherMethod::FloydSteinberg);
