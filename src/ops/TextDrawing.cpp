// Text and stamp drawing through the platform bitmap's canvas.
#include "TextDrawing.h"

#include "PlatformCanvas.h"

void DrawOnImage(TLinearBitmap& image, const std::function<void(TPlatformCanvas&)>& draw) {
  if (!image.HasData) return;
  switch (image.PixelFormat) {
    case TPixelFormat::Palette8:
    case TPixelFormat::BGR24:
    case TPixelFormat::BGR32: {
      // These formats pass into the platform bitmap and back byte for byte
      // with the same palette, so the canvas draws on the image's own rows
      // and the image is never copied.
      TPlatformCanvas canvas(TCanvasSurface::Of(image));
      draw(canvas);
      return;
    }
    case TPixelFormat::Gray16: {
      // The platform bitmap would hold the high bytes with the gray palette
      // and give them back as Palette8: the same as converting the image
      // once and drawing on its rows.
      image.ChangePixelFormat(TPixelFormat::Palette8);
      TPlatformCanvas canvas(TCanvasSurface::Of(image));
      draw(canvas);
      return;
    }
    default: {
      TPlatformBitmap bitmap;
      bitmap.Assign(image);
      {
        TPlatformCanvas canvas(TCanvasSurface::Of(bitmap));
        draw(canvas);
      }
      bitmap.AssignTo(image);
      return;
    }
  }
}

void DrawTextOnImage(TLinearBitmap& image, int x, int y, std::string_view text,
                     const std::optional<std::string>& fontName, std::optional<int> size,
                     std::optional<std::uint32_t> color) {
  DrawOnImage(image, [&](TPlatformCanvas& canvas) {
    if (fontName) canvas.Font.Name = *fontName;
    if (size) canvas.Font.Size = *size;
    if (color) canvas.Font.Color = *color & 0xFFFFFF;
    std::int64_t left = x, top = y;
    if (left < 0) left = (image.Width - canvas.TextWidth(text)) / 2;
    if (top < 0) top = (image.Height - canvas.TextHeight(text)) / 2;
    canvas.TextOut(left, top, text);
  });
}

namespace {

// Reads the picture of a stamp file with its transparency settings.
std::unique_ptr<TPlatformBitmap> ReadStamp(const std::string& fileName, const TStampLoader& load) {
  auto picture = std::make_unique<TPlatformBitmap>();
  TLinearBitmap loaded;
  const std::int32_t transparent = load(fileName, loaded);
  picture->Assign(loaded);
  if (transparent < 0 || picture->Empty()) return picture;
  if (picture->BitsPerPixel() == 8) {
    // The colour of the palette entry; a 16-bit gray picture has no palette
    // of its own, its 8-bit levels are the samples' high bytes.
    if (loaded.PixelFormat == TPixelFormat::Palette8 && loaded.Palette && transparent < 256) {
      const TPaletteEntry& e = (*loaded.Palette)[static_cast<std::size_t>(transparent)];
      picture->SetTransparentColor(MakeColor(e.Red, e.Green, e.Blue));
    } else if (loaded.PixelFormat == TPixelFormat::Gray16 && transparent < 65536) {
      const auto level = static_cast<std::uint8_t>(transparent >> 8);
      picture->SetTransparentColor(MakeColor(level, level, level));
    } else {
      return picture;  // an index past the palette matches no pixel
    }
  } else {
    picture->SetTransparentColor(static_cast<std::uint32_t>(transparent) & 0xFFFFFF);
  }
  picture->Transparent = true;
  return picture;
}

}  // namespace

void DrawStamp(TLinearBitmap& image, int x, int y, const std::string& fileName, TStampCache& cache,
               const TStampLoader& load) {
  if (!cache.Bitmap || fileName != cache.FileName) {
    std::unique_ptr<TPlatformBitmap> picture = ReadStamp(fileName, load);
    cache.Bitmap = std::move(picture);
    cache.FileName = fileName;
  }
  const TPlatformBitmap& picture = *cache.Bitmap;
  std::int64_t left = x, top = y;
  if (left < 0) left = (static_cast<std::int64_t>(image.Width) - picture.Width()) / 2;
  if (top < 0) top = (static_cast<std::int64_t>(image.Height) - picture.Height()) / 2;
  DrawOnImage(image, [&](TPlatformCanvas& canvas) { canvas.Draw(left, top, picture); });
}
