// The PNG writer: header and palette chunks, the row filter chosen per row,
// the IDAT stream through the system's deflate compressor, the TryAll
// strategy and the lossy pre-filter.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <span>
#include <vector>

#include "Deflate.h"
#include "Exceptions.h"
#include "MemStream.h"
#include "PNGChunks.h"
#include "PNGLoader.h"

namespace {

// Filters raw (the row as stored) with PNG filter f into out.
void FilterRow(int f, const std::uint8_t* raw, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
               std::uint8_t* out) {
  // The first bpp bytes have no left neighbour, so Sub, Average and Paeth take it as 0 there. The
  // min keeps a row shorter than bpp, such as an empty one, inside its n bytes.
  const std::size_t lead = std::min(bpp, n);
  // Filter numbers are those PNG defines: 0 None, 1 Sub, 2 Up, 3 Average and 4 Paeth, and any
  // other f also gets Paeth. Results wrap mod 256: Sub with bpp 3, raw[3] 10 and raw[0] 7 gives 3,
  // while raw[3] 7 with raw[0] 10 gives 253.
  switch (f) {
    case 0:
      std::memcpy(out, raw, n);
      return;
    case 1:
      std::memcpy(out, raw, lead);
      for (std::size_t i = bpp; i < n; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - raw[i - bpp]);
      return;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - prev[i]);
      return;
    case 3:
      // With left taken as 0, the prediction is half the byte above. On later bytes, up 70 and
      // left 50 predict 60, so raw 100 stores 40.
      for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - (prev[i] >> 1));
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(raw[i] - ((raw[i - bpp] + prev[i]) >> 1));
      return;
    default:
      for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<std::uint8_t>(raw[i] - prev[i]);
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(raw[i] - PaethPredictor(raw[i - bpp], prev[i], prev[i - bpp]));
      return;
  }
}

// MinSum: the sum of the bytes read as signed values, made positive.
std::int64_t MinSumScore(const std::uint8_t* row, std::size_t n) {
  std::int64_t sum = 0;
  // Residuals that wrap close to zero score low: 0x01 and 0xFF each add 1, while 0x80 adds 128.
  for (std::size_t i = 0; i < n; ++i) sum += std::abs(static_cast<std::int8_t>(row[i]));
  return sum;
}

// Runs: minus the positions i >= 4 where bytes i-4..i are all equal.
std::int64_t RunsScore(const std::uint8_t* row, std::size_t n) {
  std::int64_t count = 0;
  int same = 0;  // how many bytes before i equal byte i, up to 4
  for (std::size_t i = 1; i < n; ++i) {
    // Six equal bytes reach same 4 at the fifth byte and stay at 4 on the sixth, so they count 2.
    same = row[i] == row[i - 1] ? std::min(same + 1, 4) : 0;
    if (same == 4) ++count;
  }
  // The count is negated so that, as with MinSum, a lower score is better for the caller's score <
  // bestScore test.
  return -count;
}

bool IsNonBlack(const TPaletteEntry& e) { return e.Blue != 0 || e.Green != 0 || e.Red != 0; }

int HighestNonBlack(const TPalette& palette) {
  // The loop stops above index 0, so it returns 0 both when entry 0 is the last non-black entry
  // and when the whole palette is black.
  for (int i = 255; i > 0; --i)
    if (IsNonBlack(palette[i])) return i;
  return 0;
}

// Packs a BGR pixel with red in the low byte, then green, then blue, the layout the transparent
// colour is compared in and that TransparencyData splits.
std::uint32_t ColorOf(const std::uint8_t* bgr) { return bgr[2] | (bgr[1] << 8) | (bgr[0] << 16); }

// The lossy pre-filter step of one byte: v towards the Average prediction d.
inline int Nudge(int v, int d, int q) {
  // A value within q of the prediction becomes the prediction, giving a zero residual. Otherwise v
  // moves to the nearest value whose wrapped difference from d is a multiple of q, clamped to
  // 0..255. With v 100, d 50 and q 8, e is 2 and the result is 98. With d 47, e is 5 and the
  // result is 103.
  if (std::abs(d - v) <= q) return d;
  const int e = ((v - d) & 255) % q;
  return e < (q + 1) / 2 ? std::max(v - e, 0) : std::min(v + q - e, 255);
}

