// The one-pass evaluator: reads the text from left to right and computes
// while it reads, with a small operand stack for precedence. Nothing is
// cached; names are looked up when they are met.
#include "ExpressionEval.h"

#include <array>
#include <cmath>
#include <limits>
#include <new>

#include "EvaluationScope.h"
#include "ExpressionChars.h"
#include "NumberLiterals.h"

using namespace expr_chars;

namespace {

// Texts longer than this are refused (positions are 32-bit).
constexpr std::size_t MaxTextLength = std::size_t{1} << 30;

constexpr long double NaN = std::numeric_limits<long double>::quiet_NaN();

// a and b are equal when |a - b| <= max(min(|a|, |b|) * 1e-16, 1e-16).
// Identical values (also equal infinities) are equal; an infinity equals
// nothing else.
bool TolerantEqual(long double a, long double b) {
  if (a == b) return true;
  if (std::isinf(a) || std::isinf(b)) return false;
  const long double smaller = std::fabs(a) < std::fabs(b) ? std::fabs(a) : std::fabs(b);
  const long double tolerance = smaller * 1e-16L > 1e-16L ? smaller * 1e-16L : 1e-16L;
  return std::fabs(a - b) <= tolerance;
}

long double Combine(long double a, char op, long double b) {
  switch (op) {
    case '|': return (a != 0 || b != 0) ? 1 : 0;
    case '&': return (a != 0 && b != 0) ? 1 : 0;
    case '=': return TolerantEqual(a, b) ? 1 : 0;
    case '#': return TolerantEqual(a, b) ? 0 : 1;
    case '>': return (a > b && !TolerantEqual(a, b)) ? 1 : 0;
    case '<': return (a < b && !TolerantEqual(a, b)) ? 1 : 0;
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    case '/': return a / b;
    case '%': {
      const long double q = a / b;
      return (q - std::trunc(q)) * b;  // the sign of a
    }
    case '^': return std::pow(a, b);
    default: return NaN;
  }
}

EExpressionError Unexpected(char c, int position) {
  return EExpressionError(std::string("Unexpected character: ") + c, position);
}

// Reads one text. Pos is the 1-based reading position, shared by all nested
// reads of the text so that errors report where reading stopped.
class TReader {
 public:
  TReader(std::string_view text, TSymbolTable& symbols, bool valueRequired)
      : Text(text), Length(static_cast<int>(text.size())), Symbols(symbols), ValueRequired(valueRequired) {}

  long double ReadSequence();

 private:
  bool AtEnd() const { return Pos > Length; }
  char Cur() const { return Pos <= Length ? Text[Pos - 1] : '\0'; }
  void SkipBlanks() {
    while (Pos <= Length && IsBlank(Text[Pos - 1])) ++Pos;
  }
  void Expect(char c) {
    if (AtEnd() || Cur() != c) throw EExpressionError(std::string(1, c) + " expected", Pos);
    ++Pos;
  }
  // Steps over name characters from the current (name start) character.
  std::string_view TakeName() {
    const int start = Pos++;
    while (Pos <= Length && IsNameChar(Text[Pos - 1])) ++Pos;
    return Text.substr(start - 1, Pos - start);
  }

  long double ReadOperand();
  long double ReadNumber();
  long double ReadName();
  long double CallFunction(TSymbolFunction& function);
  long double CallSymbolic(TSymbolicFunction& function);
  void ReadDefinition();
  std::string_view TakeBody();

  std::string_view Text;
  int Length;
  TSymbolTable& Symbols;
  bool ValueRequired;

