// The metafile reader: takes the file in, tells WMF from EMF, works out the
// picture size at 96 dpi, and plays the records through one small device
// context (objects, pens, brushes, the font height, colours, the window and
// viewport mapping) onto the rasteriser.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BMPLoader.h"
#include "BitmapConversion.h"
#include "Exceptions.h"
#include "LinarBitmap.h"
#include "MemStream.h"
#include "MetafileRaster.h"
#include "ReaderKit.h"
#include "Streams.h"
#include "WMFLoader.h"

namespace {

// Every structural error in the file ends the read with this one exception.
[[noreturn]] void Invalid() { throw EInvalidGraphic("Metafile is not valid"); }

// A file starting with this 32-bit value has a 22-byte placeable header before the WMF header.
constexpr std::uint32_t PlaceableKey = 0x9AC6CDD7;
constexpr std::uint32_t EnhancedSignature = 0x464D4520;  // " EMF"
// Object indices at or above MaxObjects are ignored, and saves beyond MaxSavedStates are dropped.
// This keeps both tables bounded whatever the file asks for.
constexpr std::size_t MaxObjects = 65536;
constexpr std::size_t MaxSavedStates = 4096;
// Device coordinates are kept within this range: far enough outside any
// picture to draw the same, near enough for exact doubles.
constexpr double FarAway = 1e9;

// Bounded little-endian fields of one record; fields past its end read 0.
class TRecord {
 public:
  // The record does not own its bytes; they belong to the file buffer, which outlives all
  // playback.
  TRecord(const std::uint8_t* data, std::size_t size) : Data_(data), Size_(size) {}
  std::size_t Size() const { return Size_; }
  // Written as bytes <= Size_ - at, after at <= Size_ is checked, so no at + bytes sum can
  // overflow.
  bool Has(std::size_t at, std::uint64_t bytes) const { return at <= Size_ && bytes <= Size_ - at; }
  std::uint16_t U16(std::size_t at) const { return Has(at, 2) ? GetLE16(Data_ + at) : 0; }
  std::int16_t S16(std::size_t at) const { return static_cast<std::int16_t>(U16(at)); }
  std::uint32_t U32(std::size_t at) const { return Has(at, 4) ? GetLE32(Data_ + at) : 0; }
  std::int32_t S32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }
  // An out-of-range request gives an empty span, which callers treat as "absent" rather than as an
  // error.
  std::span<const std::uint8_t> Bytes(std::size_t at, std::uint64_t count) const {
    if (!Has(at, count)) return {};
    return {Data_ + at, static_cast<std::size_t>(count)};
  }

 private:
  const std::uint8_t* Data_;
  std::size_t Size_;
};

// The size is checked before each read, so a stream longer than MaxMetafileBytes stops after at
// most one more piece. A 100 KiB file takes one full 64 KiB read, then a 128 KiB piece that comes
// back short with 36 KiB, which ends the loop.
std::vector<std::uint8_t> ReadAllBytes(TBaseStream& stream) {
  std::vector<std::uint8_t> bytes;
  // Pieces grow from 64 KiB, so small files cost small buffers.
  std::size_t piece = 1 << 16;
  for (;;) {
    const std::size_t at = bytes.size();
    if (static_cast<std::int64_t>(at) > MaxMetafileBytes) Invalid();
    bytes.resize(at + piece);
    const int got = ReadUpTo(stream, bytes.data() + at, static_cast<int>(piece));
    bytes.resize(at + static_cast<std::size_t>(got));
    if (got < static_cast<int>(piece)) return bytes;
    // Pieces double up to 16 MiB, so a large file needs few reads.
    piece = std::min<std::size_t>(piece * 2, 1 << 24);
  }
}

// ---- Text ----

void AppendUtf8(std::string& out, char32_t c) {
  // Each range is encoded in one to four bytes. U+00E9 gives 0xC3 0xA9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Windows-1252 text, which the records of WMF and of the EMF 8-bit text
// record hold, as UTF-8. A zero byte ends the text.
std::string AnsiToUtf8(std::span<const std::uint8_t> text) {
  static constexpr char16_t High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  // Bytes below 0x80 and from 0xA0 up map to the same code point. Only 0x80 to 0x9F go through
  // High.
  for (std::uint8_t b : text) {
    if (b == 0) break;
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? High[b - 0x80] : b);
  }
  return out;
}

