// The GIF reader: giflib walks the records up to the first image and
// decodes its LZW data line by line; the frame is placed on the logical
// screen here. giflib reads through the platform stream adapter over a
// buffered stream, and no exception crosses giflib's frames.
#include <gif_lib.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "BufStream.h"
#include "GIFLoader.h"
#include "LinarBitmap.h"
#include "PlatformStreams.h"
#include "ReaderKit.h"

namespace {

// Pixels per byte of LZW code at best: a 12-bit code stands for up to 4096.
constexpr std::uint64_t MaxLZWRatio = 4096 * 8 / 12 + 1;

struct TGIFInput {
  explicit TGIFInput(TBaseStream& stream)
      : Seekable(dynamic_cast<TSeekableStream*>(&stream) != nullptr), Buffered(65536, stream, 0), Platform(Buffered) {}
  // What is left to read, or -1 when the stream cannot tell.
  std::int64_t Remaining() { return Seekable ? Buffered.Available() : -1; }
  bool Seekable;
  TBufferedStream Buffered;
  TPlatformStream Platform;
  std::exception_ptr Error;  // what the stream raised, raised again after giflib returns
};

int ReadInput(GifFileType* gif, GifByteType* out, int count) {
  auto* input = static_cast<TGIFInput*>(gif->UserData);
  if (input->Error) return 0;
  try {
    return static_cast<int>(input->Platform.Read(out, count));
  } catch (...) {
    input->Error = std::current_exception();
    return 0;
  }
}

struct TGIFCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using TGIFHandle = std::unique_ptr<GifFileType, TGIFCloser>;

[[noreturn]] void Fail(const TGIFInput& input, int error) {
  if (input.Error) std::rethrow_exception(input.Error);
  const char* message = GifErrorString(error);
  throw EGIFError(message ? message : "GIF image is not valid");
}

TPaletteEntry Entry(const GifColorType& c) { return {c.Blue, c.Green, c.Red}; }

void ReadFirstFrame(TGIFInput& input, TLinearBitmap& bitmap) {
  int error = D_GIF_SUCCEEDED;
  TGIFHandle gif(DGifOpen(&input, ReadInput, &error));
  if (!gif) Fail(input, error);
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) Fail(input, gif->Error);
    if (record == TERMINATE_RECORD_TYPE) throw EGIFError("Image has no frames");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) Fail(input, gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
      }
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) Fail(input, gif->Error);
      }
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) Fail(input, gif->Error);

  const GifImageDesc& frame = gif->Image;
  const std::int64_t left = frame.Left, top = frame.Top, frameWidth = frame.Width, frameHeight = frame.Height;
  std::int64_t width = gif->SWidth, height = gif->SHeight;
  if (width <= 0 || height <= 0) width = left + frameWidth, height = top + frameHeight;
  if (width <= 0 || height <= 0) throw EGIFError("Image is empty");
  CheckImageSize(width, height, 1);
  // The frame is decoded in full even where it lies off the screen: it must
  // fit the bitmap limit, and the file must hold enough code for it (one
  // code of 12 bits gives at most 4096 pixels).
  CheckImageSize(frameWidth, frameHeight, 1);
  if (BeyondCompressionRatio(static_cast<std::uint64_t>(frameWidth * frameHeight), input.Remaining(), MaxLZWRatio, 4096))
    Fail(input, D_GIF_ERR_READ_FAILED);

  // The frame's colours. Transparent pixels keep the colour of their entry;
  // the screen off the frame is transparent too when the frame has a
  // transparent index, and in the screen's background colour otherwise.
  TPalette palette;
  palette.fill(TPaletteEntry{});
  int count = 256;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (map && map->Colors) {
    count = std::clamp(map->ColorCount, 0, 256);
    for (int i = 0; i < count; ++i) palette[i] = Entry(map->Colors[i]);
  } else {
    palette = GrayPalette;
  }
  TPaletteEntry background{};
  if (gif->SColorMap && gif->SColorMap->Colors && gif->SBackGroundColor >= 0 &&
      gif->SBackGroundColor < gif->SColorMap->ColorCount)
    background = Entry(gif->SColorMap->Colors[gif->SBackGroundColor]);
  int fill;
  if (transparent >= 0 && transparent < 256) {
    fill = transparent;
  } else {
    const auto at = std::find(palette.begin(), palette.begin() + count, background);
    if (at != palette.begin() + count) {
      fill = static_cast<int>(at - palette.begin());
    } else if (count < 256) {
      fill = count;
      palette[fill] = background;
    } else {
      fill = NearestPaletteEntry(palette.data(), count, background.Red, background.Green, background.Blue);
    }
  }

  bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), TPixelFormat::Palette8);
  *bitmap.Palette = palette;
  const bool coversScreen = left == 0 && top == 0 && frameWidth >= width && frameHeight >= height;
  if (!coversScreen) bitmap.FillBytes(static_cast<std::uint8_t>(fill));
  if (frameWidth == 0 || frameHeight == 0) return;

  if (left == 0 && top == 0 && frameWidth == width && frameHeight == height && !frame.Interlace) {
    // The usual file: one frame that is the screen, decoded in place.
    if (DGifGetLine(gif.get(), bitmap.Pixels.get(), static_cast<int>(width * height)) == GIF_ERROR)
      Fail(input, gif->Error);
    return;
  }

  std::vector<GifPixelType> line(static_cast<std::size_t>(frameWidth));
  const std::int64_t visibleLeft = std::min(left, width), visibleRight = std::min(left + frameWidth, width);
  auto place = [&](std::int64_t row) {
    const std::int64_t y = top + row;
    if (y >= height || visibleRight <= visibleLeft) return;
    std::copy(line.begin() + (visibleLeft - left), line.begin() + (visibleRight - left),
              bitmap.ScanLine(static_cast<int>(y)) + visibleLeft);
  };
  auto decode = [&] {
    if (DGifGetLine(gif.get(), line.data(), static_cast<int>(frameWidth)) == GIF_ERROR) Fail(input, gif->Error);
  };
  if (frame.Interlace) {
    constexpr int Start[] = {0, 4, 2, 1}, Step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (std::int64_t row = Start[pass]; row < frameHeight; row += Step[pass]) {
        decode();
        place(row);
      }
  } else {
    // Rows below the screen are not needed: the rest of the file is not read.
    const std::int64_t rows = std::min(frameHeight, std::max<std::int64_t>(height - top, 0));
    for (std::int64_t row = 0; row < rows; ++row) {
      decode();
      place(row);
    }
  }
}

}  // namespace

void ReadGIF(TBaseStream& stream, TLinearBitmap& bitmap) {
  bitmap.Release();
  try {
    TGIFInput input(stream);
    ReadFirstFrame(input, bitmap);
  } catch (...) {
    bitmap.Release();
    throw;
  }
}
