// The commands that set what leaves the run besides the saved pixels: the
// JPEG, PNG and plug-in writer options, the EXIF hand-over and the
// clipboard.
#include "BatchFormats.h"
#include "Exceptions.h"
#include "LinarBitmap.h"
#include "ScriptInterpreter.h"

namespace Exec {

void SetPluginOptions(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  SetPluginOptionText(script.TextArgument());
}

void SetJPEGSizeLimit(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  ::SetJPEGSizeLimit(script.IntegerArgument(0, IntArgumentMax));
}

void SetJPEGQuality(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  ::SetJPEGQuality(script.IntegerArgument(1, 100));
}

void SetPNGQuality(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  SetPNGLossLevel(-script.IntegerArgument(-1000, 0));
}

void SetPNGFilter(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  switch (script.KeywordArgument()) {
    case 'M': SetPNGFilterMode(-1); return;
    case 'R': SetPNGFilterMode(-2); return;
    case 'T': SetPNGFilterMode(-3); return;
    case 'N': SetPNGFilterMode(0); return;
    default: throw Exception("Invalid argument");
  }
}

void ClearEXIF(TScriptInterpreter& script, TLinearBitmap& /*image*/) {
  script.RunState().ReleaseSourceExif();
}

void CopyToClipboard(TScriptInterpreter& script, TLinearBitmap& image) {
  if (!image.HasData) return;
  const std::vector<std::uint8_t> dib = image.BuildDIB();
  if (!dib.empty()) script.RunState().Host.CopyToClipboard(dib);
}

}  // namespace Exec
