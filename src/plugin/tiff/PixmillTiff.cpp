// pixmill-tiff: the TIFF format plug-in.
//
// Reads 1-, 2-, 4-, 8- and 16-bit gray, palette, 8- and 16-bit RGB (an
// alpha sample is dropped) and CMYK, in strips or tiles, any compression
// libtiff decodes; other layouts go through libtiff's RGBA reader. Writes
// the containers Pixmill hands over: palette (a gray ramp becomes plain
// gray), 16-bit gray, and RGB. The option text picks the compression of a
// save: "compression=none|lzw|deflate|packbits" (or the bare word); LZW
// when it names none.
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "PluginApi.h"

namespace {

// One extension in the description: the output list takes it from there.
char Filter[] = "TIFF image (*.tif)|*.tif;*.tiff";

// Largest pixel block handed to Pixmill, as its own bitmap limit.
constexpr std::int64_t MaxImageBytes = 0x7FFFFFFE;

struct TTiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TTiffFile = std::unique_ptr<TIFF, TTiffCloser>;

// libtiff writes its warnings and errors to stderr unless told otherwise; a
// plug-in reports through result codes only.
void Silence() {
  static const bool done = [] {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    return true;
  }();
  (void)done;
}

// What a load hands over: the pixels and the palette live here until
// LibFreeImage.
// Pixels are not zero-filled first: every byte is written by the reader.
struct TPixelBlock {
  std::unique_ptr<std::uint8_t[]> Bytes;
  std::size_t Size = 0;
  // Keeps a block it already holds when that is large enough and not far
  // too large (see Spare).
  void resize(std::size_t size) {
    if (Bytes && Size >= size && Size / 2 <= size) return;
    Bytes.reset(new std::uint8_t[size]);
    Size = size;
  }
  std::uint8_t* data() const { return Bytes.get(); }
};

struct TLoaded {
  TPixelBlock Pixels;
  std::vector<std::uint8_t> Palette;
};

// The loads whose memory Pixmill still holds, found again by pixel address.
std::mutex LoadedLock;
std::vector<std::unique_ptr<TLoaded>> Outstanding;
// The pixel block of the last load Pixmill gave back, kept for the next
// load: a batch of photographs of one size then reuses one block instead of
// mapping and faulting in a new one per file.
TPixelBlock Spare;

std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }

// The documented CMYK rule, so CMYK files load as RGB.
std::uint8_t CmykComponent(int x, int k) {
  return Clamp(0.3 * (255 - x) + 0.2 * (255 - k) + 0.5 * (255 - x) * (255 - k) / 255.0);
}

struct TLayout {
  std::uint32_t Width = 0, Height = 0;
  std::uint16_t Bits = 0, Samples = 0, Photometric = 0, Planar = PLANARCONFIG_CONTIG;
};

// Reads the image as 8-bit RGBA through libtiff's general reader and keeps
// blue, green, red.
int ReadThroughRgba(TIFF* tiff, const TLayout& l, TImageContainer& c, TLoaded& loaded) {
  std::vector<std::uint32_t> rgba(static_cast<std::size_t>(l.Width) * l.Height);
  if (!TIFFReadRGBAImageOriented(tiff, l.Width, l.Height, rgba.data(), ORIENTATION_TOPLEFT, 0))
    return PIXMILL_RESULT_BAD_DATA;
  loaded.Pixels.resize(rgba.size() * 3);
  std::uint8_t* d = loaded.Pixels.data();
  for (std::uint32_t p : rgba) {
    *d++ = static_cast<std::uint8_t>(TIFFGetB(p));
    *d++ = static_cast<std::uint8_t>(TIFFGetG(p));
    *d++ = static_cast<std::uint8_t>(TIFFGetR(p));
  }
  c.PixelType = PIXMILL_PIXEL_BGR24;
  c.BytesPerLine = static_cast<std::int32_t>(l.Width * 3);
  return PIXMILL_RESULT_OK;
}