// Pre-filters image in place (rows 1.. only) and returns the filter to write
// it with; -1 when the format has no pre-filter.
int PreFilter(TLinearBitmap& image, int q, int t) {
  const int w = image.Width;
  if (image.PixelFormat == TPixelFormat::BGR24) {
    // Row 0 and column 0 stay exact. Work runs in place, top to bottom and left to right, so each
    // prediction uses neighbours that were already nudged, the same bytes the Average filter sees
    // when the image is written.
    for (int y = 1; y < image.Height; ++y) {
      std::uint8_t* row = image.ScanLine(y);
      const std::uint8_t* above = image.ScanLine(y - 1);
      for (int x = 1; x < w; ++x) {
        std::uint8_t* p = row + 3 * x;
        // A pixel already equal to the transparent colour is kept as it is.
        if (t != -1 && ColorOf(p) == static_cast<std::uint32_t>(t)) continue;
        const std::uint32_t before = ColorOf(p);
        for (int c = 0; c < 3; ++c) {
          const int i = 3 * x + c;
          row[i] = static_cast<std::uint8_t>(Nudge(row[i], (row[i - 3] + above[i]) / 2, q));
        }
        // A pixel that became the transparent colour only through nudging has the low bit of its
        // red byte flipped, so it does not turn transparent.
        if (t != -1 && ColorOf(p) != before && ColorOf(p) == static_cast<std::uint32_t>(t)) p[2] ^= 1;
      }
    }
    // 3 is Average, the filter the nudging aimed at.
    return 3;
  }
  if (image.PixelFormat != TPixelFormat::Palette8) return -1;
  // A grayscale index is predicted as a byte. A pixel at t is left alone, and a result equal to t
  // is not written, so the set of transparent pixels does not change.
  if (image.IsGrayscale()) {
    for (int y = 1; y < image.Height; ++y) {
      std::uint8_t* row = image.ScanLine(y);
      const std::uint8_t* above = image.ScanLine(y - 1);
      for (int x = 1; x < w; ++x) {
        const int v = row[x];
        if (v == t) continue;
        const int d = Nudge(v, (row[x - 1] + above[x]) / 2, q);
        if (d != t) row[x] = static_cast<std::uint8_t>(d);
      }
    }
    return 3;
  }
  // Palette sorted by brightness (index t keeps its place), then each pixel
  // takes its Paeth prediction when that colour is close enough.
  TPalette& palette = *image.Palette;
  // old is a separate copy, so it can still be read while palette is overwritten below.
  const TPalette old = palette;
  // Brightness weights red by 2, green by 3 and blue by 1. stable_sort keeps the old order among
  // equal keys.
  auto key = [&](int i) { return 2 * old[i].Red + 3 * old[i].Green + old[i].Blue; };
  std::vector<int> order;
  for (int i = 0; i < 256; ++i)
    if (i != t) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
  std::array<std::uint8_t, 256> remap{};
  int next = 0;
  // Slot i takes the next colour in brightness order, and slot t keeps its own entry. remap sends
  // each old index to its new slot; if the darkest colour sat at index 9, remap[9] becomes 0, or 1
  // when t is 0.
  for (int i = 0; i < 256; ++i) {
    if (i == t) {
      remap[i] = static_cast<std::uint8_t>(i);
      continue;
    }
    const int from = order[next++];
    palette[i] = old[from];
    remap[from] = static_cast<std::uint8_t>(i);
  }
  // Every row, row 0 included, is remapped so that each pixel keeps its colour.
  for (int y = 0; y < image.Height; ++y) {
    std::uint8_t* row = image.ScanLine(y);
    for (int x = 0; x < w; ++x) row[x] = remap[row[x]];
  }
  for (int y = 1; y < image.Height; ++y) {
    std::uint8_t* row = image.ScanLine(y);
    const std::uint8_t* above = image.ScanLine(y - 1);
    for (int x = 1; x < w; ++x) {
      if (row[x] == t) continue;
      // Paeth is predicted on the indices, which gives a zero residual under filter 4. The
      // distance sums the channel differences: (10,20,30) and (12,18,30) are 4 apart and merge
      // when q is above 4.
      const int p = PaethPredictor(row[x - 1], above[x], above[x - 1]);
      if (p == t) continue;
      const TPaletteEntry& a = palette[row[x]];
      const TPaletteEntry& b = palette[p];
      const int distance = std::abs(a.Red - b.Red) + std::abs(a.Green - b.Green) + std::abs(a.Blue - b.Blue);
      if (distance < q) row[x] = static_cast<std::uint8_t>(p);
    }
  }
  // 4 is Paeth.
  return 4;
}

