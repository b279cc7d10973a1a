// The gamma tables' fixed entries.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "GammaTables.h"

TEST(GammaTables, DecodeEntries) {
  TGammaDecodeTable d;
  GammaDecodeTable(d, 2.2);
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_EQ(d[255], 255.0f);
  EXPECT_FLOAT_EQ(d[128], static_cast<float>(255.0 * std::pow(128 / 255.0, 2.2)));
  EXPECT_NEAR(d[1], 255.0 * std::pow(1 / 255.0, 2.2), 1e-9);
  TGammaDecodeTable64 d64;
  GammaDecodeTable(d64, 2.2);
  EXPECT_EQ(d64[0], 0.0);
  EXPECT_DOUBLE_EQ(d64[200], 255.0 * std::pow(200 / 255.0, 2.2));
  GammaDecodeTable(d, 1.0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(d[i], static_cast<float>(i));
}

TEST(GammaTables, EncodeEntries) {
  auto e = std::make_unique<TGammaEncodeTable>();
  GammaEncodeTable(*e, 2.2);
  EXPECT_EQ(e->size(), 65281u);
  EXPECT_EQ((*e)[0], 0);
  EXPECT_EQ((*e)[65280], 255);
  // k = 16320 is a quarter of the top: 255 × 0.25^(1/2.2) = 135.8...
  EXPECT_EQ((*e)[16320], 136);
  for (int k : {1, 77, 1000, 33000, 65279}) {
    SCOPED_TRACE(k);
    EXPECT_EQ((*e)[k], std::nearbyint(255.0 * std::pow(k / 65280.0, 1 / 2.2)));
  }
  // The table inverts the decode table except at the darkest levels, which
  // fall below the table's resolution (level 1 becomes 0).
  TGammaDecodeTable d;
  GammaDecodeTable(d, 2.2);
  EXPECT_EQ(GammaEncode(*e, d[1]), 0);
  for (int v = 8; v < 256; ++v) EXPECT_EQ(GammaEncode(*e, d[v]), v) << v;
  EXPECT_EQ(GammaEncode(*e, -3.0f), 0);
  EXPECT_EQ(GammaEncode(*e, 300.0f), 255);
}

// Every entry follows the rule, for gammas above and below 1 and for the
// out-of-range values a script can set.
TEST(GammaTables, EncodeTableFollowsTheRuleEverywhere) {
  auto e = std::make_unique<TGammaEncodeTable>();
  for (double gamma : {2.2, static_cast<double>(2.2f), 1.0, 1.8, 2.4, 3.0, 0.45, 0.1, 25.0, 0.0, -1.5,
                       HUGE_VAL}) {
    SCOPED_TRACE(gamma);
    e->fill(77);
    GammaEncodeTable(*e, gamma);
    for (int k = 0; k <= GammaEncodeTableTop; ++k) {
      double v = k == 0 ? 0.0 : std::nearbyint(255.0 * std::pow(k / 65280.0, 1.0 / gamma));
      if (v > 255.0) v = 255.0;
      ASSERT_EQ((*e)[k], v) << k;
    }
  }
}

TEST(GammaTables, PairTableIsTheGammaCorrectMean) {
  TGammaDecodeTable d;
  GammaDecodeTable(d, 2.2);
  auto pair = std::make_unique<TGammaPairTable>();
  GammaPairTable(*pair, d, 2.2);
  EXPECT_EQ((*pair)[0 * 256 + 0], 0);
  EXPECT_EQ((*pair)[255 * 256 + 255], 255);
  // The mean of black and white in linear light is much brighter than 128.
  EXPECT_EQ((*pair)[0 * 256 + 255], std::nearbyint(255.0 * std::pow(0.5, 1 / 2.2)));
  EXPECT_EQ((*pair)[0 * 256 + 255], 186);
  for (int a = 0; a < 256; a += 17)
    for (int b = 0; b < 256; b += 13) {
      EXPECT_EQ((*pair)[a * 256 + b], (*pair)[b * 256 + a]);
      const double expected = std::nearbyint(255.0 * std::pow((double(d[a]) + d[b]) / 510.0, 1 / 2.2));
      EXPECT_EQ((*pair)[a * 256 + b], expected);
    }
  for (int v = 0; v < 256; ++v) EXPECT_EQ((*pair)[v * 256 + v], v);
}

TEST(GammaTables, DarkLevelsShiftThroughTheTables) {
  // Level 1 decodes to 255 × (1/255)^2.2 ≈ 0.0013; round(0.0013 × 256) = 0.
  TGammaDecodeTable d;
  GammaDecodeTable(d, 2.2);
  auto e = std::make_unique<TGammaEncodeTable>();
  GammaEncodeTable(*e, 2.2);
  EXPECT_EQ((*e)[std::lrint(d[1] * 4 * 64)], 0);
  EXPECT_EQ(RoundToByte(127.5f), 128);
  EXPECT_EQ(RoundToByte(126.5f), 126);
  EXPECT_EQ(RoundToByte(-0.1f), 0);
  EXPECT_EQ(RoundToByte(1e9), 255);
}
