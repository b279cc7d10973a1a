// The script interpreter: runs the script lines over the working image of
// one file (labels, goto, SkipNextIf, comments, commands and expression
// lines) and reads command arguments.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "CommandTable.h"
#include "RunState.h"
#include "StringLists.h"

// The upper bound of an integer argument that has none of its own.
inline constexpr int IntArgumentMax = std::numeric_limits<int>::max();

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

  // For the command executors.
  TBatchRunState& RunState() { return Run; }
  // The value ImageGamma has in GlobalSymbols now.
  float ImageGamma();
  // A working image with a colour palette becomes BGR24.
  void PrepareTrueColor();
  // Whether the next script line is passed over.
  void SetSkipNext(bool skip) { SkipNext = skip; }
  // Continues after the line of label `name`; the lines not run yet are
  // scanned for labels when it is not known.
  void JumpToLabel(const std::string& name);

 private:
  void ExecuteLine(const std::string& line);
  void ScanLabels();
  void RegisterLabel(const std::string& name, int line);

  TBatchRunState& Run;
  int LineNo = -1;
  bool SkipNext = false;
};
