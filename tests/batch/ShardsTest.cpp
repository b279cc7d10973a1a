// A run's slice of the file list (shards), listing without processing, and
// leaving out files whose output is up to date.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BatchRun.h"
#include "BatchTestHost.h"

namespace {

using Lines = std::vector<std::string>;

class ShardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Source = dir / "in";
    host.Dest = dir / "out";
    for (int i = 0; i < 5; ++i) WriteTestImage(dir / ("in/f" + std::to_string(i) + ".bmp"), 3, 2, i);
  }
  TTempFolder dir;
  TTestHost host;
};

}  // namespace

TEST(ShardRangeTest, SlicesAreContiguousCoverTheListAndDifferByOneAtMost) {
  for (std::size_t count = 0; count <= 40; ++count) {
    for (int shards = 1; shards <= 9; ++shards) {
      SCOPED_TRACE(std::to_string(count) + " files, " + std::to_string(shards) + " shards");
      std::size_t next = 0, smallest = count, largest = 0;
      for (int k = 1; k <= shards; ++k) {
        const TShardRange range = ShardRange(count, k, shards);
        EXPECT_EQ(range.First, next);
        ASSERT_GE(range.End, range.First);
        smallest = std::min(smallest, range.End - range.First);
        largest = std::max(largest, range.End - range.First);
        next = range.End;
      }
      EXPECT_EQ(next, count);
      EXPECT_LE(largest - smallest, 1u);
    }
  }
  // The largest list a run takes, and values outside 1..N.
  EXPECT_EQ(ShardRange(2147483647, 7, 7).End, 2147483647u);
  EXPECT_EQ(ShardRange(2147483647, 2147483647, 2147483647).First, 2147483646u);
  for (const auto& [k, n] : {std::pair{0, 4}, {5, 4}, {1, 0}, {-1, 3}}) {
    const TShardRange range = ShardRange(10, k, n);
    EXPECT_EQ(range.End - range.First, 0u) << k << "/" << n;
  }
}

TEST_F(ShardsTest, AShardKeepsTheFilesNumbersAndItsOwnProgress) {
  host.Script = {"Index"};
  TBatchSelection selection;
  selection.ShardIndex = 2;
  selection.ShardCount = 2;
  const TBatchRunResult result = RunBatch(host, selection);
  EXPECT_EQ(result.FileCount, 5);
  EXPECT_EQ(result.FilesDone, 3);
  EXPECT_EQ(host.Log, (Lines{"f2.bmp", "   Index = 3", "f3.bmp", "   Index = 4", "f4.bmp", "   Index = 5"}));
  EXPECT_EQ(ListFiles(dir / "out"), (Lines{"f2.bmp", "f3.bmp", "f4.bmp"}));
  EXPECT_EQ(host.ProgressMaximum, 2);
  EXPECT_EQ(host.Positions, (std::vector<int>{0, 1, 2}));

  // More shards than files: an empty shard says so and touches nothing.
  selection.ShardIndex = 1;
  selection.ShardCount = 8;
  const TBatchRunResult empty = RunBatch(host, selection);
  EXPECT_TRUE(empty.NoFiles);
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_EQ(host.Messages[0].second, "No files in shard 1/8 (the whole job has 5 files)");
}

TEST_F(ShardsTest, ListingProcessesNothing) {
  host.Script = {"bogus"};
  TBatchSelection selection;
  selection.ShardIndex = 3;
  selection.ShardCount = 3;
  Lines listed;
  selection.ListFile = [&](const std::string& input, const std::string& output) {
    listed.push_back(input + " > " + output);
  };
  const TBatchRunResult result = RunBatch(host, selection);
  EXPECT_EQ(result.FilesDone, 0);
  EXPECT_EQ(listed, (Lines{(dir / "in/f3.bmp") + " > " + (dir / "out/f3.bmp"),
                           (dir / "in/f4.bmp") + " > " + (dir / "out/f4.bmp")}));
  EXPECT_TRUE(host.Log.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST_F(ShardsTest, OnlyMissingRedoesMissingAndOlderOutputs) {
  // The previous-image check fails where the size changes: at f2 (wider)
  // and at f3 (after f2).
  WriteTestImage(dir / "in/f2.bmp", 4, 2, 2);
  host.Script = {"RegisterWithPrevious(0,0)"};
  const std::string sizeError = " --RegisterWithPrevious(0,0): Images must have the same dimensions";
  ASSERT_EQ(RunBatch(host).FailedFiles, 2);
  EXPECT_EQ(ListFiles(dir / "out"), (Lines{"f0.bmp", "f1.bmp", "f4.bmp"}));

  // f0's output is gone and f4's is older than its input.
  std::filesystem::remove(dir / "out/f0.bmp");
  const auto inputTime = std::filesystem::last_write_time(dir / "in/f4.bmp");
  std::filesystem::last_write_time(dir / "out/f4.bmp", inputTime - std::chrono::seconds(1));
  TBatchSelection selection;
  selection.OnlyMissing = true;
  const TBatchRunResult result = RunBatch(host, selection);
  const std::string skipped = SkippedFileLogLine;
  // The file after a skipped one has no previous image, as at the start of
  // a run, so f2 only arms the check instead of failing against f0.
  EXPECT_EQ(host.Log, (Lines{"f0.bmp", "f1.bmp", skipped, "f2.bmp", "f3.bmp", sizeError, "f4.bmp"}));
  EXPECT_EQ(result.SkippedFiles, 1);
  EXPECT_EQ(result.FilesDone, 4);
  EXPECT_EQ(result.FailedFiles, 1);
  EXPECT_EQ(ListFiles(dir / "out"), (Lines{"f0.bmp", "f1.bmp", "f2.bmp", "f4.bmp"}));
  EXPECT_GE(std::filesystem::last_write_time(dir / "out/f4.bmp"), inputTime);

  // An output of the same age as its input counts as done; f3 follows a
  // skipped file now and succeeds.
  std::filesystem::last_write_time(dir / "out/f4.bmp", inputTime);
  RunBatch(host, selection);
  EXPECT_EQ(host.Log, (Lines{"f0.bmp", skipped, "f1.bmp", skipped, "f2.bmp", skipped, "f3.bmp", "f4.bmp",
                             skipped}));
}
