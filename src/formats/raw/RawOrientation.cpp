// The turns of the orientation tag, with the bitmap's exact turns.
#include "BitmapTurns.h"
#include "CR2Loader.h"
#include "LinarBitmap.h"

void ApplyRawOrientation(TLinearBitmap& bitmap, int orientation) {
  if (!bitmap.HasData || (orientation != 3 && orientation != 6 && orientation != 8)) return;
  if (orientation == 3) {  // half a turn
    TurnHalfInPlace(bitmap);
    return;
  }
  // 6 turns clockwise (the source's bottom-left corner comes to the top
  // left), 8 counter-clockwise (the top-right corner comes to the top left).
  TLinearBitmap target(bitmap.Height, bitmap.Width, bitmap.PixelFormat);
  if (bitmap.Palette && target.Palette) *target.Palette = *bitmap.Palette;
  TurnQuarterInto(bitmap, target, orientation == 6);
  bitmap.TakeStorage(target);
}
