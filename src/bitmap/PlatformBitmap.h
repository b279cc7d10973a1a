// TPlatformBitmap: the small platform bitmap of this system, used where
// images pass through platform-style bitmaps (format bridges, stamps and
// text). It holds 1, 4, 8, 24 or 32 bits per pixel in rows padded to 4
// bytes, top row first, an optional palette and transparency settings.
// Assign/AssignTo convert to and from TLinearBitmap (see the two methods).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "LinarBitmap.h"

enum class TPlatformPixelFormat : std::uint8_t {
  Bits1 = 1,
  Bits4 = 4,
  Bits8 = 8,
  Bits24 = 24,
  Bits32 = 32,
};

// Auto takes the transparent colour from the bottom-left pixel; Fixed uses
// the colour that was set.
enum class TTransparentMode : std::uint8_t { Auto, Fixed };

class TPlatformBitmap : public TAssignObject {
 public:
  TPlatformBitmap() = default;

  // From a TLinearBitmap: Palette8 and Gray16 give 8 bits (Gray16 with the
  // gray palette and the high bytes), BGR24 24 bits, BGR32 32 bits. From
  // another platform bitmap: a full copy with palette and transparency.
  void Assign(const TAssignObject& source) override;
  // To a TLinearBitmap: 8, 24 and 32 bits give Palette8, BGR24 and BGR32;
  // 1 and 4 bits go through 24 bits; an empty bitmap empties the destination.
  void AssignTo(TAssignObject& destination) const override;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  TPlatformPixelFormat PixelFormat() const { return format_; }
  int BitsPerPixel() const { return static_cast<int>(format_); }
  // Converts the pixels: between indexed formats indices are kept where they
  // fit, indexed to direct looks up the palette, direct to indexed takes the
  // nearest palette colour.
  void SetPixelFormat(TPlatformPixelFormat format);
  // Keeps the overlapping top-left part; new pixels are zero. Throws
  // ELinearBitmap "Out of memory" above the bitmap size limit.
  void SetSize(int width, int height);
  void Release() { SetSize(0, 0); }

  // Bytes from one row to the next (multiple of 4).
  int RowBytes() const { return rowBytes_; }
  std::uint8_t* ScanLine(int y) { return pixels_.data() + static_cast<std::size_t>(y) * rowBytes_; }
  const std::uint8_t* ScanLine(int y) const {
    return pixels_.data() + static_cast<std::size_t>(y) * rowBytes_;
  }
  // Palette index (up to 8 bits) or colour value (24, 32 bits) of a pixel.
  std::uint32_t GetPixel(int x, int y) const;
  void SetPixel(int x, int y, std::uint32_t value);

  // The palette: absent (empty) or up to 256 entries.
  const std::vector<TPaletteEntry>& Palette() const { return palette_; }
  bool HasPalette() const { return !palette_.empty(); }
  void SetPalette(std::span<const TPaletteEntry> entries);
  void ClearPalette() { palette_.clear(); }

  // Transparency settings, used when the bitmap is drawn onto another.
  bool Transparent = false;
  TTransparentMode TransparentMode = TTransparentMode::Auto;
  // The fixed colour, or in Auto mode the colour of the bottom-left pixel.
  std::uint32_t TransparentColor() const;
  // Sets the colour and switches to Fixed mode.
  void SetTransparentColor(std::uint32_t color);

 private:
  std::uint32_t ColorAt(int x, int y) const;

  int width_ = 0;
  int height_ = 0;
  int rowBytes_ = 0;
  TPlatformPixelFormat format_ = TPlatformPixelFormat::Bits24;
  std::vector<std::uint8_t> pixels_;
  std::vector<TPaletteEntry> palette_;
  std::uint32_t transparentColor_ = 0;
};
