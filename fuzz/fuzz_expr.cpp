// layer: pixmill_expr
// Fuzzes the expression evaluator. The first byte chooses the table's
// ErrorOnUndefined, ValueRequired and whether interp is registered; the rest
// is split at line feeds into expressions evaluated one after the other
// against one fresh table, so definitions of earlier lines are used by later
// ones. Expression errors are expected; anything else, a NaN result where a
// value is required, or a table left inconsistent is a finding.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ExpressionEval.h"

namespace {

void CheckTable(const TSymbolTable& table) {
  for (int i = 0; i < table.Count(); ++i) {
    if (i > 0 && !(table.Get(i - 1) < table.Get(i))) std::abort();  // sorted, unique
    const TSymbol* symbol = table.Symbols(i);
    if (!symbol) std::abort();
    if (const auto* expression = dynamic_cast<const TSymbolExpression*>(symbol); expression && expression->Busy)
      std::abort();
    if (const auto* function = dynamic_cast<const TExpressionFunction*>(symbol); function && function->Busy)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  TSymbolTable table;
  table.ErrorOnUndefined = flags & 1;
  const bool valueRequired = flags & 2;
  if (flags & 4) RegisterInterpolateFunction(&table);
  const int count = table.Count();
  for (int line = 0; line < 16 && !rest.empty(); ++line) {
    const std::size_t end = rest.find('\n');
    const std::string_view text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    try {
      const long double value = EvaluateExpression(text, &table, valueRequired);
      if (valueRequired && std::isnan(value)) std::abort();
    } catch (const EExpressionError& e) {
      if (e.Position < 0) std::abort();
    }
    CheckTable(table);
  }
  if (table.Count() < count) std::abort();  // definitions add or replace, never remove
  return 0;
}