// Strip-by-strip reading of the contiguous layouts handled here directly.
int ReadScanlines(TIFF* tiff, const TLayout& l, TImageContainer& c, TLoaded& loaded) {
  const bool gray = l.Photometric == PHOTOMETRIC_MINISBLACK || l.Photometric == PHOTOMETRIC_MINISWHITE;
  const bool palette = l.Photometric == PHOTOMETRIC_PALETTE;
  const bool rgb = l.Photometric == PHOTOMETRIC_RGB && l.Samples >= 3;
  const bool cmyk = l.Photometric == PHOTOMETRIC_SEPARATED && l.Samples >= 4 && l.Bits == 8;
  const std::size_t width = l.Width;
  int outBytes;  // bytes per output pixel
  if ((gray || palette) && l.Samples == 1 && (l.Bits == 1 || l.Bits == 2 || l.Bits == 4 || l.Bits == 8)) {
    outBytes = 1;
    c.PixelType = PIXMILL_PIXEL_PALETTE8;
  } else if (gray && l.Samples == 1 && l.Bits == 16) {
    outBytes = 2;
    c.PixelType = PIXMILL_PIXEL_GRAY16;
  } else if ((rgb && (l.Bits == 8 || l.Bits == 16)) || cmyk) {
    outBytes = 3;
    c.PixelType = PIXMILL_PIXEL_BGR24;
  } else {
    return -1;  // not a layout of this reader
  }
  const tmsize_t lineSize = TIFFScanlineSize(tiff);
  if (lineSize <= 0) return PIXMILL_RESULT_BAD_DATA;
  std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
  loaded.Pixels.resize(width * outBytes * l.Height);
  c.BytesPerLine = static_cast<std::int32_t>(width * outBytes);
  const int levels = 1 << std::min<int>(l.Bits, 8);

  if (palette) {
    std::uint16_t *red, *green, *blue;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) return PIXMILL_RESULT_BAD_DATA;
    loaded.Palette.assign(768, 0);
    // Colour maps are 16-bit; old writers put 8-bit values in them.
    bool eightBit = true;
    for (int i = 0; i < levels; ++i)
      if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
    for (int i = 0; i < levels; ++i) {
      const int shift = eightBit ? 0 : 8;
      loaded.Palette[3 * i] = static_cast<std::uint8_t>(blue[i] >> shift);
      loaded.Palette[3 * i + 1] = static_cast<std::uint8_t>(green[i] >> shift);
      loaded.Palette[3 * i + 2] = static_cast<std::uint8_t>(red[i] >> shift);
    }
  } else if (gray && l.Bits < 8) {
    // Gray below 8 bits becomes a palette of its levels.
    loaded.Palette.assign(768, 0);
    for (int i = 0; i < levels; ++i) {
      const int level = i * 255 / (levels - 1);
      const auto v = static_cast<std::uint8_t>(l.Photometric == PHOTOMETRIC_MINISWHITE ? 255 - level : level);
      std::memset(&loaded.Palette[3 * i], v, 3);
    }
  }

  // 8-bit RGB rows are read straight into place and turned round there.
  const bool inPlace = rgb && l.Bits == 8 && l.Samples == 3 && static_cast<std::size_t>(lineSize) == width * 3;
  for (std::uint32_t y = 0; y < l.Height; ++y) {
    std::uint8_t* d = loaded.Pixels.data() + y * width * outBytes;
    if (inPlace) {
      if (TIFFReadScanline(tiff, d, y, 0) < 0) return PIXMILL_RESULT_BAD_DATA;
      for (std::size_t x = 0; x < width; ++x, d += 3) std::swap(d[0], d[2]);
      continue;
    }
    if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) return PIXMILL_RESULT_BAD_DATA;
    const std::uint8_t* s = line.data();
    if (outBytes == 1 && l.Bits == 8) {
      if (gray && l.Photometric == PHOTOMETRIC_MINISWHITE)
        for (std::size_t x = 0; x < width; ++x) d[x] = static_cast<std::uint8_t>(255 - s[x]);
      else
        std::memcpy(d, s, width);
    } else if (outBytes == 1) {
      const int perByte = 8 / l.Bits, mask = levels - 1;
      for (std::size_t x = 0; x < width; ++x) {
        const int shift = 8 - l.Bits * (1 + static_cast<int>(x % perByte));
        d[x] = static_cast<std::uint8_t>((s[x / perByte] >> shift) & mask);
      }
    } else if (outBytes == 2) {
      std::memcpy(d, s, width * 2);  // libtiff gives native (little-endian) samples
      if (l.Photometric == PHOTOMETRIC_MINISWHITE) {
        auto* v = reinterpret_cast<std::uint16_t*>(d);
        for (std::size_t x = 0; x < width; ++x) v[x] = static_cast<std::uint16_t>(0xFFFF - v[x]);
      }
    } else if (cmyk) {
      for (std::size_t x = 0; x < width; ++x, s += l.Samples, d += 3) {
        d[0] = CmykComponent(s[2], s[3]);
        d[1] = CmykComponent(s[1], s[3]);
        d[2] = CmykComponent(s[0], s[3]);
      }
    } else if (l.Bits == 8) {
      const int step = l.Samples;
      if (step == 3) {
        for (std::size_t x = 0; x < width; ++x, s += 3, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
      } else {
        for (std::size_t x = 0; x < width; ++x, s += step, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
      }
    } else {
      const auto* v = reinterpret_cast<const std::uint16_t*>(s);
      for (std::size_t x = 0; x < width; ++x, v += l.Samples, d += 3)
        d[0] = static_cast<std::uint8_t>(v[2] >> 8), d[1] = static_cast<std::uint8_t>(v[1] >> 8),
        d[2] = static_cast<std::uint8_t>(v[0] >> 8);
    }
  }
  return PIXMILL_RESULT_OK;
}

