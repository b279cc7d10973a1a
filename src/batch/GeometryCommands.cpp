// The geometry commands: Mirror, Rotate, Deskew and LensCorrection. Their
// operations are not built yet.
#include "ScriptInterpreter.h"

namespace Exec {

void Mirror(TScriptInterpreter& /*script*/, TLinearBitmap& /*image*/) {
  NotAvailable(TBatchCommand::Mirror);
}

void Rotate(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.NumberArgument(-5000, 5000);                  // AngleDeg
  if (script.MoreArguments()) script.ColorArgument();  // BackgroundColor
  NotAvailable(TBatchCommand::Rotate);
}

void Deskew(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.PrepareTrueColor();
  if (script.MoreArguments()) script.ColorArgument();  // BackgroundColor
  NotAvailable(TBatchCommand::Deskew);
}

void LensCorrection(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.NumberArgument(-10000, 10000);    // R
  script.NumberArgument(-10000, 10000);    // G
  script.NumberArgument(-10000, 10000);    // B
  script.NumberArgument(-100000, 100000);  // X
  script.NumberArgument(-100000, 100000);  // Y
  NotAvailable(TBatchCommand::LensCorrection);
}

}  // namespace Exec
