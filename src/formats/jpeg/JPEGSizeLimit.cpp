// Quality search for a size-limited JPEG save.
#include "JPEGSizeLimit.h"

#include <algorithm>

TJPEGSizeSearchResult SearchJPEGQuality(int quality, int64_t limit,
                                        const std::function<std::vector<uint8_t>(int)>& encode) {
  int b = std::clamp(quality, 1, 100);
  int c = b + 1;
  int d = 1;
  TJPEGSizeSearchResult result;
  // The last encoding that fitted (at quality d). When a step that was too
  // large brings b back down to d, that encoding is taken again instead of
  // being made again: the bytes are the same, the time is not.
  std::vector<uint8_t> fitting;
  int fittingQuality = 0;
  // Every step either stops or narrows d <= b < c, so 101 steps are more
  // than enough; the bound only guards against a broken invariant.
  for (int step = 0; step <= 100; ++step) {
    if (b == fittingQuality) {
      result.Data = std::move(fitting);
    } else {
      result.Data = encode(b);
      ++result.Encodings;
    }
    result.Quality = b;
    const auto size = static_cast<int64_t>(result.Data.size());
    if (size <= limit) {
      if (size == limit || b > 99 || c == b + 1)
        break;
      d = b;
      fitting = std::move(result.Data);
      fittingQuality = b;
      b = (c + d) / 2;
    } else {
      if (b < 2)
        break;
      c = b;
      b = (b + d) / 2;
    }
  }
  return result;
}
