// The commands that draw onto the image: AddText and Stamp. Neither changes
// the pixel format beforehand.
#include <optional>

#include "BatchFormats.h"
#include "ScriptInterpreter.h"
#include "TextDrawing.h"

namespace Exec {

void AddText(TScriptInterpreter& script, TLinearBitmap& image) {
  const int x = script.IntegerArgument(-1, IntArgumentMax);             // X (Center is -1)
  const int y = script.IntegerArgument(-1, IntArgumentMax);             // Y
  const std::string text = script.TextArgument();                       // Text
  std::optional<std::string> font;
  std::optional<int> size;
  std::optional<std::uint32_t> color;
  if (script.MoreArguments()) font = script.NextArgument();             // Font
  if (script.MoreArguments()) size = script.IntegerArgument(-10000, 10000);  // Size
  if (script.MoreArguments()) color = script.ColorArgument();           // Color
  DrawTextOnImage(image, x, y, text, font, size, color);
}

void Stamp(TScriptInterpreter& script, TLinearBitmap& image) {
  const int x = script.IntegerArgument(-1, IntArgumentMax);  // X
  const int y = script.IntegerArgument(-1, IntArgumentMax);  // Y
  const std::string fileName = script.TextArgument();        // FileName
  DrawStamp(image, x, y, fileName, script.RunState().StampCache, LoadStampFile);
}

}  // namespace Exec
