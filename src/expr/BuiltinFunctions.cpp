// Built-in constants and standard functions, and the table's built-in rows.
#include "BuiltinFunctions.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "Exceptions.h"
#include "ExpressionRandom.h"
#include "SymbolicFunctions.h"

namespace {
constexpr long double Infinity = std::numeric_limits<long double>::infinity();
constexpr long double NaN = std::numeric_limits<long double>::quiet_NaN();

// Two values count as equal when they differ by at most 1e-16 times the smaller magnitude, or by
// at most 1e-16 when that product is smaller. For example, 1 and 1 + 1e-17 are equal. An infinity
// against a finite value gives an infinite difference, so they are never equal.
bool TolerantlyEqual(long double a, long double b) {
  if (a == b) return true;
  const long double tolerance = std::fmax(std::fmin(std::fabs(a), std::fabs(b)) * 1e-16L, 1e-16L);
  return std::fabs(a - b) <= tolerance;
}

// Integer results of the rounding functions are never a negative zero.
long double Integral(long double x) { return x + 0.0L; }

long double Sin(long double x) { return std::sin(x); }
long double Cos(long double x) { return std::cos(x); }
long double ArcTan(long double x) { return std::atan(x); }
// Any x with |x| > 1 takes the square root of a negative number and gives NaN. At the ends,
// atan2(0, 1) gives 0 for x = 1 and atan2(0, -1) gives pi for x = -1.
long double ArcCos(long double x) { return std::atan2(std::sqrt(1 - x * x), x); }
long double ArcSin(long double x) { return std::atan2(x, std::sqrt(1 - x * x)); }
long double Tan(long double x) { return std::tan(x); }
long double Cot(long double x) { return 1 / std::tan(x); }
long double Log10(long double x) { return std::log10(x); }
long double Log2(long double x) { return std::log2(x); }
long double Ln(long double x) { return std::log(x); }
long double Sqrt(long double x) { return std::sqrt(x); }
long double Exp(long double x) { return std::exp(x); }
long double Abs(long double x) { return std::fabs(x); }
// NaN fails both comparisons and is passed on as NaN. Both zeros give 0.
long double Sign(long double x) { return x > 0 ? 1 : x < 0 ? -1 : (std::isnan(x) ? NaN : 0); }
// Beyond the 32-bit (ceil, floor) and 64-bit (round) ranges the exact
// integral value is kept.
long double Ceil(long double x) { return Integral(std::ceil(x)); }
long double Floor(long double x) { return Integral(std::floor(x)); }
long double Round(long double x) { return Integral(std::nearbyint(x)); }  // ties to even
// The result keeps the sign of x: -2.75 gives -0.75.
long double Frac(long double x) { return x - std::trunc(x); }
long double Rand(long double x) { return x * RandomUniform(); }
long double Interp(long double x) { return x > 0 ? (x < 1 ? x : 1) : 0; }

// One standard function: its symbol name, the description stored with it, and the routine it
// calls.
struct TStandardRow {
  const char* Name;
  const char* Description;
  TStandardFunction::TRoutine Routine;
};

// AddBuiltinSymbols registers these rows in this order, so a new standard function of one number
// needs only a row here.
constexpr TStandardRow StandardRows[] = {
    {"sin", "", Sin},
    {"cos", "", Cos},
    {"arctan", "", ArcTan},
    {"arccos", "", ArcCos},
    {"arcsin", "", ArcSin},
    {"tan", "", Tan},
    {"cot", "", Cot},
    {"sinh", "", builtin::Sinh},
    {"cosh", "", builtin::Cosh},
    {"tanh", "", builtin::Tanh},
    {"arccosh", "", builtin::ArcCosh},
    {"arcsinh", "", builtin::ArcSinh},
    {"arctanh", "", builtin::ArcTanh},
    {"log10", "Base 10 logarithm", Log10},
    {"log2", "Base 2 logarithm", Log2},
    {"ln", "Base e logarithm", Ln},
    {"sqrt", "Square root", Sqrt},
    {"exp", "e^x", Exp},
    {"fac", "x!", builtin::Factorial},
    {"abs", "|x|", Abs},
    {"sign", "", Sign},
    {"ceil", "Rounds up toward positive infinity", Ceil},
    {"floor", "Rounds toward negative infinity", Floor},
    {"round", "Round to nearest integer", Round},
    {"frac", "Fractional part of real number", Frac},
    {"rand", "Random number in [0;x[", Rand},
    {"randn", "Gaussian random number, StdDev=x", builtin::RandomGauss},
    {"bin", "Convert binary number", builtin::Binary},
};
}  // namespace

