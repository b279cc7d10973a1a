// The filter commands: MedianFilter, Smooth, Sharpen and Filter.
#include "NeighbourhoodFilters.h"
#include "ScriptInterpreter.h"

namespace Exec {

// The window size is bounded to 2..1000 and passed straight on; unlike the other filters here, the
// image is not converted to true colour first.
void MedianFilter(TScriptInterpreter& script, TLinearBitmap& image) {
  const int windowSize = script.IntegerArgument(2, 1000);
  MedianFilterImage(image, windowSize);
}

void Smooth(TScriptInterpreter& script, TLinearBitmap& image) {
  script.PrepareTrueColor();
  // The lower bound keeps the strength above zero, so Smooth always has some effect; smoothing
  // runs in both directions with the script's image gamma.
  const double strength = static_cast<double>(script.NumberArgument(0.00001L, 100000000));
  SmoothImage(image, TSmoothDirection::Both, script.ImageGamma(), strength);
}

void Sharpen(TScriptInterpreter& script, TLinearBitmap& image) {
  script.PrepareTrueColor();
  // With arguments, an unsharp mask is applied, and strength and edge detection must both be
  // given; with none, a fixed 3x3 sharpening kernel is applied to luminance only.
  if (script.MoreArguments()) {
    const float strength = static_cast<float>(script.NumberArgument(0, 1000));
    const float edgeDetection = static_cast<float>(script.NumberArgument(0, 100));
    const float noiseThreshold = static_cast<float>(script.NumberArgument(0, 100, 0));
    UnsharpMask(image, strength, edgeDetection, noiseThreshold);
    return;
  }
  ConvolveLuminance3x3(image, SharpenKernel);
}

void Filter(TScriptInterpreter& script, TLinearBitmap& image) {
  script.PrepareTrueColor();
  const std::string fileName = script.NextArgument();  // taken literally, not evaluated
  // The kernel file is read again each time the command runs, once per file of the batch.
  ApplyKernel(image, LoadKernelFile(fileName));
}

}  // namespace Exec
