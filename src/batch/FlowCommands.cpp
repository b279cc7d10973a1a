// The commands that steer the script: SkipNextIf and goto.
#include "Exceptions.h"
#include "ExpressionEval.h"
#include "ScriptInterpreter.h"
#include "SymbolTable.h"

namespace Exec {

void SkipNextIf(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.SetSkipNext(EvaluateExpression(script.NextArgument(), GlobalSymbols.get(), true) != 0);
}

void Goto(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  const std::string label = script.NextArgument();
  if (label[0] != '@') throw EExpressionError("@ expected", 0);
  script.JumpToLabel(label.substr(1));
}

}  // namespace Exec
