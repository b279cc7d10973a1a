// The canvas of the platform bitmap: font lookup, glyph rendering straight
// into the clipped surface rows, and bitmap drawing.
#include "PlatformCanvas.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include "AsciiCase.h"
#include "Exceptions.h"
#include "PlatformBitmap.h"

// Fontconfig loses a few hundred bytes while it parses its configuration,
// once per process; the leak checker of sanitizer builds passes over them.
#if defined(__SANITIZE_ADDRESS__)
#define PIXMILL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PIXMILL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(PIXMILL_ADDRESS_SANITIZER)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace {

// Where the default face lives when fontconfig does not find it.
constexpr const char* DefaultFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char32_t ReplacementCharacter = 0xFFFD;

std::uint32_t EntryColor(const TPaletteEntry& e) { return MakeColor(e.Red, e.Green, e.Blue); }

// The first palette entry nearest to color.
std::uint8_t NearestEntry(std::span<const TPaletteEntry> palette, std::uint32_t color) {
  return static_cast<std::uint8_t>(NearestPaletteEntry(palette.data(), static_cast<int>(std::min<std::size_t>(palette.size(), 256)),
                                                       color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
}

// Decodes one character at text[pos], advancing pos. A byte that cannot start
// a character, and the valid start of a sequence that breaks off, each give
// one U+FFFD (overlong forms and surrogates are not valid).
char32_t NextCharacter(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  int more = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) more = 1, value = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) more = 2, value = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) more = 3, value = lead & 0x07;
  else return ReplacementCharacter;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  for (int i = 0; i < more; ++i) {
    if (pos >= text.size()) return ReplacementCharacter;
    const auto next = static_cast<unsigned char>(text[pos]);
    if (next < low || next > high) return ReplacementCharacter;
    low = 0x80, high = 0xBF;
    value = (value << 6) | (next & 0x3F);
    ++pos;
  }
  return value;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (NextCharacter(text, pos) == ReplacementCharacter && text.substr(start, pos - start) != "\xEF\xBF\xBD")
      return false;
  }
  return true;
}

// The font file of a family that fontconfig knows by that name (one of the
// matched font's family names equals it, ignoring ASCII case), or "".
std::string FindFontFile(const std::string& family, int& index) {
  if (family.empty() || !IsUtf8(family) || family.find('\0') != std::string::npos) return {};
  if (!FcInit()) return {};
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return {};
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return {};
  std::string file;
  FcChar8* value = nullptr;
  bool known = false;
  for (int i = 0; !known && FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i)
    known = AsciiSameText(reinterpret_cast<const char*>(value), family);
  if (known && FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch) {
    file = reinterpret_cast<const char*>(value);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
  }
  FcPatternDestroy(match);
  return file;
}

// round(a × 96 / 72) for a ≥ 0, halves up (the platform's MulDiv).
std::int64_t PointsToPixels(std::int64_t points) { return (points * 96 + 36) / 72; }

}  // namespace

// One FreeType face at the pixel size of a canvas font.
class TPlatformCanvas::TFace {
 public:
  TFace(const std::string& name, int size) : Name(name), Size(size) {
    if (FT_Init_FreeType(&library_) != 0) throw Exception("Font not available: " + std::string(DefaultFontName));
    int index = 0;
    std::string file = FindFontFile(name, index);
    if (file.empty() || !Open(file, index)) {
      index = 0;
      file = FindFontFile(DefaultFontName, index);
      if (file.empty() || !Open(file, index)) {
        file = DefaultFontFile;
        if (!Open(file, 0)) throw Exception("Font not available: " + std::string(DefaultFontName));
      }
    }
    File = file;
    SetSize(size);
  }
  ~TFace() {
    if (face_) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  TFace(const TFace&) = delete;
  TFace& operator=(const TFace&) = delete;

  // The advance of a glyph in whole pixels.
  std::int64_t Advance(FT_UInt glyph) const {
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_HINTING, &advance) != 0) return 0;
    return (static_cast<std::int64_t>(advance) + 0x8000) >> 16;
  }
  FT_UInt Glyph(char32_t character) const { return FT_Get_Char_Index(face_, character); }

  FT_Library Library() const { return library_; }
  FT_Face Handle() const { return face_; }

  const std::string Name;
  const int Size;
  std::string File;
  std::int64_t Ascent = 0;
  std::int64_t Descent = 0;

 private:
  bool Open(const std::string& file, int index) {
    FT_Face face = nullptr;
    if (FT_New_Face(library_, file.c_str(), index, &face) != 0) return false;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0 || face->ascender - face->descender <= 0) {
      FT_Done_Face(face);
      return false;
    }
    face_ = face;
    return true;
  }

  void SetSize(int size) {
    const int points = size == 0 ? DefaultFontSize : size;
    const std::int64_t pixels = PointsToPixels(points < 0 ? -static_cast<std::int64_t>(points) : points);
    const std::int64_t em = face_->units_per_EM;
    const std::int64_t cell = face_->ascender - face_->descender;
    std::int64_t ppem = points > 0 ? pixels : (pixels * em + cell / 2) / cell;
    ppem = std::clamp<std::int64_t>(ppem, 1, 0xFFFF);
    if (FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(ppem)) != 0)
      throw Exception("Font not available: " + Name);
    Ascent = (face_->ascender * ppem + em - 1) / em;
    Descent = (-face_->descender * ppem + em - 1) / em;
  }

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