 public:
  int Pos = 1;
};

long double TReader::ReadSequence() {
  TNestingLevel level(Symbols, Pos);
  struct TEntry {
    char Op;
    long double Value;
  };
  // Entries above the bottom have strictly increasing precedences, so at
  // most five are ever above it.
  std::array<TEntry, 10> stack;
  stack[0] = {' ', 0};
  int top = 0;
  const auto reduce = [&](int precedence) {
    while (top > 0 && Precedence(stack[top].Op) >= precedence) {
      const long double result = Combine(stack[top - 1].Value, stack[top].Op, stack[top].Value);
      if (std::isnan(result)) throw EExpressionError("Invalid floating point operation", Pos);
      stack[top - 1].Value = result;
      --top;
    }
  };

  char pending = '+';
  int count = 0;
  SkipBlanks();
  do {
    if (!AtEnd() && Cur() == ':') {
      ++Pos;
      ReadDefinition();
      SkipBlanks();
    } else {
      if (!AtEnd() && IsOperator(Cur())) {
        if (count == 0 && Cur() != '+' && Cur() != '-') throw Unexpected(Cur(), Pos);
        pending = Cur();
        ++Pos;
        SkipBlanks();
      } else if (count != 0) {
        throw EExpressionError("Operator expected", Pos);
      }
      const long double value = ReadOperand();
      reduce(Precedence(pending));
      stack[++top] = {pending, value};
      ++count;
      SkipBlanks();
    }
  } while (!AtEnd() && Cur() != ')' && Cur() != ';');

  long double result = NaN;
  if (count == 0) {
    if (ValueRequired) throw EExpressionError("Value expected", Pos);
  } else {
    reduce(1);
    result = stack[0].Value;
  }
  ++Pos;  // past the terminator, also at the end of the text
  return result;
}

long double TReader::ReadOperand() {
  if (AtEnd()) throw EExpressionError("Value expected", Length + 1);
  const char c = Cur();
  if (IsNameStart(c)) return ReadName();
  if (IsNumberStart(c)) return ReadNumber();
  if (c == '(') {
    ++Pos;
    return ReadSequence();
  }
  throw Unexpected(c, Pos);
}

long double TReader::ReadNumber() {
  const int start = Pos++;
  std::optional<long double> value;
  if (Text[start - 1] == '$') {
    while (Pos <= Length && IsHexDigit(Text[Pos - 1])) ++Pos;
    value = ConvertHexLiteral(Text.substr(start - 1, Pos - start));
  } else {
    for (; Pos <= Length; ++Pos) {
      const char c = Text[Pos - 1];
      const char before = Text[Pos - 2];
      if (!(IsDigit(c) || c == ',' || c == '.' || c == 'E' || c == 'e' ||
            ((c == '+' || c == '-') && (before == 'E' || before == 'e'))))
        break;
    }
    value = ConvertDecimalLiteral(CommaToPoint(Text.substr(start - 1, Pos - start)));
  }
  if (!value) throw EExpressionError("Invalid number format", Pos);
  return *value;
}

long double TReader::ReadName() {
  const std::string_view name = TakeName();
  const int index = Symbols.IndexOfSymbol(name);
  TSymbol* symbol = index < 0 ? nullptr : Symbols.Symbols(index);
  if (!symbol) {  // an entry without a symbol counts as absent
    if (Symbols.ErrorOnUndefined) throw EExpressionError("Undefined symbol: " + std::string(name), Pos);
    return 0;
  }
  switch (symbol->SymbolKind) {
    case TSymbolKind::Value:
      return static_cast<TSymbolValue*>(symbol)->Value;
    case TSymbolKind::Expression:
      return static_cast<TSymbolExpression*>(symbol)->Evaluate(Symbols);
    case TSymbolKind::Function:
      return CallFunction(*static_cast<TSymbolFunction*>(symbol));
    case TSymbolKind::Symbolic:
      return CallSymbolic(*static_cast<TSymbolicFunction*>(symbol));
  }
  throw EExpressionError("Unknown symbol type: " + std::string(name), Pos);
}

long double TReader::CallFunction(TSymbolFunction& function) {
  Expect('(');
  try {
    const long double x = ReadSequence();
    return function.Evaluate(Symbols, x);
  } catch (const EAbort&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // Errors of the argument and of the function itself, of whatever class,
    // become plain expression errors at the end of the call.
    throw EExpressionError(e.what(), Pos - 1);
  }
}

long double TReader::CallSymbolic(TSymbolicFunction& function) {
  Expect('(');
  SkipBlanks();
  long double result;
  try {
    result = function.Evaluate(Text, Pos, Symbols);
  } catch (const EExpressionError&) {
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw EExpressionError(e.what(), Pos - 1);
  }
  if (Pos < 1 || Pos > Length + 1) Pos = Length + 1;  // a symbolic function must stay in the text
  SkipBlanks();
  Expect(')');
  return result;
}

// The raw body of an expression symbol or function: up to and including the
// next ';' (whatever the nesting), or to the end of the text.
std::string_view TReader::TakeBody() {
  const int start = Pos;
  while (Pos <= Length && Text[Pos - 1] != ';') ++Pos;
  if (Pos <= Length) ++Pos;
  return Text.substr(start - 1, Pos - start);
}

void TReader::ReadDefinition() {
  SkipBlanks();
  if (AtEnd() || !IsNameStart(Cur())) throw EExpressionError("Name expected", Pos);
  const std::string_view name = TakeName();
  SkipBlanks();
  // Inserting into a big table moves its entries; count that as work.
  TEvaluationScope::Charge(Symbols, Symbols.Count() / 16, Pos);
  if (!AtEnd() && Cur() == '=') {
    ++Pos;
    // A definition always needs its value, also in a text that may consist
    // of definitions only: a symbol never holds NaN.
    const bool valueRequired = ValueRequired;
    ValueRequired = true;
    long double value;
    try {
      value = ReadSequence();
    } catch (...) {
      ValueRequired = valueRequired;
      throw;
    }
    ValueRequired = valueRequired;
    Symbols.SetSymbol(name, std::make_unique<TSymbolValue>(value));
    return;
  }
  if (AtEnd() || Cur() != '(') throw EExpressionError("= or ( expected", Pos);
  ++Pos;
  SkipBlanks();
  if (!AtEnd() && Cur() == ')') {
    ++Pos;
    SkipBlanks();
    Expect('=');
    SkipBlanks();
    const int bodyStart = Pos;
    const std::string_view body = TakeBody();
    Symbols.SetSymbol(name, std::make_unique<TSymbolExpression>(body, bodyStart));
    return;
  }
  if (AtEnd() || !IsNameStart(Cur())) throw EExpressionError("Name expected", Pos);
  const std::string_view parameter = TakeName();
  SkipBlanks();
  Expect(')');
  SkipBlanks();
  Expect('=');
  SkipBlanks();
  const int bodyStart = Pos;
  const std::string_view body = TakeBody();
  Symbols.SetSymbol(name, std::make_unique<TExpressionFunction>(parameter, bodyStart, body));
}

}  // namespace

