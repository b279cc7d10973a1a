// The platform bitmap stand-in: storage, pixel access, format changes and
// the copies to and from TLinearBitmap.
#include "PlatformBitmap.h"

#include <algorithm>
#include <cstring>

namespace {

std::int64_t StrideOf(int width, int bits) {
  // Rows are padded to whole 32-bit words: width 5 at 24 bits is 120 bits, 4 words, 16 bytes;
  // width 33 at 1 bit is 2 words, 8 bytes. The 64-bit product keeps wide images from overflowing.
  return ((static_cast<std::int64_t>(width) * bits + 31) / 32) * 4;
}

// The enumerators equal their bit depth, so 1, 4 and 8 are the indexed formats.
bool IsIndexed(TPlatformPixelFormat format) { return static_cast<int>(format) <= 8; }

std::uint32_t EntryColor(const TPaletteEntry& e) { return MakeColor(e.Red, e.Green, e.Blue); }

}  // namespace

void TPlatformBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // An unchanged size keeps the buffer; SetPixelFormat and Assign set the size to zero first so a
  // new buffer in the new stride is always made.
  if (width == width_ && height == height_) return;
  const std::int64_t wide = StrideOf(width, BitsPerPixel());
  // The limit is checked on 64-bit values before the stride is narrowed to int.
  if (wide * height > MaxBitmapBytes || wide > MaxBitmapBytes) throw ELinearBitmap("Out of memory");
  const int stride = static_cast<int>(wide);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height, 0);
  const int rows = std::min(height, height_);
  // Only overlapping rows and the shorter row width are copied, so a grown bitmap keeps zeros in
  // its new pixels.
  const auto bytes = static_cast<std::size_t>(std::min(stride, rowBytes_));
  for (int y = 0; y < rows; ++y)
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * stride, ScanLine(y), bytes);
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
  rowBytes_ = stride;
}

std::uint32_t TPlatformBitmap::GetPixel(int x, int y) const {
  const std::uint8_t* row = ScanLine(y);
  switch (format_) {
    // At 1 bit the leftmost pixel is the byte's top bit (x = 10 reads byte 1, bit 5); at 4 bits
    // even x is the high nibble.
    case TPlatformPixelFormat::Bits1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case TPlatformPixelFormat::Bits4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    case TPlatformPixelFormat::Bits8: return row[x];
    case TPlatformPixelFormat::Bits24: row += 3 * x; break;
    case TPlatformPixelFormat::Bits32: row += 4 * x; break;
  }
  // Direct pixels are stored blue, green, red; there are no bounds checks on x or y.
  return MakeColor(row[2], row[1], row[0]);
}

void TPlatformBitmap::SetPixel(int x, int y, std::uint32_t value) {
  std::uint8_t* row = ScanLine(y);
  switch (format_) {
    case TPlatformPixelFormat::Bits1: {
      const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
      // Packed formats read, change and write the byte so neighbouring pixels stay unchanged.
      row[x >> 3] = static_cast<std::uint8_t>((value & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
      return;
    }
    case TPlatformPixelFormat::Bits4: {
      const int shift = (x & 1) ? 0 : 4;
      row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & ~(15 << shift)) | ((value & 15) << shift));
      return;
    }
    case TPlatformPixelFormat::Bits8: row[x] = static_cast<std::uint8_t>(value); return;
    case TPlatformPixelFormat::Bits24: row += 3 * x; break;
    // The fourth byte of a 32-bit pixel is always written as zero.
    case TPlatformPixelFormat::Bits32: row += 4 * x; row[3] = 0; break;
  }
  // The low byte of value goes to the pixel's third byte and bits 16–23 to its first, the reverse
  // of the reads in GetPixel.
  row[0] = static_cast<std::uint8_t>(value >> 16);
  row[1] = static_cast<std::uint8_t>(value >> 8);
  row[2] = static_cast<std::uint8_t>(value);
}

void TPlatformBitmap::SetPalette(std::span<const TPaletteEntry> entries) {
  // Entries beyond 256 are dropped.
  palette_.assign(entries.begin(), entries.begin() + std::min<std::size_t>(entries.size(), 256));
}

// Colour of a pixel; indices outside the palette are black, and a bitmap
// without palette reads as a gray ramp of its depth.
std::uint32_t TPlatformBitmap::ColorAt(int x, int y) const {
  const std::uint32_t value = GetPixel(x, y);
  if (!IsIndexed(format_)) return value;
  if (palette_.empty()) {
    // The ramp spans 0..255 over the depth: at 4 bits index 5 gives 85, at 1 bit 0 and 255.
    const auto level = static_cast<std::uint8_t>(value * 255 / ((1u << BitsPerPixel()) - 1));
    return MakeColor(level, level, level);
  }
  return value < palette_.size() ? EntryColor(palette_[value]) : 0;
}

