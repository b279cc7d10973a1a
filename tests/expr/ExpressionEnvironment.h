// Shared by the expression tests: what the start-up environment saw.
#pragma once

#include <cstdint>

// The random generator's state before any test ran.
extern std::uint32_t SeedAtStartUp;
