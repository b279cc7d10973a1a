// Process start-up for the bitmap tests: GlobalSymbols (kernel formulas on
// the main thread read it) and the bitmap core (registry, gray ramp, fixed
// palette), set up once.
#include "ExpressionEval.h"
#include "LinarBitmap.h"
#include "TestKit.h"

PIXMILL_TEST_ENVIRONMENT(
    [] {
      InitializeGlobalSymbols();
      InitializeBitmapCore();
    },
    [] {
      FinalizeBitmapCore();
      FinalizeGlobalSymbols();
    })
