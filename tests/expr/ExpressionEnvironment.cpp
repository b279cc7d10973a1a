// Process start-up for the expression tests: GlobalSymbols exists while the
// tests run, and the random generator's state at start-up is recorded.
#include "ExpressionEnvironment.h"

#include "ExpressionEval.h"
#include "ExpressionRandom.h"
#include "TestKit.h"

std::uint32_t SeedAtStartUp = 0xFFFFFFFFu;

PIXMILL_TEST_ENVIRONMENT(
    [] {
      SeedAtStartUp = RandomSeed();
      InitializeGlobalSymbols();
    },
    FinalizeGlobalSymbols)
