// JPEG files: the registered format object. Decoding and encoding are done
// by libjpeg (JPEGCodec.h); this object adds the gray handling, the quality
// setting, the search for the highest quality within a byte limit and the
// Exif block that the batch run hands over for a save (JPEGExif.h).
//
// Reading: one-component files load as Palette8 with the gray palette, all
// others (YCbCr, RGB, CMYK, YCCK) as BGR24, at full size and as stored (an
// Exif orientation tag is not applied).
//
// Writing: images that are gray (IsGrayscale: a gray-ramp Palette8, Gray16,
// a BGR24 image whose pixels all have blue = green = red) are written with one
// component, the rest with three; Palette8 goes through its palette, Gray16
// through its high byte, BGR32 without its fourth byte.
#pragma once

#include <string>
#include <string_view>

#include "BitmapLoaders.h"

class TExifBlock;

class TJPEGLoader : public TBitmapLoader {
 public:
  bool CanLoad(std::string_view ext) const override;
  bool CanSave(std::string_view ext) const override;
  std::string GetLoadFilter() const override;
  std::string GetSaveFilter() const override;
  void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
  // Nothing is written to the stream before the file is complete in memory,
  // so a failed or size-limited save writes nothing or the whole file.
  void SaveToStream(TBaseStream& stream, const std::string& ext,
                    const TLinearBitmap& bitmap) override;

  // The writer options the batch run resets before each file: Quality 90,
  // SizeLimit 0.
  void ResetOptions();

  // Encoder quality 1..100; below 1 stands for the default 90, which a
  // size-limited save stores here.
  int Quality = 90;
  // The most bytes a saved file may have (the Exif segment counts); below 1
  // means no limit. The highest quality up to Quality that keeps within the
  // limit is searched; if even quality 1 does not, the quality-1 file is
  // written.
  int SizeLimit = 0;
  // The Exif block to write with the next save, or null; not owned. Set by
  // the batch run around the save only (TJPEGExifScope). A valid block is
  // written as the first segment after SOI, with the saved image's size.
  TExifBlock* ExifData = nullptr;

  // How many encodings the last save made (1 without a size limit).
  int LastEncodingCount() const { return LastEncodings; }

 private:
  int LastEncodings = 0;
};

// The registered JPEG format object (set by InitializeFormats); the batch run
// and the script commands SetJPEGQuality and SetJPEGSizeLimit reach the
// writer options through it.
extern TJPEGLoader* JPEGLoader;

// Hands an Exif block to the JPEG writer for the saves made while the scope
// lives, and takes it back when the scope ends, also when the save fails.
class TJPEGExifScope {
 public:
  TJPEGExifScope(TJPEGLoader& loader, TExifBlock* exif) : Loader(loader) {
    Loader.ExifData = exif;
  }
  ~TJPEGExifScope() { Loader.ExifData = nullptr; }
  TJPEGExifScope(const TJPEGExifScope&) = delete;
  TJPEGExifScope& operator=(const TJPEGExifScope&) = delete;

 private:
  TJPEGLoader& Loader;
};
