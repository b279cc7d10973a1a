// Bookkeeping of evaluations in progress on one table: the nesting depth, the
// work done by the outermost evaluation and its nested ones, and symbols
// retired while they may still be in use. Internal to the expression engine.
#pragma once

#include <cstddef>
#include <cstdint>

class TSymbolTable;

inline constexpr const char* TooComplexMessage = "Expression too complex";

class TEvaluationScope {
 public:
  // Deepest nesting of parenthesised parts, function arguments and nested
  // evaluations (expression symbols, function bodies, if branches, solver
  // arguments) before the evaluation fails.
  static constexpr int MaxNestingDepth = 200;
  // Work allowed to one outermost evaluation, in characters read: bounds the
  // time of nested solvers and of expression symbols that use each other
  // many times.
  static constexpr std::int64_t MaxWork = std::int64_t{1} << 24;

  // Starts one evaluation of a text of textLength characters; throws
  // "Expression too complex" when the work limit is reached.
  TEvaluationScope(TSymbolTable& symbols, std::size_t textLength);
  ~TEvaluationScope();
  TEvaluationScope(const TEvaluationScope&) = delete;
  TEvaluationScope& operator=(const TEvaluationScope&) = delete;

  bool Outermost() const { return FOutermost; }

  // One level deeper (throws "Expression too complex" at position past the
  // limit) and back.
  static void Enter(TSymbolTable& symbols, int position);
  static void Leave(TSymbolTable& symbols);
  // Counts extra work (symbols inserted into a big table).
  static void Charge(TSymbolTable& symbols, std::int64_t work, int position);

 private:
  TSymbolTable& Symbols;
  bool FOutermost;
};

// Keeps one nesting level for the lifetime of the object.
class TNestingLevel {
 public:
  TNestingLevel(TSymbolTable& symbols, int position) : Symbols(symbols) {
    TEvaluationScope::Enter(symbols, position);
  }
  ~TNestingLevel() { TEvaluationScope::Leave(Symbols); }
  TNestingLevel(const TNestingLevel&) = delete;
  TNestingLevel& operator=(const TNestingLevel&) = delete;

 private:
  TSymbolTable& Symbols;
};
