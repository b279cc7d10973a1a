// The HIPS reader: the header lines through a text stream with line feed as
// the line end, then the pixel data through the same stream.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "HIPSLoader.h"
#include "LinarBitmap.h"
#include "PreviewHooks.h"
#include "ReaderKit.h"
#include "TextStrm.h"

namespace {

[[noreturn]] void Unsupported() { throw ELinearBitmap("Unsupported bitmap format"); }
[[noreturn]] void BadData() { throw ELinearBitmap("Error in bitmap data"); }

constexpr int MaxPlanes = 500;
constexpr int FrameLineSearch = 201;

enum class TPixelKind { Bytes, Floats, RGBBytes, RGBFloats };

// The integer a header line holds (blanks around it allowed), if any.
std::optional<std::int64_t> LineInteger(const std::string& line) {
  std::size_t first = line.find_first_not_of(" \t\r");
  std::size_t last = line.find_last_not_of(" \t\r");
  if (first == std::string::npos) return std::nullopt;
  const char* begin = line.data() + first;
  const char* end = line.data() + last + 1;
  if (*begin == '+') ++begin;
  std::int64_t value = 0;
  const auto result = std::from_chars(begin, end, value);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

void SkipLines(TTextStream& text, int n) {
  for (int i = 0; i < n; ++i) text.ReadLine();
}

// Skips the bytes a size line announces when it holds a positive integer;
// stops early at the end of the data.
void SkipAnnounced(TTextStream& text) {
  const auto size = LineInteger(text.ReadLine());
  if (!size || *size <= 0) return;
  std::int64_t left = *size;
  while (left > 0) {
    const int piece = static_cast<int>(std::min<std::int64_t>(left, 1 << 20));
    const int moved = CopyTo(text, nullptr, piece);
    if (moved < piece) return;
    left -= moved;
  }
}

// Reads exactly count bytes; data that ends first is an error.
void ReadPixels(TTextStream& text, std::uint8_t* out, std::int64_t count) {
  TEndOfDataScope scope(text);
  while (count > 0) {
    const int piece = static_cast<int>(std::min<std::int64_t>(count, 1 << 24));
    if (text.Read(out, piece) != piece) BadData();
    out += piece;
    count -= piece;
  }
}

void SkipPixels(TTextStream& text, std::int64_t count) {
  TEndOfDataScope scope(text);
  while (count > 0) {
    const int piece = static_cast<int>(std::min<std::int64_t>(count, 1 << 20));
    if (CopyTo(text, nullptr, piece) != piece) BadData();
    count -= piece;
  }
}

std::uint8_t FloatToByte(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(v));
}

float FloatAt(const std::uint8_t* p, bool bigEndian) {
  return std::bit_cast<float>(bigEndian ? GetBE32(p) : GetLE32(p));
}

// Feeds the stream's floats, converted to bytes, to put(index, byte) in
// pieces, for count values.
template <class TPut>
void ReadFloats(TTextStream& text, std::int64_t count, bool bigEndian, TPut put) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 18)) * 4);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t n = std::min<std::int64_t>(count - done, static_cast<std::int64_t>(piece.size() / 4));
    ReadPixels(text, piece.data(), n * 4);
    for (std::int64_t i = 0; i < n; ++i) put(done + i, FloatToByte(FloatAt(piece.data() + 4 * i, bigEndian)));
    done += n;
  }
}

// The plane the user picks of n byte planes; 1 when no preview asks.
int ChoosePlane(int planes) {
  const TPreviewHooks& hooks = PreviewHooks();
  if (planes <= 1 || !hooks.Progress || !hooks.InputQuery) return 1;
  const auto answer =
      hooks.InputQuery("Select plane", "Select plane to load (1-" + std::to_string(planes) + ")", "1");
  if (!answer) throw EAbort();
  const auto plane = LineInteger(*answer);
  if (!plane) throw Exception("'" + *answer + "' is not a valid integer value");
  return static_cast<int>(std::clamp<std::int64_t>(*plane, 1, planes));
}

