// Process start-up for the format tests: the bitmap core and the built-in
// formats in their registration order, with the plug-in loader in its place
// holding the format plug-ins built beside the programs (TIFF), set up once.
#include "Formats.h"
#include "ImageDLLLoader.h"
#include "TestKit.h"

namespace {
void SetUp() {
  InstallImageDLLLoader();
  InitializeFormats();
  ImageDLLLoader->LoadFormatDLLs(PIXMILL_PLUGIN_DIR);
}
}  // namespace

PIXMILL_TEST_ENVIRONMENT(SetUp, FinalizeFormats)
