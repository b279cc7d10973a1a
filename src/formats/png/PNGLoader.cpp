// The PNG format object: its per-file state.
#include "PNGLoader.h"

// Holds the global format object and its two resets: one restores the writer's options and
// KeepExtras between files, the other clears what the last read left behind.
TPNGLoader* PNGLoader = nullptr;

TPNGLoader::TPNGLoader() = default;
TPNGLoader::~TPNGLoader() = default;

void TPNGLoader::ResetForNextFile() {
  KeepExtras = true;
  TransparentColor = -1;
  FilterMode = PNGFilterMinSum;
  LossLevel = 0;
}

void TPNGLoader::ClearReadState() {
  SuggestedPalette.reset();
  AlphaChannel.reset();
  PaletteAlpha.reset();
  Gamma = 0;
  TransparentColor = -1;
  LoadedBitsPerPixel = 0;
}