// Holds references to the loader, the output stream and the image without owning them, so all
// three must outlive the writer.
class TPNGWriter {
 public:
  TPNGWriter(const TPNGLoader& loader, TBaseStream& out, const TLinearBitmap& image, bool mng, int filterMode)
      : Loader(loader), Out(out), Image(image), Mng(mng), FilterMode(filterMode) {}
  void Run();

 private:
  void ChooseLayout();
  bool FitsDepth(int depth) const;
  void WriteChunk(const char (&type)[5], std::span<const std::uint8_t> data);
  void WritePalette(const TPalette& palette, int highest);
  std::vector<std::uint8_t> TransparencyData() const;
  void WriteMngHeader(bool transparency);
  void WriteImageData();
  void BuildRow(int y, std::uint8_t* raw) const;

  const TPNGLoader& Loader;
  TBaseStream& Out;
  const TLinearBitmap& Image;
  const bool Mng;
  const int FilterMode;
  // These fields hold the bit depth per sample, the PNG colour type and the samples per pixel.
  // ChooseLayout sets them, and every later step reads them.
  int Depth = 8, ColorType = 0, Channels = 1;
  bool WithAlpha = false;
  // Set for MNG truecolour: red and blue are then written minus green, and IHDR's filter method
  // becomes 64.
  bool Intrapixel = false;
  // Decides whether a packed depth fits and how many entries PLTE needs.
  int HighestIndex = 0;  // of the pixels of a Palette8 image
};

void TPNGWriter::ChooseLayout() {
  const TPixelFormat format = Image.PixelFormat;
  // A format or empty image outside these raises ELinearBitmap before any byte reaches Out.
  if (!Image.HasData || (format != TPixelFormat::Palette8 && format != TPixelFormat::Gray16 &&
                         format != TPixelFormat::BGR24)) {
    throw ELinearBitmap("Unsupported pixel format");
  }
  if (format == TPixelFormat::Palette8) {
    for (int y = 0; y < Image.Height; ++y) {
      const std::uint8_t* row = Image.ScanLine(y);
      HighestIndex = std::max<int>(HighestIndex, *std::max_element(row, row + Image.Width));
    }
  }
  const int loaded = Loader.LoadedBitsPerPixel;
  // An index image keeps its loaded depth of 1, 2 or 4 bits when everything fits. Otherwise it is
  // written at 8 bits, or at 16 for Gray16.
  if (format == TPixelFormat::Palette8 && (loaded == 1 || loaded == 2 || loaded == 4) && FitsDepth(loaded)) {
    Depth = loaded;
  } else {
    Depth = format == TPixelFormat::Gray16 ? 16 : 8;
  }
  // BuildRow reads one alpha byte per pixel from the alpha scan lines, so the alpha channel must
  // be Palette8 and the same size as the image.
  auto alphaFits = [&] {
    const TLinearBitmap* a = Loader.AlphaChannel.get();
    if (a->PixelFormat != TPixelFormat::Palette8 || a->Width != Image.Width || a->Height != Image.Height) {
      throw Exception("Invalid alpha channel format or dimensions");
    }
  };
  if (format == TPixelFormat::BGR24) {
    WithAlpha = Loader.AlphaChannel != nullptr;
    if (WithAlpha) alphaFits();
    ColorType = WithAlpha ? 6 : 2;
    Intrapixel = Mng;
  } else if (Depth < 8 || !Image.IsGrayscale()) {
    ColorType = 3;
  } else {
    WithAlpha = Loader.AlphaChannel != nullptr;
    if (WithAlpha) alphaFits();
    ColorType = WithAlpha ? 4 : 0;
  }
  // Indexed by colour type: gray 1, RGB 3, indexed 1, gray with alpha 2, RGBA 4. Slots 1 and 5 are
  // not colour types.
  static constexpr int channelsOf[7] = {1, 0, 3, 1, 2, 0, 4};
  Channels = channelsOf[ColorType];
}

