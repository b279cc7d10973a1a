// The script language: line kinds, labels, skips, the argument readers and
// the command index.
#include "ScriptInterpreter.h"

#include <gtest/gtest.h>

#include "BatchRun.h"
#include "BatchTestHost.h"
#include "Exceptions.h"
#include "ExpressionEval.h"
#include "RunSymbols.h"

namespace {

using Lines = std::vector<std::string>;

// Runs a script over one 4 x 3 image and returns the log without the file
// line.
Lines RunScript(const Lines& script, bool* saved = nullptr) {
  // Each call gets a fresh folder, so runs share no files.
  TTempFolder dir;
  // The image is 4 x 3, which the cases' Width, Height and Width/3 values rely on.
  WriteTestImage(dir / "in/a.bmp", 4, 3);
  TTestHost host;
  host.Source = dir / "in";
  host.Dest = dir / "out";
  host.Script = script;
  RunBatch(host);
  // saved is true when the run left any file in out.
  if (saved) *saved = !ListFiles(dir / "out").empty();
  // The first log line is the file name; the rest are the script's own lines.
  return Lines(host.Log.begin() + 1, host.Log.end());
}

}  // namespace

// After ResizeCanvas, a trailing comment becomes the colour. Its first character is dropped and
// the rest read as hex, so "// note" gives '$/ note'. After Resize the comment becomes the
// resampling method.
TEST(ScriptLanguageTest, LineCases) {
  // A value line is three blanks, the expression text, " = " and the value; Width/3 of 4 shows
  // 1.3333333. A line starting with ':', such as ":k=3;", defines k and logs nothing.
  struct {
    Lines script;
    Lines log;
  } cases[] = {
      // Names are case-sensitive: not a command, so an expression.
      {{"resize(100,100)"}, {" --resize(100,100): Undefined symbol: resize"}},
      // Blanks around the name and the arguments are removed.
      {{"ResizeCanvas (6, 5 , 0,0)", "Width"}, {"   Width = 6"}},
      // A comment after a command is read as its next argument.
      {{"ResizeCanvas(6,5,0,0) // note"},
       {" --ResizeCanvas(6,5,0,0) // note: '$/ note' is not a valid integer value"}},
      {{"// Width", "  ", "@label", "Width "}, {"   Width = 4"}},
      {{":k=3;", "k*2"}, {"   k*2 = 6"}},
      {{"Height", "BPP", "Width/3"}, {"   Height = 3", "   BPP = 24", "   Width/3 = 1.3333333"}},
      // SkipNextIf followed by a blank line skips only the blank line.
      {{"SkipNextIf(Width<1000)", "", "bogus"}, {" --bogus: Undefined symbol: bogus"}},
      {{"SkipNextIf(Width>1000)", "bogus"}, {" --bogus: Undefined symbol: bogus"}},
      {{"SkipNextIf(Width<1000)", "bogus", "Width"}, {"   Width = 4"}},
      {{"SkipNextIf(1)"}, {}},  // on the last line: no effect
      // Forward scan; two labels of one name: the later registration wins.
      {{"goto(@a)", "bogus", "@a", "bogus", "@a", "Width"}, {"   Width = 4"}},
      {{"goto(a)"}, {" --goto(a): @ expected"}},
      {{"goto(@nowhere)"}, {" --goto(@nowhere): Label nowhere not found"}},
      {{"goto()"}, {" --goto(): Argument expected"}},
      {{"Sharpen()"}, {" --Sharpen(): Argument expected"}},
      {{"MedianFilter(3.2)"}, {" --MedianFilter(3.2): Argument value must be integer"}},
      {{"MedianFilter(1)"}, {" --MedianFilter(1): Argument value not in allowed range"}},
      {{"MedianFilter(0/0)"}, {" --MedianFilter(0/0): Invalid floating point operation"}},
      {{"SetPNGQuality(50)"}, {" --SetPNGQuality(50): Argument value not in allowed range"}},
      {{"SetPNGFilter(Zip)"}, {" --SetPNGFilter(Zip): Invalid argument"}},
      {{"AutoColorCorrection(x)"}, {" --AutoColorCorrection(x): Invalid argument"}},
      {{"Resize(10,10,Nearest)"}, {" --Resize(10,10,Nearest): Invalid resampling method"}},
      {{"Resize(10,10) // note"}, {" --Resize(10,10) // note: Invalid resampling method"}},
      // An error ends the file's script.
      {{"bogus", "Width"}, {" --bogus: Undefined symbol: bogus"}},
      {{"Make24bit", "Width+Height"}, {"   Width+Height = 7"}},
  };
  // Range and integer errors come from the argument readers tested below, while 0/0 gives the
  // evaluator's own error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.front());
    EXPECT_EQ(RunScript(c.script), c.log);
  }
}