namespace {

// Where the spans of one glyph go: the surface, the glyph's pen position
// and baseline in surface pixels, and the text colour.
struct TSpanTarget {
  const TCanvasSurface* Surface;
  std::int64_t PenX;
  std::int64_t Baseline;
  std::uint8_t Red, Green, Blue;
  std::uint8_t Index;  // the colour's palette entry on 8 bits
};

// FreeType's rows count upwards from the baseline: row y of the glyph is
// surface row Baseline − 1 − y.
void DrawSpans(int y, int count, const FT_Span* spans, void* user) {
  const TSpanTarget& t = *static_cast<const TSpanTarget*>(user);
  const TCanvasSurface& s = *t.Surface;
  const std::int64_t row = t.Baseline - 1 - y;
  if (row < 0 || row >= s.Height) return;
  std::uint8_t* line = s.Pixels + row * s.RowBytes;
  const int step = s.BitsPerPixel / 8;
  for (int i = 0; i < count; ++i) {
    const std::int64_t x0 = std::max<std::int64_t>(t.PenX + spans[i].x, 0);
    const std::int64_t x1 = std::min<std::int64_t>(t.PenX + spans[i].x + spans[i].len, s.Width);
    const int a = spans[i].coverage;
    if (x0 >= x1 || a == 0) continue;
    if (step == 1) {
      if (a >= 128) std::memset(line + x0, t.Index, static_cast<std::size_t>(x1 - x0));
      continue;
    }
    for (std::uint8_t* p = line + x0 * step; p < line + x1 * step; p += step) {
      if (a == 255) {
        p[0] = t.Blue, p[1] = t.Green, p[2] = t.Red;
      } else {
        p[0] = static_cast<std::uint8_t>((p[0] * (255 - a) + t.Blue * a + 127) / 255);
        p[1] = static_cast<std::uint8_t>((p[1] * (255 - a) + t.Green * a + 127) / 255);
        p[2] = static_cast<std::uint8_t>((p[2] * (255 - a) + t.Red * a + 127) / 255);
      }
    }
  }
}

}  // namespace

TCanvasSurface TCanvasSurface::Of(TPlatformBitmap& bitmap) {
  TCanvasSurface s;
  s.Pixels = bitmap.ScanLine(0);
  s.RowBytes = bitmap.RowBytes();
  s.Width = bitmap.Width();
  s.Height = bitmap.Height();
  s.BitsPerPixel = bitmap.BitsPerPixel();
  s.Palette = bitmap.Palette();
  return s;
}

TCanvasSurface TCanvasSurface::Of(TLinearBitmap& bitmap) {
  TCanvasSurface s;
  s.Pixels = bitmap.Pixels.get();
  s.RowBytes = bitmap.RowBytes;
  s.Width = bitmap.Width;
  s.Height = bitmap.Height;
  s.BitsPerPixel = bitmap.PixelBytes * 8;
  if (bitmap.Palette) s.Palette = *bitmap.Palette;
  return s;
}

TPlatformCanvas::TPlatformCanvas(const TCanvasSurface& surface) : surface_(surface) {
  if (surface_.BitsPerPixel != 8 && surface_.BitsPerPixel != 24 && surface_.BitsPerPixel != 32)
    throw ELinearBitmap("Unsupported pixel format");
  if (!surface_.Pixels) surface_.Width = surface_.Height = 0;
}

TPlatformCanvas::~TPlatformCanvas() = default;

TPlatformCanvas::TFace& TPlatformCanvas::Face() {
  if (!face_ || face_->Name != Font.Name || face_->Size != Font.Size) {
    face_.reset();
    face_ = std::make_unique<TFace>(Font.Name, Font.Size);
  }
  return *face_;
}

std::string TPlatformCanvas::FontFile() { return Face().File; }

std::int64_t TPlatformCanvas::TextWidth(std::string_view text) {
  if (text.empty()) return 0;
  const TFace& face = Face();
  std::int64_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) width += face.Advance(face.Glyph(NextCharacter(text, pos)));
  return width;
}

std::int64_t TPlatformCanvas::TextHeight(std::string_view /*text*/) {
  const TFace& face = Face();
  return face.Ascent + face.Descent;
}

std::int64_t TPlatformCanvas::TextAscent() { return Face().Ascent; }