void TPlatformBitmap::SetPixelFormat(TPlatformPixelFormat format) {
  if (format == format_) return;
  // The old pixels, size, format and palette move into a temporary so ColorAt and GetPixel can
  // still read them while the new buffer is filled.
  TPlatformBitmap old;
  std::swap(old.pixels_, pixels_);
  old.width_ = width_, old.height_ = height_, old.rowBytes_ = rowBytes_, old.format_ = format_;
  old.palette_ = palette_;
  width_ = height_ = rowBytes_ = 0;
  format_ = format;
  if (IsIndexed(format) && palette_.empty()) {
    // Direct colours need a palette to map to: a gray ramp for 1 and 4 bits,
    // the fixed 3-3-2 palette for 8 bits.
    if (format == TPlatformPixelFormat::Bits8) {
      SetPalette(FixedPalette332());
    } else {
      TPalette ramp{};
      // This gives 2 entries for 1 bit and 16 for 4 bits.
      const int n = 1 << static_cast<int>(format);
      MakeGrayPalette(ramp, n);
      SetPalette(std::span(ramp).first(static_cast<std::size_t>(n)));
    }
  }
  // Width and height are zero at this point, so SetSize always allocates a zeroed buffer in the
  // new format's stride.
  SetSize(old.width_, old.height_);
  const int maxIndex = IsIndexed(format) ? (1 << static_cast<int>(format)) - 1 : 0;
  // The nearest-colour search only considers entries the new index width can address; a 256-entry
  // palette converted to 4 bits searches the first 16.
  const int entries = std::min<int>(static_cast<int>(palette_.size()), maxIndex + 1);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      if (!IsIndexed(format)) {
        SetPixel(x, y, old.ColorAt(x, y));
      } else if (IsIndexed(old.format_) && static_cast<int>(old.GetPixel(x, y)) <= maxIndex) {
        SetPixel(x, y, old.GetPixel(x, y));
      } else {
        const std::uint32_t color = old.ColorAt(x, y);
        SetPixel(x, y, static_cast<std::uint8_t>(NearestPaletteEntry(palette_.data(), entries, color & 0xFF,
                                                                     (color >> 8) & 0xFF, (color >> 16) & 0xFF)));
      }
    }
  }
}

std::uint32_t TPlatformBitmap::TransparentColor() const {
  if (TransparentMode == TTransparentMode::Fixed || Empty()) return transparentColor_;
  // Rows are stored top first, so the last row holds the bottom-left pixel; an empty bitmap
  // returns the stored colour.
  return ColorAt(0, height_ - 1);
}

void TPlatformBitmap::SetTransparentColor(std::uint32_t color) {
  transparentColor_ = color;
  TransparentMode = TTransparentMode::Fixed;
}

void TPlatformBitmap::Assign(const TAssignObject& source) {
  if (auto* other = dynamic_cast<const TPlatformBitmap*>(&source)) {
    if (other == this) return;
    width_ = other->width_, height_ = other->height_, rowBytes_ = other->rowBytes_;
    format_ = other->format_;
    pixels_ = other->pixels_;
    palette_ = other->palette_;
    Transparent = other->Transparent;
    TransparentMode = other->TransparentMode;
    transparentColor_ = other->transparentColor_;
    return;
  }
  auto* bitmap = dynamic_cast<const TLinearBitmap*>(&source);
  // Sources of any other type go to the base class.
  if (!bitmap) return TAssignObject::Assign(source);
  if (!bitmap->HasData) return;
  TPlatformPixelFormat format = TPlatformPixelFormat::Bits8;
  if (bitmap->PixelFormat == TPixelFormat::BGR24) format = TPlatformPixelFormat::Bits24;
  if (bitmap->PixelFormat == TPixelFormat::BGR32) format = TPlatformPixelFormat::Bits32;
  // Start from nothing so the old pixels are not converted for nothing.
  SetSize(0, 0);
  // The format is set while the bitmap is empty so the following SetSize uses the new bits per
  // pixel.
  format_ = format;
  if (bitmap->PixelFormat == TPixelFormat::Palette8) SetPalette(*bitmap->Palette);
  else if (bitmap->PixelFormat == TPixelFormat::Gray16) SetPalette(GrayPalette);
  else ClearPalette();
  SetSize(bitmap->Width, bitmap->Height);
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* in = bitmap->ScanLine(y);
    std::uint8_t* out = ScanLine(y);
    if (bitmap->PixelFormat == TPixelFormat::Gray16) {
      // Each two-byte sample gives its second byte, one byte per output pixel.
      for (int x = 0; x < width_; ++x) out[x] = in[2 * x + 1];
    } else {
      // Rows are copied one by one because the two bitmaps may pad rows differently.
      std::memcpy(out, in, static_cast<std::size_t>(width_) * bitmap->PixelBytes);
    }
  }
}

void TPlatformBitmap::AssignTo(TAssignObject& destination) const {
  auto* bitmap = dynamic_cast<TLinearBitmap*>(&destination);
  if (!bitmap) return TAssignObject::AssignTo(destination);
  if (Empty()) return bitmap->Release();
  if (format_ == TPlatformPixelFormat::Bits1 || format_ == TPlatformPixelFormat::Bits4) {
    // Packed formats have no TLinearBitmap counterpart, so a 24-bit copy is made, its pixels
    // looked up through the palette or gray ramp.
    TPlatformBitmap direct;
    direct.Assign(*this);
    direct.SetPixelFormat(TPlatformPixelFormat::Bits24);
    return direct.AssignTo(destination);
  }
  TPixelFormat format = TPixelFormat::Palette8;
  if (format_ == TPlatformPixelFormat::Bits24) format = TPixelFormat::BGR24;
  if (format_ == TPlatformPixelFormat::Bits32) format = TPixelFormat::BGR32;
  bitmap->Allocate(width_, height_, format, 0);
  const std::size_t bytes = static_cast<std::size_t>(width_) * bitmap->PixelBytes;
  for (int y = 0; y < height_; ++y) std::memcpy(bitmap->ScanLine(y), ScanLine(y), bytes);
  if (format == TPixelFormat::Palette8) {
    // A bitmap without a palette gets the gray palette; otherwise entries past the palette's size
    // stay black.
    if (palette_.empty()) {
      *bitmap->Palette = GrayPalette;
    } else {
      bitmap->Palette->fill(TPaletteEntry{});
      std::copy(palette_.begin(), palette_.end(), bitmap->Palette->begin());
    }
  }
}