// UTF-16 (little-endian) text as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::span<const std::uint8_t> text) {
  std::string out;
  // An odd trailing byte is ignored, and a zero unit ends the text.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    char32_t c = GetLE16(text.data() + i);
    if (c == 0) break;
    // A high surrogate combines with a following low one. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < text.size()) {
      const char32_t low = GetLE16(text.data() + i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // Anything still in the surrogate range here is unpaired, whether a lone low unit or a high
    // unit without its partner.
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

// ---- Bitmaps ----

// The bytes of a packed DIB's header, bit masks and colour table; 0 when
// the header is not one of a DIB.
std::size_t DIBInfoBytes(const TRecord& dib) {
  const std::uint32_t header = dib.U32(0);
  // Core headers (12 bytes) keep the bit count at offset 10 and use 3-byte colour entries. An
  // 8-bit core DIB gives 12 + 768 = 780 bytes; deeper ones have no table.
  if (header == 12) {
    const int bits = dib.U16(10);
    return 12 + (bits <= 8 ? 3u << bits : 0);
  }
  // The header size must be at least 16 and fit in the record. The compression field is read only
  // when the header reaches it, and the colour count likewise.
  if (header < 16 || !dib.Has(0, header)) return 0;
  const int bits = dib.U16(14);
  const std::uint32_t compression = header >= 20 ? dib.U32(16) : 0;
  std::uint64_t colors = header >= 36 ? dib.U32(32) : 0;
  // An 8-bit DIB that gives 0 colours or more than 256 gets all 256. With a 40-byte header that is
  // 40 + 4 * 256 = 1064 bytes.
  if (bits <= 8 && (colors == 0 || colors > (1u << bits))) colors = 1u << bits;
  // Extra mask bytes are counted only for a 40-byte header with one of the two compression values
  // checked here. The colour count is capped before the multiply.
  const std::uint64_t masks = header == 40 ? (compression == 3 ? 12 : compression == 6 ? 16 : 0) : 0;
  const std::uint64_t total = header + masks + 4 * std::min<std::uint64_t>(colors, 1u << 24);
  return dib.Has(0, total) ? static_cast<std::size_t>(total) : 0;
}

// A DIB's picture through the BMP reader; false when it does not decode.
// bottomUp tells whether its rows are stored from the bottom.
bool DecodeDIB(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits, TLinearBitmap& picture,
               bool& bottomUp) {
  if (info.size() < 12) return false;
  const std::uint32_t header = GetLE32(info.data());
  // A core header is always taken as bottom-up; otherwise a positive height means bottom-up.
  bottomUp = header == 12 || (info.size() >= 12 && static_cast<std::int32_t>(GetLE32(info.data() + 8)) > 0);
  const std::uint64_t total = 14 + info.size() + bits.size();
  // The cap keeps the file size within the 32-bit size field and the int write counts.
  if (total > 0x7FFF0000) return false;
  // A 14-byte BMP file header is put in front of the DIB: total size at offset 2, pixel offset (14
  // plus the info bytes) at 10, everything else zero. The result can then go through the BMP
  // reader unchanged.
  std::uint8_t file[14] = {'B', 'M'};
  PutLE32(file + 2, static_cast<std::uint32_t>(total));
  PutLE32(file + 10, static_cast<std::uint32_t>(14 + info.size()));
  TMemStream stream;
  stream.Write(file, 14);
  stream.Write(info.data(), static_cast<int>(info.size()));
  if (!bits.empty()) stream.Write(bits.data(), static_cast<int>(bits.size()));
  stream.Seek(0);
  // A DIB the BMP reader rejects is skipped; it does not fail the whole metafile.
  try {
    ReadBMP(stream, picture);
  } catch (const Exception&) {
    return false;
  }
  return picture.HasData;
}

// ---- Device context ----

struct TPen {
  bool Null = false;
  double Width = 0;  // logical units; 0 is one pixel
  std::uint32_t Color = 0;
};
struct TBrush {
  // Style 1 draws nothing. Style 2 uses Hatch, clamped to 0..5 when filling.
  int Style = 0;  // 0 solid, 1 none, 2 hatched, others drawn solid
  std::uint32_t Color = 0xFFFFFF;
  int Hatch = 0;
};
// Other marks slots held by objects that have no effect here, so later free-slot numbering still
// matches the file's.
enum class TObjectKind { None, Pen, Brush, Font, Other };
struct TObject {
  explicit TObject(TObjectKind kind = TObjectKind::None) : Kind(kind) {}
  TObjectKind Kind;
  TPen Pen;
  TBrush Brush;
  double FontHeight = 0;
};

struct TState {
  TPen Pen;
  TBrush Brush;
  double FontHeight = 0;
  std::uint32_t TextColor = 0;
  std::uint32_t BackColor = 0xFFFFFF;
  bool OpaqueBackground = true;
  bool Winding = false;
  int TextAlign = 0;
  // Map modes outside 2..8, including this default 1, map one logical unit to one device pixel.
  int MapMode = 1;
  double WindowX = 0, WindowY = 0, WindowWidth = 1, WindowHeight = 1;
  double ViewportX = 0, ViewportY = 0, ViewportWidth = 1, ViewportHeight = 1;
  double CurrentX = 0, CurrentY = 0;  // logical
};

// Plays records of either kind: the drawing in logical units, mapped to
// device pixels the WMF or the EMF way.
class TPlayer {
 public:
  // The enhanced flag picks the mapping for the whole file: EMF through the map mode, viewport and
  // frame, or WMF straight from the window to the picture.
  TPlayer(TMetafileRaster& raster, bool enhanced) : Raster_(raster), Enhanced_(enhanced) {}

  TState State;
  // WMF: the picture covers the window. EMF: device pixels of the reference
  // device map to the picture through the frame.
  double FrameX = 0, FrameY = 0, FrameScaleX = 1, FrameScaleY = 1;
  double DevicePerMillimetreX = 96 / 25.4, DevicePerMillimetreY = 96 / 25.4;

  // ---- Mapping ----

  // Device pixels (unrounded) per logical unit, with sign.
  double ScaleX() const { return Enhanced_ ? DeviceScale(true) * FrameScaleX : Raster_.Width() / State.WindowWidth; }
  // In WMF the window always spans the whole picture: a window 1000 wide on a 500-pixel picture
  // gives 0.5 pixels per unit.
  double ScaleY() const {
    return Enhanced_ ? DeviceScale(false) * FrameScaleY : Raster_.Height() / State.WindowHeight;
  }
  // Results are rounded to whole pixels, halves up. With that scale, x = 333 maps to 166.5 and
  // then to 167. Clamping first keeps huge coordinates finite.
  TRasterPoint Map(double x, double y) const {
    double px, py;
    if (Enhanced_) {
      px = (DeviceX(x) - FrameX) * FrameScaleX;
      py = (DeviceY(y) - FrameY) * FrameScaleY;
    } else {
      px = (x - State.WindowX) * ScaleX();
      py = (y - State.WindowY) * ScaleY();
    }
    // The platform draws in whole device pixels.
    return {std::floor(std::clamp(px, -FarAway, FarAway) + 0.5), std::floor(std::clamp(py, -FarAway, FarAway) + 0.5)};
  }

  // ---- Objects ----

  void Create(std::size_t index, const TObject& object) {
    // Indices at or above MaxObjects are dropped. A higher index grows the table, and the slots in
    // between stay None.
    if (index >= MaxObjects) return;
    if (index >= Objects_.size()) Objects_.resize(index + 1);
    Objects_[index] = object;
  }
  // The WMF way: the lowest free slot.
  void CreateInFreeSlot(const TObject& object) {
    auto free = std::find_if(Objects_.begin(), Objects_.end(),
                             [](const TObject& o) { return o.Kind == TObjectKind::None; });
    // When no slot is free, find_if returns the end, and the object is appended at index size().
    Create(static_cast<std::size_t>(free - Objects_.begin()), object);
  }
  void Select(std::size_t index) {
    // Unknown indices and slots holding None or Other change nothing.
    if (index >= Objects_.size()) return;
    const TObject& object = Objects_[index];
    switch (object.Kind) {
      case TObjectKind::Pen: State.Pen = object.Pen; break;
      case TObjectKind::Brush: State.Brush = object.Brush; break;
      case TObjectKind::Font: State.FontHeight = object.FontHeight; break;
      default: break;
    }
  }
  void Delete(std::size_t index) {
    // A deleted slot becomes None, so the next WMF creation can reuse it.
    if (index < Objects_.size()) Objects_[index] = TObject{};
  }
  void SelectStock(std::uint32_t stock) {
    static constexpr std::uint8_t Grays[5] = {255, 192, 128, 64, 0};
    // Stock 0 to 4 are solid brushes from white to black. 5 is the null brush, 6 and 7 are white
    // and black one-pixel pens, 8 is the null pen, and 10 to 17 reset the font to the default
    // size; other values are ignored.
    if (stock <= 4) State.Brush = {0, MakeColor(Grays[stock], Grays[stock], Grays[stock]), 0};
    else if (stock == 5) State.Brush = {1, 0, 0};
    else if (stock == 6) State.Pen = {false, 0, 0xFFFFFF};
    else if (stock == 7) State.Pen = {false, 0, 0};
    else if (stock == 8) State.Pen = {true, 0, 0};
    else if (stock >= 10 && stock <= 17) State.FontHeight = 0;
  }
  void SaveState() {
    // Saves past MaxSavedStates are dropped, while the matching restores still pop. A file that
    // goes too deep therefore restores earlier levels.
    if (Saved_.size() < MaxSavedStates) Saved_.push_back(State);
  }
  void RestoreState(std::int32_t which) {
    // Negative: that many levels back; positive: the level of that number.
    std::int64_t keep = which < 0 ? static_cast<std::int64_t>(Saved_.size()) + which
                                  : static_cast<std::int64_t>(which) - 1;
    // With 3 saved states, -1 gives keep 2: the last state is restored and 2 remain. 1 gives keep
    // 0: the first is restored and the stack empties. Out-of-range values change nothing.
    if (keep < 0 || keep >= static_cast<std::int64_t>(Saved_.size())) return;
    State = Saved_[static_cast<std::size_t>(keep)];
    Saved_.resize(static_cast<std::size_t>(keep));
  }

  // ---- Drawing, in logical units ----

  void MoveTo(double x, double y) { State.CurrentX = x, State.CurrentY = y; }
  void LineTo(double x, double y) {
    // The current position is mapped again at each call, so it follows any window or viewport
    // change since the MoveTo.
    Stroke({Map(State.CurrentX, State.CurrentY), Map(x, y)}, false);
    MoveTo(x, y);
  }
  void Polyline(const std::vector<TRasterPoint>& logical) {
    TRasterPath path;
    for (const TRasterPoint& p : logical) path.push_back(Map(p.X, p.Y));
    Stroke(path, false);
  }
  void Polygons(const std::vector<std::vector<TRasterPoint>>& logical) {
    std::vector<TRasterPath> paths;
    for (const auto& polygon : logical) {
      if (polygon.empty()) continue;
      TRasterPath& path = paths.emplace_back();
      for (const TRasterPoint& p : polygon) path.push_back(Map(p.X, p.Y));
    }
    // All polygons are filled together, so the fill rule sees their union; each outline is then
    // stroked on top.
    Fill(paths);
    for (const TRasterPath& path : paths) Stroke(path, true);
  }
  void Rectangle(double left, double top, double right, double bottom) {
    TRasterPoint a = Map(left, top), b = Map(right, bottom);
    if (a.X > b.X) std::swap(a.X, b.X);
    if (a.Y > b.Y) std::swap(a.Y, b.Y);
    const TRasterPath area = {{a.X, a.Y}, {b.X, a.Y}, {b.X, b.Y}, {a.X, b.Y}};
    Fill(std::vector<TRasterPath>{area});
    // A thin outline runs along the inside of the rectangle.
    if (PenWidth() <= 1.5) Stroke({{a.X, a.Y}, {b.X - 1, a.Y}, {b.X - 1, b.Y - 1}, {a.X, b.Y - 1}}, true);
    else Stroke(area, true);
  }
  void Ellipse(double left, double top, double right, double bottom) {
    TRasterPoint a = Map(left, top), b = Map(right, bottom);
    if (a.X > b.X) std::swap(a.X, b.X);
    if (a.Y > b.Y) std::swap(a.Y, b.Y);
    const double cx = (a.X + b.X) / 2, cy = (a.Y + b.Y) / 2, rx = (b.X - a.X) / 2, ry = (b.Y - a.Y) / 2;
    // About two corners per pixel of the combined radii, kept between 8 and 1024.
    const int corners = static_cast<int>(std::clamp(std::ceil((rx + ry) * 2), 8.0, 1024.0));
    std::vector<TRasterPoint> unit(static_cast<std::size_t>(corners));
    for (int i = 0; i < corners; ++i) {
      const double angle = 2 * 3.14159265358979323846 * i / corners;
      unit[static_cast<std::size_t>(i)] = {std::cos(angle), std::sin(angle)};
    }
    auto outline = [&](double inset) {
      TRasterPath path(unit.size());
      for (std::size_t i = 0; i < unit.size(); ++i)
        path[i] = {cx + std::max(rx - inset, 0.0) * unit[i].X, cy + std::max(ry - inset, 0.0) * unit[i].Y};
      return path;
    };
    Fill(std::vector<TRasterPath>{outline(0)});
    if (PenWidth() <= 1.5) {
      // A thin outline is drawn half a pixel in, snapped down to whole pixels, so it lies on the
      // filled area's border pixels.
      TRasterPath path = outline(0.5);
      for (TRasterPoint& p : path) p = {std::floor(p.X), std::floor(p.Y)};
      Stroke(path, true);
    } else {
      Stroke(outline(0), true);
    }
  }
  void Text(double x, double y, const std::string& text) {
    const TRasterPoint p = Map(x, y);
    // The font height is turned into device pixels with the vertical scale's size; its sign is
    // kept, so cell and em heights stay apart.
    Raster_.Text(p.X, p.Y, text, {State.FontHeight * std::abs(ScaleY()), State.TextColor}, State.TextAlign,
                 State.OpaqueBackground, State.BackColor);
  }
  // Fills a logical rectangle with the background colour (opaque text).
  void ClearRectangle(double left, double top, double right, double bottom) {
    const TRasterPoint a = Map(left, top), b = Map(right, bottom);
    // FillRectangle sorts the corners, so a flipped mapping still clears the right area.
    Raster_.FillRectangle(static_cast<std::int64_t>(a.X), static_cast<std::int64_t>(a.Y),
                          static_cast<std::int64_t>(b.X), static_cast<std::int64_t>(b.Y), State.BackColor);
  }
  // A block transfer without a source: black, white or the brush.
  void PatternBlock(double x, double y, double width, double height, std::uint32_t operation) {
    const TRasterPoint a = Map(x, y), b = Map(x + width, y + height);
    // These two operations fill black and white without the brush. Any other operation fills with
    // the current brush, so a null brush draws nothing.
    if (operation == 0x00000042 || operation == 0x00FF0062) {
      Raster_.FillRectangle(static_cast<std::int64_t>(a.X), static_cast<std::int64_t>(a.Y),
                            static_cast<std::int64_t>(b.X), static_cast<std::int64_t>(b.Y),
                            operation == 0x00000042 ? 0 : 0xFFFFFF);
      return;
    }
    Fill(std::vector<TRasterPath>{{{a.X, a.Y}, {b.X, a.Y}, {b.X, b.Y}, {a.X, b.Y}}});
  }
  // Draws a DIB's part (sx, sy, sw, sh) into the logical rectangle.
  void Picture(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits, double dx, double dy,
               double dw, double dh, std::int64_t sx, std::int64_t sy, std::int64_t sw, std::int64_t sh) {
    if (info.size() < 12) return;
    // The bitmap's pixels count against the budget before they are decoded.
    const bool core = GetLE32(info.data()) == 12;
    // A core header has 16-bit sizes. Otherwise the 32-bit size is made positive, since a negative
    // height only flips the row order.
    const std::uint64_t width = core ? GetLE16(info.data() + 4) : std::abs(std::int64_t{static_cast<std::int32_t>(GetLE32(info.data() + 4))});
    const std::uint64_t height = core ? GetLE16(info.data() + 6) : std::abs(std::int64_t{static_cast<std::int32_t>(GetLE32(info.data() + 8))});
    // A 1000 x 1000 DIB costs 1,000,000 steps, whether it decodes or not.
    Raster_.Spend(width * height);
    TLinearBitmap picture;
    bool bottomUp = true;
    if (!DecodeDIB(info, bits, picture, bottomUp)) return;
    // Source rows of a bottom-up DIB count from its bottom.
    if (bottomUp) sy = picture.Height - sy - sh;
    const TRasterPoint a = Map(dx, dy), b = Map(dx + dw, dy + dh);
    // A flipped mapping can give negative destination sizes, which StretchPicture turns into
    // mirroring.
    Raster_.StretchPicture(picture, static_cast<std::int64_t>(a.X), static_cast<std::int64_t>(a.Y),
                           static_cast<std::int64_t>(b.X - a.X), static_cast<std::int64_t>(b.Y - a.Y), sx, sy, sw, sh);
  }

 private:
  double DeviceScale(bool horizontal) const {
    const TState& s = State;
    // Millimetres per logical unit for map modes 2 to 6; indices 0 and 1 are not used.
    const double toMillimetre[] = {0, 0, 0.1, 0.01, 0.254, 0.0254, 25.4 / 1440};
    if (s.MapMode >= 2 && s.MapMode <= 6)
      return toMillimetre[s.MapMode] * (horizontal ? DevicePerMillimetreX : -DevicePerMillimetreY);
    if (s.MapMode == 7 || s.MapMode == 8) {
      double x = s.ViewportWidth / s.WindowWidth, y = s.ViewportHeight / s.WindowHeight;
      // Mode 7 keeps the aspect ratio by using the smaller size on both axes and keeping each
      // sign. Ratios 2 and -0.5 become 0.5 and -0.5.
      if (s.MapMode == 7) {
        const double m = std::min(std::abs(x), std::abs(y));
        x = std::copysign(m, x), y = std::copysign(m, y);
      }
      return horizontal ? x : y;
    }
    return 1;
  }
  // Window origin to viewport origin, in device pixels of the reference device.
  double DeviceX(double x) const { return (x - State.WindowX) * DeviceScale(true) + State.ViewportX; }
  double DeviceY(double y) const { return (y - State.WindowY) * DeviceScale(false) + State.ViewportY; }

  double PenWidth() const {
    // The pen's logical width is scaled horizontally for both axes. Width 0, or anything thinner
    // than a pixel, draws one pixel wide.
    return State.Pen.Null ? 0 : std::max(std::abs(State.Pen.Width * ScaleX()), 1.0);
  }
  void Fill(const std::vector<TRasterPath>& paths) {
    const TBrush& brush = State.Brush;
    if (brush.Style == 1) return;
    // Styles other than 1 and 2 are filled solid with the brush colour.
    TRasterFill fill{brush.Color & 0xFFFFFF, brush.Style == 2 ? std::clamp(brush.Hatch, 0, 5) : -1,
                     State.OpaqueBackground, State.BackColor & 0xFFFFFF};
    Raster_.FillPolygons(paths, State.Winding, fill);
  }
  void Stroke(const TRasterPath& path, bool closed) {
    if (State.Pen.Null) return;
    Raster_.StrokePath(path, closed, PenWidth(), State.Pen.Color & 0xFFFFFF);
  }

  TMetafileRaster& Raster_;
  bool Enhanced_;
  std::vector<TObject> Objects_;
  std::vector<TState> Saved_;
};

// ---- WMF ----

struct TWMFLayout {
  std::size_t FirstRecord = 0;
  std::int64_t Width = 0, Height = 0;
  double WindowX = 0, WindowY = 0, WindowWidth = 0, WindowHeight = 0;
};

// Walks the records of a WMF from offset at, handing each (with its
// function) to visit until the end record; a record size that is too
// small or runs past the data is not valid.
template <class TVisit>
void WalkWMF(std::span<const std::uint8_t> file, std::size_t at, TVisit&& visit) {
  while (at + 6 <= file.size()) {
    const std::uint64_t bytes = 2 * static_cast<std::uint64_t>(GetLE32(file.data() + at));
    // The size field counts 16-bit words. A record under 6 bytes, or one running past the file,
    // fails the read; fewer than 6 bytes left simply ends the walk.
    if (bytes < 6 || bytes > file.size() - at) Invalid();
    const std::uint16_t function = GetLE16(file.data() + at + 4);
    if (function == 0) return;
    // A visitor returning false stops the walk early, as the layout search does once it finds what
    // it needs.
    if (!visit(function, TRecord(file.data() + at, static_cast<std::size_t>(bytes)))) return;
    at += static_cast<std::size_t>(bytes);
  }
}

TWMFLayout WMFLayout(std::span<const std::uint8_t> file) {
  TWMFLayout layout;
  const TRecord head(file.data(), file.size());
  std::size_t header = 0;
  if (head.U32(0) == PlaceableKey) {
    // The placeable header gives a bounding box in logical units and a units-per-inch count. A box
    // 0..1440 with 1440 per inch gives 96 pixels.
    const double left = head.S16(6), top = head.S16(8), right = head.S16(10), bottom = head.S16(12);
    const int inch = head.U16(14);
    if (inch == 0) Invalid();
    layout.Width = static_cast<std::int64_t>(std::floor(std::abs(right - left) * 96 / inch + 0.5));
    layout.Height = static_cast<std::int64_t>(std::floor(std::abs(bottom - top) * 96 / inch + 0.5));
    // The window is set to the box whichever corner comes first, so a flipped box still starts at
    // its lower coordinates.
    layout.WindowX = std::min(left, right), layout.WindowY = std::min(top, bottom);
    layout.WindowWidth = std::abs(right - left), layout.WindowHeight = std::abs(bottom - top);
    header = 22;
  }
  const std::uint16_t type = head.U16(header), words = head.U16(header + 2);
  // The WMF header must have type 1 or 2 and a size of 9 words (18 bytes). Records start right
  // after it.
  if (!head.Has(header, 18) || (type != 1 && type != 2) || words != 9) Invalid();
  layout.FirstRecord = header + 18;
  if (header == 0) {
    // Without a placeable header the first window extent gives the size
    // in pixels.
    WalkWMF(file, layout.FirstRecord, [&](std::uint16_t function, const TRecord& r) {
      // The same record PlayWMFRecord uses for the window extent, height first. Its absolute size
      // becomes both the window and the picture size, and the window origin stays at 0.
      if (function != 0x020C || r.S16(6) == 0 || r.S16(8) == 0) return true;
      layout.WindowWidth = std::abs(r.S16(8)), layout.WindowHeight = std::abs(r.S16(6));
      layout.Width = static_cast<std::int64_t>(layout.WindowWidth);
      layout.Height = static_cast<std::int64_t>(layout.WindowHeight);
      return false;
    });
  }
  // A file with neither a usable placeable box nor a nonzero extent record has no size and is
  // rejected.
  if (layout.Width < 1 || layout.Height < 1) Invalid();
  return layout;
}

TObject WMFPen(const TRecord& r) {
  TObject o{TObjectKind::Pen};
  // A pen whose low four style bits equal 5 is null. The width is read as a signed 16-bit value
  // and the colour from offset 12.
  o.Pen = {(r.U16(6) & 0xF) == 5, static_cast<double>(r.S16(8)), r.U32(12)};
  return o;
}
TObject WMFBrush(const TRecord& r) {
  TObject o{TObjectKind::Brush};
  o.Brush = {r.U16(6), r.U32(8), r.U16(12)};
  return o;
}
TObject WMFFont(const TRecord& r) {
  TObject o{TObjectKind::Font};
  o.FontHeight = r.S16(6);
  return o;
}

std::vector<TRasterPoint> WMFPoints(const TRecord& r, std::size_t at, std::size_t count) {
  std::vector<TRasterPoint> points;
  // The whole point array must fit in the record; otherwise no points are returned.
  if (!r.Has(at, 4 * static_cast<std::uint64_t>(count))) return points;
  points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) points.push_back({static_cast<double>(r.S16(at + 4 * i)),
                                                            static_cast<double>(r.S16(at + 4 * i + 2))});
  return points;
}

