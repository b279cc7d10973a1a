// Small GIF files made in code with giflib's own encoder, for the reader
// tests: screen, colour maps, one frame at a place, interlaced or not,
// with or without a transparent index.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

struct TGifShape {
  int ScreenWidth = 4, ScreenHeight = 3, Background = 0;
  std::vector<GifColorType> Global;  // empty: none
  int Left = 0, Top = 0, Width = 4, Height = 3;
  bool Interlace = false;
  std::vector<GifColorType> Local;  // empty: none
  int Transparent = -1;
  std::vector<std::uint8_t> Pixels;  // Width x Height, top row first
  bool SecondFrame = false;          // a second frame of index 1 follows
};

inline int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

inline std::vector<std::uint8_t> BuildGif(const TGifShape& s) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWrite, &error);
  if (!gif) throw std::runtime_error("EGifOpen");
  auto makeMap = [](const std::vector<GifColorType>& colors) -> ColorMapObject* {
    if (colors.empty()) return nullptr;
    return GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
  };
  ColorMapObject* global = makeMap(s.Global);
  ColorMapObject* local = makeMap(s.Local);
  bool ok = EGifPutScreenDesc(gif, s.ScreenWidth, s.ScreenHeight, 8, s.Background, global) == GIF_OK;
  if (ok && s.Transparent >= 0) {
    const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(s.Transparent)};
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
  }
  const int frames = s.SecondFrame ? 2 : 1;
  for (int f = 0; ok && f < frames; ++f) {
    ok = EGifPutImageDesc(gif, s.Left, s.Top, s.Width, s.Height, s.Interlace, local) == GIF_OK;
    std::vector<GifPixelType> line(static_cast<std::size_t>(s.Width));
    auto put = [&](int row) {
      for (int x = 0; x < s.Width; ++x)
        line[x] = f == 0 ? s.Pixels[static_cast<std::size_t>(row) * s.Width + x] : 1;
      ok = ok && EGifPutLine(gif, line.data(), s.Width) == GIF_OK;
    };
    if (s.Interlace) {
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int row = start[pass]; row < s.Height; row += step[pass]) put(row);
    } else {
      for (int row = 0; row < s.Height; ++row) put(row);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(global);
  GifFreeMapObject(local);
  if (!ok) throw std::runtime_error("giflib could not write the fixture");
  return out;
}
