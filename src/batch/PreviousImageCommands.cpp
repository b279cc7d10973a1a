// The commands that work on the working image together with the previous
// file's image: RegisterWithPrevious and CombineWithPrevious. The first use
// of either only arms the previous-image mechanism; from the next file on
// the previous image is there.
#include "Exceptions.h"
#include "LinarBitmap.h"
#include "Registration.h"
#include "ScriptInterpreter.h"
#include "SymbolTable.h"

namespace {

// The previous image, checked to have the working image's pixel format; null
// when the mechanism was armed by this use or by another command of the same
// file (a script may use both commands on its first file).
const TLinearBitmap* PreviousImage(TScriptInterpreter& script, const TLinearBitmap& image) {
  TBatchRunState& run = script.RunState();
  if (!run.PreviousImage) {
    run.PreviousImage = std::make_unique<TLinearBitmap>();
    run.PreviousImageArmedNow = true;
    return nullptr;
  }
  if (run.PreviousImageArmedNow) return nullptr;
  if (run.PreviousImage->PixelFormat != image.PixelFormat)
    throw Exception("Images must have the same pixel format");
  return run.PreviousImage.get();
}

bool SameSize(const TLinearBitmap& a, const TLinearBitmap& b) {
  return a.Width == b.Width && a.Height == b.Height;
}

}  // namespace

namespace Exec {

void RegisterWithPrevious(TScriptInterpreter& script, TLinearBitmap& image) {
  const TLinearBitmap* previous = PreviousImage(script, image);
  if (!previous) return;
  const int maxShift = script.IntegerArgument(0, 20);
  if (maxShift > 0) RegisterShift(image, *previous, maxShift, true, true, 16);
  if (!script.MoreArguments()) return;
  if (!SameSize(*previous, image)) throw Exception("Images must have the same dimensions");
  const long double s = script.NumberArgument(0, 50) / 100;
  if (s <= 0.0001L) return;
  const double scale = FindScale(image, *previous, 9, static_cast<double>(1 - s), static_cast<double>(1 + s));
  ApplyScale(image, scale, 1.0f);
  if (maxShift > 0) RegisterShift(image, *previous, maxShift, true, true, 16);
}

void CombineWithPrevious(TScriptInterpreter& script, TLinearBitmap& image) {
  const TLinearBitmap* previous = PreviousImage(script, image);
  if (!previous) return;
  if (!SameSize(*previous, image)) throw Exception("Images must have the same size");
  const std::string expression = script.NextArgument();  // raw, evaluated per byte pair
  CombineImages(*previous, image, image, GlobalSymbols.get(), expression);
}

}  // namespace Exec
