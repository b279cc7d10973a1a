// The built-in functions that read their own argument text: if and the four
// numeric solvers num.argmin, num.min, num.root and num.solve.
#pragma once

#include <cstdint>

#include "SymbolTable.h"

// if(condition, trueVal, falseVal): evaluates only the chosen branch.
class TIfFunction : public TSymbolicFunction {
 public:
  std::unique_ptr<TSymbolicFunction> CreateInstance() const override;
  long double Evaluate(std::string_view text, int& position, TSymbolTable& symbols) override;
  std::string ParameterNames() const override { return "condition,trueVal,falseVal"; }
  std::string Description() const override { return "Conditional value"; }
};

enum class TOptimizationMode : std::uint8_t { ArgMin = 0, Min = 1, Root = 2, Solve = 3 };

// num.argmin(expression, x), num.min(expression, x), num.root(expression, x),
// num.solve(left = right, x): a one-dimensional pattern search from the
// start value num.Guess, with x bound (and restored afterwards) while it runs.
class TOptimizationFunction : public TSymbolicFunction {
 public:
  explicit TOptimizationFunction(TOptimizationMode mode) : Mode(mode) {}
  std::unique_ptr<TSymbolicFunction> CreateInstance() const override;
  long double Evaluate(std::string_view text, int& position, TSymbolTable& symbols) override;
  std::string ParameterNames() const override;
  std::string Description() const override;

  TOptimizationMode Mode;
};
