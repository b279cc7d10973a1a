// The filter commands: MedianFilter, Smooth, Sharpen and Filter. Their
// operations are not built yet.
#include "ScriptInterpreter.h"

namespace Exec {

void MedianFilter(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.IntegerArgument(2, 1000);  // WindowSize
  NotAvailable(TBatchCommand::MedianFilter);
}

void Smooth(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.PrepareTrueColor();
  script.NumberArgument(0.00001L, 100000000);  // Strength
  NotAvailable(TBatchCommand::Smooth);
}

void Sharpen(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.PrepareTrueColor();
  if (script.MoreArguments()) {
    script.NumberArgument(0, 1000);    // Strength
    script.NumberArgument(0, 100);     // EdgeDetection
    script.NumberArgument(0, 100, 0);  // NoiseThreshold
  }
  NotAvailable(TBatchCommand::Sharpen);
}

void Filter(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.PrepareTrueColor();
  script.NextArgument();  // kernel file name, not evaluated
  NotAvailable(TBatchCommand::Filter);
}

}  // namespace Exec
