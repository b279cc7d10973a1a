// The built-in symbols every new symbol table receives (constants, numeric
// functions, if, the solvers and their start guess num.Guess), and interp.
#pragma once

#include <string>

#include "SymbolTable.h"

// A plain numeric routine of one number.
class TStandardFunction : public TSymbolFunctionWithDescription {
 public:
  using TRoutine = long double (*)(long double);
  TStandardFunction(std::string description, TRoutine routine)
      : TSymbolFunctionWithDescription(std::move(description)), Routine(routine) {}
  long double Evaluate(TSymbolTable& symbols, long double x) override;

  TRoutine Routine;
};

// interp(x): 0 for x <= 0 (and NaN), 1 for x >= 1, else x.
class TInterpolateFunction : public TSymbolFunction {
 public:
  long double Evaluate(TSymbolTable& symbols, long double x) override;
};

// Adds the built-in rows to a new table.
void AddBuiltinSymbols(TSymbolTable& symbols);

// Puts a new TInterpolateFunction under "interp" (null: GlobalSymbols).
void RegisterInterpolateFunction(TSymbolTable* symbols = nullptr);

// The numeric routines behind the standard functions, for code and tests.
// Domain errors give NaN; fac and bin throw Exception with their messages.
namespace builtin {
long double Sinh(long double x);
long double Cosh(long double x);
long double Tanh(long double x);
long double ArcCosh(long double x);
long double ArcSinh(long double x);
long double ArcTanh(long double x);
long double Factorial(long double x);
long double Binary(long double x);
long double RandomGauss(long double x);
}  // namespace builtin
