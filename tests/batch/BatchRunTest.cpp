// The batch run end to end through the test host: source modes, job checks,
// output names, error lines, Cancel at every poll, output safety.
#include "BatchRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "BatchTestHost.h"
#include "Exceptions.h"
#include "ExpressionEval.h"
#include "LinarBitmap.h"

namespace {

using Lines = std::vector<std::string>;
// Prefix of the log lines that report a failure for a whole file, unlike script line errors, which
// start with " --".
const std::string Dot = " \xC2\xB7 ";

// Test images differ in width, so the width of an output tells which input produced it.
int ImageWidth(const std::string& path) {
  TLinearBitmap image;
  image.LoadFromFile(path);
  return image.Width;
}

// Each test gets its own temporary folder, with the host reading from "in" and writing to "out"
// inside it.
class BatchRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Source = dir / "in";
    host.Dest = dir / "out";
  }
  TTempFolder dir;
  TTestHost host;
};

}  // namespace

// Without Recursive only top-level files are processed, in name order; each logged file name is
// followed by one "   Width = N" line from the script's expression.
TEST_F(BatchRunTest, FolderModeKeepsSubfoldersOnlyWhenRecursive) {
  WriteTestImage(dir / "in/b.bmp", 3, 2);
  WriteTestImage(dir / "in/a.bmp", 4, 2);
  WriteTestImage(dir / "in/sub/c.bmp", 5, 2);
  host.Script = {"Width"};

  TBatchRunResult result = RunBatch(host);
  EXPECT_EQ(result.FileCount, 2);
  EXPECT_EQ(result.FailedFiles, 0);
  EXPECT_EQ(host.Log, (Lines{"a.bmp", "   Width = 4", "b.bmp", "   Width = 3"}));
  EXPECT_EQ(ListFiles(dir / "out"), (Lines{"a.bmp", "b.bmp"}));
  // Saving the log is enabled once files were processed.
  EXPECT_TRUE(host.SaveLogEnabled);

  host.RecursiveOn = true;
  // The trailing separator makes no difference to the relative names shown in the log.
  host.Source = dir / "in/";  // with or without a trailing separator
  result = RunBatch(host);
  EXPECT_EQ(result.FileCount, 3);
  EXPECT_EQ(host.Log.back(), "   Width = 5");
  // Index 4 is the third file's name, which keeps its subfolder, and the output mirrors that
  // subfolder.
  EXPECT_EQ(host.Log[4], "sub/c.bmp");
  EXPECT_EQ(ListFiles(dir / "out"), (Lines{"a.bmp", "b.bmp", "sub/c.bmp"}));
  EXPECT_EQ(ImageWidth(dir / "out/sub/c.bmp"), 5);
}

TEST_F(BatchRunTest, WildcardMatchesLowerCaseNames) {
  WriteTestImage(dir / "in/a.bmp", 2, 2);
  WriteTestImage(dir / "in/B.BMP", 2, 2);
  WriteFile(dir / "in/notes.txt", "text");
  WriteTestImage(dir / "in/sub/c.bmp", 2, 2);
  WriteFile(dir / "in/sub/keep.bmp.old", "old");
  host.Source = "  " + (dir / "in/*.BMP") + " ";
  host.RecursiveOn = true;
  const TBatchRunResult result = RunBatch(host);
  EXPECT_EQ(result.FileCount, 3);
  EXPECT_EQ(host.Log, (Lines{"a.bmp", "B.bmp", "sub/c.bmp"}));
  EXPECT_EQ(ListFiles(dir / "out"), (Lines{"B.bmp", "a.bmp", "sub/c.bmp"}));
}

// A single file as source lands directly in the destination, without its own folders, and the
// template text is put before its name.
TEST_F(BatchRunTest, SingleFileGoesDirectlyIntoTheDestination) {
  WriteTestImage(dir / "in/deep/photo.bmp", 3, 3);
  host.Source = dir / "in/deep/photo.bmp";
  host.Template = "File: ";
  RunBatch(host);
  EXPECT_EQ(host.Log, Lines{"File: photo.bmp"});
  EXPECT_EQ(host.ProgressMaximum, 0);  // one file: no bar
  EXPECT_EQ(ListFiles(dir / "out"), Lines{"photo.bmp"});
}