TEST(ScriptLanguageTest, FailedScriptIsNotSaved) {
  // saved starts true, so the false checked below comes from the run.
  bool saved = true;
  RunScript({"Width", "bogus"}, &saved);
  // An error on any line leaves no output for the file, even after lines that worked.
  EXPECT_FALSE(saved);
  RunScript({"Width"}, &saved);
  EXPECT_TRUE(saved);
}

TEST(ScriptLanguageTest, ResizeCanvasColours) {
  // One folder serves all cases; each RunBatch rewrites out/a.bmp.
  TTempFolder dir;
  WriteTestImage(dir / "in/a.bmp", 4, 3);
  TTestHost host;
  host.Source = dir / "in";
  host.Dest = dir / "out";
  // The expected bytes are those of the top-left pixel, which lies in the added border at offset
  // 1, 1. #FF0000 gives red 255. Without '#' the first F is dropped and "F0000" leaves 0x0F in
  // red. No colour gives black.
  struct {
    const char* line;
    std::uint8_t blue, green, red;
  } cases[] = {
      {"ResizeCanvas(Width+2,Height+2,1,1,#FF0000)", 0, 0, 255},
      {"ResizeCanvas(Width+2,Height+2,1,1,FF0000)", 0, 0, 0x0F},
      {"ResizeCanvas(Width+2,Height+2,1,1)", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    host.Script = {c.line};
    RunBatch(host);
    TLinearBitmap out;
    out.LoadFromFile(dir / "out/a.bmp");
    // The 4 x 3 image grows by 2 each way.
    ASSERT_EQ(out.Width, 6);
    ASSERT_EQ(out.Height, 5);
    const std::uint8_t* corner = out.ScanLine(0);
    // BMP bytes run B, G, R.
    EXPECT_EQ(corner[0], c.blue);
    EXPECT_EQ(corner[1], c.green);
    EXPECT_EQ(corner[2], c.red);
  }
}

namespace {

// Members are built in declaration order: host, then state on host, then reader on state, so that
// order must stay.
class ArgumentReaderTest : public ::testing::Test {
 protected:
  TTestHost host;
  TBatchRunState state{host};
  TScriptInterpreter reader{state};
};

}  // namespace

TEST_F(ArgumentReaderTest, NextArgumentSplitsAtTopLevelCommas) {
  // NextArgument trims blanks and splits at commas outside parentheses. Quotes keep the comma in
  // "x,y" together.
  reader.Arguments = R"( a , f(b,c) ,"x,y", "(" ,q)) tail)";
  EXPECT_EQ(reader.NextArgument(), "a");
  EXPECT_EQ(reader.NextArgument(), "f(b,c)");
  EXPECT_EQ(reader.NextArgument(), "\"x,y\"");
  // Parentheses count also inside quotes.
  EXPECT_EQ(reader.NextArgument(), "\"(\" ,q)");
  // The ')' that closes the list ends the reading and belongs neither to the argument nor to the
  // rest.
  EXPECT_EQ(reader.Arguments, " tail");

  reader.Arguments = "last";
  // Without a closing ')', the last argument runs to the end of the text.
  EXPECT_EQ(reader.NextArgument(), "last");
  EXPECT_FALSE(reader.MoreArguments());
  // Once the text is used up, asking again throws.
  EXPECT_THROW(reader.NextArgument(), Exception);
  // A blank argument before a comma is an error, not an empty string.
  reader.Arguments = " ,x";
  try {
    reader.NextArgument();
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Argument expected");
  }
}

TEST_F(ArgumentReaderTest, NumbersAndIntegers) {
  // Values a few hundred-thousandths from an integer are taken as that integer, and a trailing ')'
  // ends the text. 1000.05 passes the range check but fails the integer check, while 1000.2 fails
  // the range check. 1/0 is reported as out of range, and "2 3" fails in the expression parser.
  struct {
    const char* text;
    int min, max;
    int value;
    const char* error;
  } cases[] = {
      {"3.00004", 2, 1000, 3, nullptr},
      {"2.99996)", 2, 1000, 3, nullptr},
      {"3.2", 2, 1000, 0, "Argument value must be integer"},
      {"1", 2, 1000, 0, "Argument value not in allowed range"},
      {"1000.00005", 2, 1000, 1000, nullptr},
      {"1000.05", 2, 1000, 0, "Argument value must be integer"},
      {"1000.2", 2, 1000, 0, "Argument value not in allowed range"},
      {"2147483647", -1, 2147483647, 2147483647, nullptr},
      {"-1", -1, 2147483647, -1, nullptr},
      {"1/0", 0, 10, 0, "Argument value not in allowed range"},
      {"2 3", 0, 10, 0, "Operator expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    reader.Arguments = c.text;
    if (c.error) {
      try {
        reader.IntegerArgument(c.min, c.max);
        ADD_FAILURE() << "no error";
      } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), c.error);
      }
    } else {
      EXPECT_EQ(reader.IntegerArgument(c.min, c.max), c.value);
    }
  }
  // Defaults are taken, and checked, once no argument text is left.
  reader.Arguments = "";
  // With no text left, the default is used, and it must lie within min to max.
  EXPECT_EQ(reader.IntegerArgument(0, 255, 7), 7);
  EXPECT_EQ(reader.NumberArgument(0, 1, 0.5L), 0.5L);
  // The default 0 is below the minimum 1, so it throws.
  EXPECT_THROW(reader.NumberArgument(1, 2, 0.0L), Exception);
  EXPECT_THROW(reader.NumberArgument(1, 2), Exception);  // no default: required
}

