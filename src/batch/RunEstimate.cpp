// Remaining-time estimate and duration text of the progress display.
#include "RunEstimate.h"

#include <cstdio>

std::int64_t EstimateRemaining(std::int64_t done, std::int64_t total, std::int64_t elapsed) {
  // With nothing done yet, the elapsed time stands in as the estimate and avoids dividing by zero;
  // 2 of 10 files in 4000 ms gives 8 * 4000 / 2 = 16000.
  if (done == 0) return elapsed;
  return (total - done) * elapsed / done;
}

std::string FormatDuration(std::int64_t ms) {
  // Negative values show as zero; 3725000 ms gives "01:02:05".
  if (ms < 0) ms = 0;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>((ms / 60000) % 60), static_cast<long long>((ms / 1000) % 60));
  return text;
}
