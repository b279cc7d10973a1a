// Text lines: break detection, preset breaks, the end of the data, writing.
#include "TextStrm.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MemStream.h"

namespace {

// Rewinds after writing so a reader starts at the first byte.
void Fill(TMemStream& memory, const std::string& bytes) {
  memory.Write(bytes.data(), static_cast<int>(bytes.size()));
  memory.Seek(0);
}

// Reads lines until AtEnd; "!" marks an exception from ReadLine.
std::vector<std::string> ReadAll(const std::string& bytes, int bufferSize, int primary = -1,
                                 int secondary = -1) {
  TMemStream memory;
  Fill(memory, bytes);
  TTextStream text(bufferSize, memory, 0);
  // -1 leaves a break unset, to be worked out from the first line; any other value presets it.
  text.PrimaryBreak = primary;
  text.SecondaryBreak = secondary;
  std::vector<std::string> lines;
  // The guard stops at 100 lines should AtEnd never turn true; an exception adds "!" and ends the
  // list.
  for (int guard = 0; !text.AtEnd() && guard < 100; ++guard) {
    try {
      lines.push_back(text.ReadLine());
    } catch (const EInOutError&) {
      lines.push_back("!");
      break;
    }
  }
  return lines;
}

}  // namespace

TEST(TextStream, ReadsEveryLineBreakConvention) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string bytes;
    int primary, secondary;
    Lines expected;
  } cases[] = {
      {"CR LF", "ab\r\ncd", -1, -1, {"ab", "cd"}},
      {"LF", "ab\ncd\n", -1, -1, {"ab", "cd"}},
      {"CR", "ab\rcd", -1, -1, {"ab", "cd"}},
      {"no break", "abc", -1, -1, {"abc"}},
      {"empty lines", "\n\nx\n", -1, -1, {"", "", "x"}},
      // Line feed fixed by the first line: a stray carriage return is dropped.
      {"stray CR", "ab\ncd\rx", -1, -1, {"ab", "cdx"}},
      // Carriage return fixed by the first line: a trailing CR LF gives one
      // more, empty, line.
      {"CR LF at end", "ab\r\ncd\r\n", -1, -1, {"ab", "cd", ""}},
      {"preset LF LF", "\nab\n", '\n', '\n', {"", "ab"}},
      {"preset LF keeps CR", "a\r\nb", '\n', '\n', {"a\r", "b"}},
  };
  for (const Case& c : cases) {
    // Buffers of 2, 3 and 5 split CR LF pairs and lines across refills; 65536 holds the whole
    // input at once.
    for (int bufferSize : {2, 3, 5, 65536}) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(bufferSize));
      EXPECT_EQ(ReadAll(c.bytes, bufferSize, c.primary, c.secondary), c.expected);
    }
  }
}

TEST(TextStream, BreaksAreDetectedOnceAndLinesCounted) {
  TMemStream memory;
  Fill(memory, "ab\r\ncd\r\n");
  TTextStream text(-1, memory, 0);
  EXPECT_EQ(text.ReadLine(), "ab");
  // The first CR LF fixes both breaks for the rest of the stream.
  EXPECT_EQ(text.PrimaryBreak, '\r');
  EXPECT_EQ(text.SecondaryBreak, '\n');
  EXPECT_EQ(text.ReadLine(), "cd");
  EXPECT_EQ(text.LineCount, 2);

  TMemStream lf;
  Fill(lf, "x\ny");
  TTextStream other(-1, lf, 0);
  other.ReadLine();
  EXPECT_EQ(other.PrimaryBreak, '\n');
  // With LF seen first, CR becomes the secondary break.
  EXPECT_EQ(other.SecondaryBreak, '\r');
}

TEST(TextStream, ErrorsAtTheEndAndWithoutReading) {
  TMemStream empty;
  TTextStream text(-1, empty, 0);
  try {
    text.ReadLine();
    ADD_FAILURE() << "ReadLine on an empty stream returned";
  } catch (const EInOutError& error) {
    // An empty stream throws at once, with the short-read text behind the reading prefix.
    EXPECT_STREQ(error.what(), "Error reading from stream - Read less than expected");
  }

  TMemStream memory;
  Fill(memory, "ab\n");
  TTextStream lines(-1, memory, 0);
  EXPECT_EQ(lines.ReadLine(), "ab");
  EXPECT_TRUE(lines.AtEnd());
  // After the last line AtEnd is true, and another ReadLine throws.
  EXPECT_THROW(lines.ReadLine(), EInOutError);

  // A read buffer of 0 means no reading, and ReadLine refuses with its own message.
  TTextStream writer(0, memory, -1);
  try {
    writer.ReadLine();
    ADD_FAILURE() << "ReadLine without a read buffer returned";
  } catch (const EInOutError& error) {
    EXPECT_STREQ(error.what(), "Cannot read from stream");
  }
}

TEST(TextStream, WritesLinesWithTheNewlineSequence) {
  TMemStream memory;
  {
    TTextStream text(0, memory, -1);
    text.WriteLine("first");
    text.WriteText("sec");
    text.WriteLine("ond");
    // NewLine defaults to CR LF, as the bytes show; switching it to LF affects only later lines.
    text.NewLine = std::string(1, '\n');
    text.WriteLine("");
    // LineCount counts WriteLine calls; WriteText ends no line.
    EXPECT_EQ(text.LineCount, 3);
  }
  // The writer was destroyed at the end of the block, and its buffered bytes are in memory.
  memory.Seek(0);
  std::string bytes(static_cast<std::size_t>(memory.Size()), '\0');
  memory.Read(bytes.data(), memory.Size());
  EXPECT_EQ(bytes, "first\r\nsecond\r\n\n");
  memory.Seek(0);
  TTextStream text(-1, memory, 0);
  EXPECT_EQ(text.ReadLine(), "first");
  EXPECT_EQ(text.ReadLine(), "second");
}
