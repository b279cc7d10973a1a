// The search for the highest JPEG quality whose file stays within a byte
// limit, used by the JPEG writer when a size limit is set.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct TJPEGSizeSearchResult {
  std::vector<uint8_t> Data;  // the last encoding made: the one to write
  int Quality = 0;            // its quality
  int Encodings = 0;          // how many encodings the search made
};

// Binary search between quality 1 and `quality` (never above it): b starts
// at `quality`, the upper bound c at b + 1 (counted as too large), the lower
// bound d at 1. Each step encodes at b (through `encode`, which returns the
// complete file, Exif segment included) and measures its size s:
//  - s <= limit: stop when s = limit, b > 99 or c = b + 1; else d = b and
//    b = (c + d) / 2;
//  - s > limit: stop when b < 2; else c = b and b = (b + d) / 2.
// The last encoding is the result, so the quality-1 file comes back when
// even that is larger than the limit. At most ceil(log2(quality)) + 1
// encodings are made.
TJPEGSizeSearchResult SearchJPEGQuality(int quality, int64_t limit,
                                        const std::function<std::vector<uint8_t>(int)>& encode);
