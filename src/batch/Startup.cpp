// Start-up and shutdown of the process-wide objects.
#include "Startup.h"

#include "ExpressionEval.h"
#include "Formats.h"
#include "ImageDLLLoader.h"
#include "LinarBitmap.h"
#include "ScriptInterpreter.h"

void PixmillStartup() {
  InitializeBitmapCore();
  InstallImageDLLLoader();  // registration place 7
  InitializeFormats();
  InitializeGlobalSymbols();
  InitializeCommandIndex();
}

// Frees in the reverse of PixmillStartup's order, so the command index and GlobalSymbols go before
// the formats and the bitmap core.
void PixmillShutdown() {
  FinalizeCommandIndex();
  FinalizeGlobalSymbols();
  FinalizeFormats();
  FinalizeBitmapCore();
}
