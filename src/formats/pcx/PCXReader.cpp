// The PCX reader: the 128-byte header, the run-length decoder over the
// reader kit's read window, and the trailing 256-colour palette.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Exceptions.h"
#include "LinarBitmap.h"
#include "PCXLoader.h"
#include "PreviewHooks.h"
#include "ReaderKit.h"

namespace {

[[noreturn]] void Unsupported() { throw ELinearBitmap("Unsupported file format"); }
[[noreturn]] void BadData() { throw ELinearBitmap("Error in bitmap data"); }

constexpr std::size_t HeaderSize = 128;
constexpr std::uint8_t PaletteMarker = 12;
// A run of 63 bytes takes two: the best ratio the coding reaches.
constexpr std::uint64_t BestRatio = 32;

// Decodes the run-length code: a byte of 192 or more holds a count in its
// low 6 bits (0 counts as 1) for the value byte after it; any other byte
// stands for itself. Runs carry over from one line or plane to the next.
class TRunDecoder {
 public:
  explicit TRunDecoder(TReadWindow& file) : File_(file) {}

  // Fills n values stride bytes apart.
  template <int Stride>
  void Fill(std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if (Pending_ > 0) {
        const std::size_t k = std::min<std::size_t>(Pending_, n - i);
        Put<Stride>(out, i, k, Value_);
        i += k;
        Pending_ -= k;
        continue;
      }
      // Straight from the window while it holds enough bytes for the rest
      // of the line (two for each value at most) or for a long piece of it.
      const std::size_t want = std::min<std::size_t>(2 * (n - i), 8192);
      if (File_.Ensure(want)) {
        const std::uint8_t* p = File_.Peek();
        std::size_t k = 0;
        // A count byte needs its value byte inside the window.
        while (i < n && k + 1 < want) {
          // Eight values at a time while none of the eight bytes is a count.
          while (i + 8 <= n && k + 9 <= want) {
            std::uint64_t w;
            std::memcpy(&w, p + k, 8);
            if (w & (w << 1) & 0x8080808080808080ull) break;
            if constexpr (Stride == 1) {
              std::memcpy(out + i, p + k, 8);
            } else {
              for (int j = 0; j < 8; ++j) out[(i + j) * Stride] = p[k + j];
            }
            i += 8, k += 8;
          }
          if (i == n || k + 1 >= want) break;
          const std::uint8_t b = p[k];
          if (b < 192) {
            out[i * Stride] = b;
            ++i, ++k;
            continue;
          }
          const std::size_t count = (b & 63) == 0 ? 1 : (b & 63);
          const std::uint8_t value = p[k + 1];
          k += 2;
          const std::size_t m = std::min(count, n - i);
          Put<Stride>(out, i, m, value);
          i += m;
          if (m < count) {
            Pending_ = count - m;
            Value_ = value;
          }
        }
        File_.Skip(k);
        if (i == n || Pending_ > 0 || k > 0) continue;
      }
      const std::uint8_t b = File_.ReadByte();
      if (b < 192) {
        out[i * Stride] = b;
        ++i;
      } else {
        Pending_ = (b & 63) == 0 ? 1 : (b & 63);
        Value_ = File_.ReadByte();
      }
    }
  }
  // True when a run is left over: its values would land beyond the image.
  bool RunPending() const { return Pending_ > 0; }

 private:
  template <int Stride>
  static void Put(std::uint8_t* out, std::size_t at, std::size_t count, std::uint8_t value) {
    if constexpr (Stride == 1) {
      std::memset(out + at, value, count);
    } else {
      for (std::size_t j = 0; j < count; ++j) out[(at + j) * Stride] = value;
    }
  }

  TReadWindow& File_;
  std::size_t Pending_ = 0;
  std::uint8_t Value_ = 0;
};

}  // namespace

void ReadPCX(TBaseStream& stream, TLinearBitmap& bitmap) {
  bitmap.Release();
  try {
    TReadWindow file(stream, BadData);
    if (!file.Ensure(HeaderSize)) Unsupported();
    const std::uint8_t* h = file.Peek();
    if (h[0] != 10 || h[1] != 5 || h[2] != 1 || h[3] != 8 || (h[65] != 1 && h[65] != 3)) Unsupported();
    const int planes = h[65];
    const std::int64_t width = std::int64_t{GetLE16(h + 8)} - GetLE16(h + 4) + 1;
    const std::int64_t height = std::int64_t{GetLE16(h + 10)} - GetLE16(h + 6) + 1;
    const std::int64_t lineBytes = GetLE16(h + 66);
    // A window of no pixels or lines of no bytes would make an empty
    // picture out of a file that claims to hold one.
    if (width < 1 || height < 1 || lineBytes < 1) Unsupported();
    file.Skip(HeaderSize);
    const int pixelBytes = planes == 1 ? 1 : 3;
    CheckImageSize(std::max(width, lineBytes), height, pixelBytes);
    if (BeyondCompressionRatio(static_cast<std::uint64_t>(lineBytes * height * planes), file.Remaining(), BestRatio,
                               HeaderSize))
      BadData();

    TRunDecoder runs(file);
    const auto lineSize = static_cast<std::size_t>(lineBytes);
    if (planes == 1) {
      bitmap.Allocate(static_cast<int>(lineBytes), static_cast<int>(height), TPixelFormat::Palette8);
      *bitmap.Palette = GrayPalette;
      for (int y = 0; y < bitmap.Height; ++y) runs.Fill<1>(bitmap.ScanLine(y), lineSize);
    } else {
      bitmap.Allocate(static_cast<int>(lineBytes), static_cast<int>(height), TPixelFormat::BGR24);
      const auto& progress = PreviewHooks().Progress;
      for (int y = 0; y < bitmap.Height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int c = 2; c >= 0; --c) runs.Fill<3>(row + c, lineSize);  // red, green, blue
        if (progress) progress(static_cast<int>((y + 1) * std::int64_t{100} / bitmap.Height));
      }
    }
    if (runs.RunPending()) BadData();
    if (width != lineBytes) bitmap.ResizeCanvas(static_cast<int>(width), bitmap.Height, 0, 0, 0);

    if (planes == 1) {
      // The palette follows the first byte 12 after the image data; without
      // one the gray ramp stays.
      while (file.Ensure(1)) {
        const std::uint8_t b = *file.Peek();
        file.Skip(1);
        if (b != PaletteMarker) continue;
        if (file.Ensure(768)) {
          const std::uint8_t* p = file.Peek();
          for (int i = 0; i < 256; ++i) (*bitmap.Palette)[i] = {p[3 * i + 2], p[3 * i + 1], p[3 * i]};
          file.Skip(768);
        }
        break;
      }
    }
  } catch (...) {
    bitmap.Release();
    throw;
  }
}
