// if and the numeric solvers. Both cut their arguments out of the text by
// counting parentheses and evaluate them separately against the same table.
#include "SymbolicFunctions.h"

#include <cmath>
#include <limits>

#include "EvaluationScope.h"
#include "ExpressionChars.h"
#include "ExpressionEval.h"

using namespace expr_chars;

namespace {

// Each round evaluates the expression at most twice, so a search costs at most 10000 evaluations
// after the one at the guess.
constexpr int MaxSearchRounds = 5000;

EExpressionError Expected(char c, int position) {
  return EExpressionError(std::string(1, c) + " expected", position);
}

int Length(std::string_view text) { return static_cast<int>(text.size()); }

// From position (1-based) to the first comma at depth 0; returns its index,
// or length + 1 at the end of the text. A closing parenthesis that takes the
// depth below 0 comes before the expected comma.
int ScanToComma(std::string_view text, int position) {
  int depth = 0;
  // The clamp makes a start past the end return length + 1 at once.
  int i = std::min(position, Length(text) + 1);
  for (; i <= Length(text); ++i) {
    const char c = text[i - 1];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Example: scanning "x)" from 1 drives the depth to -1 at the ')' and throws ", expected" at
      // 2.
      if (--depth < 0) throw Expected(',', i);
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  return i;
}

std::string_view Cut(std::string_view text, int start, int end) {
  if (start > end) return {};
  // A half-open 1-based range [start, end): Cut("ab,c", 1, 3) is "ab".
  return text.substr(start - 1, end - start);
}

}  // namespace

std::unique_ptr<TSymbolicFunction> TIfFunction::CreateInstance() const { return std::make_unique<TIfFunction>(); }

long double TIfFunction::Evaluate(std::string_view text, int& position, TSymbolTable& symbols) {
  const int length = Length(text);
  const int conditionStart = position;
  const int conditionEnd = ScanToComma(text, conditionStart);
  // When a comma is missing, conditionEnd is length + 1, and the clamp keeps the next start from
  // going past length + 1.
  const int trueStart = std::min(conditionEnd + 1, length + 1);
  const int trueEnd = ScanToComma(text, trueStart);
  const int falseStart = std::min(trueEnd + 1, length + 1);
  // The false branch runs to its closing parenthesis or the end of the text.
  int falseEnd = falseStart;
  for (int depth = 0; falseEnd <= length; ++falseEnd) {
    const char c = text[falseEnd - 1];
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) break;
  }
  // The contract leaves position on the closing ')', or at length + 1 when there is none.
  position = falseEnd;
  // An empty false branch, as in if(a,b,), fails here. A two-argument if(a,b) already failed with
  // ", expected" because its ')' drove the depth below 0.
  if (falseEnd == falseStart) throw Expected(')', position);

  const long double condition = EvaluateExpression(Cut(text, conditionStart, conditionEnd), &symbols, true);
  // Only the chosen branch is ever evaluated, so an error in the other one never surfaces.
  const int branchStart = condition != 0 ? trueStart : falseStart;
  const int branchEnd = condition != 0 ? trueEnd : falseEnd;
  try {
    return EvaluateExpression(Cut(text, branchStart, branchEnd), &symbols, true);
  } catch (const EExpressionError& e) {
    // Positions in the branch become positions in the whole text.
    throw EExpressionError(e.Message(), e.Position + branchStart - 1);
  }
}

std::unique_ptr<TSymbolicFunction> TOptimizationFunction::CreateInstance() const {
  return std::make_unique<TOptimizationFunction>(Mode);
}

std::string TOptimizationFunction::ParameterNames() const {
  return Mode == TOptimizationMode::Solve ? "equation,x" : "expression,x";
}

std::string TOptimizationFunction::Description() const {
  switch (Mode) {
    case TOptimizationMode::ArgMin: return "Find x that minimizes expression";
    case TOptimizationMode::Min: return "Minimum value for expression in x";
    case TOptimizationMode::Root: return "Root of expression in x";
    case TOptimizationMode::Solve: return "Solve equation in x";
  }
  return "";
}

