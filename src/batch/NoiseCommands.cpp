// The noise and artefact removal commands: AdaptiveNoiseReduction,
// Deinterlace and JPEGFilter. Their operations are not built yet.
#include "Exceptions.h"
#include "ScriptInterpreter.h"

namespace Exec {

void AdaptiveNoiseReduction(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.PrepareTrueColor();
  script.IntegerArgument(3, 15);     // FilterSize
  script.IntegerArgument(0, 1000);   // SmoothStrenght
  script.IntegerArgument(0, 1000);   // ColorNoise
  const char method = script.KeywordArgument();
  if (method != 'G' && method != 'P') throw Exception("Invalid argument");
  NotAvailable(TBatchCommand::AdaptiveNoiseReduction);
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