// Each line of a list names a file relative to the list's folder or by absolute path; blank lines
// are skipped, and the text after the delimiter is what the Str line reports.
TEST_F(BatchRunTest, ListFileWithAttachedTexts) {
  WriteTestImage(dir / "lists/sub/a.bmp", 2, 2);
  WriteTestImage(dir / "elsewhere/b;1.bmp", 3, 2);
  // The text follows the last ';' or '|'.
  WriteFile(dir / "lists/list.txt",
            "sub/a.bmp;Holiday\r\n\r\n" + (dir / "elsewhere/b;1.bmp") + "|Beach\r\n;x\r\n");
  host.Source = dir / "lists/list.txt";
  host.Script = {"Str"};
  const TBatchRunResult result = RunBatch(host);
  // The count includes ";x.bmp", which does not exist and only gets an error line.
  EXPECT_EQ(result.FileCount, 3);
  ASSERT_EQ(host.Log.size(), 6u);
  // Sorted by full path: .../elsewhere/b;1.bmp, .../lists/;x, .../lists/sub/a.bmp.
  EXPECT_EQ(host.Log[0], "b;1.bmp");
  EXPECT_EQ(host.Log[1], " --Str: Value expected: Beach");
  // The delimiter at position 1 keeps the whole line as the file name.
  EXPECT_EQ(host.Log[2], ";x.bmp");
  EXPECT_EQ(host.Log[3].substr(0, Dot.size()), Dot);
  EXPECT_EQ(host.Log[4], "a.bmp");
  EXPECT_EQ(host.Log[5], " --Str: Value expected: Holiday");

  // With a working script only the two existing files produce outputs.
  host.Script = {"Width"};
  RunBatch(host);
  EXPECT_EQ(ListFiles(dir / "out"), (Lines{"a.bmp", "b;1.bmp"}));
}

TEST_F(BatchRunTest, PipesNamedAsInputsAreNotOpened) {
  // Opening a pipe without a writer would block the run for ever.
  WriteTestImage(dir / "lists/a.bmp", 2, 2);
  // A named pipe at p.bmp must be refused both when listed and when given as the source itself.
  ASSERT_EQ(mkfifo((dir / "lists/p.bmp").c_str(), 0600), 0);
  WriteFile(dir / "lists/list.txt", "p.bmp\na.bmp\n");
  for (const std::string& source : {dir / "lists/list.txt", dir / "lists/p.bmp"}) {
    SCOPED_TRACE(source);
    host.Source = source;
    const TBatchRunResult result = RunBatch(host);
    // In both runs the pipe is the single failure; a.bmp from the list is processed normally.
    EXPECT_EQ(result.FailedFiles, 1);
    const auto at = std::find(host.Log.begin(), host.Log.end(), "p.bmp");
    ASSERT_NE(at, host.Log.end());
    ASSERT_NE(at + 1, host.Log.end());
    EXPECT_EQ(at[1], Dot + "Error opening \"" + (dir / "lists/p.bmp") + "\" - not a regular file");
  }
  EXPECT_EQ(ListFiles(dir / "out"), Lines{"a.bmp"});
}

// Both inputs get the same output name, because the output extension comes from the format.
TEST_F(BatchRunTest, TwoInputsToOneOutputLaterWins) {
  WriteTestImage(dir / "in/a.bmp", 7, 2);
  WriteTestImage(dir / "in/a.BMP", 3, 2);
  RunBatch(host);
  EXPECT_EQ(host.Log, (Lines{"a.bmp", "a.bmp"}));
  EXPECT_EQ(ListFiles(dir / "out"), Lines{"a.bmp"});
  EXPECT_EQ(ImageWidth(dir / "out/a.bmp"), 7);  // a.BMP sorts first, a.bmp overwrites it
}

TEST_F(BatchRunTest, ScriptErrorInFileThreeOfFive) {
  for (int i = 1; i <= 5; ++i) WriteTestImage(dir / ("in/f" + std::to_string(i) + ".bmp"), i, 1);
  // The log shows the "bogus" line running only for the third file; its error stops that file
  // without output, the run goes on, and k keeps the value from the last file, 5.
  host.Script = {"SkipNextIf(Index#3)", "bogus", ":k=Index;"};
  host.Template = "#|f";
  const TBatchRunResult result = RunBatch(host);
  EXPECT_EQ(result.FailedFiles, 1);
  EXPECT_EQ(host.Log, (Lines{"#f1.bmp", "#f2.bmp", "#f3.bmp", " --bogus: Undefined symbol: bogus",
                             "#f4.bmp", "#f5.bmp"}));
  EXPECT_EQ(ListFiles(dir / "out"), (Lines{"f1.bmp", "f2.bmp", "f4.bmp", "f5.bmp"}));
  EXPECT_EQ(EvaluateExpression("k"), 5);
}