// Whether a palette image can be packed at depth bits: its pixels, its
// palette and a transparent index all below 2^depth.
bool TPNGWriter::FitsDepth(int depth) const {
  // At depth 2, for example, the limit is 4, so indices 0..3 fit.
  const int limit = 1 << depth;
  const int t = Loader.TransparentColor;
  return HighestIndex < limit && HighestNonBlack(*Image.Palette) < limit && (t < 0 || t < limit);
}

void TPNGWriter::WriteChunk(const char (&type)[5], std::span<const std::uint8_t> data) {
  std::uint8_t head[8];
  PutBE32(head, static_cast<std::uint32_t>(data.size()));
  PutBE32(head + 4, ChunkType(type));
  // The CRC covers type and data but not the length. It starts at all ones and is inverted at the
  // end.
  std::uint32_t crc = UpdateCRC32(0xFFFFFFFF, {head + 4, 4});
  crc = ~UpdateCRC32(crc, data);
  std::uint8_t tail[4];
  PutBE32(tail, crc);
  Out.Write(head, 8);
  // Empty chunks such as IEND write only length, type and CRC.
  if (!data.empty()) Out.Write(data.data(), static_cast<int>(data.size()));
  Out.Write(tail, 4);
}

void TPNGWriter::WritePalette(const TPalette& palette, int highest) {
  std::vector<std::uint8_t> data;
  // Each entry is an RGB triple, so highest 15 gives 48 bytes.
  for (int i = 0; i <= highest; ++i) {
    data.push_back(palette[i].Red);
    data.push_back(palette[i].Green);
    data.push_back(palette[i].Blue);
  }
  WriteChunk("PLTE", data);
}

void TPNGWriter::Run() {
  // ChooseLayout must run first, because TransparencyData and the header read the layout fields it
  // sets.
  ChooseLayout();
  const std::vector<std::uint8_t> transparency = TransparencyData();
  // The chunks follow in this order: MHDR for MNG, IHDR, gAMA, PLTE, tRNS, IDAT, IEND, then MEND
  // for MNG.
  Out.Write(Mng ? MNGSignature : PNGSignature, 8);
  if (Mng) WriteMngHeader(WithAlpha || !transparency.empty());

  std::uint8_t header[13];
  PutBE32(header, static_cast<std::uint32_t>(Image.Width));
  PutBE32(header + 4, static_cast<std::uint32_t>(Image.Height));
  header[8] = static_cast<std::uint8_t>(Depth);
  header[9] = static_cast<std::uint8_t>(ColorType);
  header[10] = 0;
  // 64 is MNG's intrapixel filter method, and PNG uses 0. Bytes 10 and 12, compression and
  // interlace, are both 0.
  header[11] = Intrapixel ? 64 : 0;
  header[12] = 0;
  WriteChunk("IHDR", header);

  // gAMA must come before PLTE, or readers ignore it.
  if (Loader.Gamma != 0) {
    // gAMA stores gamma times 100000, so 0.45455 becomes 45455. A value that rounds to 0 or needs
    // more than 32 bits is skipped.
    const long long gamma = std::llround(Loader.Gamma * 100000);
    if (gamma > 0 && gamma <= 0xFFFFFFFFLL) {
      std::uint8_t data[4];
      PutBE32(data, static_cast<std::uint32_t>(gamma));
      WriteChunk("gAMA", data);
    }
  }
  if (ColorType == 3) {
    // Entries up to the last non-black one, and far enough for every pixel
    // and the transparent index.
    int highest = std::max(HighestNonBlack(*Image.Palette), HighestIndex);
    // A non-empty tRNS here holds t+1 entries, so PLTE must reach index t.
    if (!transparency.empty()) highest = std::max(highest, Loader.TransparentColor);
    WritePalette(*Image.Palette, highest);
  } else if ((ColorType == 2 || ColorType == 6) && Loader.SuggestedPalette) {
    // A truecolour image may carry the suggested palette as PLTE, cut after its last non-black
    // entry.
    WritePalette(*Loader.SuggestedPalette, HighestNonBlack(*Loader.SuggestedPalette));
  }
  if (!transparency.empty()) WriteChunk("tRNS", transparency);
  WriteImageData();
  WriteChunk("IEND", {});
  if (Mng) WriteChunk("MEND", {});
}

