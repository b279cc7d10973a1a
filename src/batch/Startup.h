// Start-up and shutdown of the process-wide objects, in one fixed order:
// the bitmap core (GrayPalette, the format registry BitmapLoaders), the
// built-in formats in registration order (JPEG, PNG, GIF, BMP, PCX, HIPS,
// format plug-ins, WMF/EMF, ICO/CUR, CR2/DNG; lookups take the first match),
// GlobalSymbols, and the command index. Every main and the test runners
// call PixmillStartup first and PixmillShutdown last; shutdown goes in
// reverse order. Calling either twice is harmless.
#pragma once

void PixmillStartup();
void PixmillShutdown();
