// The script interpreter: lines, labels, jumps, skips and argument readers.
#include "ScriptInterpreter.h"

#include <cmath>
#include <new>

#include "AsciiCase.h"
#include "Exceptions.h"
#include "ExpressionEval.h"
#include "NumberFormat.h"
#include "RunSymbols.h"

std::unique_ptr<TStringIntegerList> CommandIndex;

// Returns at once when the index exists, so start-up and the first run can both call it; the list
// is filled before it is published, so a failure leaves CommandIndex null.
void InitializeCommandIndex() {
  if (CommandIndex) return;
  auto index = std::make_unique<TStringIntegerList>();
  for (const TCommandRow& row : CommandRows)
    index->AddValue(CommandKey(row.Text), static_cast<int>(row.Command));
  index->SetSorted(true);
  CommandIndex = std::move(index);
}

void FinalizeCommandIndex() { CommandIndex.reset(); }

bool TScriptInterpreter::ExecuteScript() {
  LineNo = -1;
  SkipNext = false;
  while (LineNo + 1 < Run.Host.ScriptLineCount()) {
    ++LineNo;
    const std::string line = Run.Host.ScriptLine(LineNo);
    try {
      ExecuteLine(line);
    } catch (const std::exception& error) {
      Run.Host.AddLogLine(" --" + line + ": " + ErrorMessage(error));
      return false;
    }
  }
  return true;
}

void TScriptInterpreter::ExecuteLine(const std::string& line) {
  // The skip consumes whatever line comes next, even a blank line, a label or a comment.
  if (SkipNext) {
    SkipNext = false;
    return;
  }
  const std::string text = TrimBlanks(line);
  if (text.empty()) return;
  // A label is recorded when execution reaches it, with everything after '@' as its name.
  if (text[0] == '@') {
    RegisterLabel(text.substr(1), LineNo);
    return;
  }
  if (text.compare(0, 2, "//") == 0) return;

  // Width, Height and BPP are refreshed before every command or expression line, so they follow
  // earlier changes to the working image; BPP is 8 for every format but BGR24.
  const TLinearBitmap& image = *Run.WorkImage;
  SetValueSymbol("Width", image.Width);
  SetValueSymbol("Height", image.Height);
  SetValueSymbol("BPP", image.PixelFormat == TPixelFormat::BGR24 ? 24 : 8);

  const std::size_t paren = text.find('(');
  std::string name = text;
  Arguments.clear();
  if (paren != std::string::npos) {
    Arguments = text.substr(paren + 1);
    name = text.substr(0, paren);
  }
  // A line without '(' is looked up by its whole trimmed text, so "Foo" also matches the entry
  // "Foo(".
  const int found = CommandIndex->IndexOf(TrimBlanks(name) + "(");
  if (found >= 0) {
    const auto command = static_cast<TBatchCommand>(CommandIndex->Values(found));
    CommandRow(command).Execute(*this, *Run.WorkImage);
  } else {
    // Anything that is not a command is evaluated as an expression; a NaN result is not logged.
    const long double value = EvaluateExpression(line, GlobalSymbols.get(), false);
    if (!std::isnan(value))
      Run.Host.AddLogLine("   " + text + " = " + FormatGeneral(value, LocaleDecimalSeparator()));
  }
  if (Run.Host.PollCancel()) throw EAbort();
}

void TScriptInterpreter::RegisterLabel(const std::string& name, int line) {
  Run.LabelTable.AddValue(name, line);
}

void TScriptInterpreter::ScanLabels() {
  const int count = Run.Host.ScriptLineCount();
  for (int i = LineNo + 1; i < count; ++i) {
    const std::string text = TrimBlanks(Run.Host.ScriptLine(i));
    if (!text.empty() && text[0] == '@') RegisterLabel(text.substr(1), i);
  }
}

void TScriptInterpreter::JumpToLabel(const std::string& name) {
  int index = Run.LabelTable.IndexOf(name);
  if (index < 0) {
    ScanLabels();
    index = Run.LabelTable.IndexOf(name);
    if (index < 0) throw EExpressionError("Label " + name + " not found", 0);
  }
  LineNo = Run.LabelTable.Values(index);
}

