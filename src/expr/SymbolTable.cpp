// The symbol table, the expression symbols and GlobalSymbols.
#include "SymbolTable.h"

#include <algorithm>

#include "BuiltinFunctions.h"
#include "EvaluationScope.h"
#include "Exceptions.h"
#include "ExpressionEval.h"

std::unique_ptr<TSymbolTable> GlobalSymbols;

void InitializeGlobalSymbols() {
  if (GlobalSymbols) return;
  GlobalSymbols = std::make_unique<TSymbolTable>();
  GlobalSymbols->ErrorOnUndefined = true;
}

void FinalizeGlobalSymbols() { GlobalSymbols.reset(); }

namespace {
// Shared construction rule of expression symbols and expression functions.
std::string PrepareExpressionText(std::string_view text, int position) {
  std::string result = TrimBlanks(text);
  if (result.empty()) throw EExpressionError("Expression is empty", position);
  if (result.back() == ';') result.pop_back();
  std::replace_if(
      result.begin(), result.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return result;
}

EExpressionError UndefinedSymbol(std::string_view name) {
  return EExpressionError("Undefined symbol: " + std::string(name), 0);
}

// Clears a Busy flag on every exit.
class TBusy {
 public:
  explicit TBusy(bool& flag) : Flag(flag) { Flag = true; }
  ~TBusy() { Flag = false; }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  bool& Flag;
};
}  // namespace

TSymbolExpression::TSymbolExpression(std::string_view text, int position)
    : TSymbol(TSymbolKind::Expression), Text(PrepareExpressionText(text, position)), Position(position) {}

long double TSymbolExpression::Evaluate(TSymbolTable& symbols) {
  if (Busy) throw EExpressionError("Recursive reference", 0);
  TEvaluationScope scope(symbols, 0);  // keeps this symbol alive if the text replaces it
  TBusy busy(Busy);
  return EvaluateExpression(Text, &symbols, true);
}

TExpressionFunction::TExpressionFunction(std::string_view parameterName, int position, std::string_view body)
    : Body(PrepareExpressionText(body, position)), ParameterName(parameterName), Position(position) {}

long double TExpressionFunction::Evaluate(TSymbolTable& symbols, long double x) {
  if (Busy) throw EExpressionError("Recursive reference", 0);
  TEvaluationScope scope(symbols, 0);  // keeps replaced symbols alive until the end
  TSymbolBinding binding(symbols, ParameterName, x);
  TBusy busy(Busy);
  return EvaluateExpression(Body, &symbols, true);
}

TSymbolBinding::TSymbolBinding(TSymbolTable& symbols, std::string_view name, long double x)
    : Symbols(symbols), Name(name) {
  auto value = std::make_unique<TSymbolValue>(x);
  Bound = value.get();
  const int index = symbols.IndexOfSymbol(Name);
  if (index < 0)
    symbols.AddSymbol(Name, std::move(value));
  else
    SetAside = symbols.ReplaceSymbol(index, std::move(value));
}

TSymbolBinding::~TSymbolBinding() {
  if (SetAside)
    Symbols.SetSymbol(Name, std::move(SetAside));
  else if (Symbols.IndexOfSymbol(Name) >= 0)
    Symbols.RemoveSymbol(Name);
}

TSymbolTable::TSymbolTable() {
  SetSorted(true);
  SetDuplicates(TDuplicates::Ignore);
  AddBuiltinSymbols(*this);
}

TSymbolTable::~TSymbolTable() = default;

void TSymbolTable::Retire(std::unique_ptr<TObject> object) {
  if (!object) return;
  if (ActiveEvaluations > 0)
    RetiredSymbols.push_back(std::move(object));
  // otherwise object is destroyed here
}

TSymbol* TSymbolTable::SetSymbol(std::string_view name, std::unique_ptr<TSymbol> symbol) {
  TSymbol* result = symbol.get();
  int index;
  if (Find(name, index))
    Retire(ReplaceObject(index, std::move(symbol)));
  else
    AddObject(name, std::move(symbol));
  return result;
}

void TSymbolTable::RemoveSymbol(std::string_view name) {
  int index;
  if (!Find(name, index)) throw UndefinedSymbol(name);
  Retire(ExtractObject(index));
  Delete(index);
}

TSymbol* TSymbolTable::FindSymbol(std::string_view name, bool mustExist) const {
  int index;
  if (Find(name, index)) return Symbols(index);
  if (mustExist) throw UndefinedSymbol(name);
  return nullptr;
}

std::unique_ptr<TSymbol> TSymbolTable::ReplaceSymbol(int index, std::unique_ptr<TSymbol> symbol) {
  std::unique_ptr<TObject> old = ReplaceObject(index, std::move(symbol));
  return std::unique_ptr<TSymbol>(static_cast<TSymbol*>(old.release()));
}

int TSymbolTable::AddSymbol(std::string_view name, std::unique_ptr<TSymbol> symbol) {
  int index;
  if (Find(name, index)) {
    Retire(ReplaceObject(index, std::move(symbol)));
    return index;
  }
  return AddObject(name, std::move(symbol));
}

// --- Evaluation bookkeeping -------------------------------------------------

TEvaluationScope::TEvaluationScope(TSymbolTable& symbols, std::size_t textLength)
    : Symbols(symbols), FOutermost(symbols.ActiveEvaluations == 0) {
  if (FOutermost) {
    symbols.WorkDone = 0;
    symbols.LimitReached = false;
    symbols.NestingDepth = 0;
  }
  Charge(symbols, static_cast<std::int64_t>(textLength) + 1, 0);
  ++symbols.ActiveEvaluations;
}

TEvaluationScope::~TEvaluationScope() {
  if (--Symbols.ActiveEvaluations == 0) Symbols.RetiredSymbols.clear();
}

void TEvaluationScope::Enter(TSymbolTable& symbols, int position) {
  if (symbols.NestingDepth >= MaxNestingDepth) {
    symbols.LimitReached = true;
    throw EExpressionError(TooComplexMessage, position);
  }
  ++symbols.NestingDepth;
}

void TEvaluationScope::Leave(TSymbolTable& symbols) { --symbols.NestingDepth; }

void TEvaluationScope::Charge(TSymbolTable& symbols, std::int64_t work, int position) {
  if (symbols.LimitReached || work > MaxWork - symbols.WorkDone) {
    symbols.LimitReached = true;
    throw EExpressionError(TooComplexMessage, position);
  }
  symbols.WorkDone += work;
}