void PlayWMFRecord(TPlayer& player, std::uint16_t function, const TRecord& r) {
  TState& s = player.State;
  // WMF parameters come last-first, so y usually precedes x; for example, MoveTo reads x from P +
  // 2 and y from P.
  constexpr std::size_t P = 6;  // the first parameter
  switch (function) {
    case 0x020B: s.WindowY = r.S16(P), s.WindowX = r.S16(P + 2); break;
    case 0x020C:
      // A zero extent on either axis is ignored, which keeps the divisions in ScaleX and ScaleY
      // away from zero.
      if (r.S16(P) != 0 && r.S16(P + 2) != 0) s.WindowHeight = r.S16(P), s.WindowWidth = r.S16(P + 2);
      break;
    case 0x0102: s.OpaqueBackground = r.U16(P) == 2; break;
    case 0x0106: s.Winding = r.U16(P) == 2; break;
    case 0x012E: s.TextAlign = r.U16(P); break;
    case 0x0201: s.BackColor = r.U32(P); break;
    case 0x0209: s.TextColor = r.U32(P); break;
    case 0x001E: player.SaveState(); break;
    case 0x0127: player.RestoreState(r.S16(P)); break;
    case 0x02FA: player.CreateInFreeSlot(WMFPen(r)); break;
    case 0x02FC: player.CreateInFreeSlot(WMFBrush(r)); break;
    case 0x02FB: player.CreateInFreeSlot(WMFFont(r)); break;
    // Palettes, pattern brushes and regions take a slot too.
    case 0x00F7:
    case 0x01F9:
    case 0x0142:
    case 0x06FF: player.CreateInFreeSlot(TObject{TObjectKind::Other}); break;
    case 0x012D: player.Select(r.U16(P)); break;
    case 0x01F0: player.Delete(r.U16(P)); break;
    case 0x0214: player.MoveTo(r.S16(P + 2), r.S16(P)); break;
    case 0x0213: player.LineTo(r.S16(P + 2), r.S16(P)); break;
    case 0x0325:
    case 0x0324: {
      // The point count at P is followed by x, y pairs. A count that runs past the record draws
      // nothing.
      const auto points = WMFPoints(r, P + 2, r.U16(P));
      if (points.empty()) break;
      if (function == 0x0325) player.Polyline(points);
      else player.Polygons({points});
      break;
    }
    case 0x0538: {
      const std::size_t polygons = r.U16(P);
      // The per-polygon counts come first, then all points in one run. A polygon that runs past
      // the record drops the whole record.
      if (!r.Has(P + 2, 2 * static_cast<std::uint64_t>(polygons))) break;
      std::vector<std::vector<TRasterPoint>> all;
      std::size_t at = P + 2 + 2 * polygons;
      for (std::size_t i = 0; i < polygons; ++i) {
        const std::size_t count = r.U16(P + 2 + 2 * i);
        auto points = WMFPoints(r, at, count);
        if (points.size() != count) return;
        all.push_back(std::move(points));
        at += 4 * count;
      }
      player.Polygons(all);
      break;
    }
    case 0x041B: player.Rectangle(r.S16(P + 6), r.S16(P + 4), r.S16(P + 2), r.S16(P)); break;
    case 0x061C: player.Rectangle(r.S16(P + 10), r.S16(P + 8), r.S16(P + 6), r.S16(P + 4)); break;
    case 0x0418: player.Ellipse(r.S16(P + 6), r.S16(P + 4), r.S16(P + 2), r.S16(P)); break;
    case 0x0521: {
      const std::size_t count = r.U16(P);
      // The string is padded to an even length, and the y, x reference point follows the padding.
      // With count 5, the point starts at P + 8.
      const std::size_t after = P + 2 + ((count + 1) & ~std::size_t{1});
      if (!r.Has(after, 4)) break;
      player.Text(r.S16(after + 2), r.S16(after), AnsiToUtf8(r.Bytes(P + 2, count)));
      break;
    }
    case 0x0A32: {
      const double y = r.S16(P), x = r.S16(P + 2);
      const std::size_t count = r.U16(P + 4);
      const std::uint16_t options = r.U16(P + 6);
      std::size_t at = P + 8;
      // When either option bit is set, an 8-byte rectangle comes before the text. Only bit 0x0002
      // clears it with the background colour.
      if (options & 0x0006) {
        if (options & 0x0002) player.ClearRectangle(r.S16(at), r.S16(at + 2), r.S16(at + 4), r.S16(at + 6));
        at += 8;
      }
      // The text length is cut to the bytes left in the record.
      player.Text(x, y, AnsiToUtf8(r.Bytes(at, std::min<std::size_t>(count, r.Size() > at ? r.Size() - at : 0))));
      break;
    }
    case 0x061D:
      player.PatternBlock(r.S16(P + 10), r.S16(P + 8), r.S16(P + 6), r.S16(P + 4), r.U32(P));
      break;
    case 0x0F43:    // stretch DIB
    case 0x0B41:    // DIB stretch block transfer
    case 0x0940: {  // DIB block transfer
      // The 32-bit operation sits at P. One record kind has an extra 16-bit parameter before its
      // coordinates, which moves them 2 bytes on.
      const std::size_t at = function == 0x0F43 ? P + 6 : P + 4;
      std::int64_t sh, sw, sy, sx, dh, dw, dy, dx;
      std::size_t dibAt;
      if (function == 0x0940) {
        // This kind has no source size; source and destination share the destination's size.
        sy = r.S16(at), sx = r.S16(at + 2), dh = sh = r.S16(at + 4), dw = sw = r.S16(at + 6);
        dy = r.S16(at + 8), dx = r.S16(at + 10);
        dibAt = at + 12;
      } else {
        sh = r.S16(at), sw = r.S16(at + 2), sy = r.S16(at + 4), sx = r.S16(at + 6);
        dh = r.S16(at + 8), dw = r.S16(at + 10), dy = r.S16(at + 12), dx = r.S16(at + 14);
        dibAt = at + 16;
      }
      // A record with no room for a DIB header is drawn as a block without a source, using the
      // same operation.
      if (!r.Has(dibAt, 12)) {
        player.PatternBlock(static_cast<double>(dx), static_cast<double>(dy), static_cast<double>(dw),
                            static_cast<double>(dh), r.U32(P));
        break;
      }
      const TRecord dib(r.Bytes(dibAt, r.Size() - dibAt).data(), r.Size() - dibAt);
      const std::size_t info = DIBInfoBytes(dib);
      // A DIB whose header or colour table does not fit is skipped.
      if (info == 0) break;
      player.Picture(dib.Bytes(0, info), dib.Bytes(info, dib.Size() - info), static_cast<double>(dx),
                     static_cast<double>(dy), static_cast<double>(dw), static_cast<double>(dh), sx, sy, sw, sh);
      break;
    }
    default: break;
  }
}

