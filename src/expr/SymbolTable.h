// The symbols of the expression language and the table that holds them.
// A table owns its symbols; names are case-sensitive and kept sorted by byte
// value, so a lookup is a binary search.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Object.h"
#include "StringLists.h"

class TSymbolTable;

// How a name is evaluated where it is met in an expression. The field is an
// 8-bit code; codes outside 0..3 are reported as an unknown symbol type.
enum class TSymbolKind : std::uint8_t { Function = 0, Value = 1, Expression = 2, Symbolic = 3 };

// Root of the symbol classes. Derive from one of the four families below;
// the evaluator relies on SymbolKind matching the family.
class TSymbol : public TObject {
 public:
  const TSymbolKind SymbolKind;

 protected:
  explicit TSymbol(TSymbolKind kind) : SymbolKind(kind) {}
};

// A number. Code that owns a table may overwrite Value in place between
// evaluations (the per-pixel formula feeds p1 and p2 this way). An
// expression can replace the symbol by defining its name (:p1=0;); the old
// object then lives until the evaluation ends, so code that keeps a pointer
// across evaluations checks with FindSymbol that it is still the table's.
class TSymbolValue : public TSymbol {
 public:
  explicit TSymbolValue(long double value) : TSymbol(TSymbolKind::Value), Value(value) {}
  long double Value;
};

// The solvers' start guess num.Guess; behaves exactly as a value.
class TParameterValue : public TSymbolValue {
 public:
  using TSymbolValue::TSymbolValue;
};

// A function of one number, called as name(expression).
class TSymbolFunction : public TSymbol {
 public:
  virtual long double Evaluate(TSymbolTable& symbols, long double x) = 0;

 protected:
  TSymbolFunction() : TSymbol(TSymbolKind::Function) {}
};

class TSymbolFunctionWithDescription : public TSymbolFunction {
 public:
  explicit TSymbolFunctionWithDescription(std::string description)
      : Description(std::move(description)) {}
  std::string Description;
};

// A user-defined function of one parameter (:sq(t)=t*t;). While it runs, the
// parameter is bound in the table and the previous symbol of that name is
// set aside; both are undone on every exit.
class TExpressionFunction : public TSymbolFunction {
 public:
  // Throws "Expression is empty" (at position) for a blank body.
  TExpressionFunction(std::string_view parameterName, int position, std::string_view body);
  long double Evaluate(TSymbolTable& symbols, long double x) override;

  std::string Body;
  std::string ParameterName;
  int Position;  // 1-based index of the body in the text that defined it
  bool Busy = false;
};

// A function that reads its own argument text (if, the solvers).
class TSymbolicFunction : public TSymbol {
 public:
  // A new object of the same class.
  virtual std::unique_ptr<TSymbolicFunction> CreateInstance() const = 0;
  // Reads the arguments from text starting at position (1-based, just after
  // the opening parenthesis and any blanks) and leaves position on the
  // closing parenthesis of the argument list.
  virtual long double Evaluate(std::string_view text, int& position, TSymbolTable& symbols) = 0;
  virtual std::string ParameterNames() const = 0;
  virtual std::string Description() const = 0;

 protected:
  TSymbolicFunction() : TSymbol(TSymbolKind::Symbolic) {}
};

// An expression text evaluated again at every use (:area()=Width*Height;).
// The run's file-size and text symbols derive from it and override Evaluate.
class TSymbolExpression : public TSymbol {
 public:
  // The text is trimmed; a blank text throws "Expression is empty" (at
  // position); one trailing ';' is dropped; tabs and line breaks become
  // spaces.
  TSymbolExpression(std::string_view text, int position);
  virtual long double Evaluate(TSymbolTable& symbols);

  std::string Text;
  int Position;  // 1-based index of the text where it was defined, 0 from code
  bool Busy = false;
};

class TEvaluationScope;

// The symbol table: sorted, case-sensitive, owning. A new table holds the
// built-in constants and functions.
class TSymbolTable : public TStringObjectList {
 public:
  TSymbolTable();
  ~TSymbolTable() override;

  // Puts symbol under name, destroying a symbol the name had; returns it.
  TSymbol* SetSymbol(std::string_view name, std::unique_ptr<TSymbol> symbol);
  template <class T>
  T* SetSymbol(std::string_view name, std::unique_ptr<T> symbol) {
    T* result = symbol.get();
    SetSymbol(name, std::unique_ptr<TSymbol>(std::move(symbol)));
    return result;
  }
  // Deletes the entry and its symbol; "Undefined symbol: name" when absent.
  void RemoveSymbol(std::string_view name);
  // The symbol or null; with mustExist, "Undefined symbol: name" when absent.
  TSymbol* FindSymbol(std::string_view name, bool mustExist = false) const;

  // Index-based access for the engine.
  // Index of name or -1: a binary search by byte value.
  int IndexOfSymbol(std::string_view name) const;
  TSymbol* Symbols(int index) const { return static_cast<TSymbol*>(Item(index).Object); }
  // Puts symbol at index and hands the previous symbol back undestroyed.
  std::unique_ptr<TSymbol> ReplaceSymbol(int index, std::unique_ptr<TSymbol> symbol);
  int AddSymbol(std::string_view name, std::unique_ptr<TSymbol> symbol);

  // Whether an unknown name is an error (true) or reads as 0 (false).
  bool ErrorOnUndefined = false;

  // True once an evaluation in progress hit the nesting or work limit; the
  // outermost evaluation then fails with "Expression too complex".
  bool ComplexityLimitReached() const { return LimitReached; }

 private:
  friend class TEvaluationScope;
  friend class TNestingLevel;
  // Symbols replaced or removed while an evaluation runs may still be in use
  // further up the stack (a function that redefines itself, an argument
  // that redefines the function being called): they are kept here until the
  // outermost evaluation on this table ends.
  void Retire(std::unique_ptr<TObject> object);

  int ActiveEvaluations = 0;
  int NestingDepth = 0;
  std::int64_t WorkDone = 0;
  bool LimitReached = false;
  std::vector<std::unique_ptr<TObject>> RetiredSymbols;
};

// Bind-and-restore of a name for the lifetime of the object: a new value
// symbol holding x is put under name; a symbol the name had is set aside and
// put back on destruction, otherwise the name is removed again. Used for the
// parameter of expression functions and the variable of the solvers.
class TSymbolBinding {
 public:
  TSymbolBinding(TSymbolTable& symbols, std::string_view name, long double x);
  ~TSymbolBinding();
  TSymbolBinding(const TSymbolBinding&) = delete;
  TSymbolBinding& operator=(const TSymbolBinding&) = delete;

  // The bound value symbol (kept alive until the outermost evaluation on the
  // table ends, even if an expression replaces it).
  TSymbolValue* Value() const { return Bound; }

 private:
  TSymbolTable& Symbols;
  std::string Name;
  TSymbolValue* Bound;
  std::unique_ptr<TSymbol> SetAside;
};

// The process-wide table (ErrorOnUndefined true), used by every caller that
// brings no table of its own. Exists between InitializeGlobalSymbols and
// FinalizeGlobalSymbols; use it from the main thread only.
extern std::unique_ptr<TSymbolTable> GlobalSymbols;

// Start-up and shut-down of GlobalSymbols, called by the programs' start-up
// routine (and the test runners). Initialising twice keeps the existing table.
void InitializeGlobalSymbols();
void FinalizeGlobalSymbols();
