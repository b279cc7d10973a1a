// Character classes of the expression language, shared by the evaluator and
// the symbolic functions that read their own argument text. One table lookup
// per test: the evaluator asks these questions for every character it reads.
#pragma once

#include <array>
#include <cstdint>

namespace expr_chars {

enum : std::uint8_t {
  Blank = 1,        // tab, line feed, carriage return, space
  NameStart = 2,    // A-Z, a-z, _
  NameChar = 4,     // name start, digits and the full stop (num.Guess is one name)
  NumberStart = 8,  // a digit, '.', ',', '-' or '$'
  Digit = 16,
  HexDigit = 32,
};

struct TCharInfo {
  std::uint8_t Classes = 0;
  std::uint8_t Precedence = 0;  // binding strength of an operator, 0 for others
};

constexpr std::array<TCharInfo, 256> MakeCharTable() {
  std::array<TCharInfo, 256> table{};
  for (int c : {'\t', '\n', '\r', ' '}) table[c].Classes |= Blank;
  for (int c = 'A'; c <= 'Z'; ++c) table[c].Classes |= NameStart | NameChar;
  for (int c = 'a'; c <= 'z'; ++c) table[c].Classes |= NameStart | NameChar;
  table['_'].Classes |= NameStart | NameChar;
  for (int c = '0'; c <= '9'; ++c) table[c].Classes |= NameChar | NumberStart | Digit | HexDigit;
  table['.'].Classes |= NameChar | NumberStart;
  for (int c : {',', '-', '$'}) table[c].Classes |= NumberStart;
  for (int c = 'A'; c <= 'F'; ++c) table[c].Classes |= HexDigit;
  for (int c = 'a'; c <= 'f'; ++c) table[c].Classes |= HexDigit;
  for (int c : {'|', '&'}) table[c].Precedence = 1;
  for (int c : {'=', '#', '>', '<'}) table[c].Precedence = 2;
  for (int c : {'+', '-'}) table[c].Precedence = 3;
  for (int c : {'/', '*', '%'}) table[c].Precedence = 4;
  table['^'].Precedence = 5;
  return table;
}

inline constexpr std::array<TCharInfo, 256> CharTable = MakeCharTable();

constexpr bool Is(char c, std::uint8_t classes) {
  return (CharTable[static_cast<unsigned char>(c)].Classes & classes) != 0;
}

constexpr bool IsBlank(char c) { return Is(c, Blank); }
constexpr bool IsNameStart(char c) { return Is(c, NameStart); }
constexpr bool IsNameChar(char c) { return Is(c, NameChar); }
constexpr bool IsNumberStart(char c) { return Is(c, NumberStart); }
constexpr bool IsDigit(char c) { return Is(c, Digit); }
constexpr bool IsHexDigit(char c) { return Is(c, HexDigit); }

// Binding strength of an operator character: | & 1, = # > < 2, + - 3,
// / * % 4, ^ 5; 0 for anything else (the bottom of the operand stack).
constexpr int Precedence(char c) { return CharTable[static_cast<unsigned char>(c)].Precedence; }
constexpr bool IsOperator(char c) { return Precedence(c) > 0; }

static_assert(IsNameChar('.') && !IsNameStart('.') && IsNumberStart('$') && Precedence('^') == 5);

}  // namespace expr_chars