// ---- EMF ----

struct TEMFLayout {
  std::int64_t Width = 0, Height = 0;
  double FrameX = 0, FrameY = 0, FrameScaleX = 1, FrameScaleY = 1;
  double DevicePerMillimetreX = 96 / 25.4, DevicePerMillimetreY = 96 / 25.4;
};

TEMFLayout EMFLayout(const TRecord& head) {
  TEMFLayout layout;
  // The reference device's size in pixels and in millimetres gives its pixels per millimetre.
  // Missing or non-positive values keep the 96 dpi default.
  const double deviceX = head.S32(72), deviceY = head.S32(76), millimetresX = head.S32(80), millimetresY = head.S32(84);
  if (deviceX > 0 && deviceY > 0 && millimetresX > 0 && millimetresY > 0)
    layout.DevicePerMillimetreX = deviceX / millimetresX, layout.DevicePerMillimetreY = deviceY / millimetresY;
  const double left = head.S32(24), top = head.S32(28), right = head.S32(32), bottom = head.S32(36);
  // The frame is in hundredths of a millimetre, so 96 / 2540 gives pixels at 96 dpi. A frame
  // 0..2540 wide becomes 96 pixels.
  layout.Width = static_cast<std::int64_t>(std::floor((right - left) * 96 / 2540 + 0.5));
  layout.Height = static_cast<std::int64_t>(std::floor((bottom - top) * 96 / 2540 + 0.5));
  if (layout.Width >= 1 && layout.Height >= 1) {
    // The frame in device pixels is the picture.
    layout.FrameX = left / 100 * layout.DevicePerMillimetreX;
    layout.FrameY = top / 100 * layout.DevicePerMillimetreY;
    // The frame's width in device pixels is scaled to the picture's width. For 25.4 mm at 10
    // device pixels per millimetre, 254 device pixels map onto 96.
    layout.FrameScaleX = static_cast<double>(layout.Width) / ((right - left) / 100 * layout.DevicePerMillimetreX);
    layout.FrameScaleY = static_cast<double>(layout.Height) / ((bottom - top) / 100 * layout.DevicePerMillimetreY);
    return layout;
  }
  // Without a frame the bounds, inclusive device pixels, are the picture.
  const double boundsLeft = head.S32(8), boundsTop = head.S32(12);
  // A bounds rectangle 0..99 gives 100 pixels, with one device pixel per picture pixel.
  layout.Width = static_cast<std::int64_t>(head.S32(16)) - head.S32(8) + 1;
  layout.Height = static_cast<std::int64_t>(head.S32(20)) - head.S32(12) + 1;
  layout.FrameX = boundsLeft, layout.FrameY = boundsTop;
  if (layout.Width < 1 || layout.Height < 1) Invalid();
  return layout;
}

