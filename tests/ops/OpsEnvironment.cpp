// Process start-up for the operation tests: the bitmap core (gray ramp,
// fixed palette, format registry), set up once.
#include "LinarBitmap.h"
#include "TestKit.h"

PIXMILL_TEST_ENVIRONMENT(InitializeBitmapCore, FinalizeBitmapCore)
