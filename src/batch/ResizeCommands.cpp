// The resize commands: MaxSize, Resize and ResizeCanvas. The PNG alpha
// channel follows the image's new geometry.
#include <algorithm>
#include <array>
#include <cmath>

#include "AsciiCase.h"
#include "BatchFormats.h"
#include "BitmapResize.h"
#include "Exceptions.h"
#include "FloatMapWienerInterpolation.h"
#include "FractalInterpolation.h"
#include "Interpolation.h"
#include "ResizeFiltered.h"
#include "LinarBitmap.h"
#include "ScriptInterpreter.h"

namespace {

enum class TResizeMethod { Bilinear, Pixel, Wiener, Lanczos, Blackman, Cubic, Sinc, Fract };

struct TResizeMethodName {
  std::string_view Name;
  TResizeMethod Method;
};

// Resize's methods, in the order its command text lists them; the third
// argument names one without regard to case.
constexpr std::array<TResizeMethodName, 8> ResizeMethods = {{
    {"Bilinear", TResizeMethod::Bilinear},
    {"Pixel", TResizeMethod::Pixel},
    {"Wiener", TResizeMethod::Wiener},
    {"Lanczos", TResizeMethod::Lanczos},
    {"Blackman", TResizeMethod::Blackman},
    {"Cubic", TResizeMethod::Cubic},
    {"Sinc", TResizeMethod::Sinc},
    {"Fract", TResizeMethod::Fract},
}};

// True when `text` is "Resize(Width,Height," and the method names joined by
// " | ", closed by ')'.
constexpr bool ListsTheResizeMethods(std::string_view text) {
  constexpr std::string_view head = "Resize(Width,Height,";
  if (!text.starts_with(head)) return false;
  text.remove_prefix(head.size());
  for (std::size_t i = 0; i < ResizeMethods.size(); ++i) {
    const std::string_view separator = i == 0 ? "" : " | ";
    if (!text.starts_with(separator)) return false;
    text.remove_prefix(separator.size());
    if (!text.starts_with(ResizeMethods[i].Name)) return false;
    text.remove_prefix(ResizeMethods[i].Name.size());
  }
  return text == ")";
}
static_assert(ListsTheResizeMethods(CommandRow(TBatchCommand::Resize).Text),
              "the Resize command text lists the resize methods");

TResizeMethod ResizeMethodArgument(TScriptInterpreter& script) {
  if (!script.MoreArguments()) return TResizeMethod::Bilinear;
  const std::string name = script.NextArgument();
  for (const TResizeMethodName& method : ResizeMethods)
    if (AsciiSameText(name, method.Name)) return method.Method;
  throw Exception("Invalid resampling method");
}

void ResizeAlphaChannel(int width, int height, float gamma) {
  if (TLinearBitmap* alpha = PNGAlphaChannel()) ResizeBilinear(*alpha, width, height, gamma);
}

}  // namespace

namespace Exec {

void MaxSize(TScriptInterpreter& script, TLinearBitmap& image) {
  const int maxWidth = script.IntegerArgument(1, IntArgumentMax);
  const int maxHeight = script.IntegerArgument(1, IntArgumentMax);
  if (image.Width <= maxWidth && image.Height <= maxHeight) return;
  const double scale = std::min(static_cast<double>(maxWidth) / image.Width,
                                static_cast<double>(maxHeight) / image.Height);
  const int width = std::max(1, static_cast<int>(std::nearbyint(image.Width * scale)));
  const int height = std::max(1, static_cast<int>(std::nearbyint(image.Height * scale)));
  script.PrepareTrueColor();
  const float gamma = script.ImageGamma();
  // The image shrinks on both sides, so the Wiener entry resamples with its
  // Lanczos-2 filter in linear light.
  ResizeWiener(image, width, height, gamma, nullptr, 4);
  ResizeAlphaChannel(width, height, gamma);
}

void Resize(TScriptInterpreter& script, TLinearBitmap& image) {
  const int width = script.IntegerArgument(1, 65536);
  const int height = script.IntegerArgument(1, 65536);
  const TResizeMethod method = ResizeMethodArgument(script);
  if (method == TResizeMethod::Pixel) {
    // The alpha channel keeps its size and is dropped at the save.
    ResizeNearest(image, width, height);
    return;
  }
  script.PrepareTrueColor();
  const float gamma = script.ImageGamma();
  switch (method) {
    case TResizeMethod::Pixel:  // resized above
      return;
    case TResizeMethod::Bilinear:
      ResizeBilinear(image, width, height, gamma);
      break;
    case TResizeMethod::Cubic:
      ResizeFiltered(image, width, height, 1, nullptr, CubicSplineFilter);
      break;
    case TResizeMethod::Sinc:
      ResizeFiltered(image, width, height, 1, nullptr, SincFilter);
      break;
    case TResizeMethod::Blackman:
      ResizeFiltered(image, width, height, 1, nullptr, BlackmanFilter);
      break;
    case TResizeMethod::Lanczos: {
      const int order = script.IntegerArgument(2, 3, 3);
      ResizeFiltered(image, width, height, 1, nullptr, order == 2 ? Lanczos2Filter : Lanczos3Filter);
      break;
    }
    case TResizeMethod::Wiener:
      // Only an enlargement on both sides reads the window size; anything
      // else is a bilinear resize.
      if (image.Width < width && image.Height < height) {
        int window = script.IntegerArgument(4, 16, 4);
        if (window % 2 != 0) ++window;
        ResizeWiener(image, width, height, gamma, nullptr, window);
      } else {
        ResizeBilinear(image, width, height, gamma);
      }
      break;
    case TResizeMethod::Fract:  // double while both sides are short, then bilinear
      CheckFractalEnlargement(image, width, height);
      while (image.Width < width && image.Height < height) EnlargeFractal(image, nullptr, 8.0, 0.01);
      ResizeBilinear(image, width, height, gamma);
      break;
  }
  ResizeAlphaChannel(width, height, gamma);
}

void ResizeCanvas(TScriptInterpreter& script, TLinearBitmap& image) {
  const int width = script.IntegerArgument(1, 65536);
  const int height = script.IntegerArgument(1, 65536);
  const int x = script.IntegerArgument(-65536, 65536);
  const int y = script.IntegerArgument(-65536, 65536);
  if (!script.MoreArguments()) {
    image.ResizeCanvas(width, height, x, y, 0);
  } else {
    const std::uint32_t color = script.ColorArgument();
    // The fill colour needs true colour; the result goes back to the fixed
    // 3-3-2 palette.
    const bool colorPalette = image.PixelFormat == TPixelFormat::Palette8 && !image.IsGrayscale();
    if (colorPalette) image.ChangePixelFormat(TPixelFormat::BGR24);
    image.ResizeCanvas(width, height, x, y, color);
    if (colorPalette) image.ChangePixelFormat(TPixelFormat::Palette8);
  }
  if (TLinearBitmap* alpha = PNGAlphaChannel()) alpha->ResizeCanvas(width, height, x, y, 0);
}

}  // namespace Exec
