// Camera raw files (CR2, DNG), read only: the loader walks the
// little-endian TIFF structure of the file to the first directory that
// describes an image, and hands that image to the JPEG reader (compression
// 6, the embedded JPEG) or to whichever registered object reads TIF (any
// other compression), then turns it as the orientation tag says.
#pragma once

#include <string>
#include <string_view>

#include "BitmapLoaders.h"

class TBaseStream;
class TLinearBitmap;
class TSeekableStream;

class TCR2Loader : public TBitmapLoader {
 public:
  bool CanLoad(std::string_view ext) const override { return ext == "CR2" || ext == "DNG"; }
  bool CanSave(std::string_view) const override { return false; }
  std::string GetLoadFilter() const override {
    return "CR2 Canon raw image (*.cr2)|*.cr2|DNG Adobe raw image (*.dng)|*.dng";
  }
  std::string GetSaveFilter() const override { return {}; }
  // A file that is not little-endian TIFF, or that has no directory giving
  // width, height, compression and a strip, raises ELinearBitmap
  // "Unsupported file format". Without a TIF reader in the registry, files
  // whose image is not an embedded JPEG raise "Unsupported file format: TIF".
  void LoadFromFile(const std::string& fileName, const std::string& ext, TLinearBitmap& bitmap) override;
  void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;

 private:
  // fileName is empty for a stream.
  void Load(TSeekableStream& stream, const std::string& fileName, TLinearBitmap& bitmap);
};

// The orientation tag's turns: 3 half a turn, 6 a quarter turn clockwise,
// 8 a quarter turn counter-clockwise; other values leave the image alone.
// Every pixel format; the palette stays.
void ApplyRawOrientation(TLinearBitmap& bitmap, int orientation);
