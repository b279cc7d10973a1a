// Process start-up for the console tests: the whole engine (formats, global
// symbols, command index), set up once.
#include "Startup.h"
#include "TestKit.h"

PIXMILL_TEST_ENVIRONMENT(PixmillStartup, PixmillShutdown)
