// The run's symbols and the file log line.
#include "RunSymbols.h"

#include <new>

#include "AsciiCase.h"
#include "BatchFiles.h"
#include "Exceptions.h"
#include "LinarBitmap.h"
#include "MemStream.h"

TVarTextSymbol::TVarTextSymbol(std::shared_ptr<const std::string> source)
    : TSymbolExpression(";", 0), Source(std::move(source)) {}

long double TVarTextSymbol::Evaluate(TSymbolTable& /*symbols*/) {
  throw ETextSymbol("Value expected: " + (Source ? *Source : std::string()), this);
}

std::string TVarTextSymbol::GetText() const { return Source ? *Source : std::string(); }

std::string TFileNameSymbol::GetText() const { return RemoveExtension(TVarTextSymbol::GetText()); }


// A blank extension would be an empty expression text; ";" gives an empty
// Text instead, and the save then reports the unsupported format.
TOutputFileSize::TOutputFileSize(std::shared_ptr<const TLinearBitmap> image,
                                 std::string_view extension)
    : TSymbolExpression(extension.empty() ? std::string(";") : AsciiUpperCase(extension), 0),
      Image(std::move(image)) {}

long double TOutputFileSize::Evaluate(TSymbolTable& /*symbols*/) {
  if (!Image) throw EUnsupportedFileFormat("Unsupported file format: " + Text);
  TMemStream stream;
  Image->SaveToStream(stream, Text);
  return stream.Size();
}

std::string BuildFileLogLine(std::string_view logTemplate, std::string_view displayName) {
  std::string line(logTemplate);
  if (line.find("|f") == std::string::npos) return line + std::string(displayName);
  // Replaced from the left and searched again from the start, as the
  // template is read; a name that itself holds "|f" is replaced once only,
  // so the loop is bounded by the template.
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = line.find("|f"); at != std::string::npos; at = line.find("|f", from)) {
    result.append(line, from, at - from);
    result += displayName;
    from = at + 2;
  }
  result.append(line, from, std::string::npos);
  return result;
}

std::string DisplayName(std::string_view outputName, bool /*useSlash*/) {
  return std::string(outputName);
}

const TVarTextSymbol* LiveTextSymbol(const TVarTextSymbol* symbol) {
  if (!symbol || !GlobalSymbols) return nullptr;
  for (int i = 0; i < GlobalSymbols->Count(); ++i)
    if (GlobalSymbols->Symbols(i) == symbol) return symbol;
  return nullptr;
}

void SetValueSymbol(const char* name, long double value) {
  GlobalSymbols->SetSymbol(name, std::make_unique<TSymbolValue>(value));
}

std::string ErrorMessage(const std::exception& error) {
  if (const auto* exception = dynamic_cast<const Exception*>(&error)) return exception->Message();
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "Out of memory";
  return error.what();
}
