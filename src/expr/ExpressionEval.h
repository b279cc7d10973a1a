// The expression language: a one-pass evaluator of numeric expressions with
// definitions of values, expression symbols and one-parameter functions,
// against a symbol table (GlobalSymbols unless the caller brings one).
#pragma once

#include <string>
#include <string_view>

#include "BuiltinFunctions.h"
#include "Exceptions.h"
#include "SymbolTable.h"

// Evaluates text, reading it from left to right and computing as it reads.
// symbols: the table (null: GlobalSymbols). valueRequired: whether a text of
// definitions only is an error ("Value expected") or yields NaN. Definitions
// stay in the table. Errors are EExpressionError (or a class derived from it
// that a symbol threw) with a 1-based Position; nesting and work are bounded
// ("Expression too complex").
long double EvaluateExpression(std::string_view text, TSymbolTable* symbols = nullptr,
                               bool valueRequired = true);

// Removes trailing, then leading tabs, line feeds, carriage returns and spaces.
std::string TrimBlanks(std::string_view text);
// The text with its first comma replaced by a full stop.
std::string CommaToPoint(std::string_view text);
