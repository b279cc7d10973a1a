// The expression language case by case: results, errors with their messages
// and positions, and the table afterwards, each case on a fresh table.
#include "ExpressionEval.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

// These are long double constants, matching EvaluateExpression's result type, for rows that expect
// an infinity or NaN.
constexpr long double Inf = std::numeric_limits<long double>::infinity();
constexpr long double NaN = std::numeric_limits<long double>::quiet_NaN();

// Each row of the table is one case. The defaults describe the usual case: expect a value within
// relative 1e-15, require a value, and treat unknown names as errors.
struct TCase {
  const char* Text;
  long double Expected = 0;  // when Error is null; NaN expects NaN
  const char* Error = nullptr;
  // This is compared with EExpressionError::Position. Several rows, such as "Expression is empty"
  // and "Recursive reference", expect 0.
  int Position = 0;
  long double Tolerance = 1e-15L;  // relative
  const char* Setup = nullptr;     // evaluated first on the same table
  // This is passed as EvaluateExpression's third argument. ":x=5;" alone fails with "Value
  // expected" at 6 when it is true, and yields NaN when it is false.
  bool ValueRequired = true;
  // This is copied to the table's ErrorOnUndefined. False lets "PI" evaluate to 0 instead of
  // failing with "Undefined symbol: PI".
  bool ErrorOnUndefined = true;
  const char* Absent = nullptr;  // a name that must not exist afterwards
  const char* Then = nullptr;    // evaluated afterwards on the same table...
  long double ThenValue = 0;     // ...with this result
};

// Shorthands for the table.
TCase Value(const char* text, long double expected, long double tolerance = 1e-15L) {
  // Aggregate initialization sets only Text; every other field keeps its default.
  TCase c{text};
  c.Expected = expected;
  c.Tolerance = tolerance;
  return c;
}
// Expected stays 0 but is never read, because a non-null Error sends the row down the error path.
TCase Error(const char* text, const char* message, int position) {
  TCase c{text};
  c.Error = message;
  c.Position = position;
  return c;
}
// The modifiers take the case by value and return the changed copy, so they nest, as in
// Afterwards(With(Value(...), setup), then, value).
TCase With(TCase c, const char* setup) {
  c.Setup = setup;
  return c;
}
TCase Afterwards(TCase c, const char* then, long double value) {
  c.Then = then;
  c.ThenValue = value;
  return c;
}
TCase WithoutSymbol(TCase c, const char* name) {
  c.Absent = name;
  return c;
}
TCase NoValueRequired(TCase c) {
  c.ValueRequired = false;
  return c;
}
TCase UnknownNamesAreZero(TCase c) {
  c.ErrorOnUndefined = false;
  return c;
}

// For expected 3 and tolerance 1e-15, the difference may be at most 3e-15. NaN is tested with
// isnan because NaN never equals itself. Infinities are compared exactly because inf minus inf is
// NaN, which would fail the relative bound even for a match. Zero gives a bound of 0 anyway, and
// tolerance 0 demands exact equality, as the pi rows do.
void ExpectNear(long double actual, long double expected, long double tolerance) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << static_cast<double>(actual);
  } else if (std::isinf(expected) || expected == 0) {
    EXPECT_EQ(actual, expected);
  } else {
    EXPECT_LE(std::fabs(actual - expected), tolerance * std::fabs(expected))
        << "actual " << static_cast<double>(actual) << " expected " << static_cast<double>(expected);
  }
}