// The tRNS data for the transparent colour, empty when the layout has no
// place for it.
std::vector<std::uint8_t> TPNGWriter::TransparencyData() const {
  const int t = Loader.TransparentColor;
  if (t == -1) return {};
  // Gray holds one 16-bit big-endian level: t 200 at depth 8 gives 0, 200.
  if (ColorType == 0 && (t & 0xFFFF) < (1 << Depth)) {
    return {static_cast<std::uint8_t>((t >> 8) & 0xFF), static_cast<std::uint8_t>(t & 0xFF)};
  }
  // Truecolour holds three 16-bit samples for red, green and blue, taken from t's low, middle and
  // high bytes.
  if (ColorType == 2) {
    return {0, static_cast<std::uint8_t>(t & 0xFF), 0, static_cast<std::uint8_t>((t >> 8) & 0xFF),
            0, static_cast<std::uint8_t>((t >> 16) & 0xFF)};
  }
  // Indexed colour holds one alpha per entry up to t, opaque except at t: t 2 gives 255, 255, 0.
  // Gray with alpha and RGBA get no tRNS.
  if (ColorType == 3 && t >= 0 && t <= 255) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(t) + 1, 255);
    data.back() = 0;
    return data;
  }
  return {};
}

// An MNG datastream opens with MHDR: the frame size, one layer and one
// frame, and a simplicity profile declaring a plain MNG-VLC file (no MNG-LC
// or complex features, no JNG, no delta-PNG), with transparency only when the
// embedded image has an alpha channel or a transparent colour. One tick per
// second; the play time is left unspecified.
void TPNGWriter::WriteMngHeader(bool transparency) {
  // Seven 32-bit big-endian fields.
  std::uint8_t data[28];
  PutBE32(data, static_cast<std::uint32_t>(Image.Width));
  PutBE32(data + 4, static_cast<std::uint32_t>(Image.Height));
  PutBE32(data + 8, 1);   // ticks per second
  PutBE32(data + 12, 1);  // layers
  PutBE32(data + 16, 1);  // frames
  PutBE32(data + 20, 0);  // play time
  PutBE32(data + 24, transparency ? 1u | 8u : 1u);
  WriteChunk("MHDR", data);
}

