// The noise and artefact removal commands: AdaptiveNoiseReduction,
// Deinterlace and JPEGFilter. Deinterlace and JPEGFilter are not built yet.
#include "AdaptiveNoiseReduction.h"
#include "Exceptions.h"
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

void Deinterlace(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.PrepareTrueColor();
  script.KeywordArgument();  // O = odd field, anything else even
  if (script.MoreArguments()) script.IntegerArgument(0, 255);  // Level
  NotAvailable(TBatchCommand::Deinterlace);
}

void JPEGFilter(TScriptInterpreter& /*script*/, TLinearBitmap& /*image*/) {
  NotAvailable(TBatchCommand::JPEGFilter);
}

}  // namespace Exec