TEST_F(ArgumentReaderTest, Colours) {
  // The first character is read as '$' and the rest as hex. The low three bytes are then reversed
  // so the first pair lands in the low byte: #12345678 keeps 0x12 on top and gives 0x12785634.
  // More than 32 bits, no digits or a blank inside all fail.
  struct {
    const char* text;
    std::uint32_t color;
    const char* error;
  } cases[] = {
      {"#FF0000", 0x0000FF, nullptr},  // red in the low byte
      {"#00ff00", 0x00FF00, nullptr},
      {"#0000FF", 0xFF0000, nullptr},
      {"FF0000", 0x00000F, nullptr},  // the first character is dropped whatever it is
      {"#12345678", 0x12785634, nullptr},
      {"#000000FFFFFF", 0xFFFFFF, nullptr},  // leading zeros are free
      {"#1FFFFFFFF", 0, "'$1FFFFFFFF' is not a valid integer value"},
      {"#", 0, "'$' is not a valid integer value"},
      {"#GG", 0, "'$GG' is not a valid integer value"},
      {"#FF FF", 0, "'$FF FF' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    reader.Arguments = c.text;
    if (c.error) {
      try {
        reader.ColorArgument();
        ADD_FAILURE() << "no error";
      } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), c.error);
      }
    } else {
      EXPECT_EQ(reader.ColorArgument(), c.color);
    }
  }
}