// Error positions count from 1 and can fall one past the text, as "2+" reporting "Value expected"
// at 3 shows. Rows built with Afterwards run their follow-up even after the expected error. For
// example, ":x=5;" with a value required fails, yet x*2 is 10 afterwards, so the definition was
// kept. Absent and Then rows check what the table holds after the main text, which cannot come
// from an earlier row.
const TCase Cases[] = {
    // Precedence and associativity.
    Value("1+2*3", 7),
    Value("(1+2)*3", 9),
    Value("2^3^2", 64),
    Value("-2^2", -4),
    With(Value("-x*y", -6), ":x=2;:y=3;"),
    Value("7%3", 1, 1e-15L),
    Value("(-7)%3", -1, 1e-15L),
    Value("1|0&0", 0),
    Value("+5", 5),
    Value("--2", 2),
    Value("3*-2", -6),
    Value("2^-1", 0.5),
    Value("0^0", 1),
    // Infinities and invalid operations.
    Value("1/0", Inf),
    Value("-1/0", -Inf),
    Error("0/0", "Invalid floating point operation", 4),
    Error("inf-inf", "Invalid floating point operation", 8),
    Error("sqrt(-1)", "Invalid floating point operation", 9),
    Error("5%0", "Invalid floating point operation", 4),
    Error("(-8)^(1/3)", "Invalid floating point operation", 11),
    Value("1|sqrt(-1)", 1),
    // Tolerant comparisons.
    Value("0.1+0.2=0.3", 1),
    Value("1<1", 0),
    Value("1>1", 0),
    Value("2>1", 1),
    Value("1<2", 1),
    Value("2#3", 1),
    Value("1e-17=0", 1),
    Value("1+1e-20>1", 0),
    Value("inf=inf", 1),
    Value("inf=(-inf)", 0),
    Error("inf=-inf", "Invalid number format", 6),
    Value("inf>1e4000", 1),
    // Number literals.
    Value("1,5*2", 3),
    Value(",5", 0.5),
    Value("1.", 1),
    Value("$FF", 255),
    Value("$ff", 255),
    Value("$FFFFFFFF", -1),
    Value("$7FFFFFFF", 2147483647),
    Value("$0000000001", 1),
    Error("$123456789", "Invalid number format", 11),
    Error("$", "Invalid number format", 2),
    Error("$G", "Invalid number format", 2),
    Value("1e3", 1000),
    Value("2.5E-1", 0.25),
    Value("1e+2", 100),
    Error("1.2.3", "Invalid number format", 6),
    Error("1,5,2", "Invalid number format", 6),
    Error("1e", "Invalid number format", 3),
    Error("1e5000", "Invalid number format", 7),
    Value("1e-5000", 0),
    Error("3*-x", "Invalid number format", 4),
    Error("-", "Value expected", 2),
    // Syntax errors.
    Error("", "Expression is empty", 0),
    Error("2 3", "Operator expected", 3),
    Error("*2", "Unexpected character: *", 1),
    Error("2+", "Value expected", 3),
    Error("2+*3", "Unexpected character: *", 3),
    Error("()", "Unexpected character: )", 2),
    Error("   ", "Value expected", 4),
    NoValueRequired(Error("   ", "Value expected", 4)),
    Error("2 @", "Operator expected", 3),
    Error("@", "Unexpected character: @", 1),
    Error("abs(2)x", "Operator expected", 7),
    // Terminators: the rest of the text is ignored; parentheses may stay open.
    Value("2)+3", 2),
    With(Value("x*2; y", 8), ":x=4;"),
    Value("(1+2", 3),
    Value("(1;+2)", 3),
    Value("sin(0", 0),
    // Names.
    Error("sin (0)", "( expected", 4),
    Error("PI", "Undefined symbol: PI", 3),
    UnknownNamesAreZero(Value("PI", 0)),
    UnknownNamesAreZero(Value("PI+pi", 3.14159265358979323851L)),
    Value("pi", 3.14159265358979323851L, 0),
    Value("e", std::exp(1.0L), 0),
    Value("kb+Mb+Gb", 1024 + 1048576 + 1073741824),
    Value("num.Guess", 0.500000001L),
    Error("interp(0.5)", "Undefined symbol: interp", 7),
    // Definitions.
    Afterwards(NoValueRequired(Value(":x=5;", NaN)), "x*2", 10),
    Afterwards(Error(":x=5;", "Value expected", 6), "x*2", 10),
    Afterwards(Value(":k=3; k", 3), "k+1", 4),
    Afterwards(Value(":area()=2*3; area+1", 7), "area", 6),
    Afterwards(Value(":sq(t)=t*t; sq(3)", 9), "sq(4)", 16),
    Afterwards(Value("2 :x=1; +3", 5), "x", 1),
    Afterwards(Value(":pi=3; pi", 3), "pi", 3),
    Afterwards(Value("( :a = 1 ) + 2", 2), "a", 1),
    Error(":", "Name expected", 2),
    Error(":1=2", "Name expected", 2),
    Error(":x 5", "= or ( expected", 4),
    Error(":x", "= or ( expected", 3),
    Error(":f(1)=2", "Name expected", 4),
    Error(":f(t=2", ") expected", 5),
    Error(":f(t)2", "= expected", 6),
    Error(":f()=", "Expression is empty", 6),
    NoValueRequired(Error(":x=;", "Unexpected character: ;", 4)),
    NoValueRequired(Error(":x=:y=1;;", "Value expected", 9)),
    Afterwards(NoValueRequired(Value(":f()=;", NaN)), "1", 1),
    With(Error("f", "Expression is empty", 0), ":f()=;"),
    // Expression functions bind and restore their parameter.
    WithoutSymbol(Error(":f(t)=t*t; f(3)+t", "Undefined symbol: t", 18), "t"),
    Afterwards(With(Value(":f(t)=t*t; f(3)+t", 10), ":t=1;"), "t", 1),
    Error(":g()=g+1; g", "Recursive reference", 0),
    Error(":h(t)=h(t); h(1)", "Recursive reference", 16),
    // Symbols replaced while they are in use stay valid until the end.
    Afterwards(Value("sin(:sin=1;0)", 0), "sin", 1),
    Afterwards(With(Error("g", "Value expected", 7), ":g()=:g()=1"), "g", 1),
    // if.
    Value("if(1, 2, 1/0)", 2),
    Value("if(0, 1/0, 3)", 3),
    WithoutSymbol(Value("if(0, :a=1;1, 2)", 2), "a"),
    WithoutSymbol(Value("if(1, 2, :b=1;3)", 2), "b"),
    Value("if(2>1, if(0,1,2), 3)", 2),
    Value("if(1,2,3,4)", 2),
    Value("if(0,2,3,4)", 3.4L),
    Value("if(0,2,(1,5))", 1.5),
    Error("if(1,2)", ", expected", 7),
    Error("if(1,2,", ") expected", 8),
    Error("if(1", ") expected", 5),
    Error("if(1,2,)", ") expected", 8),
    Error("if(1,2,3", ") expected", 9),
    Error("if (1,2,3)", "( expected", 3),
    Error("if(0, 1, 2 3)", "Operator expected", 12),
    Error("if(1/0*0, 1, 2)", "Invalid floating point operation", 6),
    Error("if(0,1,2)x", "Operator expected", 10),
    Error("if(,1,2)", "Expression is empty", 0),
    // Standard functions.
    Value("fac(5)", 120),
    Value("fac(0)", 1),
    Value("fac(1)", 1),
    Value("fac(3.0000001)", 6),
    Value("fac(1754)>1e4930", 1),
    Value("fac(1755)", Inf),
    Error("fac(2.5)", "Undefined", 8),
    Error("fac(-1)", "Undefined", 7),
    Value("bin(1011)", 11),
    Value("bin(0)", 0),
    Value("bin(1111111111111111)", 65535),
    Error("bin(12)", "Invalid binary number", 7),
    Error("bin(-1)", "Invalid binary number", 7),
    Error("bin(11111111111111111)", "Max 16 bits in binary number", 22),
    Error("bin(1e300)", "Max 16 bits in binary number", 10),
    Value("round(2.5)", 2),
    Value("round(3.5)", 4),
    Value("round(-2.5)", -2),
    Value("floor(-1.5)", -2),
    Value("ceil(-1.5)", -1),
    Value("frac(-1.25)", -0.25),
    Value("abs(-3)", 3),
    Value("sign(-3)+sign(0)*10+sign(7)*100", 99),
    Value("arctanh(1)", Inf),
    Value("arctanh(-1)", -Inf),
    Value("arctanh(0.5)", 0.54930614433405484570L, 1e-18L),
    Error("arctanh(2)", "Invalid floating point operation", 11),
    Value("ln(0)", -Inf),
    Value("log10(1000)", 3),
    Value("log2(8)", 3),
    Value("exp(0)", 1),
    Error("sqrt(-4)", "Invalid floating point operation", 9),
    Error("ln(-1)", "Invalid floating point operation", 7),
    Error("arccos(2)", "Invalid floating point operation", 10),
    Value("arccos(-1)", 3.14159265358979323851L, 1e-18L),
    Value("arcsin(1)*2", 3.14159265358979323851L, 1e-18L),
    Value("arctan(1)*4", 3.14159265358979323851L, 1e-18L),
    Value("sin(pi/2)+cos(0)+tan(0)", 2, 1e-18L),
    Value("cot(0)", Inf),
    Value("sinh(1e-17)+cosh(1e-17)+tanh(1e-17)", 1),
    Value("sinh(1)", 1.17520119364380145688L, 1e-18L),
    Value("tanh(100000)", 1),
    Value("tanh(-100000)", -1),
    Value("arccosh(1)", 0),
    Value("arcsinh(-1e10)", -23.718998110500402149L, 1e-15L),
    Error("sin(2 3)", "Operator expected", 6),
    // Solvers.
    Value("num.root(x^2-2, x)", 1.41421356237309504880L, 1e-5L),
    Value("num.solve(x^2=2, x)", 1.41421356237309504880L, 1e-5L),
    Value("num.argmin((x-3)^2, x)", 3, 1e-6L),
    Value("num.min((x-3)^2+1, x)", 1, 1e-12L),
    Value("num.argmin(sqrt(x), x)", 0),
    Value("num.argmin(x, x)", -Inf),
    Value("num.root(1/x, x)", Inf),
    Value("num.root(v-2, v )", 2, 1e-5L),
    Error("num.root(x^2+1, x)", "No solution found, try changing starting guess", 18),
    Afterwards(With(Value("num.root(x^2-2, x)", 1.41421356237309504880L, 1e-5L), ":x=7;"), "x", 7),
    WithoutSymbol(Value("num.root(x^2-2, x)", 1.41421356237309504880L, 1e-5L), "x"),
    With(Value("num.root(x-3, x)", 3, 1e-5L), ":num.Guess=2.5;"),
    Error("num.solve(x, x)", "= not found", 12),
    Error("num.solve(x=1=2, x)", "Extra = found", 13),
    Error("num.root(x^2-2)", ", expected", 15),
    Error("num.root(x^2-2", ", expected", 15),
    Error("num.root(x, 1)", "Name expected", 13),
    Error("num.root(x, )", "Name expected", 13),
    Error(":num.Guess()=1; num.root(x-1, x)", "Guess undefined", 32),
    Error("num.root(sqrt(x-1), x)", "Unable to evaluate guess: Invalid floating point operation", 20),
    Error("num.solve(sqrt(x-1)=0, x)", "Unable to evaluate guess: Invalid floating point operation", 19),
    Error("num.root(x-1, x", ") expected", 16),
};

