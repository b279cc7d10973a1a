// Start-up and shutdown of the built-in format objects: InitializeFormats
// starts the bitmap layer (GrayPalette, BitmapLoaders) and registers one
// object per format family in the documented order; FinalizeFormats undoes
// it in reverse. Every main and the test runners call them; both may be
// called more than once.
#pragma once

void InitializeFormats();
void FinalizeFormats();
