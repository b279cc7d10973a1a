// Start-up and shutdown of the process-wide objects.
#include "Startup.h"

#include "ExpressionEval.h"
#include "Formats.h"
#include "LinarBitmap.h"
#include "ScriptInterpreter.h"

void PixmillStartup() {
  InitializeBitmapCore();
  InitializeFormats();
  InitializeGlobalSymbols();
  InitializeCommandIndex();
}

void PixmillShutdown() {
  FinalizeCommandIndex();
  FinalizeGlobalSymbols();
  FinalizeFormats();
  FinalizeBitmapCore();
}
