// layer: pixmill_expr
// The per-pixel combination table: if(p1>p2,p1,p2) evaluated for all 65536
// pairs of byte values, with p1 and p2 patched in place between evaluations.
#include <benchmark/benchmark.h>

#include "ExpressionEval.h"

namespace {

// SetSymbol returns the stored value, so p1 and p2 are changed in place instead of being set
// again. Each round evaluates all 256 × 256 = 65 536 pairs and sums the results, so the work is
// not optimised away.
void BM_CombinationTable(benchmark::State& state) {
  TSymbolTable table;
  table.ErrorOnUndefined = true;
  auto* p1 = table.SetSymbol("p1", std::make_unique<TSymbolValue>(0));
  auto* p2 = table.SetSymbol("p2", std::make_unique<TSymbolValue>(0));
  for (auto _ : state) {
    long double sum = 0;
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        p1->Value = a;
        p2->Value = b;
        sum += EvaluateExpression("if(p1>p2,p1,p2)", &table, true);
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_CombinationTable)->Unit(benchmark::kMillisecond);

// p1 grows by one each round, so every evaluation sees a new value and sqrt is only given values
// of 1 or more.
void BM_Arithmetic(benchmark::State& state) {
  TSymbolTable table;
  auto* p1 = table.SetSymbol("p1", std::make_unique<TSymbolValue>(0));
  for (auto _ : state) {
    p1->Value += 1;
    benchmark::DoNotOptimize(EvaluateExpression("(p1+2)*3-sqrt(p1)/4^2", &table, true));
  }
}
BENCHMARK(BM_Arithmetic);

// Each round evaluates the same root expression from scratch, with an empty symbol table.
void BM_Solver(benchmark::State& state) {
  TSymbolTable table;
  for (auto _ : state) benchmark::DoNotOptimize(EvaluateExpression("num.root(x^2-2, x)", &table, true));
}
BENCHMARK(BM_Solver)->Unit(benchmark::kMillisecond);

}  // namespace
