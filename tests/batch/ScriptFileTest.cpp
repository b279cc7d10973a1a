// Script files: parsing, writing and the round trip.
#include "ScriptFile.h"
#include "CommandTable.h"
#include "Exceptions.h"
#include "OutputFormats.h"
#include "Platform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>

// Script lines are written verbatim with CRLF, blanks and comments included. Then comes a line
// holding only \x01 as the marker, then one Key=value line per setting, with booleans written as
// 1.
TEST(ScriptFileTest, RoundTrip) {
  TBatchJob job;
  job.Script = {"Resize(100,100)", "", "@top", "// note", "  Width*2  "};
  job.Folder = "/in/*.png";
  job.DestFolder = "/out dir";
  job.FormatString = "File |f = x";
  job.OutputFormat = 4;
  job.UseSlash = true;
  job.Recursive = true;
  const std::string text = FormatScriptFile(job);
  EXPECT_EQ(text,
            "Resize(100,100)\r\n\r\n@top\r\n// note\r\n  Width*2  \r\n\x01\r\n"
            "Folder=/in/*.png\r\nDestFolder=/out dir\r\nFormatString=File |f = x\r\n"
            "OutputFormat=4\r\nUseSlash=1\r\nRecursive=1\r\n");
  // Parsing the written text gives back an equal job.
  EXPECT_EQ(ParseScriptFile(text), job);

  TBatchJob none;
  // A default job round trips as well.
  EXPECT_EQ(ParseScriptFile(FormatScriptFile(none)), none);
}

TEST(ScriptFileTest, SettingsLookup) {
  // Setting keys are matched without regard to case, a key given twice keeps its first value, and
  // an empty FormatString is allowed.
  const TBatchJob job = ParseScriptFile(
      "Invert\n\x01\nrecursive=true\nUSESLASH=1\nfolder=/a=b\nFolder=/second\n"
      "OutputFormat=abc\nFormatString=\n");
  EXPECT_EQ(job.Script, std::vector<std::string>{"Invert"});
  EXPECT_FALSE(job.Recursive);  // only "1" counts
  EXPECT_TRUE(job.UseSlash);
  EXPECT_EQ(job.Folder, "/a=b");  // first match wins, value after the first '='
  EXPECT_EQ(job.DestFolder, "");
  EXPECT_EQ(job.OutputFormat, 1);  // not an integer
}

TEST(ScriptFileTest, OutputFormatValues) {
  struct {
    const char* value;
    int index;
  } cases[] = {{"0", 0}, {"-1", -1}, {" 7 ", 7}, {"", 1}, {"3x", 1}, {"99999999999", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParseScriptFile(std::string("\x01\nOutputFormat=") + c.value).OutputFormat, c.index);
  }
}

TEST(ScriptFileTest, WithoutMarkerEverythingIsScript) {
  // Without the \x01 line no settings are read, so Folder=/x stays a script line and OutputFormat
  // keeps its default of 1.
  const TBatchJob job = ParseScriptFile("a\r\nFolder=/x\r\n");
  EXPECT_EQ(job.Script, (std::vector<std::string>{"a", "Folder=/x"}));
  EXPECT_EQ(job.Folder, "");
  EXPECT_EQ(job.OutputFormat, 1);
}

TEST(ScriptFileTest, LineBreaks) {
  // CR, LF and CRLF each end one line. A final break adds no empty line, so "a\n\n" gives only "a"
  // and "".
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\n\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(SplitLines("").empty());
  // A script line that is the marker itself ends the script early.
  TBatchJob job;
  job.Script = {"a", "\x01", "b"};
  EXPECT_EQ(ParseScriptFile(FormatScriptFile(job)).Script, std::vector<std::string>{"a"});
}

TEST(CommandTableTest, KeysAndNames) {
  std::set<std::string> keys;
  // CommandKey appends "(" to a bare name, as Invert shows. 35 distinct keys means no two rows
  // share one.
  for (const TCommandRow& row : CommandRows) keys.insert(CommandKey(row.Text));
  EXPECT_EQ(keys.size(), 35u);
  EXPECT_EQ(CommandKey(CommandRows[0].Text), "AdaptiveNoiseReduction(");
  EXPECT_EQ(CommandKey("Invert"), "Invert(");
  // Goto's name is the lowercase "goto" that scripts use.
  EXPECT_EQ(CommandName(TBatchCommand::Goto), "goto");
  EXPECT_EQ(CommandName(TBatchCommand::CombineWithPrevious), "CombineWithPrevious");
  EXPECT_EQ(CommandName(TBatchCommand::ApplyColorMap), "ApplyColorMap");
  EXPECT_EQ(CommandName(TBatchCommand::CopyToClipboard), "CopyToClipboard");
}

TEST(ScriptFileTest, FileRoundTripAndErrors) {
  // The process id keeps this folder apart from other test processes running at the same time.
  const std::string folder = Platform::TempDirectory() + "pixmill_scriptfile_" + std::to_string(getpid());
  Platform::ForceDirectories(folder);
  TBatchJob job;
  job.Script = {"Width", "@a"};
  job.Folder = "/in";
  job.OutputFormat = 2;
  const std::string name = folder + "/job.bsc";
  SaveScriptFile(name, job);
  EXPECT_EQ(LoadScriptFile(name), job);
  job.Script.push_back("more");
  SaveScriptFile(name, job);  // replaces the older file
  EXPECT_EQ(LoadScriptFile(name), job);
  EXPECT_EQ(Platform::ListDirectory(folder).size(), 1u);  // no temporary file left
  // A missing file and a missing folder are both reported as EInOutError.
  EXPECT_THROW(LoadScriptFile(folder + "/missing.bsc"), EInOutError);
  EXPECT_THROW(SaveScriptFile(folder + "/no/such/folder/job.bsc", job), EInOutError);
  std::filesystem::remove_all(folder);
}

TEST(OutputFormatsTest, DescriptionsAndLookup) {
  // Descriptions are every other '|'-separated field, starting with the first. Text without '|' is
  // one description, and empty text gives none.
  EXPECT_EQ(FilterDescriptions("A (*.a)|*.a|B b (*.bb)|*.bb"),
            (std::vector<std::string>{"A (*.a)", "B b (*.bb)"}));
  EXPECT_EQ(FilterDescriptions("Odd"), std::vector<std::string>{"Odd"});
  EXPECT_TRUE(FilterDescriptions("").empty());
  const std::vector<std::string> formats = {"Portable Network Graphics (*.png)",
                                            "Windows bitmap (*.bmp)"};
  struct {
    const char* text;
    int index;
  } cases[] = {{"bmp", 1},  {".BMP", 1}, {"*.png", 0}, {"windows BITMAP (*.bmp)", 1},
               {"jpg", -1}, {"", -1},    {".", -1},    {"Windows bitmap", -1}};
  // FindOutputFormat matches the extension with or without "." or "*.", in any case, or a whole
  // description in any case. A partial description, an unknown extension or a bare "." gives -1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FindOutputFormat(formats, c.text), c.index);
  }
}
