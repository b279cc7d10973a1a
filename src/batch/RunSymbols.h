// The symbols a batch run puts into GlobalSymbols and the texts of its file
// log line. The text symbols (FileName, Str) and OutputFileSize share
// ownership of what they show, so they stay safe to evaluate after the run
// that made them has ended.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "Object.h"
#include "SymbolTable.h"

class TLinearBitmap;

// The attached text of a list-file entry.
class TStringBox : public TObject {
 public:
  explicit TStringBox(std::string text) : Text(std::move(text)) {}
  std::string Text;
};

// A symbol whose value is a text. Used as a number it throws ETextSymbol
// "Value expected: " + the text; a text argument catches that and uses
// GetText instead.
class TVarTextSymbol : public TSymbolExpression {
 public:
  explicit TVarTextSymbol(std::shared_ptr<const std::string> source);
  long double Evaluate(TSymbolTable& symbols) override;
  virtual std::string GetText() const;

  std::shared_ptr<const std::string> Source;
};

// FileName: the display name of the current file without its extension.
class TFileNameSymbol : public TVarTextSymbol {
 public:
  using TVarTextSymbol::TVarTextSymbol;
  std::string GetText() const override;
};

// OutputFileSize: the size in bytes of the working image saved in the output
// format (Text holds the upper-case extension), with the writer options in
// force at that moment.
class TOutputFileSize : public TSymbolExpression {
 public:
  TOutputFileSize(std::shared_ptr<const TLinearBitmap> image, std::string_view extension);
  long double Evaluate(TSymbolTable& symbols) override;

  std::shared_ptr<const TLinearBitmap> Image;
};

// The file log line: the template with the display name in place of every
// "|f", or the template followed by the name when it has none.
std::string BuildFileLogLine(std::string_view logTemplate, std::string_view displayName);

// The output name as the log and FileName show it. Folder separators are
// already '/' here, so the slash option changes nothing on this platform.
std::string DisplayName(std::string_view outputName, bool useSlash);

// The text of a text symbol that threw ETextSymbol, when that symbol is
// still in GlobalSymbols (it normally is); null otherwise.
const TVarTextSymbol* LiveTextSymbol(const TVarTextSymbol* symbol);

// Puts a value symbol of that name into GlobalSymbols, replacing one there.
void SetValueSymbol(const char* name, long double value);

// The message of an error that reached the run: the Exception's message,
// "Out of memory" for a failed allocation, what() otherwise.
std::string ErrorMessage(const std::exception& error);
