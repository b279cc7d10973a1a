// The shared linear congruential generator.
#include "ExpressionRandom.h"

namespace {
// The process-wide generator state: one 32-bit seed shared by every
// expression and kernel formula of the run.
std::uint32_t Seed = 0;

std::uint32_t NextSeed() {
  Seed = Seed * 134775813u + 1u;  // unsigned: wraps modulo 2^32
  return Seed;
}
}  // namespace

std::uint32_t RandomSeed() { return Seed; }

void SetRandomSeed(std::uint32_t seed) { Seed = seed; }

long double RandomUniform() { return static_cast<long double>(NextSeed()) / 4294967296.0L; }

std::int32_t RandomInteger(std::int32_t range) {
  const std::uint32_t seed = NextSeed();
  if (range <= 0) return 0;
  return static_cast<std::int32_t>((static_cast<std::uint64_t>(seed) * static_cast<std::uint64_t>(range)) >> 32);
}
