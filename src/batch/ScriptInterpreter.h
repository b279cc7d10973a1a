// The script interpreter: runs the script lines over the working image of
// one file (labels, goto, SkipNextIf, comments, commands and expression
// lines) and reads command arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CommandTable.h"
#include "RunState.h"
#include "StringLists.h"

// Command name + "(" to command number, built from the command table; the
// lookup is ordinal and case-sensitive. Process-wide: created by
// InitializeCommandIndex (start-up, or the first run), freed by
// FinalizeCommandIndex.
extern std::unique_ptr<TStringIntegerList> CommandIndex;
void InitializeCommandIndex();
void FinalizeCommandIndex();

class TScriptInterpreter {
 public:
  explicit TScriptInterpreter(TBatchRunState& run) : Run(run) {}

  // Runs the script from the top. A failing line is logged as
  // " --" + line + ": " + message and ends the script; returns false then.
  bool ExecuteScript();

  // Argument readers, each consuming from Arguments.
  // The next raw argument, trimmed; "Argument expected" when it is empty.
  std::string NextArgument();
  // An evaluated number within [low, high]; a default is taken (and
  // checked) when no argument text is left.
  long double NumberArgument(long double low, long double high,
                             std::optional<long double> fallback = std::nullopt);
  int IntegerArgument(int min, int max, std::optional<int> fallback = std::nullopt);
  // #RRGGBB as a colour value (red in the low byte).
  std::uint32_t ColorArgument();
  // Quoted literals and evaluated parts, joined.
  std::string TextArgument();
  // A keyword argument's first letter in upper case.
  char KeywordArgument();
  bool MoreArguments() const { return !Arguments.empty(); }

  // The unread rest of the current line's argument list.
  std::string Arguments;

 private:
  void ExecuteLine(const std::string& line);
  // Runs command `command` over the working image (Commands.cpp).
  void ExecuteCommand(TBatchCommand command);
  void Goto();
  void ScanLabels();
  void RegisterLabel(const std::string& name, int line);
  // The value ImageGamma has in GlobalSymbols now.
  float ImageGamma();
  void PrepareTrueColor();

  TBatchRunState& Run;
  int LineNo = -1;
  bool SkipNext = false;
};
