// Character classes of the expression language, shared by the evaluator and
// the symbolic functions that read their own argument text.
#pragma once

namespace expr_chars {

constexpr bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

constexpr bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits and the full stop continue a name, so num.Guess is one name.
constexpr bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '.'; }

constexpr bool IsNumberStart(char c) {
  return IsDigit(c) || c == '.' || c == ',' || c == '-' || c == '$';
}

constexpr bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Binding strength of an operator character; 0 for anything else (the
// bottom entry of the operand stack).
constexpr int Precedence(char c) {
  switch (c) {
    case '|': case '&': return 1;
    case '=': case '#': case '>': case '<': return 2;
    case '+': case '-': return 3;
    case '/': case '*': case '%': return 4;
    case '^': return 5;
    default: return 0;
  }
}

constexpr bool IsOperator(char c) { return Precedence(c) > 0; }

}  // namespace expr_chars
