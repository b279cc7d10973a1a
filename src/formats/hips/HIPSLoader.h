// HIPS image files (HIP, HIPS), read only: a text header of lines ended by
// line feeds in the old (short) or the HIPS-2 (long) layout, then the
// pixels as bytes, RGB bytes, floats or RGB floats.
#pragma once

#include <string>
#include <string_view>

#include "BitmapLoaders.h"

class TBaseStream;
class TLinearBitmap;

class THIPSLoader : public TBitmapLoader {
 public:
  bool CanLoad(std::string_view ext) const override { return ext == "HIP" || ext == "HIPS"; }
  bool CanSave(std::string_view) const override { return false; }
  std::string GetLoadFilter() const override { return "HIPS image (*.hips)|*.hips;*.hip"; }
  std::string GetSaveFilter() const override { return ""; }
  void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
};

// Reads a HIPS file from the stream's current position: one plane of bytes
// or floats as Palette8 with the gray palette, RGB data and several float
// planes as BGR24. A header of an unknown layout or pixel format raises
// ELinearBitmap "Unsupported bitmap format"; pixel data that ends early
// raises ELinearBitmap "Error in bitmap data"; an image above the bitmap
// size limit raises ELinearBitmap "Out of memory". Of several byte planes
// the first is read, unless an interactive preview lends its input dialog
// to ask for one (Cancel raises EAbort). The bitmap is released on failure.
void ReadHIPS(TBaseStream& stream, TLinearBitmap& bitmap);
