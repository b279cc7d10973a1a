// The commands that draw onto the image: AddText and Stamp. Their
// operations are not built yet.
#include "ScriptInterpreter.h"

namespace Exec {

void AddText(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.IntegerArgument(-1, IntArgumentMax);                           // X (Center is -1)
  script.IntegerArgument(-1, IntArgumentMax);                           // Y
  script.TextArgument();                                                // Text
  if (script.MoreArguments()) script.NextArgument();                    // Font
  if (script.MoreArguments()) script.IntegerArgument(-10000, 10000);    // Size
  if (script.MoreArguments()) script.ColorArgument();                   // Color
  NotAvailable(TBatchCommand::AddText);
}

void Stamp(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.IntegerArgument(-1, IntArgumentMax);  // X
  script.IntegerArgument(-1, IntArgumentMax);  // Y
  script.TextArgument();                       // FileName
  NotAvailable(TBatchCommand::Stamp);
}

}  // namespace Exec
