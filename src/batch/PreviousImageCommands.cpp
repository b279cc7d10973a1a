// The commands that work on the working image together with the previous
// file's image: RegisterWithPrevious and CombineWithPrevious. The first use
// of either only arms the previous-image mechanism; from the next file on
// the previous image is there.
#include "Exceptions.h"
#include "LinarBitmap.h"
#include "ScriptInterpreter.h"

namespace {

// The previous image, checked to have the working image's pixel format; null
// when this use armed the mechanism.
const TLinearBitmap* PreviousImage(TScriptInterpreter& script, const TLinearBitmap& image) {
  TBatchRunState& run = script.RunState();
  if (!run.PreviousImage) {
    run.PreviousImage = std::make_unique<TLinearBitmap>();
    return nullptr;
  }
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
  if (maxShift > 0) NotAvailable(TBatchCommand::RegisterWithPrevious);
  if (!script.MoreArguments()) return;
  if (!SameSize(*previous, image)) throw Exception("Images must have the same dimensions");
  const long double scale = script.NumberArgument(0, 50) / 100;
  if (scale <= 0.0001L) return;
  NotAvailable(TBatchCommand::RegisterWithPrevious);
}

void CombineWithPrevious(TScriptInterpreter& script, TLinearBitmap& image) {
  const TLinearBitmap* previous = PreviousImage(script, image);
  if (!previous) return;
  if (!SameSize(*previous, image)) throw Exception("Images must have the same size");
  script.NextArgument();  // the pixel expression, evaluated per byte pair
  NotAvailable(TBatchCommand::CombineWithPrevious);
}

}  // namespace Exec
