// Windows bitmap files (BMP): the registered format object and the reader
// and writer behind it.
//
// The reader accepts the Windows 2.x device-dependent layout, the OS/2 1.x
// (12-byte) and 2.x (16 to 64-byte) headers, the Windows 40-byte header and
// its V2-V5 extensions (52, 56, 108, 124 bytes), 1/4/8/16/24/32 bits,
// RLE8, RLE4, bit fields and top-down files. Files of up to 8 bits load as
// Palette8 (palette padded with black), others as BGR24 (a fourth byte is
// dropped). The writer produces the plain uncompressed 40-byte-header
// layout with 8, 24 or 32 bits.
#pragma once

#include <string>
#include <string_view>

#include "BitmapLoaders.h"

class TBaseStream;
class TLinearBitmap;

class TBMPLoader : public TFileMappedBitmapLoader {
 public:
  bool CanLoad(std::string_view ext) const override { return ext == "BMP"; }
  bool CanSave(std::string_view ext) const override { return ext == "BMP"; }
  std::string GetLoadFilter() const override { return "Windows bitmap (*.bmp)|*.bmp"; }
  void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
  void SaveToStream(TBaseStream& stream, const std::string& ext,
                    const TLinearBitmap& bitmap) override;
};

// Reads a BMP file from the stream's current position. Bad data raises
// EInvalidGraphic "Bitmap image is not valid"; an image above the bitmap
// size limit raises ELinearBitmap "Out of memory". The bitmap is released
// on failure.
void ReadBMP(TBaseStream& stream, TLinearBitmap& bitmap);
// Writes Palette8 and Gray16 (as 8 bits with the gray palette), BGR24 and
// BGR32 images, rows bottom-up, padded to 4 bytes.
void WriteBMP(TBaseStream& stream, const TLinearBitmap& bitmap);
