// The remaining-time estimate of a batch run and its display form.
#pragma once

#include <cstdint>
#include <string>

// Remaining milliseconds after `done` of `total` files took `elapsed` ms:
// elapsed when done is 0, else (total - done) * elapsed / done (64-bit).
std::int64_t EstimateRemaining(std::int64_t done, std::int64_t total, std::int64_t elapsed);

// "hh:mm:ss", each part at least two digits; hours may have more.
std::string FormatDuration(std::int64_t ms);