long double EvaluateExpression(std::string_view text, TSymbolTable* symbols, bool valueRequired) {
  if (text.empty()) throw EExpressionError("Expression is empty", 0);
  if (!symbols) {
    if (!GlobalSymbols) throw EExpressionError("Global symbol table not initialized", 0);
    symbols = GlobalSymbols.get();
  }
  if (text.size() > MaxTextLength) throw EExpressionError(TooComplexMessage, 0);
  TEvaluationScope scope(*symbols, text.size());
  TReader reader(text, *symbols, valueRequired);
  if (!scope.Outermost()) return reader.ReadSequence();

  // Errors that hit a limit may have been swallowed or re-worded on their
  // way up (solver trials swallow failures): once a limit was reached the
  // outermost evaluation fails as too complex, whatever came out.
  long double result;
  try {
    result = reader.ReadSequence();
  } catch (const EExpressionError& e) {
    if (symbols->ComplexityLimitReached() && e.Message() != TooComplexMessage)
      throw EExpressionError(TooComplexMessage, 0);
    throw;
  }
  if (symbols->ComplexityLimitReached()) throw EExpressionError(TooComplexMessage, 0);
  return result;
}

std::string TrimBlanks(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  std::size_t start = 0;
  while (start < end && IsBlank(text[start])) ++start;
  return std::string(text.substr(start, end - start));
}

std::string CommaToPoint(std::string_view text) {
  std::string result(text);
  const std::size_t comma = result.find(',');
  if (comma != std::string::npos) result[comma] = '.';
  return result;
}