int Load(const char* fileName, TImageContainer& c, TLoaded& loaded) {
  Silence();
  TTiffFile tiff(TIFFOpen(fileName, "r"));
  if (!tiff) return PIXMILL_RESULT_CANNOT_OPEN;
  TLayout l;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &l.Width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &l.Height);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &l.Bits);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &l.Samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &l.Planar);
  if (!TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &l.Photometric)) l.Photometric = PHOTOMETRIC_MINISWHITE;
  // Everything is checked against Pixmill's bitmap limit before allocating:
  // four bytes a pixel covers the RGBA reader's buffer too.
  if (l.Width == 0 || l.Height == 0 || l.Width > 0x7FFFFFFF || l.Height > 0x7FFFFFFF ||
      static_cast<std::int64_t>(l.Width) * l.Height > MaxImageBytes / 4)
    return PIXMILL_RESULT_BAD_DATA;
  c.Width = static_cast<std::int32_t>(l.Width);
  c.Height = static_cast<std::int32_t>(l.Height);
  int result = -1;
  if (l.Planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff.get()) && l.Photometric != PHOTOMETRIC_YCBCR)
    result = ReadScanlines(tiff.get(), l, c, loaded);
  if (result < 0) result = ReadThroughRgba(tiff.get(), l, c, loaded);
  return result;
}

std::string Lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// The compression named in the option text: words separated by blanks,
// commas or semicolons; "compression=NAME" or a bare NAME.
std::uint16_t CompressionOf(const char* options) {
  std::uint16_t chosen = COMPRESSION_LZW;
  if (!options) return chosen;
  const std::string text = Lower(std::string(options, strnlen(options, 4096)));
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find_first_of(" ,;", at), text.size());
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.rfind("compression=", 0) == 0) word = word.substr(12);
    if (word == "none") chosen = COMPRESSION_NONE;
    else if (word == "lzw") chosen = COMPRESSION_LZW;
    else if (word == "deflate" || word == "zip") chosen = COMPRESSION_ADOBE_DEFLATE;
    else if (word == "packbits") chosen = COMPRESSION_PACKBITS;
  }
  return chosen;
}

bool IsGrayRamp(const std::uint8_t* palette) {
  for (int i = 0; i < 256; ++i)
    if (palette[3 * i] != i || palette[3 * i + 1] != i || palette[3 * i + 2] != i) return false;
  return true;
}