std::vector<TRasterPoint> EMFPoints(const TRecord& r, std::size_t at, std::size_t count, bool small) {
  std::vector<TRasterPoint> points;
  // The 16-bit record kinds store 4-byte points; the others store 8-byte points.
  const std::size_t size = small ? 4 : 8;
  if (!r.Has(at, size * static_cast<std::uint64_t>(count))) return points;
  points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t p = at + size * i;
    if (small) points.push_back({static_cast<double>(r.S16(p)), static_cast<double>(r.S16(p + 2))});
    else points.push_back({static_cast<double>(r.S32(p)), static_cast<double>(r.S32(p + 4))});
  }
  return points;
}

void PlayEMFRecord(TPlayer& player, std::uint32_t type, const TRecord& r) {
  TState& s = player.State;
  switch (type) {
    case 9:
      // A zero extent on either axis is ignored, so the mode 7 and 8 ratios never divide by zero.
      if (r.S32(8) != 0 && r.S32(12) != 0) s.WindowWidth = r.S32(8), s.WindowHeight = r.S32(12);
      break;
    case 10: s.WindowX = r.S32(8), s.WindowY = r.S32(12); break;
    case 11:
      if (r.S32(8) != 0 && r.S32(12) != 0) s.ViewportWidth = r.S32(8), s.ViewportHeight = r.S32(12);
      break;
    case 12: s.ViewportX = r.S32(8), s.ViewportY = r.S32(12); break;
    case 17:
      // Map modes outside 1..8 are ignored.
      if (r.U32(8) >= 1 && r.U32(8) <= 8) s.MapMode = static_cast<int>(r.U32(8));
      break;
    case 18: s.OpaqueBackground = r.U32(8) == 2; break;
    case 19: s.Winding = r.U32(8) == 2; break;
    case 22: s.TextAlign = static_cast<int>(r.U32(8) & 0xFFFF); break;
    case 24: s.TextColor = r.U32(8); break;
    case 25: s.BackColor = r.U32(8); break;
    case 33: player.SaveState(); break;
    case 34: player.RestoreState(r.S32(8)); break;
    case 37: {
      const std::uint32_t index = r.U32(8);
      // A set high bit marks a stock object, whose number is in the other bits.
      if (index & 0x80000000u) player.SelectStock(index & 0x7FFFFFFF);
      else player.Select(index);
      break;
    }
    case 38: {
      TObject o{TObjectKind::Pen};
      o.Pen = {(r.U32(12) & 0xF) == 5, static_cast<double>(r.S32(16)), r.U32(24)};
      player.Create(r.U32(8), o);
      break;
    }
    case 95: {
      TObject o{TObjectKind::Pen};
      // Cosmetic pens (type bits 0) are one pixel wide.
      const bool geometric = (r.U32(28) & 0x000F0000) != 0;
      // The pen is null when its style says so or when its brush style is 1. A non-geometric pen
      // gets width 0, which draws one pixel.
      o.Pen = {(r.U32(28) & 0xF) == 5 || r.U32(36) == 1, geometric ? static_cast<double>(r.U32(32)) : 0.0, r.U32(40)};
      player.Create(r.U32(8), o);
      break;
    }
    case 39: {
      TObject o{TObjectKind::Brush};
      // Style and hatch are capped at 255 to fit into int without overflow; Fill clamps the hatch
      // again.
      o.Brush = {static_cast<int>(std::min<std::uint32_t>(r.U32(12), 255)), r.U32(16),
                 static_cast<int>(std::min<std::uint32_t>(r.U32(20), 255))};
      player.Create(r.U32(8), o);
      break;
    }
    case 82: {
      TObject o{TObjectKind::Font};
      o.FontHeight = r.S32(12);
      player.Create(r.U32(8), o);
      break;
    }
    // Palettes, pattern brushes and other objects keep their slots.
    case 49:
    case 93:
    case 94: player.Create(r.U32(8), TObject{TObjectKind::Other}); break;
    case 40: player.Delete(r.U32(8)); break;
    case 27: player.MoveTo(r.S32(8), r.S32(12)); break;
    case 54: player.LineTo(r.S32(8), r.S32(12)); break;
    case 3:
    case 4:
    case 6:
    case 86:
    case 87:
    case 89: {
      // Point counts sit at 24 and points at 28. The 16-bit kinds are 86 and above.
      const bool small = type >= 86;
      const auto points = EMFPoints(r, 28, r.U32(24), small);
      if (points.empty()) break;
      if (type == 3 || type == 86) {
        player.Polygons({points});
      } else if (type == 6 || type == 89) {  // from the current position
        std::vector<TRasterPoint> path = {{s.CurrentX, s.CurrentY}};
        path.insert(path.end(), points.begin(), points.end());
        player.Polyline(path);
        // These kinds draw from the current position and leave it at their last point; the other
        // kinds leave it unchanged.
        player.MoveTo(points.back().X, points.back().Y);
      } else {
        player.Polyline(points);
      }
      break;
    }
    case 7:
    case 8:
    case 90:
    case 91: {
      const bool small = type >= 90;
      const std::uint64_t polygons = r.U32(24);
      // Polygon counts start at 32 and the points follow them. A polygon running past the record
      // drops the whole record.
      if (!r.Has(32, 4 * polygons)) break;
      std::size_t at = 32 + 4 * static_cast<std::size_t>(polygons);
      std::vector<std::vector<TRasterPoint>> all;
      for (std::size_t i = 0; i < polygons; ++i) {
        const std::size_t count = r.U32(32 + 4 * i);
        auto points = EMFPoints(r, at, count, small);
        if (points.size() != count) return;
        at += (small ? 4 : 8) * count;
        all.push_back(std::move(points));
      }
      if (type == 8 || type == 91) {
        player.Polygons(all);
      } else {
        for (const auto& line : all)
          if (!line.empty()) player.Polyline(line);
      }
      break;
    }
    case 42: player.Ellipse(r.S32(8), r.S32(12), r.S32(16), r.S32(20)); break;
    case 43:
    case 44: player.Rectangle(r.S32(8), r.S32(12), r.S32(16), r.S32(20)); break;
    case 83:
    case 84: {
      // The reference point comes first. The string's offset, counted from the record start, is at
      // 48; the options are at 52; and the clearing rectangle is at 56 to 68.
      const double x = r.S32(36), y = r.S32(40);
      const std::uint64_t count = r.U32(44);
      const std::size_t at = r.U32(48);
      const std::uint32_t options = r.U32(52);
      if (options & 0x0002) player.ClearRectangle(r.S32(56), r.S32(60), r.S32(64), r.S32(68));
      // The 16-bit kind takes two bytes per character. A string running past the record gives
      // empty text, which draws nothing.
      const auto bytes = r.Bytes(at, type == 84 ? 2 * count : count);
      player.Text(x, y, type == 84 ? Utf16ToUtf8(bytes) : AnsiToUtf8(bytes));
      break;
    }
    case 81: {  // stretch DIB bits
      // Header and bits are found by offset and size from the record start. The destination size
      // is at 72 and 76, and the source rectangle at 32 to 44.
      const auto info = r.Bytes(r.U32(48), r.U32(52));
      const auto bits = r.Bytes(r.U32(56), r.U32(60));
      if (info.empty()) break;
      player.Picture(info, bits, r.S32(24), r.S32(28), r.S32(72), r.S32(76), r.S32(32), r.S32(36), r.S32(40),
                     r.S32(44));
      break;
    }
    case 76:    // block transfer
    case 77: {  // stretch block transfer
      // The destination rectangle is at 24 to 36 and the operation at 40. The DIB's header and
      // bits are found by offset and size at 84 to 96.
      const double x = r.S32(24), y = r.S32(28), w = r.S32(32), h = r.S32(36);
      const auto info = r.Bytes(r.U32(84), r.U32(88));
      if (info.empty()) {
        player.PatternBlock(x, y, w, h, r.U32(40));
        break;
      }
      const auto bits = r.Bytes(r.U32(92), r.U32(96));
      // Only the stretching kind has its own source size; the other copies at the destination's
      // size.
      const std::int64_t sw = type == 77 ? r.S32(100) : static_cast<std::int64_t>(w);
      const std::int64_t sh = type == 77 ? r.S32(104) : static_cast<std::int64_t>(h);
      player.Picture(info, bits, x, y, w, h, r.S32(44), r.S32(48), sw, sh);
      break;
    }
    default: break;
  }
}