// A script error means nothing is saved, so no folder of the destination is made; with an empty
// script the whole chain is created.
TEST_F(BatchRunTest, DestinationIsCreatedOnlyWhenAFileIsSaved) {
  WriteTestImage(dir / "in/a.bmp", 2, 2);
  host.Dest = dir / "out/deeper/still";
  host.Script = {"bogus"};
  RunBatch(host);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  host.Script = {};
  RunBatch(host);
  EXPECT_EQ(ListFiles(dir / "out"), Lines{"deeper/still/a.bmp"});
}

TEST_F(BatchRunTest, DestinationThatCannotBeCreated) {
  // A file stands where a folder of the destination would go: every file
  // gets the error line and the run goes on to the end.
  WriteTestImage(dir / "in/a.bmp", 2, 2);
  WriteTestImage(dir / "in/b.bmp", 2, 2);
  WriteFile(dir / "blocked", "a file");
  host.Dest = dir / "blocked/out";
  const TBatchRunResult result = RunBatch(host);
  // FilesDone counts files attempted, so both are counted even though both fail.
  EXPECT_EQ(result.FilesDone, 2);
  EXPECT_EQ(result.FailedFiles, 2);
  const std::string error = Dot + "Cannot create folder " + (dir / "blocked/out/") + ": Not a directory";
  EXPECT_EQ(host.Log, (Lines{"a.bmp", error, "b.bmp", error}));
}

// With an empty template the log shows just the output name; notes.doc is logged as notes.bmp and
// fails on load, and z.bmp has a broken body, so it gets a file error too.
TEST_F(BatchRunTest, EmptyTemplateAndNonImageFile) {
  WriteTestImage(dir / "in/a.bmp", 2, 2);
  WriteFile(dir / "in/notes.doc", "not an image");
  WriteFile(dir / "in/z.bmp", "BM broken");
  host.Template = "";
  const TBatchRunResult result = RunBatch(host);
  EXPECT_EQ(result.FailedFiles, 2);
  ASSERT_EQ(host.Log.size(), 5u);
  EXPECT_EQ(host.Log[0], "a.bmp");
  EXPECT_EQ(host.Log[1], "notes.bmp");
  EXPECT_EQ(host.Log[2], Dot + "Unsupported file format: DOC");
  EXPECT_EQ(host.Log[3], "z.bmp");
  EXPECT_EQ(host.Log[4].substr(0, Dot.size()), Dot);
  EXPECT_EQ(ListFiles(dir / "out"), Lines{"a.bmp"});
}

// Every case is refused before any work: a source or destination that is blank after trimming, a
// bare wildcard with no folder, or a destination that is the source after resolving trailing
// separators, "." and "..", or a symbolic link.
TEST_F(BatchRunTest, JobChecks) {
  struct {
    std::string source, dest;
    const char* message;
  } cases[] = {
      {"   ", dir / "out", "Source or destination not specified"},
      {dir / "in", " ", "Source or destination not specified"},
      {"*.bmp", dir / "out", "Source or destination not specified"},
      {dir / "in", dir / "in/", "Destination must be different from source"},
      {dir / "in/../in/.", dir / "in", "Destination must be different from source"},
      {dir / "link", dir / "in", "Destination must be different from source"},
  };
  std::filesystem::create_directories(dir / "in");
  std::filesystem::create_directory_symlink(dir / "in", dir / "link");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.dest);
    TTestHost h;
    h.Source = c.source;
    h.Dest = c.dest;
    h.Log = {"old"};
    EXPECT_TRUE(RunBatch(h).Refused);
    ASSERT_EQ(h.Messages.size(), 1u);
    EXPECT_EQ(h.Messages[0].first, TMessageKind::Error);
    EXPECT_EQ(h.Messages[0].second, c.message);
    EXPECT_EQ(h.Log, Lines{"old"});  // nothing touched
    EXPECT_EQ(h.ProgressCreated, 0);
  }
}