TEST_F(ArgumentReaderTest, TextArguments) {
  // The symbols go into GlobalSymbols, where the reader's expressions look them up.
  GlobalSymbols->SetSymbol("Width", std::make_unique<TSymbolValue>(640));
  GlobalSymbols->SetSymbol("Height", std::make_unique<TSymbolValue>(480));
  auto name = std::make_shared<std::string>("sub/x.jpg");
  // FileName yields the name without its extension, as the cases show: sub/x.jpg reads as sub/x.
  GlobalSymbols->SetSymbol("FileName", std::make_unique<TFileNameSymbol>(name));
  // Quoted strings and expression values are joined in turn. Numbers use the log's general format,
  // so 640/3 shows 213.33333 and 1e9 shows 1E0009. An unclosed quote runs to the end, comma and
  // all.
  struct {
    const char* text;
    const char* result;
  } cases[] = {
      {R"("Size: "Width"x"Height)", "Size: 640x480"},
      {"FileName", "sub/x"},
      {R"("File "FileName" at "Width/3)", "File sub/x at 213.33333"},
      {R"("unclosed, still one)", "unclosed, still one"},
      {"1e9", "1E0009"},
      {R"("")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    reader.Arguments = c.text;
    EXPECT_EQ(reader.TextArgument(), c.result);
  }
  // Two strings in a row with no value between them raise "Value expected".
  reader.Arguments = R"("a" "b")";
  try {
    reader.TextArgument();
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Value expected");
  }
}

TEST(CommandIndexTest, KeysFromTheTable) {
  // CommandIndex maps "Name(" keys to 1-based command numbers. Lookups are case-sensitive and need
  // the "(".
  ASSERT_TRUE(CommandIndex);
  EXPECT_EQ(CommandIndex->Count(), 35);
  struct {
    const char* key;
    int number;
  } cases[] = {{"AdaptiveNoiseReduction(", 1}, {"Invert(", 5}, {"goto(", 21},
               {"CombineWithPrevious(", 33}, {"ApplyColorMap(", 35}, {"invert(", -1},
               {"Goto(", -1}, {"Invert", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const int index = CommandIndex->IndexOf(c.key);
    // Values(index) holds the command number of the key that was found.
    EXPECT_EQ(index < 0 ? -1 : CommandIndex->Values(index), c.number);
  }
}

// Each command's enum value, table row, text and index entry agree: the
// names are written here a second time on purpose, so that a row whose text
// does not match its command fails.
TEST(CommandIndexTest, TableEnumAndIndexAgree) {
  using C = TBatchCommand;
  const struct {
    C command;
    const char* name;
  } commands[] = {
      {C::AdaptiveNoiseReduction, "AdaptiveNoiseReduction"}, {C::AutoColorCorrection, "AutoColorCorrection"},
      {C::Deinterlace, "Deinterlace"}, {C::MakeGrayscale, "MakeGrayscale"}, {C::Invert, "Invert"},
      {C::MaxSize, "MaxSize"}, {C::Mirror, "Mirror"}, {C::Resize, "Resize"}, {C::Rotate, "Rotate"},
      {C::Make24bit, "Make24bit"}, {C::SetPluginOptions, "SetPluginOptions"}, {C::SkipNextIf, "SkipNextIf"},
      {C::JPEGFilter, "JPEGFilter"}, {C::MedianFilter, "MedianFilter"}, {C::Smooth, "Smooth"},
      {C::SetJPEGSizeLimit, "SetJPEGSizeLimit"}, {C::SetJPEGQuality, "SetJPEGQuality"},
      {C::SetPNGQuality, "SetPNGQuality"}, {C::Make8bit, "Make8bit"}, {C::Sharpen, "Sharpen"},
      {C::Goto, "goto"}, {C::SetPNGFilter, "SetPNGFilter"}, {C::AddText, "AddText"}, {C::Stamp, "Stamp"},
      {C::ResizeCanvas, "ResizeCanvas"}, {C::AutoBlackWhitePoint, "AutoBlackWhitePoint"},
      {C::Deskew, "Deskew"}, {C::Filter, "Filter"}, {C::RegisterWithPrevious, "RegisterWithPrevious"},
      {C::ClearEXIF, "ClearEXIF"}, {C::IncreaseLocalContrast, "IncreaseLocalContrast"},
      {C::LensCorrection, "LensCorrection"}, {C::CombineWithPrevious, "CombineWithPrevious"},
      {C::CopyToClipboard, "CopyToClipboard"}, {C::ApplyColorMap, "ApplyColorMap"},
  };
  ASSERT_TRUE(CommandIndex);
  // The numbers follow the table order: row i is command i + 1.
  ASSERT_EQ(std::size(commands), CommandRows.size());
  EXPECT_EQ(CommandIndex->Count(), static_cast<int>(CommandRows.size()));
  for (std::size_t i = 0; i < std::size(commands); ++i) {
    const auto& c = commands[i];
    SCOPED_TRACE(c.name);
    const int number = static_cast<int>(i) + 1;
    EXPECT_EQ(static_cast<int>(c.command), number);
    EXPECT_EQ(CommandRows[i].Command, c.command);
    // Every row has a handler.
    EXPECT_NE(CommandRows[i].Execute, nullptr);
    EXPECT_EQ(CommandName(c.command), c.name);
    // The key is the name plus "(", so goto is found only in lowercase.
    const int index = CommandIndex->IndexOf(std::string(c.name) + "(");
    ASSERT_GE(index, 0);
    EXPECT_EQ(CommandIndex->Values(index), number);
  }
}

TEST(RunSymbolsTest, FileLogLine) {
  // Each "|f" in the template is replaced by the file name.
  EXPECT_EQ(BuildFileLogLine("|f and |f", "sub/x.jpg"), "sub/x.jpg and sub/x.jpg");
  EXPECT_EQ(BuildFileLogLine("File: ", "x.jpg"), "File: x.jpg");
  // An empty template logs the name alone.
  EXPECT_EQ(BuildFileLogLine("", "x.jpg"), "x.jpg");
  // A '|' not followed by 'f' is kept as text.
  EXPECT_EQ(BuildFileLogLine("|f|f|", "a"), "aa|");
  // A name that holds "|f" itself is put in once, not again and again.
  EXPECT_EQ(BuildFileLogLine("[|f]", "a|f.jpg"), "[a|f.jpg]");
  // With true the subfolder stays in the shown name.
  EXPECT_EQ(DisplayName("sub/x.jpg", true), "sub/x.jpg");
}
