// Process start-up for the plug-in tests: the formats with the plug-in
// loader in its registration place, set up once.
#include "Formats.h"
#include "ImageDLLLoader.h"
#include "TestKit.h"

namespace {
void SetUp() {
  InstallImageDLLLoader();
  InitializeFormats();
}
}  // namespace

PIXMILL_TEST_ENVIRONMENT(SetUp, FinalizeFormats)
