// TLinearBitmap: the one in-memory raster type. Rows are stored top row
// first, RowBytes apart, in storage owned by the bitmap; the indexed format
// carries a 256-entry palette of (blue, green, red). Also the shared gray
// palette, the fixed 3-3-2 palette, the colour helpers and the start-up of
// this layer's process-wide objects.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Exceptions.h"
#include "Streams.h"

// Pixel format codes; the numbers are fixed (the plug-in bridge compares
// against them).
enum class TPixelFormat : std::uint8_t {
  Palette8 = 3,  // one palette index per pixel
  Gray16 = 5,    // 16-bit gray, low byte first; the high byte is the 8-bit level
  BGR24 = 6,     // blue, green, red
  BGR32 = 7,     // blue, green, red and a fourth byte
  NoFormat = 8,  // no pixels
};

// Bytes per pixel of a format; 0 for NoFormat and for codes that are not
// pixel formats.
constexpr int PixelBytesOf(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::Palette8: return 1;
    case TPixelFormat::Gray16: return 2;
    case TPixelFormat::BGR24: return 3;
    case TPixelFormat::BGR32: return 4;
    default: return 0;
  }
}

struct TPaletteEntry {
  std::uint8_t Blue = 0;
  std::uint8_t Green = 0;
  std::uint8_t Red = 0;
  friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};
using TPalette = std::array<TPaletteEntry, 256>;
static_assert(sizeof(TPalette) == 768, "a palette is 256 packed (blue, green, red) triples");

// The index of the first of count entries nearest to (red, green, blue) by
// squared distance in RGB; 0 when count is 0.
int NearestPaletteEntry(const TPaletteEntry* entries, int count, int red, int green, int blue);

// Largest pixel block a bitmap may hold (width x height x bytes per pixel).
constexpr std::int64_t MaxBitmapBytes = 0x7FFFFFFE;

// True when width x height pixels of bytesPerPixel bytes stay within
// MaxBitmapBytes. Computed by division, so no size overflows; sizes of 0
// fit, negative sizes do not.
constexpr bool BitmapSizeFits(std::int64_t width, std::int64_t height, int bytesPerPixel) {
  if (width < 0 || height < 0 || bytesPerPixel < 1) return false;
  if (width == 0 || height == 0) return true;
  return width <= MaxBitmapBytes / bytesPerPixel / height;
}

// The gray ramp, entry i = (i, i, i); filled by InitializeBitmapCore.
extern TPalette GrayPalette;
// The palette of the fast fixed reduction of ChangePixelFormat (Palette8):
// index bits rrrgggbb.
const TPalette& FixedPalette332();

// Start-up and shutdown of the bitmap layer's process-wide objects: fills
// GrayPalette and creates the format registry BitmapLoaders (BitmapLoaders.h).
// Both may be called more than once.
void InitializeBitmapCore();
void FinalizeBitmapCore();

class TBitmapLoader;
class TBaseStream;

class TLinearBitmap : public TAssignObject {
 public:
  TLinearBitmap() = default;
  TLinearBitmap(int width, int height, TPixelFormat format);
  // A copy with packed rows (Create, then Assign).
  TLinearBitmap(const TLinearBitmap& source);
  // Takes the storage; the source is left empty.
  TLinearBitmap(TLinearBitmap&& source) noexcept;
  TLinearBitmap& operator=(const TLinearBitmap&) = delete;
  ~TLinearBitmap() override;

  // Copies a linear bitmap (packed rows, palette); other sources go through
  // the assign protocol (the platform bitmap handles both directions).
  void Assign(const TAssignObject& source) override;
  void AssignTo(TAssignObject& destination) const override;

  // Row and pixel addressing, no range checks.
  virtual std::uint8_t* Row(int y);
  std::uint8_t* ScanLine(int y) { return Pixels.get() + static_cast<std::ptrdiff_t>(y) * RowBytes; }
  const std::uint8_t* ScanLine(int y) const {
    return Pixels.get() + static_cast<std::ptrdiff_t>(y) * RowBytes;
  }
  std::uint8_t* PixelAddress(int x, int y) {
    return ScanLine(y) + static_cast<std::ptrdiff_t>(x) * PixelBytes;
  }

