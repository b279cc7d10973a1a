// The symbol table, GlobalSymbols, the symbol classes' contracts with the
// evaluator, bind-and-restore on every exit path, and the limits on nesting
// and work.
#include "SymbolTable.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "ExpressionEval.h"
#include "ExpressionEnvironment.h"
#include "ExpressionRandom.h"
#include "SymbolicFunctions.h"

namespace {

// Evaluates the text against the given table and returns the message of the EExpressionError it
// throws, storing that error's Position when a pointer is passed; a successful evaluation returns
// "(no error)" so that a comparison fails with a readable value, and other exception types pass
// through to the caller.
std::string ErrorOf(const char* text, TSymbolTable& table, int* position = nullptr) {
  try {
    EvaluateExpression(text, &table, true);
  } catch (const EExpressionError& e) {
    if (position) *position = e.Position;
    return e.Message();
  }
  return "(no error)";
}

// A fresh table starts with ErrorOnUndefined off and reports itself sorted.
TEST(SymbolTable, SetFindAndRemove) {
  TSymbolTable table;
  EXPECT_FALSE(table.ErrorOnUndefined);
  EXPECT_TRUE(table.Sorted());
  auto* value = table.SetSymbol("Zeta", std::make_unique<TSymbolValue>(4));
  EXPECT_EQ(table.FindSymbol("Zeta"), value);
  EXPECT_EQ(table.FindSymbol("zeta"), nullptr);  // case-sensitive
  // Names are in byte order: upper case before lower case, prefix first.
  for (int i = 1; i < table.Count(); ++i) EXPECT_LT(table.Get(i - 1), table.Get(i));
  // In byte order 'Z' (0x5A) sorts below 'a' (0x61), so "Zeta" lands ahead of every lower-case
  // built-in such as "abs".
  EXPECT_LT(table.IndexOfSymbol("Zeta"), table.IndexOfSymbol("abs"));

  // The count is kept so that replacing an existing name can be shown not to add a second entry.
  const int count = table.Count();
  // SetSymbol on a name already present swaps in the new object and returns it, and evaluation
  // then sees 5 instead of 4.
  auto* replacement = table.SetSymbol("Zeta", std::make_unique<TSymbolValue>(5));
  EXPECT_EQ(table.Count(), count);
  EXPECT_EQ(table.FindSymbol("Zeta"), replacement);
  EXPECT_EQ(EvaluateExpression("Zeta", &table), 5);

  table.RemoveSymbol("Zeta");
  EXPECT_EQ(table.Count(), count - 1);
  EXPECT_EQ(table.FindSymbol("Zeta"), nullptr);
  // Removing a name that is not there throws instead of doing nothing, and the error carries
  // Position 0.
  try {
    table.RemoveSymbol("Zeta");
    ADD_FAILURE() << "RemoveSymbol of an absent name";
  } catch (const EExpressionError& e) {
    EXPECT_STREQ(e.what(), "Undefined symbol: Zeta");
    EXPECT_EQ(e.Position, 0);
  }
  try {
    // With its second argument true, FindSymbol throws the same error instead of returning
    // nullptr.
    table.FindSymbol("Zeta", true);
    ADD_FAILURE() << "FindSymbol must exist";
  } catch (const EExpressionError& e) {
    EXPECT_STREQ(e.what(), "Undefined symbol: Zeta");
    EXPECT_EQ(e.Position, 0);
  }
}

TEST(SymbolTable, HoldsTheBuiltInSymbols) {
  TSymbolTable table;
  // The list holds exactly 40 names, so together with the count check below it is the complete set
  // of built-ins in a new table.
  for (const char* name : {"pi", "e", "inf", "kb", "Mb", "Gb", "sin", "cos", "arctan", "arccos", "arcsin", "tan",
                           "cot", "sinh", "cosh", "tanh", "arccosh", "arcsinh", "arctanh", "log10", "log2", "ln",
                           "sqrt", "exp", "fac", "abs", "sign", "ceil", "floor", "round", "frac", "rand", "randn",
                           "bin", "num.argmin", "num.min", "num.root", "num.solve", "num.Guess", "if"})
    EXPECT_NE(table.FindSymbol(name), nullptr) << name;
  EXPECT_EQ(table.Count(), 40);
  // interp is not built in; it has to be added with RegisterInterpolateFunction.
  EXPECT_EQ(table.FindSymbol("interp"), nullptr);
  // num.Guess is held as a parameter value, not as a function.
  EXPECT_NE(dynamic_cast<TParameterValue*>(table.FindSymbol("num.Guess")), nullptr);

  auto* abs = dynamic_cast<TSymbolFunctionWithDescription*>(table.FindSymbol("abs"));
  ASSERT_NE(abs, nullptr);
  EXPECT_EQ(abs->Description, "|x|");
  auto* solve = dynamic_cast<TSymbolicFunction*>(table.FindSymbol("num.solve"));
  ASSERT_NE(solve, nullptr);
  // Symbolic functions give their parameter names as one comma-separated string.
  EXPECT_EQ(solve->ParameterNames(), "equation,x");
  EXPECT_EQ(solve->Description(), "Solve equation in x");
  auto* argmin = dynamic_cast<TSymbolicFunction*>(table.FindSymbol("num.argmin"));
  ASSERT_NE(argmin, nullptr);
  EXPECT_EQ(argmin->ParameterNames(), "expression,x");
  // CreateInstance returns a separate object that keeps the argmin mode of the one it was made
  // from.
  auto copy = argmin->CreateInstance();
  EXPECT_EQ(dynamic_cast<TOptimizationFunction&>(*copy).Mode, TOptimizationMode::ArgMin);
  auto* conditional = dynamic_cast<TSymbolicFunction*>(table.FindSymbol("if"));
  ASSERT_NE(conditional, nullptr);
  EXPECT_EQ(conditional->ParameterNames(), "condition,trueVal,falseVal");
  EXPECT_EQ(conditional->Description(), "Conditional value");
}

TEST(SymbolTable, InterpIsRegisteredOnDemandAndStays) {
  TSymbolTable table;
  // Registering on a given table adds interp there. In the three calls below, 0.25 comes back
  // unchanged, while -1 and 7 come back as 0 and 1.
  RegisterInterpolateFunction(&table);
  EXPECT_EQ(EvaluateExpression("interp(0.25)", &table), 0.25L);
  EXPECT_EQ(EvaluateExpression("interp(-1)", &table), 0);
  EXPECT_EQ(EvaluateExpression("interp(7)", &table), 1);
  EXPECT_NE(table.FindSymbol("interp"), nullptr);

  ASSERT_TRUE(GlobalSymbols);
  // Without an argument the function is registered in GlobalSymbols, which EvaluateExpression uses
  // when no table is passed.
  RegisterInterpolateFunction();
  EXPECT_EQ(EvaluateExpression("interp(0.5)"), 0.5L);
  // Removed again so that later tests using the global table see the 40 built-ins only.
  GlobalSymbols->RemoveSymbol("interp");
}

TEST(SymbolTable, GlobalSymbolsReportUnknownNames) {
  ASSERT_TRUE(GlobalSymbols);
  EXPECT_TRUE(GlobalSymbols->ErrorOnUndefined);
  InitializeGlobalSymbols();  // a second call keeps the table
  // The ":name=value;" form defines a value in the global table. With false as the third argument,
  // the call here only stores the definition.
  EvaluateExpression(":GlobalTestValue=12;", nullptr, false);
  EXPECT_EQ(EvaluateExpression("GlobalTestValue*2"), 24);
  // Once the name is removed, the global table's ErrorOnUndefined turns a use of it into an error
  // rather than a value.
  GlobalSymbols->RemoveSymbol("GlobalTestValue");
  try {
    EvaluateExpression("GlobalTestValue");
    ADD_FAILURE() << "unknown name";
  } catch (const EExpressionError& e) {
    EXPECT_STREQ(e.what(), "Undefined symbol: GlobalTestValue");
    EXPECT_EQ(e.Position, 16);
  }
}

TEST(SymbolTable, ExpressionSymbolTextRules) {
  // Blanks at both ends and the trailing semicolon are removed, and the inner line break becomes a
  // space, giving "1 + 2".
  TSymbolExpression symbol(" \t1 +\n2;  ", 4);
  EXPECT_EQ(symbol.Text, "1 + 2");
  EXPECT_EQ(symbol.Position, 4);
  // A lone semicolon gives empty text without an error, while blank-only text throws "Expression
  // is empty" at the position given to the constructor.
  EXPECT_EQ(TSymbolExpression(";", 0).Text, "");
  try {
    TSymbolExpression blank(" \r\n\t ", 9);
    ADD_FAILURE() << "blank text";
  } catch (const EExpressionError& e) {
    EXPECT_STREQ(e.what(), "Expression is empty");
    EXPECT_EQ(e.Position, 9);
  }
  TExpressionFunction function("t", 3, "t*2;;");
  // Only one trailing semicolon is stripped from a function body: "t*2;;" keeps "t*2;".
  EXPECT_EQ(function.Body, "t*2;");
  // TrimBlanks strips space, tab, CR and LF only, so the vertical tabs (0x0b) at both ends
  // survive.
  EXPECT_EQ(TrimBlanks("\x0b a \x0b"), "\x0b a \x0b");  // only the four blanks
  EXPECT_EQ(TrimBlanks(" \t a b \r\n"), "a b");
  // Only the first comma becomes a point: "1,5,2" gives "1.5,2".
  EXPECT_EQ(CommaToPoint("1,5,2"), "1.5,2");
}

TEST(SymbolTable, ValuesPatchedInPlace) {
  TSymbolTable table;
  // The pointers returned by SetSymbol stay valid, so the loop rewrites Value in place without
  // registering the symbols again.
  auto* p1 = table.SetSymbol("p1", std::make_unique<TSymbolValue>(0));
  auto* p2 = table.SetSymbol("p2", std::make_unique<TSymbolValue>(0));
  for (int a : {0, 17, 255})
    for (int b : {0, 200, 255}) {
      p1->Value = a;
      p2->Value = b;
      // Nine pairs, including equal ones such as 255 and 255, must each give the larger value
      // through if().
      EXPECT_EQ(EvaluateExpression("if(p1>p2,p1,p2)", &table), std::max(a, b));
    }
}

// A program-defined expression symbol that fails like a text symbol.
class TFailingText : public TSymbolExpression {
 public:
  // The base is built from ";", which the constructor accepts as empty text, so this symbol's
  // behaviour comes entirely from its own Evaluate.
  TFailingText() : TSymbolExpression(";", 0) {}
  // It throws ETextSymbol rather than a plain expression error, so the tests can follow how that
  // class travels through the evaluator.
  long double Evaluate(TSymbolTable&) override { throw ETextSymbol("Value expected: a.jpg", nullptr); }
};

// A symbol with a kind code the evaluator does not know.
class TOddSymbol : public TSymbol {
 public:
  // The kind is forced through a cast, so the evaluator meets a symbol whose kind it has no case
  // for.
  TOddSymbol() : TSymbol(static_cast<TSymbolKind>(7)) {}
};

TEST(SymbolTable, ErrorClassesPassThroughExpressionSymbolsOnly) {
  TSymbolTable table;
  table.SetSymbol("FileName", std::make_unique<TFailingText>());
  // Used alone or inside arithmetic, the failing symbol's ETextSymbol reaches the caller
  // unchanged.
  EXPECT_THROW(EvaluateExpression("FileName", &table), ETextSymbol);
  EXPECT_THROW(EvaluateExpression("1+FileName", &table), ETextSymbol);
  // A function call re-wraps into a plain expression error.
  try {
    EvaluateExpression("abs(FileName)", &table);
    ADD_FAILURE() << "no error";
  } catch (const ETextSymbol&) {
    ADD_FAILURE() << "ETextSymbol through a function call";
  } catch (const EExpressionError& e) {
    EXPECT_STREQ(e.what(), "Value expected: a.jpg");
    EXPECT_EQ(e.Position, 12);
  }
  table.SetSymbol("odd", std::make_unique<TOddSymbol>());
  int position = 0;
  // The unknown kind becomes an expression error naming the symbol, at Position 6.
  EXPECT_EQ(ErrorOf("1+odd", table, &position), "Unknown symbol type: odd");
  EXPECT_EQ(position, 6);
}

// Bind-and-restore: every way out of an expression function or a solver
// leaves the variable as it was, and Busy flags are cleared.
TEST(SymbolTable, BindAndRestoreOnEveryExit) {
  // Each call leaves an expression function or a solver by a different path: normal return,
  // failing body, recursion, or solver failure.
  const char* calls[] = {
      "f(2)",                            // normal return
      "f(0)",                            // body fails: 1/0*0
      "f(-1)",                           // body fails in a nested function
      "f(5)",                            // body fails: recursion through g
      "num.root(t^2-2, t)",              // solver, normal
      "num.root(t^2+1, t)",              // no solution
      "num.root(sqrt(t-1), t)",          // guess fails
      "num.solve(t, t)",                 // no '='
      "num.solve(t=1=2, t)",             // extra '='
      "num.root(:t=3;t-1, t)",           // the expression redefines the variable
      "num.argmin(num.argmin((t-u)^2+(u-1)^2, t), u)",  // nested solvers
  };
  // f and g call each other, and x is g's parameter. Each call below gets a fresh table with these
  // definitions, so no earlier run's state carries over.
  const char* definitions = ":f(t)=if(t#5, 1/t*t + sqrt(t), g(t)); :g(x)=f(x);";
  // Every call runs twice: once with no t in the table and once with t already bound to 42.
  for (bool existing : {false, true}) {
    for (const char* call : calls) {
      SCOPED_TRACE(std::string(call) + (existing ? " with t defined" : " without t"));
      TSymbolTable table;
      table.ErrorOnUndefined = true;
      EvaluateExpression(definitions, &table, false);
      // The pointer is kept so the test can check that the very same object is back in the table,
      // not just an equal value.
      TSymbol* before = nullptr;
      if (existing) before = table.SetSymbol("t", std::make_unique<TSymbolValue>(42));
      // Errors are expected for most calls and are swallowed; only the table's state afterwards is
      // checked.
      try {
        EvaluateExpression(call, &table);
      } catch (const EExpressionError&) {
      }
      if (existing) {
        ASSERT_EQ(table.FindSymbol("t"), before);
        EXPECT_EQ(static_cast<TSymbolValue*>(before)->Value, 42);
      } else {
        EXPECT_EQ(table.FindSymbol("t"), nullptr);
      }
      // u is bound only inside the nested num.argmin and x only inside g, so neither may remain
      // after any exit.
      EXPECT_EQ(table.FindSymbol("u"), nullptr);
      EXPECT_EQ(table.FindSymbol("x"), nullptr);
      // A Busy flag left set would make the next use of f or g look like recursion, so both must
      // be clear after every path.
      EXPECT_FALSE(static_cast<TExpressionFunction*>(table.FindSymbol("f"))->Busy);
      EXPECT_FALSE(static_cast<TExpressionFunction*>(table.FindSymbol("g"))->Busy);
    }
  }
}

TEST(SymbolTable, BusyExpressionSymbolIsClearedAfterAnError) {
  TSymbolTable table;
  // loop refers to itself, and ok is there to show that the table still works after the error.
  EvaluateExpression(":loop()=1+loop; :ok()=2;", &table, false);
  int position = -1;
  // The self-reference is reported as "Recursive reference" at Position 0.
  EXPECT_EQ(ErrorOf("loop", table, &position), "Recursive reference");
  EXPECT_EQ(position, 0);
  EXPECT_FALSE(static_cast<TSymbolExpression*>(table.FindSymbol("loop"))->Busy);
  EXPECT_EQ(EvaluateExpression("ok+ok", &table), 4);
}

TEST(SymbolTable, RandomSequenceIsTheSameOnEveryRun) {
  // The seed at start-up is 0, so the sequence is the same on every run.
  EXPECT_EQ(SeedAtStartUp, 0u);  // never seeded from the clock
  SetRandomSeed(0);
  std::uint32_t seed = 0;
  TSymbolTable table;
  for (int i = 0; i < 5; ++i) {
    // The generator is seed = seed * 134775813 + 1 modulo 2^32, and rand(1) returns the new seed
    // divided by 2^32. From seed 0 the first draw is 1 / 4294967296.
    seed = seed * 134775813u + 1u;
    EXPECT_EQ(EvaluateExpression("rand(1)", &table), seed / 4294967296.0L) << i;
  }
  EXPECT_EQ(RandomSeed(), seed);
  // The first draws from start-up, written out.
  SetRandomSeed(0);
  EXPECT_EQ(RandomUniform(), 1 / 4294967296.0L);
  EXPECT_EQ(RandomSeed(), 1u);
  // The draw after seed 1 moves the seed to 134775814.
  EXPECT_EQ(RandomSeed() * 134775813u + 1u, 134775814u);
  // RandomInteger(100) advances the seed to 134775814 and takes the top 32 bits of seed * 100:
  // 13477581400 >> 32 = 3.
  EXPECT_EQ(RandomInteger(100), static_cast<std::int32_t>((134775814ull * 100) >> 32));

  // randn must give the same values after reseeding, so it draws only from this generator.
  SetRandomSeed(0);
  const long double first = EvaluateExpression("randn(1)", &table);
  const long double second = EvaluateExpression("randn(2)", &table);
  SetRandomSeed(0);
  EXPECT_EQ(EvaluateExpression("randn(1)", &table), first);
  EXPECT_EQ(EvaluateExpression("randn(2)", &table), second);
  EXPECT_TRUE(std::isfinite(first));
}

// With 20000 draws, the mean of randn(2) should be near 0 and its root mean square near 2, and
// rand(10) should stay in [0, 10) with a mean near 5.
TEST(SymbolTable, RandomNumbersHaveTheirDistribution) {
  SetRandomSeed(0);
  TSymbolTable table;
  long double sum = 0, squares = 0, uniformSum = 0;
  constexpr int Draws = 20000;
  for (int i = 0; i < Draws; ++i) {
    const long double g = EvaluateExpression("randn(2)", &table);
    sum += g;
    squares += g * g;
    const long double u = EvaluateExpression("rand(10)", &table);
    ASSERT_GE(u, 0);
    ASSERT_LT(u, 10);
    uniformSum += u;
  }
  EXPECT_NEAR(static_cast<double>(sum / Draws), 0.0, 0.05);
  EXPECT_NEAR(static_cast<double>(std::sqrt(squares / Draws)), 2.0, 0.05);
  EXPECT_NEAR(static_cast<double>(uniformSum / Draws), 5.0, 0.1);
}

// Deep nesting and runaway work end in a clear error, not a crash or a hang.
TEST(SymbolTable, NestingAndWorkAreBounded) {
  // One table is used for every case below, so the final checks show it still works after all the
  // failures.
  TSymbolTable table;
  const auto tooComplex = [&](const std::string& text) {
    // The trace keeps 60 characters because some of the texts are 200000 characters long.
    SCOPED_TRACE(text.substr(0, 60));
    int position = -1;
    EXPECT_EQ(ErrorOf(text.c_str(), table, &position), "Expression too complex");
  };
  // The parentheses are never closed, yet the depth limit has to end parsing before the missing
  // ')' is reached.
  tooComplex(std::string(100000, '(') + "1");
  std::string nestedCalls;
  for (int i = 0; i < 50000; ++i) nestedCalls += "abs(";
  tooComplex(nestedCalls + "1");
  std::string nestedIfs = "1";
  // Each round wraps the previous text as the condition of a new if, giving 1000 levels.
  for (int i = 0; i < 1000; ++i) nestedIfs = "if(" + nestedIfs + ",1,1)";
  tooComplex(nestedIfs);

  // A long chain of expression symbols, each using the next.
  std::string chain;
  // c_i = c_(i+1) + 1 and c3000 = 0, so c_i = 3000 - i. c2900 is therefore 100, while c0 needs
  // 3000 nested symbol evaluations.
  for (int i = 0; i < 3000; ++i)
    chain += ":c" + std::to_string(i) + "()=c" + std::to_string(i + 1) + "+1;";
  chain += ":c3000()=0;";
  EvaluateExpression(chain, &table, false);
  tooComplex("c0");
  EXPECT_EQ(EvaluateExpression("c2900", &table), 100);  // a short stretch works

  // Functions calling each other in a chain.
  std::string functions;
  // f_i(t) = f_(i+1)(t) + 1 and f1000(t) = t, so f_i(1) = 1001 - i: f990(1) = 11, and f0(1) needs
  // 1000 nested calls.
  for (int i = 0; i < 1000; ++i)
    functions += ":f" + std::to_string(i) + "(t)=f" + std::to_string(i + 1) + "(t)+1;";
  functions += ":f1000(t)=t;";
  EvaluateExpression(functions, &table, false);
  tooComplex("f0(1)");
  EXPECT_EQ(EvaluateExpression("f990(1)", &table), 11);

  // Doubling: 2^60 uses of b0 would never end.
  std::string doubling = ":b0()=1;";
  // b_i = b_(i-1) + b_(i-1), so b_i = 2^i: b10 is 1024. b60 is only 61 levels deep, so it is
  // stopped by the limit on work, not by the limit on depth.
  for (int i = 1; i <= 60; ++i)
    doubling += ":b" + std::to_string(i) + "()=b" + std::to_string(i - 1) + "+b" + std::to_string(i - 1) + ";";
  EvaluateExpression(doubling, &table, false);
  EXPECT_EQ(EvaluateExpression("b10", &table), 1024);
  tooComplex("b60");
  // Nested solvers multiply their rounds; the work limit stops them, even
  // though the solvers swallow failing trials.
  tooComplex("num.argmin(num.argmin(num.argmin((x-y)^2+(y-z)^2+z^2, x)+y, y)+z, z)");

  // The table is usable afterwards and the limit applies per evaluation.
  EXPECT_EQ(EvaluateExpression("b10+1", &table), 1025);
  // After every earlier error a fresh evaluation still has its full work allowance, and the root
  // of x^2-2 comes out within 1e-5 of sqrt(2).
  EXPECT_NEAR(static_cast<double>(EvaluateExpression("num.root(x^2-2, x)", &table)), std::sqrt(2.0), 1e-5);
}

}  // namespace