namespace builtin {

long double Sinh(long double x) {
  // Arguments of magnitude up to 1e-16 give exactly 0 here and exactly 1 in Cosh.
  if (std::fabs(x) <= 1e-16L) return 0;
  return (std::exp(x) - std::exp(-x)) / 2;
}

long double Cosh(long double x) {
  if (std::fabs(x) <= 1e-16L) return 1;
  return (std::exp(x) + std::exp(-x)) / 2;
}

long double Tanh(long double x) {
  if (std::fabs(x) <= 1e-16L) return 0;
  const long double c = Cosh(x);
  // For large |x| both exponentials overflow, and Sinh(x) / Cosh(x) would be inf / inf, which is
  // NaN; the limit ±1 is returned instead.
  if (std::isinf(c)) return std::copysign(1.0L, x);  // both parts overflow
  return Sinh(x) / c;
}

// sqrt((x-1)/(x+1)) * (x+1) equals sqrt(x^2 - 1) for x >= 1 but never squares x. For x = 1 it
// gives ln(1) = 0. For x < 1 the root is of a negative number and the result is NaN.
long double ArcCosh(long double x) { return std::log(x + std::sqrt((x - 1) / (x + 1)) * (x + 1)); }

// ln(x + sqrt(x^2 + 1)), taken on |x| and given x's sign: the direct form
// cancels to ln(0) for large negative x.
long double ArcSinh(long double x) {
  const long double a = std::fabs(x);
  return std::copysign(std::log(a + std::sqrt(a * a + 1)), x);
}

long double ArcTanh(long double x) {
  // Arguments tolerantly equal to ±1 give ±infinity instead of the log of a vanishing quotient.
  // |x| > 1 gives the log of a negative number, which is NaN.
  if (TolerantlyEqual(x, 1)) return Infinity;
  if (TolerantlyEqual(x, -1)) return -Infinity;
  return std::log((1 + x) / (1 - x)) / 2;
}

long double Factorial(long double x) {
  if (std::isnan(x)) return NaN;
  // Values within 1e-6 of an integer are taken as that integer, so 3.0000001 gives 6. Negative
  // values and values such as 2.5 throw.
  if (x < 0 || std::fabs(x - std::nearbyint(x)) > 1e-6L) throw Exception("Undefined");
  // 1755! and everything above exceed the extended range.
  if (x >= 1755) return Infinity;
  long double result = 1;
  // The product runs from n down to 2, so 0 and 1 give 1 and 5 gives 120.
  for (int n = static_cast<int>(std::nearbyint(x)); n >= 2; --n) result *= n;
  return result;
}

long double Binary(long double x) {
  if (std::isnan(x)) throw Exception("Invalid binary number");
  // From 1e16 on the decimal text has more than 16 characters.
  if (!(std::fabs(x) < 1e16L)) throw Exception("Max 16 bits in binary number");
  // x is rounded first, so 101 gives the digits "101", which the loop turns into 5, and 1.4 reads
  // as 1. A negative value starts with '-' and is rejected in the loop as invalid.
  const std::string digits = std::to_string(static_cast<std::int64_t>(std::nearbyint(x)));
  if (digits.size() > 16) throw Exception("Max 16 bits in binary number");
  long double result = 0;
  for (char c : digits) {
    if (c != '0' && c != '1') throw Exception("Invalid binary number");
    result = result * 2 + (c - '0');
  }
  return result;
}

// The polar method over the shared generator.
long double RandomGauss(long double x) {
  long double a, s;
  // Each round is accepted with probability pi/4; the bound only guards
  // against a generator stuck outside the circle.
  for (int round = 0;; ++round) {
    a = 2 * RandomUniform() - 1;
    const long double b = 2 * RandomUniform() - 1;
    s = a * a + b * b;
    // s = 0 is rejected as well, because log(s) / s is undefined there.
    if ((s < 1 && s > 0) || round == 1000) break;
  }
  // This is reached only when all rounds fell outside the open unit disk; the result is then 0.
  if (!(s < 1 && s > 0)) return 0;
  // a * sqrt(-2 ln s / s) is a standard normal sample, and x scales it as the standard deviation.
  return a * std::sqrt(-2 * std::log(s) / s) * x;
}

}  // namespace builtin

// The symbol table is not used; only the argument is passed to the routine.
long double TStandardFunction::Evaluate(TSymbolTable&, long double x) { return Routine(x); }

long double TInterpolateFunction::Evaluate(TSymbolTable&, long double x) { return Interp(x); }

void AddBuiltinSymbols(TSymbolTable& symbols) {
  symbols.SetSymbol("pi", std::make_unique<TSymbolValue>(std::numbers::pi_v<long double>));
  symbols.SetSymbol("e", std::make_unique<TSymbolValue>(std::exp(1.0L)));
  symbols.SetSymbol("inf", std::make_unique<TSymbolValue>(Infinity));
  // kb, Mb and Gb are 2^10, 2^20 and 2^30.
  symbols.SetSymbol("kb", std::make_unique<TSymbolValue>(1024));
  symbols.SetSymbol("Mb", std::make_unique<TSymbolValue>(1048576));
  symbols.SetSymbol("Gb", std::make_unique<TSymbolValue>(1073741824));
  for (const TStandardRow& row : StandardRows)
    symbols.SetSymbol(row.Name, std::make_unique<TStandardFunction>(row.Description, row.Routine));
  symbols.SetSymbol("num.argmin", std::make_unique<TOptimizationFunction>(TOptimizationMode::ArgMin));
  symbols.SetSymbol("num.min", std::make_unique<TOptimizationFunction>(TOptimizationMode::Min));
  symbols.SetSymbol("num.root", std::make_unique<TOptimizationFunction>(TOptimizationMode::Root));
  symbols.SetSymbol("num.solve", std::make_unique<TOptimizationFunction>(TOptimizationMode::Solve));
  symbols.SetSymbol("num.Guess", std::make_unique<TParameterValue>(0.500000001L));
  symbols.SetSymbol("if", std::make_unique<TIfFunction>());
}

void RegisterInterpolateFunction(TSymbolTable* symbols) {
  // A null argument selects GlobalSymbols. If that table does not exist either, the call throws
  // with position 0.
  if (!symbols) symbols = GlobalSymbols.get();
  if (!symbols) throw EExpressionError("Global symbol table not initialized", 0);
  symbols->SetSymbol("interp", std::make_unique<TInterpolateFunction>());
}