std::uint64_t WorkLimit(std::int64_t width, std::int64_t height) {
  // A fixed allowance of 2^26 steps, plus 64 per picture pixel. A 100 x 100 picture gets
  // 67,108,864 + 640,000 steps.
  return (std::uint64_t{1} << 26) + 64 * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

void ReadWMF(std::span<const std::uint8_t> file, TLinearBitmap& bitmap, std::uint32_t background) {
  const TWMFLayout layout = WMFLayout(file);
  // The size is checked before the raster allocates the picture.
  CheckImageSize(layout.Width, layout.Height, 3);
  TMetafileRaster raster(bitmap, static_cast<int>(layout.Width), static_cast<int>(layout.Height),
                         WorkLimit(layout.Width, layout.Height), background);
  TPlayer player(raster, false);
  player.State.WindowX = layout.WindowX, player.State.WindowY = layout.WindowY;
  player.State.WindowWidth = layout.WindowWidth, player.State.WindowHeight = layout.WindowHeight;
  WalkWMF(file, layout.FirstRecord, [&](std::uint16_t function, const TRecord& r) {
    PlayWMFRecord(player, function, r);
    return true;
  });
}

void ReadEMF(std::span<const std::uint8_t> file, TLinearBitmap& bitmap, std::uint32_t background) {
  const TRecord head(file.data(), file.size());
  const std::uint32_t headerBytes = head.U32(4);
  // The header record must be at least 88 bytes and lie inside the file. The layout then reads
  // only from that record, so its fields past the header size read 0.
  if (headerBytes < 88 || !head.Has(0, headerBytes)) Invalid();
  const TEMFLayout layout = EMFLayout(TRecord(file.data(), headerBytes));
  CheckImageSize(layout.Width, layout.Height, 3);
  TMetafileRaster raster(bitmap, static_cast<int>(layout.Width), static_cast<int>(layout.Height),
                         WorkLimit(layout.Width, layout.Height), background);
  TPlayer player(raster, true);
  player.FrameX = layout.FrameX, player.FrameY = layout.FrameY;
  player.FrameScaleX = layout.FrameScaleX, player.FrameScaleY = layout.FrameScaleY;
  player.DevicePerMillimetreX = layout.DevicePerMillimetreX;
  player.DevicePerMillimetreY = layout.DevicePerMillimetreY;
  std::size_t at = 0;
  while (at + 8 <= file.size()) {
    const std::uint32_t type = GetLE32(file.data() + at), bytes = GetLE32(file.data() + at + 4);
    // Records must be 4-byte aligned, at least 8 bytes and inside the file. The header record is
    // also played here; PlayEMFRecord ignores it.
    if (bytes < 8 || bytes % 4 != 0 || bytes > file.size() - at) Invalid();
    if (type == 14) break;
    PlayEMFRecord(player, type, TRecord(file.data() + at, bytes));
    at += bytes;
  }
}

// The colour-count rule.
void ReduceColors(TLinearBitmap& bitmap) {
  // Only pictures with at most 256 colours are changed: grayscale ones through MakeGrayscale, the
  // others through ApplyPalette.
  if (CountColors(bitmap) > 256) return;
  if (bitmap.IsGrayscale()) MakeGrayscale(bitmap, 1.0f);
  else ApplyPalette(bitmap, nullptr);
}

}  // namespace

void ReadMetafile(TBaseStream& stream, TLinearBitmap& bitmap, std::uint32_t background) {
  try {
    const std::vector<std::uint8_t> file = ReadAllBytes(stream);
    const TRecord head(file.data(), file.size());
    // An EMF is recognised by a first record of type 1 and the signature at offset 40. Anything
    // else is read as a WMF, whose own checks reject non-metafiles.
    if (head.U32(0) == 1 && head.U32(40) == EnhancedSignature) ReadEMF(file, bitmap, background);
    else ReadWMF(file, bitmap, background);
    ReduceColors(bitmap);
  } catch (...) {
    // On any failure the bitmap is released before the exception is passed on.
    bitmap.Release();
    throw;
  }
}
