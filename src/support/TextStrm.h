// A buffered stream that reads and writes text lines. The line-break
// convention is taken from the first line read (line feed, carriage return
// + line feed, or carriage return alone) unless the caller presets it.
#pragma once

#include <string>
#include <string_view>

#include "BufStream.h"

class TTextStream : public TBufferedStream {
 public:
  // As TBufferedStream; a stream without a read buffer cannot read lines.
  TTextStream(int readBufferSize, TBaseStream& inner, int writeBufferSize);
  TTextStream(int readBufferSize, std::unique_ptr<TBaseStream> inner, int writeBufferSize);

  // Writes the bytes of the text.
  void WriteText(std::string_view text);
  // Writes the text and NewLine, and counts the line.
  void WriteLine(std::string_view text);
  // Returns the next line without its line break and counts it. Throws
  // "Cannot read from stream" without reading, and "Error reading from
  // stream - Read less than expected" when no line is left.
  std::string ReadLine();

  // The break characters, -1 until detected (or preset before the first
  // ReadLine). A secondary break before the primary one is dropped; the
  // primary one ends the line. When both are the same character, that
  // character always ends the line.
  int PrimaryBreak = -1;
  int SecondaryBreak = -1;
  std::string NewLine = "\r\n";
  int LineCount = 0;

 private:
  // Sets the breaks from the buffered bytes; false when neither is there.
  bool DetectBreaks();
};
