// The GIF writer: the image becomes palette indices of 1, 4 or 8 bits here
// (true colour through the optimised palette and error diffusion), and
// giflib writes the file structure and the LZW code through the platform
// stream adapter over a buffered stream. No exception crosses giflib's
// frames.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "BufStream.h"
#include "GIFLoader.h"
#include "LinarBitmap.h"
#include "PaletteQuantizer.h"
#include "PlatformStreams.h"

namespace {

constexpr int MaxSide = 65535;

struct TGIFOutput {
  explicit TGIFOutput(TBaseStream& stream) : EndOfData(stream), Buffered(0, stream, 65536), Platform(Buffered) {}
  TEndOfDataScope EndOfData;  // the adapter switches the flag off; it comes back at the end
  TBufferedStream Buffered;
  TPlatformStream Platform;
  std::exception_ptr Error;
};

int WriteOutput(GifFileType* gif, const GifByteType* data, int count) {
  auto* output = static_cast<TGIFOutput*>(gif->UserData);
  if (output->Error) return 0;
  try {
    return static_cast<int>(output->Platform.Write(data, count));
  } catch (...) {
    output->Error = std::current_exception();
    return 0;
  }
}

struct TGIFCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};
using TGIFHandle = std::unique_ptr<GifFileType, TGIFCloser>;

struct TMapFree {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

[[noreturn]] void Fail(const TGIFOutput& output, int error) {
  if (output.Error) std::rethrow_exception(output.Error);
  const char* message = GifErrorString(error);
  throw EGIFError(message ? message : "GIF image could not be written");
}

// The bits a Palette8 image is stored with: enough for the entries up to
// the highest one (from 1 on) that is not black.
int PaletteBits(const TPalette& palette) {
  int n = 2;
  for (int i = 255; i >= 1; --i)
    if (palette[i] != TPaletteEntry{}) {
      n = std::max(n, i + 1);
      break;
    }
  return n <= 2 ? 1 : n <= 16 ? 4 : 8;
}

}  // namespace

void WriteGIF(TBaseStream& stream, const TLinearBitmap& source, int reductionBits, TDitherMethod dither) {
  if (!source.HasData) throw ELinearBitmap("Unsupported pixel format");
  if (source.Width > MaxSide || source.Height > MaxSide) throw Exception("Invalid bitmap size");

  // The indices and palette to store, and the bits per pixel.
  std::optional<TLinearBitmap> made;
  const TLinearBitmap* indexed = &source;
  TPalette palette{};
  int bits = 8;
  switch (source.PixelFormat) {
    case TPixelFormat::Palette8:
      palette = *source.Palette;
      bits = PaletteBits(palette);
      break;
    case TPixelFormat::Gray16:
      made.emplace(source);
      made->ChangePixelFormat(TPixelFormat::Palette8);
      indexed = &*made;
      palette = *made->Palette;
      bits = 8;
      break;
    default: {
      const TLinearBitmap* colour = &source;
      std::optional<TLinearBitmap> copy;
      if (source.PixelFormat != TPixelFormat::BGR24) {
        copy.emplace(source);
        copy->ChangePixelFormat(TPixelFormat::BGR24);
        colour = &*copy;
      }
      bits = std::clamp(reductionBits, 1, 8);
      made.emplace();
      const int used = QuantizeImage(*colour, 1 << bits, dither, *made);
      while (bits > 1 && used <= (1 << (bits - 1))) --bits;
      indexed = &*made;
      palette = *made->Palette;
      break;
    }
  }
  const int entries = 1 << bits;
  // Indices beyond the stored entries take the nearest of them.
  std::array<std::uint8_t, 256> remap{};
  for (int i = 0; i < 256; ++i) {
    if (i < entries) {
      remap[i] = static_cast<std::uint8_t>(i);
      continue;
    }
    remap[i] = static_cast<std::uint8_t>(
        NearestPaletteEntry(palette.data(), entries, palette[i].Red, palette[i].Green, palette[i].Blue));
  }
  std::vector<GifColorType> colours(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) colours[i] = {palette[i].Red, palette[i].Green, palette[i].Blue};
  std::unique_ptr<ColorMapObject, TMapFree> map(GifMakeMapObject(entries, colours.data()));
  if (!map) throw EOutOfMemory("Out of memory");

  TGIFOutput output(stream);
  {
    int error = E_GIF_SUCCEEDED;
    TGIFHandle gif(EGifOpen(&output, WriteOutput, &error));
    if (!gif) Fail(output, error);
    EGifSetGifVersion(gif.get(), false);
    const int width = indexed->Width, height = indexed->Height;
    if (EGifPutScreenDesc(gif.get(), width, height, bits, 0, map.get()) == GIF_ERROR) Fail(output, gif->Error);
    if (EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) == GIF_ERROR) Fail(output, gif->Error);
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    const bool needRemap = entries < 256;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = indexed->ScanLine(y);
      if (needRemap) {
        for (int x = 0; x < width; ++x) line[x] = remap[row[x]];
      } else {
        std::copy(row, row + width, line.begin());
      }
      if (EGifPutLine(gif.get(), line.data(), width) == GIF_ERROR) Fail(output, gif->Error);
    }
    GifFileType* raw = gif.release();
    if (EGifCloseFile(raw, &error) == GIF_ERROR) Fail(output, error);
  }
  if (output.Error) std::rethrow_exception(output.Error);
  output.Buffered.Flush();
}
