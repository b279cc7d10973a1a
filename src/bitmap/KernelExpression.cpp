// Filter kernels from formulas in the offsets r, c and the distance d.
#include <cmath>
#include <memory>

#include "ExpressionEval.h"
#include "MatrixMath.h"
#include "Platform.h"

namespace {

// Writes x into the value symbol under name, making a new one when the
// formula replaced it with something else.
void SetValue(TSymbolTable& symbols, const char* name, long double x) {
  if (auto value = dynamic_cast<TSymbolValue*>(symbols.FindSymbol(name))) {
    value->Value = x;
    return;
  }
  symbols.SetSymbol(name, std::make_unique<TSymbolValue>(x));
}

// Removes r, d and c from the table on every exit.
class TKernelSymbols {
 public:
  explicit TKernelSymbols(TSymbolTable& symbols) : Symbols(symbols) {
    for (const char* name : Names) Symbols.SetSymbol(name, std::make_unique<TSymbolValue>(0));
  }
  ~TKernelSymbols() {
    for (const char* name : Names)
      if (Symbols.FindSymbol(name)) Symbols.RemoveSymbol(name);
  }
  TKernelSymbols(const TKernelSymbols&) = delete;
  TKernelSymbols& operator=(const TKernelSymbols&) = delete;

 private:
  static constexpr const char* Names[] = {"d", "r", "c"};
  TSymbolTable& Symbols;
};

}  // namespace

void FillKernelFromExpression(TMatrix& kernel, std::string_view formula, bool normalise) {
  // Symbol tables are not safe across threads: away from the main thread the
  // formula gets a private table, where unknown names read as 0.
  std::unique_ptr<TSymbolTable> privateTable;
  TSymbolTable* symbols = GlobalSymbols.get();
  if (!Platform::IsMainThread() || !symbols) {
    privateTable = std::make_unique<TSymbolTable>();
    privateTable->ErrorOnUndefined = false;
    symbols = privateTable.get();
  }
  RegisterInterpolateFunction(symbols);
  {
    TKernelSymbols bound(*symbols);
    const int h = kernel.Height;
    const int w = kernel.Width;
    double* element = kernel.Data.get();
    for (int r = -(h / 2); r < -(h / 2) + h; ++r) {
      for (int c = -(w / 2); c < -(w / 2) + w; ++c) {
        SetValue(*symbols, "r", r);
        SetValue(*symbols, "c", c);
        SetValue(*symbols, "d", std::sqrt(static_cast<long double>(int64_t{r} * r + int64_t{c} * c)));
        *element++ = static_cast<double>(EvaluateExpression(formula, symbols, true));
      }
    }
  }
  if (!normalise) return;
  const double sum = kernel.Sum();
  if (sum != 0) kernel.Scale(1.0 / std::fabs(sum));
}