void TPlatformCanvas::TextOut(std::int64_t x, std::int64_t y, std::string_view text) {
  if (text.empty() || surface_.Width <= 0 || surface_.Height <= 0) return;
  TFace& face = Face();
  const std::int64_t baseline = y + face.Ascent;
  // Nothing of a cell wholly above or below the surface can show. Glyphs
  // may reach out of the cell, so allow one em either way.
  const std::int64_t em = face.Handle()->size->metrics.y_ppem;
  if (baseline + face.Descent + em <= 0 || baseline - face.Ascent - em >= surface_.Height) return;
  TSpanTarget target{&surface_, x, baseline, static_cast<std::uint8_t>(Font.Color),
                     static_cast<std::uint8_t>(Font.Color >> 8), static_cast<std::uint8_t>(Font.Color >> 16), 0};
  if (surface_.BitsPerPixel == 8) target.Index = NearestEntry(surface_.Palette, Font.Color);
  FT_Face handle = face.Handle();
  for (std::size_t pos = 0; pos < text.size() && target.PenX < surface_.Width + em;) {
    const FT_UInt glyph = face.Glyph(NextCharacter(text, pos));
    const std::int64_t advance = face.Advance(glyph);
    // A glyph stays within an em or two of its pen position; loading the
    // far ones would only cost time.
    if (target.PenX + advance + 2 * em < 0) {
      target.PenX += advance;
      continue;
    }
    if (FT_Load_Glyph(handle, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0 &&
        handle->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_BBox box;
      FT_Outline_Get_CBox(&handle->glyph->outline, &box);
      // The glyph's pixels relative to its pen position (y up), cut to the
      // surface; FreeType renders only inside that clip box.
      const std::int64_t left = std::max<std::int64_t>(box.xMin >> 6, -target.PenX);
      const std::int64_t right = std::min<std::int64_t>((box.xMax + 63) >> 6, surface_.Width - target.PenX);
      const std::int64_t bottom = std::max<std::int64_t>(box.yMin >> 6, baseline - surface_.Height);
      const std::int64_t top = std::min<std::int64_t>((box.yMax + 63) >> 6, baseline);
      // Span positions are 16-bit: the glyph is rendered in strips of at
      // most StripWidth columns, each moved to start at 0.
      constexpr std::int64_t StripWidth = 16384;
      FT_Outline* outline = &handle->glyph->outline;
      for (std::int64_t strip = left; strip < right && bottom < top; strip += StripWidth) {
        FT_Outline_Translate(outline, static_cast<FT_Pos>(-strip * 64), 0);
        TSpanTarget part = target;
        part.PenX = target.PenX + strip;
        FT_Raster_Params params{};
        params.source = outline;
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = DrawSpans;
        params.user = &part;
        params.clip_box = {0, static_cast<FT_Pos>(bottom), static_cast<FT_Pos>(std::min(right - strip, StripWidth)),
                           static_cast<FT_Pos>(top)};
        FT_Outline_Render(face.Library(), outline, &params);
        FT_Outline_Translate(outline, static_cast<FT_Pos>(strip * 64), 0);
      }
    }
    target.PenX += advance;
  }
}

void TPlatformCanvas::Draw(std::int64_t x, std::int64_t y, const TPlatformBitmap& picture) {
  if (picture.Empty() || surface_.Width <= 0 || surface_.Height <= 0) return;
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), x1 = std::min<std::int64_t>(x + picture.Width(), surface_.Width);
  const std::int64_t y0 = std::max<std::int64_t>(y, 0), y1 = std::min<std::int64_t>(y + picture.Height(), surface_.Height);
  if (x0 >= x1 || y0 >= y1) return;
  const int bits = picture.BitsPerPixel();
  const std::vector<TPaletteEntry>& palette = picture.Palette();
  // The colour of a palette index; without a palette indices are a gray ramp.
  auto indexColor = [&](std::uint32_t index) -> std::uint32_t {
    if (palette.empty()) {
      const auto level = static_cast<std::uint8_t>(index * 255 / ((1u << bits) - 1));
      return MakeColor(level, level, level);
    }
    return index < palette.size() ? EntryColor(palette[index]) : 0;
  };
  const bool transparent = picture.Transparent;
  const std::uint32_t clear = picture.TransparentColor();
  std::unordered_map<std::uint32_t, std::uint8_t> entries;  // colour to palette entry on 8 bits
  const int step = surface_.BitsPerPixel / 8;
  for (std::int64_t row = y0; row < y1; ++row) {
    const int py = static_cast<int>(row - y);
    const std::uint8_t* in = picture.ScanLine(py);
    std::uint8_t* out = surface_.Pixels + row * surface_.RowBytes;
    for (std::int64_t column = x0; column < x1; ++column) {
      const int px = static_cast<int>(column - x);
      std::uint32_t color;
      if (bits == 24 || bits == 32) {
        const std::uint8_t* p = in + px * (bits / 8);
        color = MakeColor(p[2], p[1], p[0]);
      } else {
        color = indexColor(bits == 8 ? in[px] : picture.GetPixel(px, py));
      }
      if (transparent && color == clear) continue;
      std::uint8_t* p = out + column * step;
      if (step == 1) {
        auto found = entries.find(color);
        if (found == entries.end()) found = entries.emplace(color, NearestEntry(surface_.Palette, color)).first;
        *p = found->second;
      } else {
        p[0] = static_cast<std::uint8_t>(color >> 16), p[1] = static_cast<std::uint8_t>(color >> 8);
        p[2] = static_cast<std::uint8_t>(color);
      }
    }
  }
}
