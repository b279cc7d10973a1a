// TLinearBitmap storage, conversion, filling and copying; the shared palettes
// and colour helpers.
#include "LinarBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "AsciiCase.h"
#include "BitmapLoaders.h"

// Stays all zero until InitializeBitmapCore fills it. Allocate copies it into every new Palette8
// bitmap that has no palette yet, so such bitmaps made before initialisation get all-black
// entries.
TPalette GrayPalette{};

// A linear scan over the entries. The strict comparison keeps the first of equally near entries.
// Squared distances are at most 3 * 255 * 255 = 195075, so int never overflows. Example: for
// entries black and white and the colour (200, 200, 200), the distances are 120000 and 9075, so 1
// is returned.
int NearestPaletteEntry(const TPaletteEntry* entries, int count, int red, int green, int blue) {
  int best = 0, bestDistance = INT_MAX;
  for (int i = 0; i < count; ++i) {
    const int dr = entries[i].Red - red, dg = entries[i].Green - green, db = entries[i].Blue - blue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) best = i, bestDistance = distance;
  }
  return best;
}

namespace {

// Index bit layout is rrrgggbb: red comes from bits 7-5, green from bits 4-2, and blue from bits
// 1-0 scaled by 85 to 0, 85, 170, 255. Example: index 0x24 has red level 1 and green level 1, so
// both become (255 + 3) / 7 = 36.
constexpr TPalette MakeFixedPalette332() {
  TPalette palette{};
  for (int i = 0; i < 256; ++i) {
    // round(level * 255 / 7) never meets a tie, so (level * 255 + 3) / 7 is exact.
    palette[i].Red = static_cast<std::uint8_t>((((i >> 5) & 7) * 255 + 3) / 7);
    palette[i].Green = static_cast<std::uint8_t>((((i >> 2) & 7) * 255 + 3) / 7);
    palette[i].Blue = static_cast<std::uint8_t>((i & 3) * 85);
  }
  return palette;
}
// Built at compile time. Unlike GrayPalette, it is valid before InitializeBitmapCore runs.
constexpr TPalette Palette332 = MakeFixedPalette332();
static_assert(Palette332[0xE0].Red == 255 && Palette332[0xE0].Green == 0, "3-3-2 red");
static_assert(Palette332[0x24].Red == 36 && Palette332[0x24].Green == 36, "3-3-2 levels");

// Allocates one byte beyond size, the spare byte that Pixels promises. Its contents are left
// uninitialised. Callers check size against MaxBitmapBytes before calling.
std::unique_ptr<std::uint8_t[]> NewBlock(std::int64_t size) {
  return std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size) + 1);
}

// Colour layout is red in the low byte. Weights are 2:3:1 over 6, and the +3 rounds to nearest.
// Example: pure red 255 gives (510 + 3) / 6 = 85; white gives 1533 / 6 = 255.
std::uint8_t GrayLevel(std::uint32_t color) {
  const unsigned r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  return static_cast<std::uint8_t>((2 * r + 3 * g + b + 3) / 6);
}

[[noreturn]] void Unsupported() { throw ELinearBitmap("Unsupported pixel format"); }

// Throws while the BitmapLoaders registry pointer is null. Every load and save goes through this
// check first.
TBitmapLoaders& Registry(std::string_view ext) {
  if (!BitmapLoaders) throw EUnsupportedFileFormat("Unsupported file format: " + std::string(ext));
  return *BitmapLoaders;
}

}  // namespace

const TPalette& FixedPalette332() { return Palette332; }

// Packed rows. Pixel content is undefined, and an unsupported format or a size below 1 x 1 throws.
TLinearBitmap::TLinearBitmap(int width, int height, TPixelFormat format) {
  Allocate(width, height, format, 0);
}

// CopyFrom leaves this bitmap empty when the source holds no pixels.
TLinearBitmap::TLinearBitmap(const TLinearBitmap& source) : TAssignObject() { CopyFrom(source); }