long double TOptimizationFunction::Evaluate(std::string_view text, int& position, TSymbolTable& symbols) {
  const int length = Length(text);
  const int argumentStart = position;
  const int comma = ScanToComma(text, argumentStart);
  if (comma > length) {
    position = comma;
    throw Expected(',', position);
  }
  const std::string_view argument = Cut(text, argumentStart, comma);

  position = comma + 1;
  while (position <= length && IsBlank(text[position - 1])) ++position;
  if (position > length || !IsNameStart(text[position - 1])) throw EExpressionError("Name expected", position);
  const int nameIndex = position;
  while (position <= length && IsNameChar(text[position - 1])) ++position;
  const std::string_view name = Cut(text, nameIndex, position);

  // num.Guess is looked up on every call and must be a value symbol; a TParameterValue qualifies
  // because it has the Value kind.
  const TSymbol* guessSymbol = symbols.FindSymbol("num.Guess");
  if (!guessSymbol || guessSymbol->SymbolKind != TSymbolKind::Value)
    throw EExpressionError("Guess undefined", position);
  const long double guess = static_cast<const TSymbolValue*>(guessSymbol)->Value;

  TEvaluationScope scope(symbols, 0);  // keeps the bound symbol alive to the end
  // Declared after scope, so the name is restored while the evaluation still counts as active.
  TSymbolBinding binding(symbols, name, guess);

  std::string expression(argument);
  int errorBase = argumentStart;
  if (Mode == TOptimizationMode::Solve) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos) throw EExpressionError("= not found", nameIndex - 2);
    expression.clear();
    // Solving becomes root finding on the difference: "x*x=4" becomes "(x*x)-(4)".
    expression.append("(").append(argument.substr(0, equals)).append(")-(");
    expression.append(argument.substr(equals + 1)).append(")");
    // Only the first '=' was removed, so any '=' still present is a second one.
    if (expression.find('=') != std::string::npos)
      throw EExpressionError("Extra = found", argumentStart + static_cast<int>(equals) + 1);
    errorBase = argumentStart - 3;
  }

  // Root and Solve minimise |f|, so a zero of f is the best possible value; ArgMin and Min
  // minimise f itself.
  const bool useAbsolute = Mode == TOptimizationMode::Root || Mode == TOptimizationMode::Solve;
  const auto f = [&](long double v) {
    // Each trial writes into the bound symbol instead of binding x again.
    binding.Value()->Value = v;
    const long double result = EvaluateExpression(expression, &symbols, true);
    return useAbsolute ? std::fabs(result) : result;
  };
  // A trial that fails counts as no improvement, unless a limit stops the
  // whole evaluation.
  const auto trial = [&](long double v, long double best) {
    try {
      return f(v);
    } catch (const EAbort&) {
      throw;
    } catch (const Exception&) {
      if (symbols.ComplexityLimitReached()) throw;
      // Returning best makes value < best false, so a point that fails to evaluate counts as no
      // improvement.
      return best;
    }
  };

  long double x = guess;
  long double best;
  try {
    // Failing at the guess is fatal, unlike failing at a trial point.
    best = f(x);
  } catch (const EExpressionError& e) {
    throw EExpressionError("Unable to evaluate guess: " + e.Message(), errorBase + e.Position);
  }
  // Example for (x-3)^2 from 0: x moves to 1 (f 4) with step 1.1, then to 2.1 (f 0.81) with step
  // 1.21, then to 3.31 (f 0.0961) with step 1.331. Both 4.641 and 1.979 are worse, so the step
  // halves to 0.6655.
  long double step = 1;
  for (int round = 0; round < MaxSearchRounds; ++round) {
    long double next = x + step;
    // This ends the search once the step is too small for long double to change x, and also if the
    // step has shrunk to 0.
    if (next == x) break;  // the step no longer moves x
    long double value = trial(next, best);
    if (value < best) {
      x = next;
      best = value;
      step *= 1.1L;
      continue;
    }
    next = x - step;
    if (next == x) break;
    value = trial(next, best);
    if (value < best) {
      x = next;
      best = value;
      // The sign flip makes the next round try this same direction first.
      step *= -1.1L;  // turn round and grow
      continue;
    }
    step /= 2;
  }

  // ArgMin, Root and Solve return the position x; Min returns the value reached there.
  long double result = x;
  if (Mode == TOptimizationMode::Min)
    result = best;
  else if (useAbsolute && best > 1e-5L)
    throw EExpressionError("No solution found, try changing starting guess", position);

  // Example: a result of 1e-120 returns 0, and 1e200 returns +infinity.
  if (std::fabs(result) < 1e-100L) return 0;
  if (result > 1e100L) return std::numeric_limits<long double>::infinity();
  if (result < -1e100L) return -std::numeric_limits<long double>::infinity();
  return result;
}