std::string TScriptInterpreter::NextArgument() {
  int depth = 0;
  bool inQuotes = false;
  std::size_t end = 0;
  // Quotes toggle, but only the comma test honours them; a ')' at depth 0 ends the command's list.
  // Arguments 10, f(2,3), "a,b") yields "10", then "f(2,3)", then "\"a,b\"", leaving Arguments
  // empty.
  for (; end < Arguments.size(); ++end) {
    const char c = Arguments[end];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0 && !inQuotes) {
      break;
    }
  }
  std::string argument = TrimBlanks(std::string_view(Arguments).substr(0, end));
  if (argument.empty()) throw Exception("Argument expected");
  Arguments.erase(0, end < Arguments.size() ? end + 1 : end);
  return argument;
}

long double TScriptInterpreter::NumberArgument(long double low, long double high,
                                               std::optional<long double> fallback) {
  long double value;
  if (!Arguments.empty() || !fallback)
    value = EvaluateExpression(NextArgument(), GlobalSymbols.get(), true);
  else
    value = *fallback;
  // Written as a negated range test so that a NaN value is rejected too.
  if (!(value >= low && value <= high)) throw Exception("Argument value not in allowed range");
  return value;
}

int TScriptInterpreter::IntegerArgument(int min, int max, std::optional<int> fallback) {
  std::optional<long double> wide;
  if (fallback) wide = *fallback;
  // The range is widened by 0.1 so that values just off an integer bound reach the rounding test:
  // with (1, 100), 100.00005 rounds to 100, while 2.5 fails with "must be integer".
  const long double value = NumberArgument(min - 0.1L, max + 0.1L, wide);
  const long double rounded = std::nearbyint(value);
  if (std::fabs(rounded - value) > 0.0001L) throw Exception("Argument value must be integer");
  return static_cast<int>(rounded);
}

std::uint32_t TScriptInterpreter::ColorArgument() {
  const std::string argument = NextArgument();
  const std::string digits = argument.substr(1);
  // The platform's conversion of "$" + digits: hexadecimal, at most 32
  // significant bits.
  std::uint64_t value = 0;
  bool valid = !digits.empty();
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else { valid = false; break; }
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Checked after every digit, so leading zeros are allowed but anything above 32 bits fails.
    if (value > 0xFFFFFFFFu) { valid = false; break; }
  }
  if (!valid) throw Exception("'$" + digits + "' is not a valid integer value");
  const auto color = static_cast<std::uint32_t>(value);
  // Bytes 0 and 2 are swapped: #112233 reads as 0x112233 and becomes 0x332211, with red 0x11 in
  // the low byte.
  return (color & 0xFF00FF00u) | ((color & 0xFF) << 16) | ((color >> 16) & 0xFF);
}

std::string TScriptInterpreter::TextArgument() {
  const std::string argument = NextArgument();
  std::string result;
  std::size_t i = 0;
  // Quoted parts are copied literally and the text between them is evaluated. With Width 640 and
  // Height 480, "Size: "Width"x"Height gives "Size: 640x480"; an unclosed quote takes the rest as
  // literal.
  while (i < argument.size()) {
    if (argument[i] == '"') {
      const std::size_t close = argument.find('"', i + 1);
      if (close == std::string::npos) {
        result.append(argument, i + 1, std::string::npos);
        break;
      }
      result.append(argument, i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    std::size_t stop = argument.find('"', i);
    if (stop == std::string::npos) stop = argument.size();
    const std::string part = argument.substr(i, stop - i);
    try {
      // Numbers use '.' here whatever the locale, unlike the logged expression lines.
      result += FormatGeneral(EvaluateExpression(part, GlobalSymbols.get(), true), '.');
    } catch (const ETextSymbol& error) {
      const TVarTextSymbol* symbol = LiveTextSymbol(error.Symbol);
      if (!symbol) throw;
      result += symbol->GetText();
    }
    i = stop;
  }
  return result;
}

char TScriptInterpreter::KeywordArgument() {
  return AsciiUpper(NextArgument()[0]);
}

float TScriptInterpreter::ImageGamma() {
  // Evaluated by name each time, so it reflects any assignment an earlier line made.
  return static_cast<float>(EvaluateExpression("ImageGamma", GlobalSymbols.get(), true));
}

void TScriptInterpreter::PrepareTrueColor() {
  // Grayscale palette images stay 8-bit, and other formats are left as they are.
  TLinearBitmap& image = *Run.WorkImage;
  if (image.PixelFormat == TPixelFormat::Palette8 && !image.IsGrayscale())
    image.ChangePixelFormat(TPixelFormat::BGR24);
}
