// PNG and MNG files: the registered format object TPNGLoader with the state
// it carries from one file to the next (the extras of the last file read and
// the writer's options), the reader and the writer.
//
// The reader takes every colour type and bit depth and Adam7 interlacing;
// the alpha channel of gray-alpha and RGBA files is kept beside the image as
// a separate 8-bit bitmap. The writer picks a row filter per row (MinSum,
// Runs, TryAll or one fixed filter), can nudge pixels towards their
// predictions first (LossLevel) and compresses with the system's own deflate
// codec.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "BitmapLoaders.h"
#include "LinarBitmap.h"

class TBaseStream;

// Row-filter strategies of the writer (FilterMode); 0..4 select one fixed
// PNG filter for every row.
constexpr int PNGFilterMinSum = -1;
constexpr int PNGFilterRuns = -2;
constexpr int PNGFilterTryAll = -3;

class TPNGLoader : public TFileMappedBitmapLoader {
 public:
  TPNGLoader();
  ~TPNGLoader() override;

  bool CanLoad(std::string_view ext) const override { return ext == "PNG" || ext == "MNG"; }
  bool CanSave(std::string_view ext) const override { return ext == "PNG" || ext == "MNG"; }
  std::string GetLoadFilter() const override {
    return "Portable Network Graphics (*.png)|*.png|Multiple-image Network Graphics (*.mng)|*.mng";
  }
  // Reads a PNG, or the first image of an MNG. Clears the per-file state
  // first. A failed read leaves the bitmap empty or partly filled.
  void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
  // Writes Palette8, Gray16 and BGR24 images (ext MNG: the MNG signature and,
  // for BGR24, intrapixel differencing). Reads the options below.
  void SaveToStream(TBaseStream& stream, const std::string& ext,
                    const TLinearBitmap& bitmap) override;

  // The batch run's reset before every file.
  void ResetForNextFile();

  // When set, the reader keeps the alpha channel, a palette found in an RGB
  // file and a full palette transparency table.
  bool KeepExtras = false;
  // PLTE of an RGB file (entries B, G, R; missing entries black).
  std::optional<TPalette> SuggestedPalette;
  // Alpha samples of the last RGBA or gray-alpha file: Palette8 with the gray
  // palette, the image's size. Also written back by the writer.
  std::unique_ptr<TLinearBitmap> AlphaChannel;
  // tRNS of a palette file (entries past those given are 255).
  std::optional<std::array<std::uint8_t, 256>> PaletteAlpha;
  // gAMA / 100000; 0 = none.
  double Gamma = 0;
  // tRNS of the last file, -1 = none: the 16-bit sample of a gray file; red
  // in bits 0-7, green 8-15, blue 16-23 (low bytes) of an RGB file; for a
  // palette file read without KeepExtras the first index with alpha 0.
  std::int32_t TransparentColor = -1;
  // Bit depth x channels of the last file read.
  std::int32_t LoadedBitsPerPixel = 0;
  // PNGFilterMinSum, PNGFilterRuns, PNGFilterTryAll, or 0..4 (None, Sub, Up,
  // Average, Paeth).
  std::int32_t FilterMode = PNGFilterMinSum;
  // Strength of the lossy pre-filter, 0..1000; 0 is lossless.
  std::int32_t LossLevel = 0;
  // Called after each TryAll trial with (mode x 100 + 300) / 8; set only by
  // interactive previews.
  std::function<void(int)> Progress;

 private:
  void ClearReadState();
  void WriteFile(TBaseStream& stream, bool mng, const TLinearBitmap& bitmap, int filterMode);
};

// The PNG format object while the formats are started (InitializeFormats);
// the batch run and the script commands reach its options through it.
extern TPNGLoader* PNGLoader;