void ReadBody(TBaseStream& stream, TLinearBitmap& bitmap) {
  TTextStream text(65536, stream, 0);
  text.PrimaryBreak = '\n';
  text.SecondaryBreak = '\n';

  SkipLines(text, 2);
  std::int64_t planes = 0;
  bool found = false;
  for (int i = 0; i < FrameLineSearch && !found; ++i) {
    const auto frames = LineInteger(text.ReadLine());
    found = frames && *frames < MaxPlanes;
    if (found) planes = std::max<std::int64_t>(*frames, 1);
  }
  if (!found) Unsupported();
  SkipLines(text, 1);
  const std::string rowsLine = text.ReadLine();
  const auto rows = LineInteger(rowsLine);
  const auto columns = LineInteger(text.ReadLine());
  if (!rows || !columns) Unsupported();

  TPixelKind kind = TPixelKind::Bytes;
  const std::string next = text.ReadLine();
  if (next != rowsLine) {  // the short layout
    if (next != "8") Unsupported();
    SkipLines(text, 4);
  } else {  // the long layout
    SkipLines(text, 3);
    const std::string format = text.ReadLine();
    if (format == "0") {
      kind = TPixelKind::Bytes;
    } else if (format == "3") {
      kind = TPixelKind::Floats;
    } else if (format == "35") {
      kind = TPixelKind::RGBBytes;
    } else if (format == "37") {
      kind = TPixelKind::RGBFloats;
    } else {
      Unsupported();
    }
    const auto colorPlanes = LineInteger(text.ReadLine());
    planes = colorPlanes && *colorPlanes >= 1 && *colorPlanes <= MaxPlanes ? *colorPlanes : 1;
    SkipAnnounced(text);  // history
    SkipAnnounced(text);  // description
    const auto parameters = LineInteger(text.ReadLine());
    if (parameters && *parameters > 0) {
      for (std::int64_t i = 0; i < *parameters; ++i) text.ReadLine();
    }
    text.ReadLine();
  }

  const std::int64_t width = *columns, height = *rows;
  if (width < 1 || height < 1) Unsupported();
  const bool rgb = kind == TPixelKind::RGBBytes || kind == TPixelKind::RGBFloats ||
                   (kind == TPixelKind::Floats && planes > 1);
  CheckImageSize(width, height, rgb ? 3 : 1);
  const std::int64_t pixels = width * height;
  // What the chosen layout reads at least; a file that cannot hold it is
  // refused before the picture is allocated.
  std::int64_t needed = pixels;
  if (kind == TPixelKind::RGBBytes) needed = 3 * pixels;
  if (kind == TPixelKind::RGBFloats) needed = 12 * pixels;
  if (kind == TPixelKind::Floats) needed = 4 * pixels * std::min<std::int64_t>(planes, 3);
  if (dynamic_cast<TSeekableStream*>(&stream) && needed > text.Available()) BadData();

  const int w = static_cast<int>(width), h = static_cast<int>(height);
  switch (kind) {
    case TPixelKind::Bytes: {
      const int plane = ChoosePlane(static_cast<int>(planes));
      if (plane > 1) SkipPixels(text, (plane - 1) * pixels);
      bitmap.Allocate(w, h, TPixelFormat::Palette8);
      *bitmap.Palette = GrayPalette;
      ReadPixels(text, bitmap.Pixels.get(), pixels);
      break;
    }
    case TPixelKind::RGBBytes: {
      bitmap.Allocate(w, h, TPixelFormat::BGR24);
      ReadPixels(text, bitmap.Pixels.get(), 3 * pixels);
      std::uint8_t* p = bitmap.Pixels.get();
      for (std::int64_t i = 0; i < pixels; ++i, p += 3) std::swap(p[0], p[2]);  // red, green, blue in the file
      break;
    }
    case TPixelKind::RGBFloats: {
      bitmap.Allocate(w, h, TPixelFormat::BGR24);
      std::uint8_t* p = bitmap.Pixels.get();
      // Three floats a pixel go to bytes 0, 1 and 2 in file order.
      ReadFloats(text, 3 * pixels, false, [p](std::int64_t i, std::uint8_t v) { p[i] = v; });
      break;
    }
    case TPixelKind::Floats: {
      if (planes == 1) {
        bitmap.Allocate(w, h, TPixelFormat::Palette8);
        *bitmap.Palette = GrayPalette;
        std::uint8_t* p = bitmap.Pixels.get();
        ReadFloats(text, pixels, true, [p](std::int64_t i, std::uint8_t v) { p[i] = v; });
      } else {
        bitmap.Allocate(w, h, TPixelFormat::BGR24);
        bitmap.FillBytes(0);  // two planes leave blue at 0
        std::uint8_t* p = bitmap.Pixels.get();
        const int count = planes > 2 ? 3 : 2;
        for (int k = 0; k < count; ++k) {
          const int byte = 2 - k;  // red, green, blue
          ReadFloats(text, pixels, false, [p, byte](std::int64_t i, std::uint8_t v) { p[3 * i + byte] = v; });
        }
      }
      break;
    }
  }
}

}  // namespace

void ReadHIPS(TBaseStream& stream, TLinearBitmap& bitmap) {
  bitmap.Release();
  try {
    ReadBody(stream, bitmap);
  } catch (...) {
    bitmap.Release();
    throw;
  }
}
