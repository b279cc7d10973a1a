// Bookkeeping of evaluations in progress on one table: the nesting depth, the
// work done by the outermost evaluation and its nested ones, and symbols
// retired while they may still be in use. Internal to the expression engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SymbolTable.h"

inline constexpr const char* TooComplexMessage = "Expression too complex";

class TEvaluationScope {
 public:
  // Deepest nesting of parenthesised parts, function arguments and nested
  // evaluations (expression symbols, function bodies, if branches, solver
  // arguments) before the evaluation fails.
  static constexpr int MaxNestingDepth = 200;
  // Work allowed to one outermost evaluation, in characters of the texts
  // evaluated: bounds the time of nested solvers and of expression symbols
  // that use each other many times. A solver's 10001 trials may read about
  // 400 characters each.
  static constexpr std::int64_t MaxWork = std::int64_t{1} << 22;

  // Starts one evaluation of a text of textLength characters; throws
  // "Expression too complex" when the work limit is reached.
  TEvaluationScope(TSymbolTable& symbols, std::size_t textLength)
      : Symbols(symbols), FOutermost(symbols.ActiveEvaluations == 0) {
    if (FOutermost) {
      symbols.WorkDone = 0;
      symbols.LimitReached = false;
      symbols.NestingDepth = 0;
    }
    Charge(symbols, static_cast<std::int64_t>(textLength) + 1, 0);
    ++symbols.ActiveEvaluations;
  }
  ~TEvaluationScope() {
    if (--Symbols.ActiveEvaluations == 0 && !Symbols.RetiredSymbols.empty()) Symbols.RetiredSymbols.clear();
  }
  TEvaluationScope(const TEvaluationScope&) = delete;
  TEvaluationScope& operator=(const TEvaluationScope&) = delete;

  bool Outermost() const { return FOutermost; }

  // Marks the limit reached and throws "Expression too complex" at position.
  [[noreturn]] static void LimitExceeded(TSymbolTable& symbols, int position);
  // Counts work; throws "Expression too complex" at position past the limit.
  static void Charge(TSymbolTable& symbols, std::int64_t work, int position) {
    if (symbols.LimitReached || work > MaxWork - symbols.WorkDone) LimitExceeded(symbols, position);
    symbols.WorkDone += work;
  }

 private:
  TSymbolTable& Symbols;
  bool FOutermost;
};

// Keeps one nesting level for the lifetime of the object; past the limit
// the construction throws "Expression too complex" at position.
class TNestingLevel {
 public:
  TNestingLevel(TSymbolTable& symbols, int position) : Symbols(symbols) {
    if (symbols.NestingDepth >= TEvaluationScope::MaxNestingDepth) TEvaluationScope::LimitExceeded(symbols, position);
    ++symbols.NestingDepth;
  }
  ~TNestingLevel() { --Symbols.NestingDepth; }
  TNestingLevel(const TNestingLevel&) = delete;
  TNestingLevel& operator=(const TNestingLevel&) = delete;

 private:
  TSymbolTable& Symbols;
};