// Each case gets a fresh TSymbolTable, so definitions cannot leak between rows. ErrorOnUndefined
// is set before the setup runs, so the setup follows the same rule.
TEST(ExpressionEval, Cases) {
  for (const TCase& c : Cases) {
    // All rows run in one test, so this labels every failure with the row's text.
    SCOPED_TRACE(std::string("expression: ") + c.Text);
    TSymbolTable table;
    table.ErrorOnUndefined = c.ErrorOnUndefined;
    // The setup runs without a required value and outside the try. An error in it is not matched
    // against the row, and it ends the whole test.
    if (c.Setup) EvaluateExpression(c.Setup, &table, false);
    // Only EExpressionError is caught. Any other exception ends the test rather than failing one
    // row.
    try {
      const long double value = EvaluateExpression(c.Text, &table, c.ValueRequired);
      // An expected error that did not come is reported together with the value produced instead.
      if (c.Error)
        ADD_FAILURE() << "expected error \"" << c.Error << "\", got " << static_cast<double>(value);
      else
        ExpectNear(value, c.Expected, c.Tolerance);
    } catch (const EExpressionError& e) {
      if (!c.Error) {
        ADD_FAILURE() << "unexpected error \"" << e.what() << "\" at " << e.Position;
      } else {
        // Both the message text and the position must match. what() is used only in the
        // unexpected-error report.
        EXPECT_EQ(e.Message(), c.Error);
        EXPECT_EQ(e.Position, c.Position);
      }
    }
    // This is checked whether or not the evaluation threw, so the failing row ":f(t)=t*t; f(3)+t"
    // still proves that the call left no symbol t behind.
    if (c.Absent) {
      EXPECT_EQ(table.FindSymbol(c.Absent), nullptr) << c.Absent;
    }
    // The follow-up always requires a value and uses 1e-15 whatever the row's Tolerance is. An
    // exception from it is not caught and ends the test.
    if (c.Then) {
      SCOPED_TRACE(std::string("afterwards: ") + c.Then);
      ExpectNear(EvaluateExpression(c.Then, &table, true), c.ThenValue, 1e-15L);
    }
  }
}

}  // namespace
