// Windows icons and cursors (ICO, CUR): the icon file code TIconList, which
// parses an icon file's directory and decodes and encodes its images, and
// the registered format object TICOLoader, which turns one image (or all of
// them, stacked) into a bitmap with a key colour standing for transparency,
// and writes a bitmap as a one-image icon or cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BitmapLoaders.h"
#include "LinarBitmap.h"

class TBaseStream;

// One image of an icon file as found in its directory; its pixels are
// decoded only when asked for (DecodeIcon), so a file listing the same image
// thousands of times costs no memory.
struct TIconEntry {
  int Width = 0;
  int Height = 0;
  int Bits = 0;          // 1, 4, 8, 24 or 32 (PNG entries: 24, or 32 with alpha)
  int HotSpotX = 0;      // the two 16-bit directory fields
  int HotSpotY = 0;
  bool Png = false;
  std::uint32_t Offset = 0;  // of the image from the file start
  std::uint32_t Size = 0;    // bytes of the image inside the file
  int PaletteCount = 0;      // palette entries stored (up to 8 bits)
};

// A decoded icon image: rows top row first.
struct TIconImage {
  int Width = 0;
  int Height = 0;
  int Bits = 0;
  int HotSpotX = 0;
  int HotSpotY = 0;
  // Up to 8 bits: the stored palette entries (2^bits, or fewer when the
  // header says so).
  std::vector<TPaletteEntry> Palette;
  // One byte per pixel up to 8 bits (the index), else (blue, green, red) or
  // (blue, green, red, alpha) per pixel.
  std::vector<std::uint8_t> Colors;
  // One byte per pixel: 1 = transparent.
  std::vector<std::uint8_t> Mask;
};

// The icon file code: reads the directory of an icon or cursor file held in
// memory and decodes its images; writes icon files.
class TIconList {
 public:
  // Parses header and directory. Entries that are not usable (sizes that
  // disagree with the directory, zero sizes, compressed bitmaps, data past
  // the end of the file) are left out. A failure while parsing (an
  // unsupported bit depth, a directory or header past the end) stops the
  // parse: with no entry collected it is thrown, else the entries found so
  // far are kept. The bytes must outlive the list.
  void Parse(std::span<const std::uint8_t> file);
  // Decodes an entry; throws ELinearBitmap on bad pixel data or a failing
  // PNG entry.
  TIconImage Decode(const TIconEntry& entry) const;

  // 1 icon, 2 cursor.
  int Type = 1;
  std::vector<TIconEntry> Entries;

 private:
  std::span<const std::uint8_t> File_;
};

// Writes a one-image icon (type 1) or cursor (type 2) file. Images of 1, 4,
// 8 or 24 bits; the hot spot goes into the directory entry.
void WriteIconFile(TBaseStream& stream, int type, const TIconImage& image);

// What the icon selection dialog is shown: the images of the file.
struct TIconChoiceItem {
  int Width = 0;
  int Height = 0;
  int Bits = 0;
  bool Png = false;
};
// The user's answer: the image and the key colour.
struct TIconSelection {
  int Index = 0;
  std::uint32_t KeyColor = 0xFF00FF;
};
// Shows the icon selection dialog ("Select icon to import from file") for
// the images of a file, starting with the key colour given; nothing when the
// user cancels.
using TIconSelector = std::function<std::optional<TIconSelection>(
    const std::vector<TIconChoiceItem>& images, std::uint32_t keyColor)>;

inline constexpr const char* SelectIconCaption = "Select icon to import from file";

class TICOLoader : public TBitmapLoader {
 public:
  bool CanLoad(std::string_view ext) const override { return ext == "ICO" || ext == "CUR"; }
  bool CanSave(std::string_view ext) const override { return ext == "ICO" || ext == "CUR"; }
  std::string GetLoadFilter() const override {
    return "Windows icon (*.ico)|*.ico|Windows cursor (*.cur)|*.cur";
  }
  void LoadFromStream(TBaseStream& stream, const std::string& ext, TLinearBitmap& bitmap) override;
  // BGR24 and Palette8 are written as they are, other formats as BGR24.
  // Width or height of 256 or more raises "Image is too large for icon".
  void SaveToStream(TBaseStream& stream, const std::string& ext,
                    const TLinearBitmap& bitmap) override;

  // The colour (red in the low byte) that masked pixels get when reading and
  // that becomes transparent when writing; -1 (all bits) stands for magenta.
  std::uint32_t KeyColor = 0xFF00FF;
  // 0: the first image; 1: all images stacked vertically; other values: ask
  // through SelectIcon (without one, the first image is taken).
  int IconChoice = 0;
  // The hot spot of the last cursor read; written into every file saved.
  int HotSpotX = 0;
  int HotSpotY = 0;
  // The host's icon selection dialog; empty in the console program and the
  // tests. A cancelled dialog ends the load with the silent abort.
  TIconSelector SelectIcon;
};

// The ICO format object while the formats are started (InitializeFormats);
// the desktop program sets IconChoice and the dialog at start-up.
extern TICOLoader* ICOLoader;

// The key colour as a colour value of 24 bits (-1 becomes magenta).
std::uint32_t EffectiveKeyColor(std::uint32_t keyColor);
// One decoded icon image as a bitmap, as the reader makes it: Palette8 for 1
// and 4 bits (and 8 bits when the key colour is in the palette), BGR24 or
// BGR32; masked pixels show the key colour.
void IconToBitmap(const TIconImage& image, std::uint32_t keyColor, TLinearBitmap& bitmap);
