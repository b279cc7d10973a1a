// The bitmap core (registry, gray ramp, fixed palette) for every test of this
// executable, set up once.
#include <gtest/gtest.h>

#include "LinarBitmap.h"

namespace {

class BitmapCoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InitializeBitmapCore(); }
  void TearDown() override { FinalizeBitmapCore(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BitmapCoreEnvironment);

}  // namespace
