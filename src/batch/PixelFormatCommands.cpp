// The pixel format commands: MakeGrayscale, Make24bit and Make8bit.
#include "BitmapConversion.h"
#include "LinarBitmap.h"
#include "ScriptInterpreter.h"

namespace Exec {

void MakeGrayscale(TScriptInterpreter& script, TLinearBitmap& image) {
  ::MakeGrayscale(image, script.ImageGamma());
}

void Make24bit(TScriptInterpreter& /*script*/, TLinearBitmap& image) {
  image.ChangePixelFormat(TPixelFormat::BGR24);
}

void Make8bit(TScriptInterpreter& /*script*/, TLinearBitmap& image) {
  ::Make8bit(image, 512);
}

}  // namespace Exec
