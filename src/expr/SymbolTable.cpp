// The symbol table, the expression symbols and GlobalSymbols.
#include "SymbolTable.h"

#include <algorithm>

#include "BuiltinFunctions.h"
#include "EvaluationScope.h"
#include "Exceptions.h"
#include "ExpressionEval.h"

// Null until InitializeGlobalSymbols runs and again after FinalizeGlobalSymbols; while it exists
// it holds the built-ins that the TSymbolTable constructor adds.
std::unique_ptr<TSymbolTable> GlobalSymbols;

void InitializeGlobalSymbols() {
  // The early return keeps the existing table, so symbols already defined in it survive a second
  // initialisation.
  if (GlobalSymbols) return;
  GlobalSymbols = std::make_unique<TSymbolTable>();
  // A table built directly leaves ErrorOnUndefined false, so unknown names read as 0; the global
  // table turns them into errors instead.
  GlobalSymbols->ErrorOnUndefined = true;
}

// Destroys the table with every symbol it owns, retired ones included; a later
// InitializeGlobalSymbols builds a fresh table holding only the built-ins.
void FinalizeGlobalSymbols() { GlobalSymbols.reset(); }

namespace {
// Shared construction rule of expression symbols and expression functions.
std::string PrepareExpressionText(std::string_view text, int position) {
  std::string result = TrimBlanks(text);
  // The test follows trimming, so a text of blanks alone fails as well.
  if (result.empty()) throw EExpressionError("Expression is empty", position);
  // Only one ';' goes: "a;;" becomes "a;".
  if (result.back() == ';') result.pop_back();
  // Each tab, line feed or carriage return becomes exactly one space, so the replacement changes
  // no length and no position.
  std::replace_if(
      result.begin(), result.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return result;
}

// Byte order, a proper prefix first. Names are short and most differ in
// their first bytes, so a plain loop beats a library call.
int CompareNames(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  // A proper prefix sorts first: "ab" against "abc" gives -1, and equal names give 0.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

EExpressionError UndefinedSymbol(std::string_view name) {
  return EExpressionError("Undefined symbol: " + std::string(name), 0);
}

// Clears a Busy flag on every exit.
class TBusy {
 public:
  explicit TBusy(bool& flag) : Flag(flag) { Flag = true; }
  // This also runs during stack unwinding. An evaluation that throws therefore leaves Busy false,
  // and the next call does not fail with "Recursive reference".
  ~TBusy() { Flag = false; }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  // A reference to the caller's flag, so the object must not outlive the symbol that owns it.
  bool& Flag;
};
}  // namespace

TSymbolExpression::TSymbolExpression(std::string_view text, int position)
    : TSymbol(TSymbolKind::Expression), Text(PrepareExpressionText(text, position)), Position(position) {}

long double TSymbolExpression::Evaluate(TSymbolTable& symbols) {
  // Busy is still set when the text reaches this same object again, directly or through other
  // symbols.
  if (Busy) throw EExpressionError("Recursive reference", 0);
  // Declared before busy, so it is destroyed after it. If the text replaced this symbol, the
  // retired object is still alive when busy writes Busy back to false.
  TEvaluationScope scope(symbols, 0);  // keeps this symbol alive if the text replaces it
  TBusy busy(Busy);
  return EvaluateExpression(Text, &symbols, true);
}

TExpressionFunction::TExpressionFunction(std::string_view parameterName, int position, std::string_view body)
    : Body(PrepareExpressionText(body, position)), ParameterName(parameterName), Position(position) {}

long double TExpressionFunction::Evaluate(TSymbolTable& symbols, long double x) {
  if (Busy) throw EExpressionError("Recursive reference", 0);
  // Declared first, so it ends last: the binding's restore and busy's reset both run while this
  // evaluation still counts as active.
  TEvaluationScope scope(symbols, 0);  // keeps replaced symbols alive until the end
  // An existing symbol named like the parameter, such as a global t, is set aside for the call and
  // put back afterwards.
  TSymbolBinding binding(symbols, ParameterName, x);
  TBusy busy(Busy);
  return EvaluateExpression(Body, &symbols, true);
}

TSymbolBinding::TSymbolBinding(TSymbolTable& symbols, std::string_view name, long double x)
    : Symbols(symbols), Name(name) {
  auto value = std::make_unique<TSymbolValue>(x);
  // The raw pointer is taken before value is moved into the table.
  Bound = value.get();
  const int index = symbols.IndexOfSymbol(Name);
  // An absent name is added. A present one is swapped by ReplaceSymbol, which returns the old
  // symbol undestroyed to be kept in SetAside rather than retired.
  if (index < 0)
    symbols.AddSymbol(Name, std::move(value));
  else
    SetAside = symbols.ReplaceSymbol(index, std::move(value));
}

TSymbolBinding::~TSymbolBinding() {
  // Putting the old symbol back through SetSymbol retires whatever now holds the name. Without
  // one, the index check keeps RemoveSymbol from throwing "Undefined symbol" inside a destructor
  // if the name has vanished meanwhile.
  if (SetAside)
    Symbols.SetSymbol(Name, std::move(SetAside));
  else if (Symbols.IndexOfSymbol(Name) >= 0)
    Symbols.RemoveSymbol(Name);
}

TSymbolTable::TSymbolTable() {
  // IndexOfSymbol's binary search depends on this order.
  SetSorted(true);
  SetDuplicates(TDuplicates::Ignore);
  // The built-ins are added only after sorting is switched on, so they land in order.
  AddBuiltinSymbols(*this);
}

TSymbolTable::~TSymbolTable() = default;

void TSymbolTable::Retire(std::unique_ptr<TObject> object) {
  if (!object) return;
  // While any evaluation is active on this table, the object is kept. Otherwise the unique_ptr
  // destroys it when the function returns.
  if (ActiveEvaluations > 0)
    RetiredSymbols.push_back(std::move(object));
  // otherwise object is destroyed here
}

int TSymbolTable::IndexOfSymbol(std::string_view name) const {
  // The same search as Find, without the virtual comparison: the table is
  // always sorted, case-sensitive and free of duplicates.
  int lo = 0;
  int hi = Count() - 1;
  while (lo <= hi) {
    // This form of the midpoint cannot overflow the way (lo + hi) / 2 could. Example: with entries
    // "a", "b", "c" and name "c", mid 1 gives -1 so lo becomes 2, and mid 2 matches.
    const int mid = lo + (hi - lo) / 2;
    const int c = CompareNames(Item(mid).Text, name);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

TSymbol* TSymbolTable::SetSymbol(std::string_view name, std::unique_ptr<TSymbol> symbol) {
  // The pointer is taken first, because symbol is empty after the move.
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
  // The symbol is taken out before Delete drops the entry, so Retire alone decides when it is
  // destroyed.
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
  // The downcast relies on the entry holding a TSymbol. Unlike SetSymbol, nothing is retired here:
  // the caller owns the old symbol.
  return std::unique_ptr<TSymbol>(static_cast<TSymbol*>(old.release()));
}

int TSymbolTable::AddSymbol(std::string_view name, std::unique_ptr<TSymbol> symbol) {
  int index;
  if (Find(name, index)) {
    // Same as SetSymbol but returns the index, either the existing one or the new one from
    // AddObject.
    Retire(ReplaceObject(index, std::move(symbol)));
    return index;
  }
  return AddObject(name, std::move(symbol));
}

// --- Evaluation bookkeeping -------------------------------------------------

void TEvaluationScope::LimitExceeded(TSymbolTable& symbols, int position) {
  // The flag is set before throwing, so code that catches and swallows errors, such as a solver's
  // trial, can see it and rethrow.
  symbols.LimitReached = true;
  throw EExpressionError(TooComplexMessage, position);
}