TLinearBitmap::TLinearBitmap(TLinearBitmap&& source) noexcept
    : TAssignObject(),
      Width(source.Width),
      Height(source.Height),
      PixelFormat(source.PixelFormat),
      RowBytes(source.RowBytes),
      PixelBytes(source.PixelBytes),
      DataSize(source.DataSize),
      HasData(source.HasData),
      Pixels(std::move(source.Pixels)),
      Palette(std::move(source.Palette)) {
  // The source ends with no pixels, no palette and zero size. Only its RowBytes value is left,
  // because MakeEmpty does not touch RowBytes.
  source.MakeEmpty();
}

TLinearBitmap::~TLinearBitmap() = default;

// RowBytes is left as it was. Release and TakeStorage rely on that to keep the stride.
void TLinearBitmap::MakeEmpty() {
  Pixels.reset();
  Palette.reset();
  HasData = false;
  Width = Height = DataSize = PixelBytes = 0;
  PixelFormat = TPixelFormat::NoFormat;
}

void TLinearBitmap::Release() {
  const std::int32_t rowBytes = RowBytes;
  MakeEmpty();
  RowBytes = rowBytes;
}

// The early return keeps pixels, palette and the current row stride even when a different rowBytes
// is asked for. The format is checked before the size, so an unsupported format wins over a bad
// size.
void TLinearBitmap::Allocate(int width, int height, TPixelFormat format, int rowBytes) {
  if (HasData && width == Width && height == Height && format == PixelFormat) return;
  const int pixelBytes = PixelBytesOf(format);
  if (pixelBytes == 0) Unsupported();
  if (width < 1 || height < 1) throw ELinearBitmap("Invalid bitmap size");

  // The old block is freed before the new one is requested, so both are never held at once.
  Pixels.reset();
  HasData = false;
  if (format == TPixelFormat::Palette8) {
    // A Palette8 bitmap keeps a palette it already has. Only a missing one is seeded from the gray
    // ramp.
    if (!Palette) Palette = std::make_unique<TPalette>(GrayPalette);
  } else {
    Palette.reset();
  }
  // Example: width 1000 in BGR24 gives a packed row of 3000 bytes. rowBytes 3200 gives a stride of
  // 3200 and DataSize 3,200,000; rowBytes 2000 throws as too small.
  const std::int64_t packedRow = static_cast<std::int64_t>(width) * pixelBytes;
  std::int64_t stride = packedRow;
  try {
    if (packedRow * height > MaxBitmapBytes) throw ELinearBitmap("Out of memory");
    if (rowBytes != 0) {
      if (rowBytes < packedRow) throw ELinearBitmap("Invalid bitmap size");
      stride = rowBytes;
    }
    // A padded row size must not push the block past the limit either.
    if (stride * height > MaxBitmapBytes) throw ELinearBitmap("Out of memory");
    Pixels = NewBlock(stride * height);
  } catch (...) {
    // Any failure leaves the bitmap fully empty, with no palette and zero size, rather than
    // half-changed. The exception is then rethrown.
    MakeEmpty();
    throw;
  }
  Width = width;
  Height = height;
  PixelBytes = pixelBytes;
  RowBytes = static_cast<std::int32_t>(stride);
  PixelFormat = format;
  // Fits in int32 because it was checked against MaxBitmapBytes.
  DataSize = static_cast<std::int32_t>(stride * height);
  HasData = true;
}

// A virtual entry to ScanLine so that derived bitmaps can supply their own row addresses.
std::uint8_t* TLinearBitmap::Row(int y) { return ScanLine(y); }

// The block must hold packed rows for the current Width and Height, since RowBytes and DataSize
// are recomputed from them. The caller sets the palette for Palette8; any other format drops it.
// HasData is not touched.
void TLinearBitmap::ReplacePixels(TPixelFormat format, std::unique_ptr<std::uint8_t[]> block) {
  Pixels = std::move(block);
  PixelFormat = format;
  PixelBytes = PixelBytesOf(format);
  RowBytes = Width * PixelBytes;
  DataSize = RowBytes * Height;
  if (format != TPixelFormat::Palette8) Palette.reset();
}

