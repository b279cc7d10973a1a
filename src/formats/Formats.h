// Start-up and shutdown of the built-in format objects: InitializeFormats
// starts the bitmap layer (GrayPalette, BitmapLoaders) and registers one
// object per format family in the fixed order of Formats.cpp (JPEG, PNG,
// GIF, BMP, PCX, HIPS, plug-ins, WMF/EMF, ICO/CUR, CR2/DNG); FinalizeFormats
// undoes it in reverse. Every main, every test program's environment and the
// fuzz targets call them; both may be called more than once.
#pragma once

void InitializeFormats();
void FinalizeFormats();
