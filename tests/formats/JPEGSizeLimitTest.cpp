// The quality search of size-limited JPEG saves, over a fake encoder whose
// file size grows with the quality.
#include "JPEGSizeLimit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

int64_t FakeSize(int quality) { return 20 + 2 * quality; }

std::vector<uint8_t> FakeEncode(int quality) {
  return std::vector<uint8_t>(static_cast<size_t>(FakeSize(quality)), static_cast<uint8_t>(quality));
}

TEST(JPEGSizeLimitTest, SearchCases) {
  struct {
    const char* Name;
    int Quality;
    int64_t Limit;
    int ExpectedQuality;
    int ExpectedEncodings;  // 0: not checked
  } cases[] = {
      {"limit above the quality-90 size: one encoding", 90, FakeSize(90) + 500, 90, 1},
      {"limit equal to the quality-90 size: one encoding", 90, FakeSize(90), 90, 1},
      {"limit below the quality-1 size: the quality-1 file", 90, FakeSize(1) - 1, 1, 0},
      {"quality 1 and too small a limit", 1, 10, 1, 1},
      {"quality 100, the first step met exactly", 100, FakeSize(50), 50, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto result = SearchJPEGQuality(c.Quality, c.Limit, FakeEncode);
    EXPECT_EQ(result.Quality, c.ExpectedQuality);
    EXPECT_EQ(result.Data, FakeEncode(c.ExpectedQuality));
    if (c.ExpectedEncodings > 0) {
      EXPECT_EQ(result.Encodings, c.ExpectedEncodings);
    }
  }
}

TEST(JPEGSizeLimitTest, ExactlyMetLimitStopsThere) {
  // Quality 90: the search tries 90, 45, 67, 56 ... ; a limit equal to the
  // size at 67 must stop at the third encoding.
  std::vector<int> tried;
  const auto result = SearchJPEGQuality(90, FakeSize(67), [&](int q) {
    tried.push_back(q);
    return FakeEncode(q);
  });
  EXPECT_EQ(tried, (std::vector<int>{90, 45, 67}));
  EXPECT_EQ(result.Quality, 67);
}

TEST(JPEGSizeLimitTest, FittingEncodingIsTakenAgainNotMadeAgain) {
  // Quality 4, only 1 and 2 fit: the steps are 4, 2, 3 and back to 2, whose
  // file is the one kept from the second step.
  std::vector<int> tried;
  const auto result = SearchJPEGQuality(4, FakeSize(2), [&](int q) {
    tried.push_back(q);
    return FakeEncode(q);
  });
  EXPECT_EQ(tried, (std::vector<int>{4, 2}));  // an exact hit at 2 stops early
  tried.clear();
  const auto again = SearchJPEGQuality(4, FakeSize(2) + 1, [&](int q) {
    tried.push_back(q);
    return FakeEncode(q);
  });
  EXPECT_EQ(tried, (std::vector<int>{4, 2, 3}));
  EXPECT_EQ(again.Quality, 2);
  EXPECT_EQ(again.Data, FakeEncode(2));
  EXPECT_EQ(result.Quality, 2);
}

TEST(JPEGSizeLimitTest, FindsHighestFittingQualityWithinTheEncodingBound) {
  for (int quality = 1; quality <= 100; ++quality) {
    const int bound = static_cast<int>(std::ceil(std::log2(quality))) + 1;
    for (int64_t limit = FakeSize(1) - 2; limit <= FakeSize(quality) + 2; ++limit) {
      std::vector<int> tried;
      const auto result = SearchJPEGQuality(quality, limit, [&](int q) {
        tried.push_back(q);
        return FakeEncode(q);
      });
      int best = 1;
      for (int q = 1; q <= quality; ++q)
        if (FakeSize(q) <= limit)
          best = q;
      ASSERT_EQ(result.Quality, best) << "quality " << quality << " limit " << limit;
      ASSERT_EQ(result.Data, FakeEncode(best));
      ASSERT_LE(result.Encodings, bound) << "quality " << quality << " limit " << limit;
      ASSERT_EQ(result.Encodings, static_cast<int>(tried.size()));
      for (int q : tried)
        ASSERT_LE(q, quality);
    }
  }
}

}  // namespace
