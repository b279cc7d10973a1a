// Zsoft Paintbrush files (PCX): version 5, run-length coded, 8 bits per
// plane with one plane (Palette8, the 256-colour palette after the byte 12
// at the end) or three planes (BGR24, rows stored as red, green and blue
// planes).
#pragma once

#include <string>
#include <string_view>

#include "BitmapLoaders.h"

class TBaseStream;
class TLinearBitmap;

class TPCXLoader : public TFileMappedBitmapLoader {
 public:
  bool CanLoad(std::string_view ext) const override { return ext == "PCX"; }
  bool CanSave(std::string_view ext) const override { return ext == "PCX"; }
  std::string GetLoadFilter() const override { return "Zsoft Paintbrush (*.pcx)|*.pcx"; }
  void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
  void SaveToStream(TBaseStream& stream, const std::string& ext,
                    const TLinearBitmap& bitmap) override;
};

// Reads a PCX file from the stream's current position. A header other than
// version 5, run-length coding, 8 bits and 1 or 3 planes raises
// ELinearBitmap "Unsupported file format"; data that would land beyond the
// image, or that ends before the image is full, raises ELinearBitmap "Error
// in bitmap data"; an image above the bitmap size limit raises
// ELinearBitmap "Out of memory". The bitmap is released on failure. A
// one-plane file without the palette marker keeps the gray palette.
void ReadPCX(TBaseStream& stream, TLinearBitmap& bitmap);
// Writes Palette8 as one plane with its palette and BGR24 as three planes;
// other formats are written as BGR24. Width or height above 32767 raises
// "Invalid bitmap size".
void WritePCX(TBaseStream& stream, const TLinearBitmap& bitmap);
