// Process start-up for the expression tests: GlobalSymbols exists while the
// tests run, and the random generator's state at start-up is recorded.
#include <gtest/gtest.h>

#include "ExpressionEnvironment.h"
#include "ExpressionEval.h"
#include "ExpressionRandom.h"

std::uint32_t SeedAtStartUp = 0xFFFFFFFFu;

namespace {
class TExpressionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    SeedAtStartUp = RandomSeed();
    InitializeGlobalSymbols();
  }
  void TearDown() override { FinalizeGlobalSymbols(); }
};

// gtest owns registered environments.
[[maybe_unused]] ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new TExpressionEnvironment);
}  // namespace
