// The process-wide random generator behind rand and randn, also used by every
// other part of Pixmill that draws random numbers. It is a 32-bit linear
// congruential generator whose state starts at 0 and is never seeded from the
// clock, so every run of the program draws the same sequence. Not
// synchronised: draw from the main thread only.
#pragma once

#include <cstdint>

// The generator state (0 at program start).
std::uint32_t RandomSeed();
// Sets the generator state (tests start a known sequence with it).
void SetRandomSeed(std::uint32_t seed);

// One draw: seed := seed * 134775813 + 1, then seed / 2^32, in [0, 1).
long double RandomUniform();
// One draw scaled to an integer in [0, range); 0 when range <= 0.
std::int32_t RandomInteger(std::int32_t range);