int Save(const char* fileName, const TImageContainer& c) {
  Silence();
  const int code = c.PixelType;
  if (code != PIXMILL_PIXEL_PALETTE8 && code != PIXMILL_PIXEL_GRAY16 && code != PIXMILL_PIXEL_BGR24 &&
      code != PIXMILL_PIXEL_BGR32)
    return PIXMILL_RESULT_PIXEL_FORMAT;
  const int inBytes = code == PIXMILL_PIXEL_PALETTE8 ? 1 : code == PIXMILL_PIXEL_GRAY16 ? 2 : code == PIXMILL_PIXEL_BGR24 ? 3 : 4;
  if (c.Width <= 0 || c.Height <= 0 || !c.Map || c.BytesPerLine < static_cast<std::int64_t>(c.Width) * inBytes)
    return PIXMILL_RESULT_BAD_DATA;
  const auto* palette = static_cast<const std::uint8_t*>(c.Palette);
  const bool gray = code == PIXMILL_PIXEL_GRAY16 || (code == PIXMILL_PIXEL_PALETTE8 && (!palette || IsGrayRamp(palette)));
  TTiffFile tiff(TIFFOpen(fileName, "w"));
  if (!tiff) return PIXMILL_RESULT_CANNOT_OPEN;
  TIFF* t = tiff.get();
  const int samples = code == PIXMILL_PIXEL_PALETTE8 || code == PIXMILL_PIXEL_GRAY16 ? 1 : 3;
  const int bits = code == PIXMILL_PIXEL_GRAY16 ? 16 : 8;
  const std::uint16_t compression = CompressionOf(c.Options);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(c.Width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(c.Height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // Differences of neighbouring samples pack better; palette indices have
  // no such order.
  if ((compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE) && (samples == 3 || gray))
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               samples == 3 ? PHOTOMETRIC_RGB : gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE);
  std::vector<std::uint16_t> map;
  if (samples == 1 && !gray) {
    map.resize(768);
    for (int i = 0; i < 256; ++i) {
      map[i] = static_cast<std::uint16_t>(palette[3 * i + 2] * 257);
      map[256 + i] = static_cast<std::uint16_t>(palette[3 * i + 1] * 257);
      map[512 + i] = static_cast<std::uint16_t>(palette[3 * i] * 257);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
  }
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  const std::size_t outRow = static_cast<std::size_t>(c.Width) * samples * (bits / 8);
  std::vector<std::uint8_t> line(outRow);
  const auto* map8 = static_cast<const std::uint8_t*>(c.Map);
  for (int y = 0; y < c.Height; ++y) {
    const std::uint8_t* s = map8 + static_cast<std::ptrdiff_t>(y) * c.BytesPerLine;
    if (samples == 1) {
      std::memcpy(line.data(), s, outRow);
    } else {
      std::uint8_t* d = line.data();
      for (int x = 0; x < c.Width; ++x, s += inBytes, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
    if (TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0) < 0) return PIXMILL_RESULT_BAD_DATA;
  }
  if (!TIFFWriteDirectory(t)) return PIXMILL_RESULT_CANNOT_CLOSE;
  TIFFClose(tiff.release());
  return PIXMILL_RESULT_OK;
}

}  // namespace

int32_t LibLoadImage(char* fileName, char* /*format*/, TImageContainer* image) {
  if (!fileName || !image) return PIXMILL_RESULT_BAD_DATA;
  auto loaded = std::make_unique<TLoaded>();
  {
    const std::lock_guard<std::mutex> lock(LoadedLock);
    loaded->Pixels = std::move(Spare);
    Spare = {};
  }
  TImageContainer c = *image;
  int result;
  try {
    result = Load(fileName, c, *loaded);
  } catch (const std::bad_alloc&) {
    result = PIXMILL_RESULT_BAD_DATA;
  }
  if (result != PIXMILL_RESULT_OK) return result;
  c.Map = loaded->Pixels.data();
  c.Palette = loaded->Palette.empty() ? nullptr : loaded->Palette.data();
  *image = c;
  const std::lock_guard<std::mutex> lock(LoadedLock);
  Outstanding.push_back(std::move(loaded));
  return PIXMILL_RESULT_OK;
}

int32_t LibSaveImage(char* fileName, char* /*format*/, TImageContainer* image) {
  if (!fileName || !image) return PIXMILL_RESULT_BAD_DATA;
  try {
    return Save(fileName, *image);
  } catch (const std::bad_alloc&) {
    return PIXMILL_RESULT_BAD_DATA;
  }
}

int32_t LibFreeImage(TImageContainer* image) {
  if (!image || !image->Map) return PIXMILL_RESULT_OK;
  const std::lock_guard<std::mutex> lock(LoadedLock);
  const auto found = std::find_if(Outstanding.begin(), Outstanding.end(), [&](const auto& loaded) {
    return loaded->Pixels.data() == image->Map;
  });
  if (found == Outstanding.end()) return PIXMILL_RESULT_BAD_DATA;
  Spare = std::move((*found)->Pixels);
  Outstanding.erase(found);
  image->Map = nullptr;
  image->Palette = nullptr;
  return PIXMILL_RESULT_OK;
}

char* LibGetLoadFilter() { return Filter; }
char* LibGetSaveFilter() { return Filter; }
