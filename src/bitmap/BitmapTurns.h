// Exact turns of a bitmap by quarter and half turns, and the mirror: whole pixels moved,
// nothing resampled. Used by the Rotate command and by readers that honour
// an orientation tag. Every pixel size (1 to 4 bytes) is handled.
#pragma once

class TLinearBitmap;

// Fills Target, already allocated Source.Height × Source.Width in Source's
// pixel format, with Source turned a quarter. Counter-clockwise: source
// (x, y) lands at (y, W − 1 − x); clockwise: at (H − 1 − y, x).
void TurnQuarterInto(const TLinearBitmap& Source, TLinearBitmap& Target, bool Clockwise);

// Turns the image half a turn where it stands.
void TurnHalfInPlace(TLinearBitmap& Image);

// Reverses every row (left and right swap) where it stands.
void MirrorInPlace(TLinearBitmap& Image);