void TLinearBitmap::ChangePixelFormat(TPixelFormat format) {
  if (!HasData || format == PixelFormat) return;
  if (format != TPixelFormat::Palette8 && format != TPixelFormat::BGR24 &&
      format != TPixelFormat::BGR32)
    Unsupported();
  // BGR24 is the only format widened to BGR32, so Palette8 and Gray16 sources are first converted
  // to BGR24 by a recursive call.
  if (format == TPixelFormat::BGR32 && PixelFormat != TPixelFormat::BGR24)
    ChangePixelFormat(TPixelFormat::BGR24);
  // BGR32 is narrowed to BGR24 before reduction to Palette8.
  if (format == TPixelFormat::Palette8 && PixelFormat == TPixelFormat::BGR32)
    ChangePixelFormat(TPixelFormat::BGR24);

  // Rows are walked one by one (a padded source must not be read as one run)
  // and the result is packed.
  const int w = Width;
  const std::int64_t size = static_cast<std::int64_t>(w) * Height * PixelBytesOf(format);
  if (size > MaxBitmapBytes) throw ELinearBitmap("Out of memory");
  auto block = NewBlock(size);
  std::uint8_t* out = block.get();
  // Read after the recursive steps above, so it names the format actually being converted.
  const TPixelFormat from = PixelFormat;
  for (int y = 0; y < Height; ++y) {
    const std::uint8_t* in = ScanLine(y);
    if (format == TPixelFormat::Palette8) {
      if (from == TPixelFormat::BGR24) {
        for (int x = 0; x < w; ++x, in += 3)
          *out++ = static_cast<std::uint8_t>((in[0] >> 6) | ((in[1] >> 5) << 2) | (in[2] & 0xE0));
      } else {  // Gray16
        // The high byte of each 16-bit sample is the 8-bit level, which becomes the index into the
        // gray ramp set below.
        for (int x = 0; x < w; ++x, in += 2) *out++ = in[1];
      }
    } else if (format == TPixelFormat::BGR24) {
      if (from == TPixelFormat::Palette8) {
        const TPalette& palette = *Palette;
        for (int x = 0; x < w; ++x, out += 3) {
          const TPaletteEntry& e = palette[*in++];
          out[0] = e.Blue, out[1] = e.Green, out[2] = e.Red;
        }
      } else if (from == TPixelFormat::Gray16) {
        for (int x = 0; x < w; ++x, in += 2, out += 3) out[0] = out[1] = out[2] = in[1];
      } else {  // BGR32
        // Drops the fourth byte of each pixel.
        for (int x = 0; x < w; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
      }
    } else {  // BGR32 from BGR24
      for (int x = 0; x < w; ++x, in += 3, out += 4) {
        out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 0;
      }
    }
  }
  if (format == TPixelFormat::Palette8) {
    // Set before ReplacePixels, which keeps a palette only for Palette8. Gray16 sources take a
    // copy of GrayPalette, so they rely on InitializeBitmapCore having filled it.
    Palette = std::make_unique<TPalette>(from == TPixelFormat::Gray16 ? GrayPalette : Palette332);
  }
  ReplacePixels(format, std::move(block));
}

void TLinearBitmap::FillBytes(std::uint8_t value) {
  // Covers DataSize bytes, row padding included, but not the spare byte.
  if (HasData) std::memset(Pixels.get(), value, static_cast<std::size_t>(DataSize));
}

void TLinearBitmap::FillColor(std::uint32_t color) {
  if (!HasData) return;
  // Bits above 24 are ignored, so any colour whose red, green and blue are all zero zero-fills
  // every format.
  if ((color & 0xFFFFFF) == 0) return FillBytes(0);
  // In Palette8 the gray level becomes an index, and in BGR32 the fourth byte gets it too.
  // Example: red 255 fills every byte with 85.
  if (PixelFormat != TPixelFormat::BGR24) return FillBytes(GrayLevel(color));
  // The colour's high byte is blue, so it goes first to match the BGR byte order.
  const std::uint8_t pixel[3] = {static_cast<std::uint8_t>(color >> 16),
                                 static_cast<std::uint8_t>(color >> 8),
                                 static_cast<std::uint8_t>(color)};
  // Walked row by row, so the padding bytes of a padded bitmap are left untouched.
  for (int y = 0; y < Height; ++y) {
    std::uint8_t* out = ScanLine(y);
    for (int x = 0; x < Width; ++x, out += 3) std::memcpy(out, pixel, 3);
  }
}

void TLinearBitmap::TakeStorage(TLinearBitmap& other) {
  if (&other == this) return;
  Release();
  // A derived source may not own plain storage, so its pixels are copied through Assign and it is
  // then released.
  if (typeid(other) != typeid(TLinearBitmap)) {
    Assign(other);
    other.Release();
    return;
  }
  Width = other.Width;
  Height = other.Height;
  PixelFormat = other.PixelFormat;
  PixelBytes = other.PixelBytes;
  RowBytes = other.RowBytes;
  DataSize = other.DataSize;
  HasData = other.HasData;
  Pixels = std::move(other.Pixels);
  Palette = std::move(other.Palette);
  // The source keeps its width and height but no longer claims a format.
  other.HasData = false;
  other.PixelFormat = TPixelFormat::NoFormat;
  other.PixelBytes = other.DataSize = 0;
}

void TLinearBitmap::RemoveRowPadding() {
  if (!HasData || RowBytes == Width * PixelBytes) return;
  const std::size_t packed = static_cast<std::size_t>(Width) * PixelBytes;
  // No size check is needed, because the packed size is never larger than the padded one already
  // held. Example: width 5 in BGR24 with RowBytes 16 packs to 15-byte rows.
  auto block = NewBlock(static_cast<std::int64_t>(packed) * Height);
  for (int y = 0; y < Height; ++y) std::memcpy(block.get() + packed * y, ScanLine(y), packed);
  ReplacePixels(PixelFormat, std::move(block));
}

void TLinearBitmap::Assign(const TAssignObject& source) {
  auto* bitmap = dynamic_cast<const TLinearBitmap*>(&source);
  if (!bitmap) return TAssignObject::Assign(source);
  CopyFrom(*bitmap);
}

// When the size and format already match, Allocate keeps the current storage, so an existing row
// padding survives. Only Width * PixelBytes bytes of each row are copied.
void TLinearBitmap::CopyFrom(const TLinearBitmap& source) {
  if (&source == this) return;
  if (!source.HasData) return Release();
  Allocate(source.Width, source.Height, source.PixelFormat, 0);
  const std::size_t packed = static_cast<std::size_t>(Width) * PixelBytes;
  for (int y = 0; y < Height; ++y) std::memcpy(ScanLine(y), source.ScanLine(y), packed);
  // Allocate guarantees this bitmap a palette for Palette8, and the source, also Palette8, carries
  // one.
  if (PixelFormat == TPixelFormat::Palette8) *Palette = *source.Palette;
}

void TLinearBitmap::AssignTo(TAssignObject& destination) const { TAssignObject::AssignTo(destination); }

void TLinearBitmap::PasteImage(const TLinearBitmap& source, int x, int y, int maxWidth,
                               int maxHeight) {
  if (source.PixelFormat != PixelFormat) Unsupported();
  // Example: on a 10 x 10 bitmap, a 4 x 4 source at (-1, 8) gives left 0, top 8, right 3 and
  // bottom 10. It copies 2 rows of 3 pixels, starting at source column 1 (sx) and row 0.
  const std::int64_t w = std::min(source.Width, maxWidth), h = std::min(source.Height, maxHeight);
  const std::int64_t left = std::max(0, x), top = std::max(0, y);
  const std::int64_t right = std::min<std::int64_t>(Width, x + w);
  const std::int64_t bottom = std::min<std::int64_t>(Height, y + h);
  if (right <= left || bottom <= top) return;
  const std::int64_t sx = std::max(0, -x), sy = std::max(0, -y);
  const std::size_t bytes = static_cast<std::size_t>((right - left) * PixelBytes);
  // Rows run in the order that keeps an overlapping paste of a bitmap onto
  // itself correct.
  const bool upward = &source == this && sy < top;
  for (std::int64_t i = 0; i < bottom - top; ++i) {
    const std::int64_t row = upward ? bottom - top - 1 - i : i;
    std::memmove(ScanLine(static_cast<int>(top + row)) + left * PixelBytes,
                 source.ScanLine(static_cast<int>(sy + row)) + sx * PixelBytes, bytes);
  }
}

void TLinearBitmap::PasteMasked(const TLinearBitmap& source, const TLinearBitmap& mask, int x,
                                int y) {
  // Only PixelBytes must match for the mask, not its format. The mask is addressed with its own
  // RowBytes.
  if (source.PixelFormat != PixelFormat || mask.PixelBytes != source.PixelBytes) Unsupported();
  // The mask is read at the source's positions, so it must cover the source.
  if (mask.Width < source.Width || mask.Height < source.Height)
    throw ELinearBitmap("Invalid bitmap size");
  const std::int64_t left = std::max(0, x), top = std::max(0, y);
  const std::int64_t right = std::min<std::int64_t>(Width, static_cast<std::int64_t>(x) + source.Width);
  const std::int64_t bottom =
      std::min<std::int64_t>(Height, static_cast<std::int64_t>(y) + source.Height);
  if (right <= left || bottom <= top) return;
  const std::int64_t sx = std::max(0, -x), sy = std::max(0, -y);
  const std::int64_t bytes = (right - left) * PixelBytes;
  for (std::int64_t row = 0; row < bottom - top; ++row) {
    std::uint8_t* out = ScanLine(static_cast<int>(top + row)) + left * PixelBytes;
    const std::uint8_t* in = source.ScanLine(static_cast<int>(sy + row)) + sx * PixelBytes;
    const std::uint8_t* m = mask.ScanLine(static_cast<int>(sy + row)) + sx * PixelBytes;
    // Each byte is chosen on its own, so in BGR24 a mask can take single channels of a pixel.
    for (std::int64_t i = 0; i < bytes; ++i)
      if (m[i]) out[i] = in[i];
  }
}

void TLinearBitmap::ResizeCanvas(int newWidth, int newHeight, int x, int y,
                                 std::uint32_t fillColor) {
  // An empty bitmap becomes a Palette8 gray canvas of the new size, filled with the gray level of
  // fillColor.
  if (newWidth < 1 || newHeight < 1) return Release();
  if (!HasData) {
    Allocate(newWidth, newHeight, TPixelFormat::Palette8, 0);
    *Palette = GrayPalette;
    return FillColor(fillColor);
  }
  if (newWidth == Width && newHeight == Height && x == 0 && y == 0) return;
  // Checked by division before any allocation, so a too large request fails before the old pixels
  // are touched.
  if (!BitmapSizeFits(newWidth, newHeight, PixelBytes)) throw ELinearBitmap("Out of memory");
  TLinearBitmap canvas(newWidth, newHeight, PixelFormat);
  // The palette is copied before the fill. A Palette8 canvas gets fillColor's gray level as an
  // index, not a matched colour.
  if (Palette) *canvas.Palette = *Palette;
  canvas.FillColor(fillColor);
  canvas.PasteImage(*this, x, y);
  // canvas is a plain TLinearBitmap, so its storage is moved, not copied.
  TakeStorage(canvas);
}

// Palette8 counts as gray only when the palette is exactly the identity ramp, whatever pixels are
// used. Gray16 always counts, BGR24 is checked pixel by pixel, and every other format answers
// false.
bool TLinearBitmap::IsGrayscale() const {
  if (!HasData) return false;
  switch (PixelFormat) {
    case TPixelFormat::Palette8:
      for (int i = 0; i < 256; ++i) {
        const TPaletteEntry& e = (*Palette)[i];
        if (e.Blue != i || e.Green != i || e.Red != i) return false;
      }
      return true;
    case TPixelFormat::Gray16: return true;
    case TPixelFormat::BGR24:
      for (int y = 0; y < Height; ++y) {
        const std::uint8_t* p = ScanLine(y);
        for (int x = 0; x < Width; ++x, p += 3)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    default: return false;
  }
}

TBitmapLoader* TLinearBitmap::LoadFromFile(const std::string& fileName) {
  const std::string ext = ExtractUpperExt(fileName);
  // The lookup comes before Release, so a missing registry throws while the current pixels are
  // still intact.
  TBitmapLoader* loader = Registry(ext).FindLoader(ext);
  Release();
  loader->LoadFromFile(fileName, ext, *this);
  return loader;
}

TBitmapLoader* TLinearBitmap::SaveToFile(const std::string& fileName) const {
  const std::string ext = ExtractUpperExt(fileName);
  TBitmapLoader* saver = Registry(ext).FindSaver(ext);
  saver->SaveToFile(fileName, ext, *this);
  return saver;
}

TBitmapLoader* TLinearBitmap::LoadFromStream(TBaseStream& stream, std::string_view ext) {
  // Upper-cased here because callers pass the extension as given. The file forms get it
  // upper-cased from ExtractUpperExt.
  const std::string upper = AsciiUpperCase(ext);
  TBitmapLoader* loader = Registry(upper).FindLoader(upper);
  Release();
  loader->LoadFromStream(stream, upper, *this);
  return loader;
}

TBitmapLoader* TLinearBitmap::SaveToStream(TBaseStream& stream, std::string_view ext) const {
  const std::string upper = AsciiUpperCase(ext);
  TBitmapLoader* saver = Registry(upper).FindSaver(upper);
  saver->SaveToStream(stream, upper, *this);
  return saver;
}

// Header fields, little-endian: size 40, width, and a positive height (which marks bottom-up
// rows). Then planes 1 at byte 12, bit count at byte 14, and image size at byte 20. For 8 bits,
// colours used and important are both 256. Compression and resolution stay zero from the
// zero-filled vector.
std::vector<std::uint8_t> TLinearBitmap::BuildDIB() const {
  if (!HasData || (PixelFormat != TPixelFormat::Palette8 && PixelFormat != TPixelFormat::BGR24))
    return {};
  const bool indexed = PixelFormat == TPixelFormat::Palette8;
  const std::size_t packed = static_cast<std::size_t>(Width) * PixelBytes;
  // Rounds up to a multiple of 4. Example: width 5 gives 15 packed bytes and a stride of 16 in
  // BGR24; in Palette8, 5 bytes become 8.
  const std::size_t stride = (packed + 3) & ~std::size_t{3};
  const std::size_t header = 40 + (indexed ? 1024 : 0);
  std::vector<std::uint8_t> dib(header + stride * Height, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<std::uint32_t>(Width));
  put32(8, static_cast<std::uint32_t>(Height));
  dib[12] = 1;
  dib[14] = indexed ? 8 : 24;
  put32(20, static_cast<std::uint32_t>(stride * Height));
  if (indexed) {
    put32(32, 256);
    put32(36, 256);
    for (int i = 0; i < 256; ++i) {
      const TPaletteEntry& e = (*Palette)[i];
      // Each palette entry takes 4 bytes; the fourth stays zero.
      dib[40 + 4 * i] = e.Blue, dib[41 + 4 * i] = e.Green, dib[42 + 4 * i] = e.Red;
    }
  }
  for (int y = 0; y < Height; ++y)
    std::memcpy(dib.data() + header + stride * y, ScanLine(Height - 1 - y), packed);
  return dib;
}

std::string ExtractUpperExt(std::string_view fileName) {
  // Example: "a/b.png" gives "PNG". "a.b/c" finds '/' last and gives "". "file." gives "".
  const std::size_t at = fileName.find_last_of("./:");
  if (at == std::string_view::npos || fileName[at] != '.') return {};
  return AsciiUpperCase(fileName.substr(at + 1));
}

std::uint32_t MixColors(std::uint32_t a, std::uint32_t b, int w, int n) {
  // A zero divisor returns a with its top byte cleared.
  if (n == 0) return a & 0xFFFFFF;
  std::uint32_t result = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    // std::nearbyint in the default rounding mode rounds halves to even. Example: channels 255 and
    // 0 with w 1 and n 2 give 127.5, which becomes 128. The clamp keeps weights outside 0..n
    // within a byte.
    const double mixed = std::nearbyint((ca * w + cb * (n - w)) / n);
    result |= static_cast<std::uint32_t>(std::clamp(mixed, 0.0, 255.0)) << shift;
  }
  return result;
}

void MakeGrayPalette(TPalette& palette, int n) {
  // A count of zero or less changes nothing. Entries from n upward keep their values. Example: n 4
  // gives levels 0, 85, 170, 255; n 1 gives entry 0 black.
  n = std::min(n, 256);
  for (int k = 0; k < n; ++k) {
    const auto level = static_cast<std::uint8_t>(n > 1 ? k * 255 / (n - 1) : 0);
    palette[k] = {level, level, level};
  }
}

void InitializeBitmapCore() {
  // The gray ramp is filled before the loaders are created.
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    GrayPalette[i] = {level, level, level};
  }
  CreateBitmapLoaders();
}

void FinalizeBitmapCore() { DestroyBitmapLoaders(); }
