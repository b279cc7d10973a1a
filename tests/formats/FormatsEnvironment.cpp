// Process start-up for the format tests: the bitmap core and the built-in
// formats in their registration order, set up once.
#include "Formats.h"
#include "TestKit.h"

PIXMILL_TEST_ENVIRONMENT(InitializeFormats, FinalizeFormats)
