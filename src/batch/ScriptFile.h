// Script files (.bsc): the script lines, a marker line holding the single
// character 0x01, then six Name=Value settings lines of the job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A job as a script file stores it.
struct TBatchJob {
  std::vector<std::string> Script;
  std::string Folder;        // source text
  std::string DestFolder;    // destination text
  std::string FormatString;  // log template
  int OutputFormat = -1;     // index into the output-format list, -1 = none
  bool UseSlash = false;
  bool Recursive = false;

  bool operator==(const TBatchJob&) const = default;
};

// The marker line between the script and the settings.
inline constexpr std::string_view ScriptMarker = "\x01";

// Splits a text into lines at CR LF, LF or CR; a final line break does not
// start another line.
std::vector<std::string> SplitLines(std::string_view text);

// Reads a job from the text of a script file. Without a marker line every
// line is script and the settings are empty, with OutputFormat 1.
TBatchJob ParseScriptFile(std::string_view text);

// The text of a script file, lines ended by CR LF.
std::string FormatScriptFile(const TBatchJob& job);

// Reads and writes script files. A file that cannot be read or written
// raises the file error; a failed write leaves an older file untouched.
TBatchJob LoadScriptFile(const std::string& fileName);
void SaveScriptFile(const std::string& fileName, const TBatchJob& job);