// A missing format throws instead of giving a refused result, after the log was already cleared,
// and the progress display is still taken down.
TEST_F(BatchRunTest, NoFormatAndNoFiles) {
  host.Format = "";
  host.Log = {"old"};
  try {
    RunBatch(host);
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "No file format selected");
  }
  EXPECT_TRUE(host.Log.empty());  // cleared before the check
  EXPECT_EQ(host.ProgressDestroyed, host.ProgressCreated);

  // An empty source folder gives NoFiles and an information message; ProgressDestroyed is 2
  // because this host also ran the failed call above.
  host.Format = "Windows bitmap (*.bmp)";
  std::filesystem::create_directories(dir / "in");
  const TBatchRunResult result = RunBatch(host);
  EXPECT_TRUE(result.NoFiles);
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_EQ(host.Messages[0].first, TMessageKind::Information);
  EXPECT_EQ(host.Messages[0].second, "No files found");
  EXPECT_FALSE(host.SaveLogEnabled);
  EXPECT_EQ(host.ProgressDestroyed, 2);
}

// Five files give positions 0 to 4 with maximum 4, one ETA text and one repaint per file, and the
// last estimate is zero.
TEST_F(BatchRunTest, ProgressAndEstimate) {
  for (int i = 0; i < 5; ++i) WriteTestImage(dir / ("in/" + std::to_string(i) + ".bmp"), 2, 2);
  RunBatch(host);
  EXPECT_EQ(host.ProgressCreated, 1);
  EXPECT_EQ(host.ProgressDestroyed, 1);
  EXPECT_EQ(host.ProgressMaximum, 4);
  EXPECT_EQ(host.Positions, (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_EQ(host.ProgressTexts.size(), 5u);
  EXPECT_EQ(host.ProgressTexts[0].substr(0, 5), "ETA: ");
  EXPECT_EQ(host.ProgressTexts[4], "ETA: 00:00:00");
  EXPECT_EQ(host.Repaints, 5);
  EXPECT_EQ(host.ProgressFiles.front(), dir / "in/0.bmp");
}

// CancelAtPoll makes the host report Cancel at that poll and RunBatch throws EAbort; where the
// poll falls decides whether the abort is a file error, a script line error or, after saving at
// poll 3, leaves a.bmp in place, and poll 4 is the first poll for b.
TEST_F(BatchRunTest, CancelAtEachPollPoint) {
  WriteTestImage(dir / "in/a.bmp", 2, 2);
  WriteTestImage(dir / "in/b.bmp", 2, 2);
  // Polls for file a: after loading (1), after the expression line (2),
  // at the progress step (3).
  struct {
    int poll;
    Lines log;
    Lines outputs;
  } cases[] = {
      {1, {"a.bmp", Dot + "Operation aborted"}, {}},
      {2, {"a.bmp", "   Width = 2", " --Width: Operation aborted"}, {}},
      {3, {"a.bmp", "   Width = 2"}, {"a.bmp"}},
      {4, {"a.bmp", "   Width = 2", "b.bmp", Dot + "Operation aborted"}, {"a.bmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.poll);
    TTempFolder out;
    TTestHost h;
    h.Source = host.Source;
    h.Dest = out.Path();
    h.Script = {"Width"};
    h.CancelAtPoll = c.poll;
    EXPECT_THROW(RunBatch(h), EAbort);
    EXPECT_EQ(h.Log, c.log);
    EXPECT_EQ(ListFiles(out.Path()), c.outputs);
    EXPECT_EQ(h.ProgressDestroyed, 1);
  }
}

// The loop polls on each pass, so it ends only by Cancel at the 1000th poll.
TEST_F(BatchRunTest, EndlessLoopStopsAtCancel) {
  WriteTestImage(dir / "in/a.bmp", 2, 2);
  host.Script = {"@top", "goto(@top)"};
  host.CancelAtPoll = 1000;
  EXPECT_THROW(RunBatch(host), EAbort);
  EXPECT_EQ(host.Log, (Lines{"a.bmp", " --goto(@top): Operation aborted"}));
  EXPECT_EQ(host.Polls, 1001);  // and once more at the progress step
}

// An extension no writer supports makes the save fail, and the older file of that name still holds
// its text afterwards.
TEST_F(BatchRunTest, FailedSaveKeepsTheOlderOutput) {
  WriteTestImage(dir / "in/a.bmp", 2, 2);
  WriteFile(dir / "out/a.xyz", "older output");
  host.Format = "Nothing writes this (*.xyz)";
  const TBatchRunResult result = RunBatch(host);
  EXPECT_EQ(result.FailedFiles, 1);
  EXPECT_EQ(host.Log, (Lines{"a.xyz", Dot + "Unsupported file format: XYZ"}));
  EXPECT_EQ(ListFiles(dir / "out"), Lines{"a.xyz"});  // no temporary file left
  std::ifstream in(dir / "out/a.xyz");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "older output");
}

TEST_F(BatchRunTest, OutputLinksAndReadOnlyOutputs) {
  WriteTestImage(dir / "in/a.bmp", 5, 2);
  WriteTestImage(dir / "in/b.bmp", 6, 2);
  WriteFile(dir / "elsewhere/real.bmp", "old");
  std::filesystem::create_directories(dir / "out");
  // The output name is a symbolic link; the write goes through it to the target.
  std::filesystem::create_symlink(dir / "elsewhere/real.bmp", dir / "out/a.bmp");
  WriteFile(dir / "out/b.bmp", "read only");
  std::filesystem::permissions(dir / "out/b.bmp", std::filesystem::perms::owner_read);
  const TBatchRunResult result = RunBatch(host);
  // The link stays and its target gets the image.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out/a.bmp"));
  EXPECT_EQ(ImageWidth(dir / "elsewhere/real.bmp"), 5);
  // Below, "read only" is 9 bytes, so an unchanged size shows the read-only output was not
  // overwritten.
  if (geteuid() != 0) {  // root may write anything
    EXPECT_EQ(result.FailedFiles, 1);
    // 14 is the length of "Error opening ".
    EXPECT_EQ(host.Log.back().substr(0, Dot.size() + 14), Dot + "Error opening ");
    EXPECT_EQ(std::filesystem::file_size(dir / "out/b.bmp"), 9u);
  }
  EXPECT_EQ(ListFiles(dir / "out"), (Lines{"a.bmp", "b.bmp"}));
}

TEST_F(BatchRunTest, FileSymbols) {
  WriteTestImage(dir / "in/sub/a.bmp", 4, 3);
  host.RecursiveOn = true;
  // Index counts from 1 and both file sizes equal the input's size; FileName is text, so the
  // number expected by the line fails, and that error stops the script before Center runs.
  host.Script = {"Index", "InputFileSize", "OutputFileSize", "FileName", "Center"};
  RunBatch(host);
  const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(dir / "in/sub/a.bmp"));
  EXPECT_EQ(host.Log, (Lines{"sub/a.bmp", "   Index = 1", "   InputFileSize = " + std::to_string(size),
                             "   OutputFileSize = " + std::to_string(size),
                             " --FileName: Value expected: sub/a.bmp"}));
  EXPECT_EQ(EvaluateExpression("ImageGamma"), 2.2L);
  // The run's symbols stay and stay safe: the image they refer to is empty.
  EXPECT_THROW(EvaluateExpression("OutputFileSize"), Exception);
  EXPECT_THROW(EvaluateExpression("FileName"), ETextSymbol);
}

TEST_F(BatchRunTest, LabelsAreSharedByTheFilesOfARun) {
  WriteTestImage(dir / "in/a.bmp", 2, 2);
  WriteTestImage(dir / "in/b.bmp", 2, 2);
  // File b never passes @up, but file a registered it for the whole run.
  host.Script = {":c=0;", "SkipNextIf(Index=2)", "@up",     ":c=c+1;",
                 "SkipNextIf(Index=1|c>1)", "goto(@up)", "c"};
  // For a: c=0, @up is passed, c=1, the goto is skipped, giving 1. For b: @up is skipped, c=1, the
  // goto is not skipped and jumps back to the label a registered, c=2, then the goto is skipped,
  // giving 2.
  RunBatch(host);
  EXPECT_EQ(host.Log, (Lines{"a.bmp", "   c = 1", "b.bmp", "   c = 2"}));

  // A label above the goto that no file passed is not found.
  TTempFolder out;
  TTestHost h;
  h.Source = host.Source;
  h.Dest = out.Path();
  // SkipNextIf(1) skips the @above line, so the label is never registered and the goto fails.
  h.Script = {"SkipNextIf(1)", "@above", "goto(@above)"};
  RunBatch(h);
  EXPECT_EQ(h.Log[1], " --goto(@above): Label above not found");
}
