// Path helpers, wildcard matching and the remaining-time estimate.
#include "BatchFiles.h"
#include "RunEstimate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "TestKit.h"

// Each row pairs a name with a pattern: * matches any run of characters, including none, and ?
// matches exactly one; the whole name must match, case counts ("x.JPG" fails against "*.jpg"), and
// "aaa" fails against "a*a*a*a" because four literal a's need four characters.
TEST(WildcardMatchTest, Cases) {
  struct {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"photo.jpg", "*.jpg", true},     {"photo.jpeg", "*.jpg", false},
      {"photo.jpg", "*", true},         {"", "*", true},
      {"", "", true},                   {"a", "", false},
      {"", "?", false},                 {"abc", "a?c", true},
      {"abc", "a?", false},             {"ab", "a??", false},
      {"abc", "abc", true},             {"abcd", "abc", false},
      {"aXbXc", "a*b*c", true},         {"aXbXd", "a*b*c", false},
      {"mississippi", "*sip*", true},   {"mississippi", "m*iss*ppi", true},
      {"abcabd", "*abd", true},         {"abcabc", "*abd", false},
      {"x.JPG", "*.jpg", false},        {"a*b", "a*b", true},
      {"aaa", "a*a*a*a", false},        {"aaaa", "a*a*a*a", true},
      {"img01.png", "img??.png", true}, {"img1.png", "img??.png", false},
      {"report", "*ort**", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
    EXPECT_EQ(WildcardMatch(c.name, c.pattern), c.match);
  }
}

// The name has no 'b', so the answer is false; a matcher that retried every split for every star
// would take far too long on 2000 characters.
TEST(WildcardMatchTest, ManyStarsStayFast) {
  // The back-tracking scan must not explode on many stars.
  const std::string name(2000, 'a');
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  EXPECT_FALSE(WildcardMatch(name, pattern));
}

TEST(PathHelpersTest, RemoveExtension) {
  struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"a.jpg", "a"},         {"sub/a.b.jpg", "sub/a.b"}, {"sub.d/a", "sub.d/a"},
      {"noext", "noext"},     {"", ""},                   {"a.", "a"},
      {".hidden", ""},        {"dir/", "dir/"},           {"x\\y.png", "x\\y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RemoveExtension(c.path), c.expected);
  }
}

// An empty path gains no delimiter, TrimSpaces strips spaces but not tabs, and an empty path
// counts as relative.
TEST(PathHelpersTest, TrailingDelimiterTrimAndRelative) {
  EXPECT_EQ(IncludeTrailingDelimiter(""), "");
  EXPECT_EQ(IncludeTrailingDelimiter("/in"), "/in/");
  EXPECT_EQ(IncludeTrailingDelimiter("/in/"), "/in/");
  EXPECT_EQ(TrimSpaces("  /a b/ "), "/a b/");
  EXPECT_EQ(TrimSpaces("\t/a \t"), "\t/a \t");
  EXPECT_EQ(TrimSpaces("   "), "");
  EXPECT_TRUE(IsRelativePath("sub/a.jpg"));
  EXPECT_TRUE(IsRelativePath(""));
  EXPECT_FALSE(IsRelativePath("/abs/a.jpg"));
}

// The size comes back in bytes, and -1 is returned for a folder, a missing file and an empty name.
TEST(PathHelpersTest, FileSizeByName) {
  const TScratchDir scratch;
  const std::filesystem::path dir = scratch.Root();
  {
    // The inner scope closes the stream so the five bytes are on disk before the size is read.
    std::ofstream out(dir / "five.bin", std::ios::binary);
    out << "12345";
  }
  EXPECT_EQ(FileSizeByName((dir / "five.bin").string()), 5);
  EXPECT_EQ(FileSizeByName(dir.string()), -1);
  EXPECT_EQ(FileSizeByName((dir / "missing").string()), -1);
  EXPECT_EQ(FileSizeByName(""), -1);
}

// With none done the elapsed time is returned as it is; with 2 of 5 done after 60000 ms the
// remaining 3 files take 60000 * 3 / 2 = 90000 ms.
TEST(RunEstimateTest, EstimateAndDuration) {
  EXPECT_EQ(EstimateRemaining(0, 5, 1234), 1234);
  EXPECT_EQ(EstimateRemaining(2, 5, 60000), 90000);  // 3/2 of the elapsed time
  EXPECT_EQ(EstimateRemaining(5, 5, 60000), 0);
  // 64-bit: a long run of many files does not overflow.
  EXPECT_EQ(EstimateRemaining(1, 1000000, 4000000000LL), 999999LL * 4000000000LL);
  // FormatDuration cuts to whole seconds (999 ms gives zero), lets hours grow past two digits
  // (360000000 ms is 100 hours) and shows negative times as zero.
  struct {
    long long ms;
    const char* text;
  } cases[] = {{0, "00:00:00"},        {999, "00:00:00"},      {90000, "00:01:30"},
               {3599999, "00:59:59"},  {3600000, "01:00:00"},  {360000000, "100:00:00"},
               {-5, "00:00:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(FormatDuration(c.ms), c.text);
  }
}