  // In-place conversion to Palette8 (fixed 3-3-2 palette, or the gray ramp
  // from Gray16), BGR24 or BGR32. Leaves the rows packed.
  virtual void ChangePixelFormat(TPixelFormat format);
  // (Re)allocates storage of undefined content; rowBytes 0 packs the rows.
  // Same size and format on a bitmap that holds pixels keeps everything.
  virtual void Allocate(int width, int height, TPixelFormat format, int rowBytes = 0);
  virtual void Release();
  virtual bool IsFileMapped() const { return false; }
  virtual void FillBytes(std::uint8_t value);
  // Moves the storage of other into this bitmap (a copy when other is a
  // derived class).
  virtual void TakeStorage(TLinearBitmap& other);
  virtual void RemoveRowPadding();
  virtual void AfterDraw() {}
  // Copies source so that its pixel (0, 0) lands at (x, y), clipped to this
  // bitmap and to maxWidth x maxHeight source pixels. Formats must match.
  virtual void PasteImage(const TLinearBitmap& source, int x, int y, int maxWidth = INT_MAX,
                          int maxHeight = INT_MAX);
  // Like PasteImage, byte by byte where the byte of mask (same layout as
  // source) is not zero.
  virtual void PasteMasked(const TLinearBitmap& source, const TLinearBitmap& mask, int x, int y);

  // Colour 0 zero-fills; BGR24 gets the colour; other formats get its gray
  // level in every byte.
  void FillColor(std::uint32_t color);
  // New canvas size; old pixel (0, 0) lands at (x, y); the new area gets
  // fillColor. Below 1 x 1 the bitmap is released.
  void ResizeCanvas(int newWidth, int newHeight, int x, int y, std::uint32_t fillColor);
  bool IsGrayscale() const;

  // Files and streams through the format registry; ext without dot.
  TBitmapLoader* LoadFromFile(const std::string& fileName);
  TBitmapLoader* SaveToFile(const std::string& fileName) const;
  TBitmapLoader* LoadFromStream(TBaseStream& stream, std::string_view ext);
  TBitmapLoader* SaveToStream(TBaseStream& stream, std::string_view ext) const;

  // A packed device-independent bitmap (40-byte header, palette for 8 bits,
  // bottom-up rows padded to 4 bytes) of a Palette8 or BGR24 image; empty for
  // other formats.
  std::vector<std::uint8_t> BuildDIB() const;

  std::int32_t Width = 0;
  std::int32_t Height = 0;
  TPixelFormat PixelFormat = TPixelFormat::NoFormat;
  std::int32_t RowBytes = 0;
  std::int32_t PixelBytes = 0;
  std::int32_t DataSize = 0;
  bool HasData = false;
  // DataSize + 1 bytes: the spare byte lets 24-bit code touch 4 bytes at the
  // last pixel.
  std::unique_ptr<std::uint8_t[]> Pixels;
  // Present only for Palette8.
  std::unique_ptr<TPalette> Palette;

 private:
  void MakeEmpty();
  void CopyFrom(const TLinearBitmap& source);
  void ReplacePixels(TPixelFormat format, std::unique_ptr<std::uint8_t[]> block);
};

// Upper-case extension after the last '.', or empty when a path separator or
// ':' comes after the last '.'.
std::string ExtractUpperExt(std::string_view fileName);

// Colour values: red in bits 0-7, green 8-15, blue 16-23.
constexpr std::uint32_t MakeColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return r | (static_cast<std::uint32_t>(g) << 8) | (static_cast<std::uint32_t>(b) << 16);
}
// The colour with blue in the low byte: stored little-endian it is a BGR24 pixel.
constexpr std::uint32_t ColorToBGR(std::uint32_t color) {
  return ((color >> 16) & 0xFF) | (color & 0xFF00) | ((color & 0xFF) << 16);
}
// Per component round((a * w + b * (n - w)) / n), halves to even.
std::uint32_t MixColors(std::uint32_t a, std::uint32_t b, int w, int n);
// Entries 0..n-1 become the gray ramp k * 255 div (n - 1).
void MakeGrayPalette(TPalette& palette, int n);