void TPNGWriter::BuildRow(int y, std::uint8_t* raw) const {
  const std::uint8_t* src = Image.ScanLine(y);
  const std::uint8_t* alpha = WithAlpha ? Loader.AlphaChannel->ScanLine(y) : nullptr;
  const int w = Image.Width;
  if (Image.PixelFormat == TPixelFormat::Palette8) {
    if (Depth < 8) {
      // Pixels are packed leftmost first into the high bits. At depth 2, pixel x 5 starts at bit
      // 10, so it goes to byte 1 shifted left by 4. The memset is needed because pixels are ORed
      // in.
      const std::size_t bytes = (static_cast<std::size_t>(w) * Depth + 7) / 8;
      std::memset(raw, 0, bytes);
      for (int x = 0; x < w; ++x) {
        const int bit = x * Depth;
        raw[bit >> 3] = static_cast<std::uint8_t>(raw[bit >> 3] | (src[x] << (8 - Depth - (bit & 7))));
      }
    } else if (alpha) {
      for (int x = 0; x < w; ++x) {
        raw[2 * x] = src[x];
        raw[2 * x + 1] = alpha[x];
      }
    } else {
      std::memcpy(raw, src, static_cast<std::size_t>(w));
    }
    return;
  }
  if (Image.PixelFormat == TPixelFormat::Gray16) {
    const int step = alpha ? 4 : 2;
    for (int x = 0; x < w; ++x) {
      // A Gray16 sample is held low byte first, and PNG wants the high byte first, so the two
      // bytes swap.
      raw[step * x] = src[2 * x + 1];
      raw[step * x + 1] = src[2 * x];
      if (alpha) {
        // Repeating the byte widens alpha to 16 bits, which is a times 257: 255 becomes 65535.
        raw[4 * x + 2] = alpha[x];
        raw[4 * x + 3] = alpha[x];
      }
    }
    return;
  }
  const int step = alpha ? 4 : 3;
  for (int x = 0; x < w; ++x) {
    const std::uint8_t* p = src + 3 * x;
    std::uint8_t* q = raw + step * x;
    const std::uint8_t green = Intrapixel ? p[1] : 0;
    // BGR is written as RGB. With Intrapixel, red and blue are stored minus green mod 256: B 10, G
    // 50, R 200 gives 150, 50, 216.
    q[0] = static_cast<std::uint8_t>(p[2] - green);
    q[1] = p[1];
    q[2] = static_cast<std::uint8_t>(p[0] - green);
    if (alpha) q[3] = alpha[x];
  }
}

void TPNGWriter::WriteImageData() {
  // Sub-byte pixels filter a byte at a time, so bpp is at least 1. Depth 2 gray at width 10 gives
  // n 3 and bpp 1, while 16-bit RGBA gives bpp 8.
  const std::size_t bits = static_cast<std::size_t>(Depth) * Channels;
  const std::size_t n = (static_cast<std::size_t>(Image.Width) * bits + 7) / 8;
  const std::size_t bpp = std::max<std::size_t>(1, bits / 8);
  // prev starts as zeros, the row PNG's filters assume above the first row.
  std::vector<std::uint8_t> raw(n), prev(n, 0);
  std::vector<std::uint8_t> candidates[5];
  // Byte [0] of each candidate holds the filter type, so a finished line goes out in one write.
  for (auto& c : candidates) c.resize(n + 1);
  // A FilterMode of 0..4 fixes the filter for every row. Any other mode scores all five filters on
  // each row, using Runs for PNGFilterRuns and MinSum otherwise.
  const bool choose = FilterMode < 0 || FilterMode > 4;

  TMemStream packed;
  TAdler32 adler;
  {
    TDeflateStream z(packed, 1);
    for (int y = 0; y < Image.Height; ++y) {
      BuildRow(y, raw.data());
      int best = choose ? 0 : FilterMode;
      if (choose) {
        std::int64_t bestScore = 0;
        for (int f = 0; f < 5; ++f) {
          FilterRow(f, raw.data(), prev.data(), n, bpp, candidates[f].data() + 1);
          const std::int64_t score = FilterMode == PNGFilterRuns ? RunsScore(candidates[f].data() + 1, n)
                                                                 : MinSumScore(candidates[f].data() + 1, n);
          // Because the test is strict, the lowest filter number wins among equal scores.
          if (f == 0 || score < bestScore) {
            best = f;
            bestScore = score;
          }
        }
      } else {
        FilterRow(best, raw.data(), prev.data(), n, bpp, candidates[best].data() + 1);
      }
      std::uint8_t* line = candidates[best].data();
      line[0] = static_cast<std::uint8_t>(best);
      // Adler-32 covers the unfiltered-to-filtered lines as fed to deflate, filter bytes included.
      adler.Add({line, n + 1});
      z.Write(line, static_cast<int>(n + 1));
      // The unfiltered row becomes prev for the next row. BuildRow rewrites all n bytes of raw, so
      // raw needs no clearing.
      raw.swap(prev);
    }
    z.Finish();
  }

  // One IDAT chunk: zlib header, the deflate stream, the Adler-32.
  const std::uint32_t length = static_cast<std::uint32_t>(packed.Size()) + 6;
  std::uint8_t head[10];
  PutBE32(head, length);
  PutBE32(head + 4, ChunkType("IDAT"));
  head[8] = 0x78;
  head[9] = 0xDA;
  // The CRC starts on the type and the zlib header, then takes each 64 KiB piece and finally the
  // Adler-32.
  std::uint32_t crc = UpdateCRC32(0xFFFFFFFF, {head + 4, 6});
  Out.Write(head, 10);
  packed.Seek(0);
  std::vector<std::uint8_t> piece(65536);
  for (int left = packed.Size(); left > 0;) {
    const int k = std::min(left, static_cast<int>(piece.size()));
    packed.Read(piece.data(), k);
    crc = UpdateCRC32(crc, {piece.data(), static_cast<std::size_t>(k)});
    Out.Write(piece.data(), k);
    left -= k;
  }
  std::uint8_t tail[8];
  PutBE32(tail, adler.Finish());
  crc = UpdateCRC32(crc, {tail, 4});
  PutBE32(tail + 4, ~crc);
  Out.Write(tail, 8);
}

}  // namespace

