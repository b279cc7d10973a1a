// The colour and tone commands: AutoColorCorrection, Invert,
// AutoBlackWhitePoint, IncreaseLocalContrast and ApplyColorMap. Their
// operations are not built yet.
#include "Exceptions.h"
#include "ScriptInterpreter.h"

namespace Exec {

void AutoColorCorrection(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.PrepareTrueColor();
  const char mode = script.KeywordArgument();
  if (mode != 'S' && mode != 'R' && mode != 'L') throw Exception("Invalid argument");
  NotAvailable(TBatchCommand::AutoColorCorrection);
}

void Invert(TScriptInterpreter& /*script*/, TLinearBitmap& /*image*/) {
  NotAvailable(TBatchCommand::Invert);
}

void AutoBlackWhitePoint(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.PrepareTrueColor();
  NotAvailable(TBatchCommand::AutoBlackWhitePoint);
}

void IncreaseLocalContrast(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.NumberArgument(1, 1000);      // Contrast
  script.NumberArgument(1, 1000);      // FilterSize
  script.NumberArgument(0, 100, 0);    // Saturation
  script.IntegerArgument(0, 100, 0);   // LowGamma
  script.IntegerArgument(0, 100, 0);   // HighGamma
  script.NumberArgument(0, 100, 0);    // EdgeDetect
  NotAvailable(TBatchCommand::IncreaseLocalContrast);
}

void ApplyColorMap(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.NextArgument();  // colour map file name, not evaluated
  NotAvailable(TBatchCommand::ApplyColorMap);
}

}  // namespace Exec
