// Windows metafiles (WMF, placeable or not) and enhanced metafiles (EMF).
//
// The reader plays the metafile's records onto a white 24-bit picture at
// 96 dpi (MetafileRaster.h): the bitmap records and the common vector
// records (lines, polylines, polygons, rectangles, ellipses, pens, brushes,
// text in the default face); other records are passed over. The picture
// then follows the colour-count rule: at most 256 distinct colours give an
// 8-bit gray image (all gray) or a Palette8 image, more stay BGR24.
//
// The writer stores the image as one stretch-DIB record: a placeable WMF
// at 96 units per inch, or an EMF whose frame gives the image's size at
// 96 dpi.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "BitmapLoaders.h"

class TBaseStream;
class TLinearBitmap;

class TWMFLoader : public TBitmapLoader {
 public:
  bool CanLoad(std::string_view ext) const override { return ext == "WMF" || ext == "EMF"; }
  bool CanSave(std::string_view ext) const override { return ext == "WMF" || ext == "EMF"; }
  std::string GetLoadFilter() const override { return "Windows metafile (*.wmf,*.emf)|*.wmf;*.emf"; }
  std::string GetSaveFilter() const override {
    return "Windows Enhanced metafile (*.emf)|*.emf|Windows metafile (*.wmf)|*.wmf";
  }
  void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
  // Saves an enhanced metafile when ext starts with E, else a placeable WMF.
  void SaveToStream(TBaseStream& stream, const std::string& ext,
                    const TLinearBitmap& bitmap) override;

  // The colour the picture starts with; white.
  std::uint32_t BackgroundColor = 0xFFFFFF;
};

// Largest metafile the reader takes in, in bytes.
constexpr std::int64_t MaxMetafileBytes = std::int64_t{1} << 30;

// Reads a WMF or EMF (told apart by their headers, whatever the extension)
// from the stream's current position and renders it, then applies the
// colour-count rule. A header that is neither, a record that runs past the
// data or is shorter than its own size field, and a file above
// MaxMetafileBytes raise EInvalidGraphic "Metafile is not valid"; drawing
// that would take more than a budget of 2^26 plus 64 steps per pixel raises
// EInvalidGraphic "Metafile is too complex"; a picture above the bitmap
// size limit or the pixel cap raises ELinearBitmap "Out of memory". The
// bitmap is released on failure.
void ReadMetafile(TBaseStream& stream, TLinearBitmap& bitmap, std::uint32_t background = 0xFFFFFF);

// Writes the image as a metafile of one stretch-DIB record: enhanced when
// enhanced is set, else placeable WMF. Palette8 is stored with its palette,
// Gray16 as 8-bit gray, BGR24 and BGR32 as 24 bits. A WMF side above 32767
// raises "Invalid bitmap size"; an image without pixels raises
// "Invalid bitmap size" too.
void WriteMetafile(TBaseStream& stream, const TLinearBitmap& bitmap, bool enhanced);
