// The geometry commands: Mirror, Rotate, Deskew and LensCorrection. The PNG
// alpha channel turns with the image; Width and Height follow a new size at
// once.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "BatchFormats.h"
#include "LensCorrection.h"
#include "LinarBitmap.h"
#include "Rotation.h"
#include "RunSymbols.h"
#include "ScriptInterpreter.h"

namespace {

void RefreshSize(const TLinearBitmap& image) {
  SetValueSymbol("Width", image.Width);
  SetValueSymbol("Height", image.Height);
}

// "   " + degrees with one decimal and '.' + the degree sign.
std::string DeskewLogLine(double radians) {
  const double degrees = radians / std::numbers::pi * 180;
  char text[64];
  std::snprintf(text, sizeof text, "   %.1f\xC2\xB0", degrees);
  std::string line = text;
  for (char& c : line)
    if (c == ',') c = '.';  // whatever the process locale
  return line;
}

}  // namespace

namespace Exec {

// The PNG alpha channel is mirrored too: left as it was, it would no longer
// match the picture it is saved with.
void Mirror(TScriptInterpreter& /*script*/, TLinearBitmap& image) {
  MirrorImage(image);
  if (TLinearBitmap* alpha = PNGAlphaChannel(); alpha != nullptr && alpha->Width == image.Width &&
                                                alpha->Height == image.Height)
    MirrorImage(*alpha);
}

void Rotate(TScriptInterpreter& script, TLinearBitmap& image) {
  const long double degrees = script.NumberArgument(-5000, 5000);  // AngleDeg
  const long double radians = degrees * std::numbers::pi_v<long double> / 180;
  std::uint32_t color = 0;
  if (script.MoreArguments()) color = script.ColorArgument();  // BackgroundColor
  const auto background = static_cast<std::int32_t>(color);
  RotateImage(image, background, static_cast<double>(radians), script.ImageGamma());
  if (TLinearBitmap* alpha = PNGAlphaChannel()) RotateImage(*alpha, background, static_cast<double>(radians), 1.0f);
  RefreshSize(image);
}

void Deskew(TScriptInterpreter& script, TLinearBitmap& image) {
  script.PrepareTrueColor();
  double angle;
  if (script.MoreArguments()) {
    const auto background = static_cast<std::int32_t>(script.ColorArgument());  // BackgroundColor
    angle = DeskewImage(image, background, script.ImageGamma());
  } else {
    angle = DeskewImage(image, -1, 1.0f);
  }
  script.RunState().Host.AddLogLine(DeskewLogLine(angle));
  RefreshSize(image);
}

void LensCorrection(TScriptInterpreter& script, TLinearBitmap& image) {
  const auto r = static_cast<float>(script.NumberArgument(-10000, 10000));    // R
  const auto g = static_cast<float>(script.NumberArgument(-10000, 10000));    // G
  const auto b = static_cast<float>(script.NumberArgument(-10000, 10000));    // B
  const auto x = static_cast<float>(script.NumberArgument(-100000, 100000));  // X
  const auto y = static_cast<float>(script.NumberArgument(-100000, 100000));  // Y
  CorrectLens(image, r, g, b, x * static_cast<float>(image.Width), y * static_cast<float>(image.Height));
}

}  // namespace Exec
