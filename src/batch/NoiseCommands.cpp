// The noise and artefact removal commands: AdaptiveNoiseReduction,
// Deinterlace and JPEGFilter.
#include "AdaptiveNoiseReduction.h"
#include "Exceptions.h"
#include "NeighbourhoodFilters.h"
#include "ScriptInterpreter.h"

namespace Exec {

void AdaptiveNoiseReduction(TScriptInterpreter& script, TLinearBitmap& image) {
  script.PrepareTrueColor();
  const int filterSize = script.IntegerArgument(3, 15);
  const int smoothStrength = script.IntegerArgument(0, 1000);  // SmoothStrenght
  const int colorNoise = script.IntegerArgument(0, 1000);
  const char method = script.KeywordArgument();
  if (method != 'G' && method != 'P') throw Exception("Invalid argument");
  ReduceNoise(image, filterSize, smoothStrength, method == 'G', colorNoise);
}

void Deinterlace(TScriptInterpreter& script, TLinearBitmap& image) {
  script.PrepareTrueColor();
  const bool odd = script.KeywordArgument() == 'O';  // anything else is the even field
  const int level = script.MoreArguments() ? script.IntegerArgument(0, 255) : 0;
  DeinterlaceImage(image, odd, level);
}

// A colour-palette image is filtered as BGR24: averaging palette indices
// across block edges would give unrelated colours.
void JPEGFilter(TScriptInterpreter& script, TLinearBitmap& image) {
  script.PrepareTrueColor();
  SmoothBlockEdges(image);
}

}  // namespace Exec
