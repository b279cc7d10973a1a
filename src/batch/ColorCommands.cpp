// The colour and tone commands: AutoColorCorrection, Invert,
// AutoBlackWhitePoint, IncreaseLocalContrast and ApplyColorMap.
#include "Exceptions.h"
#include "LinarBitmap.h"
#include "LocalContrast.h"
#include "ScriptInterpreter.h"
#include "ToneCorrection.h"

namespace {

bool IsColourPalette(const TLinearBitmap& image) {
  return image.PixelFormat == TPixelFormat::Palette8 && !image.IsGrayscale();
}

}  // namespace

namespace Exec {

void AutoColorCorrection(TScriptInterpreter& script, TLinearBitmap& image) {
  script.PrepareTrueColor();
  const char mode = script.KeywordArgument();
  switch (mode) {
    case 'S': AutoCorrect(image, TAutoCorrectMode::Saturation); break;
    case 'R': AutoCorrect(image, TAutoCorrectMode::RGB); break;
    case 'L': AutoCorrect(image, TAutoCorrectMode::Luminance); break;
    default: throw Exception("Invalid argument");
  }
}

// A colour-palette image has its palette inverted; every other image its
// pixel bytes.
void Invert(TScriptInterpreter& script, TLinearBitmap& image) {
  if (IsColourPalette(image))
    InvertPalette(image, script.ImageGamma());
  else
    InvertPixels(image, script.ImageGamma());
}

void AutoBlackWhitePoint(TScriptInterpreter& script, TLinearBitmap& image) {
  script.PrepareTrueColor();
  AutoLevels(image);
}

void IncreaseLocalContrast(TScriptInterpreter& script, TLinearBitmap& image) {
  const double contrast = script.NumberArgument(1, 1000);
  const double filterSize = script.NumberArgument(1, 1000);
  const double saturation = script.NumberArgument(0, 100, 0);
  const int lowGamma = script.IntegerArgument(0, 100, 0);
  const int highGamma = script.IntegerArgument(0, 100, 0);
  const double edgeDetect = script.NumberArgument(0, 100, 0);
  ::IncreaseLocalContrast(image, static_cast<float>(contrast), static_cast<float>(filterSize),
                          static_cast<float>(saturation), lowGamma, highGamma, static_cast<float>(edgeDetect));
}

// The map file is read before the image is touched. A colour-palette image
// has the map applied to its palette: applied to the indices it would give
// unrelated colours.
void ApplyColorMap(TScriptInterpreter& script, TLinearBitmap& image) {
  const TLut map = LoadColorMap(script.NextArgument());
  if (IsColourPalette(image))
    ApplyLUTToPalette(map, image);
  else
    ApplyLUT(map, image);
}

}  // namespace Exec
