// pixmill: the desktop program.
#include "AppStartup.h"

int main(int argc, char** argv) { return RunPixmill(argc, argv); }
