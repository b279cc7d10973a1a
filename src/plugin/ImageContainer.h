// The image container record exchanged with format plug-ins (PluginApi.h)
// and its copies to and from TLinearBitmap.
#pragma once

#include <cstddef>

#include "PluginApi.h"

class TLinearBitmap;

// Copies what a plug-in handed back into bitmap, by PixelType: 1 (and any
// code whose low four bits are 1) Palette8 with the given palette or the
// gray ramp; 0x21 Gray16; 3 BGR24; 4 BGR32; 100 CMYK, made BGR24 by the
// CMYK rule; 0x10 + n (n = 2..15) planes, the first three becoming blue,
// green and red of a BGR24 image. Everything is checked before a byte is
// read: sizes within the bitmap limit, a pixel pointer, a row distance of at
// least one row ("Error in bitmap data"); other codes "Unsupported pixel
// format", a code without channels "Unsupported bitmap format".
void ContainerToBitmap(const TImageContainer& container, TLinearBitmap& bitmap);

// Describes bitmap in container, borrowing its storage: Palette8 code 1,
// BGR24 code 3, BGR32 code 4; other formats "Unsupported pixel format".
// Options is left as it was.
void BitmapToContainer(const TLinearBitmap& bitmap, TImageContainer& container);

// The longest option or filter text taken from a plug-in; a text without a
// terminator within it is refused.
inline constexpr std::size_t MaxPluginText = 65536;