// The writer exists for this one call. The loader supplies alpha, the transparent colour, gamma
// and the suggested palette.
void TPNGLoader::WriteFile(TBaseStream& stream, bool mng, const TLinearBitmap& bitmap, int filterMode) {
  TPNGWriter(*this, stream, bitmap, mng, filterMode).Run();
}

void TPNGLoader::SaveToStream(TBaseStream& stream, const std::string& ext, const TLinearBitmap& bitmap) {
  const bool mng = ext == "MNG";
  const TPixelFormat format = bitmap.PixelFormat;
  // Lossy writing applies only to BGR24 and Palette8 images that have data and a positive
  // LossLevel, and never to BGR24 written as MNG.
  const bool lossless = LossLevel <= 0 || format == TPixelFormat::Gray16 || (mng && format == TPixelFormat::BGR24) ||
                        (format != TPixelFormat::BGR24 && format != TPixelFormat::Palette8) || !bitmap.HasData;
  if (!lossless) {
    // PreFilter changes pixels and the palette in place, so it works on a copy.
    TLinearBitmap copy;
    copy.Assign(bitmap);
    // The mode returned is the filter the nudging aimed at, so every row is written with it.
    const int mode = PreFilter(copy, LossLevel, TransparentColor);
    WriteFile(stream, mng, copy, mode);
    return;
  }
  if (FilterMode != PNGFilterTryAll) {
    WriteFile(stream, mng, bitmap, FilterMode);
    return;
  }
  // Every strategy once into memory; the smallest file wins (the first of
  // equal ones) and is the one written.
  std::unique_ptr<TMemStream> best;
  // Each strategy writes a whole file into memory. Progress reports 37 for mode 0 and 87 for mode
  // 4.
  for (int mode : {PNGFilterRuns, PNGFilterMinSum, 0, 1, 2, 3, 4}) {
    auto trial = std::make_unique<TMemStream>();
    WriteFile(*trial, mng, bitmap, mode);
    if (!best || trial->Size() < best->Size()) best = std::move(trial);
    if (Progress) Progress((mode * 100 + 300) / 8);
  }
  // The winning file is copied out in 64 KiB pieces.
  best->Seek(0);
  std::vector<std::uint8_t> piece(65536);
  for (int left = best->Size(); left > 0;) {
    const int k = std::min(left, static_cast<int>(piece.size()));
    best->Read(piece.data(), k);
    stream.Write(piece.data(), k);
    left -= k;
  }
}
