// Script files (.bsc): reading and writing the job.
#include "ScriptFile.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <strings.h>

#include "TextFiles.h"

// Each CR, LF or CR LF pair ends the text before it as one line, so "a\r\nb\n\nc" gives "a", "b",
// "" and "c", "a\n" gives only "a", and an empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // A CR directly followed by LF is one break; the LF is stepped over so that it does not end an
    // extra empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

namespace {

// The value of the first line whose name (the text before its first '=')
// equals `name` case-insensitively; empty when there is none.
std::string SettingValue(const std::vector<std::string>& lines, std::size_t first,
                         const char* name) {
  // The search starts at first, the marker line, which has no '=' and so is passed over; among
  // duplicate names the earliest wins, and the value keeps any blanks.
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (strcasecmp(line.substr(0, equals).c_str(), name) == 0) return line.substr(equals + 1);
  }
  return {};
}

// A decimal 32-bit integer with optional blanks around it and an optional
// sign, or `fallback`.
int ToIntDefault(const std::string& text, int fallback) {
  // Only spaces count as blanks, not tabs.
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const std::size_t digitsStart = i;
  long long value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + (text[i++] - '0');
    // The limit is INT_MAX + 1 so that "-2147483648" survives until the sign is applied; longer
    // digit runs stop here before the long long can overflow.
    if (value > static_cast<long long>(INT_MAX) + 1) return fallback;
  }
  if (i == digitsStart) return fallback;
  while (i < text.size() && text[i] == ' ') ++i;
  // Any other trailing character, as in "12x", rejects the whole text.
  if (i != text.size()) return fallback;
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return fallback;
  return static_cast<int>(value);
}

}  // namespace

TBatchJob ParseScriptFile(std::string_view text) {
  const std::vector<std::string> lines = SplitLines(text);
  TBatchJob job;
  std::size_t i = 0;
  // Lines up to the first exact marker line are script; without a marker, i ends at lines.size(),
  // so every setting below reads as empty.
  for (; i < lines.size() && lines[i] != ScriptMarker; ++i) job.Script.push_back(lines[i]);
  job.Folder = SettingValue(lines, i, "Folder");
  job.DestFolder = SettingValue(lines, i, "DestFolder");
  job.FormatString = SettingValue(lines, i, "FormatString");
  // An empty or malformed OutputFormat becomes 1, not the struct's -1.
  job.OutputFormat = ToIntDefault(SettingValue(lines, i, "OutputFormat"), 1);
  // Only the exact text "1" sets a flag; "true" or " 1" leave it false.
  job.UseSlash = SettingValue(lines, i, "UseSlash") == "1";
  job.Recursive = SettingValue(lines, i, "Recursive") == "1";
  return job;
}

std::string FormatScriptFile(const TBatchJob& job) {
  std::string text;
  for (const std::string& line : job.Script) text += line + "\r\n";
  text += std::string(ScriptMarker) + "\r\n";
  text += "Folder=" + job.Folder + "\r\n";
  text += "DestFolder=" + job.DestFolder + "\r\n";
  text += "FormatString=" + job.FormatString + "\r\n";
  text += "OutputFormat=" + std::to_string(job.OutputFormat) + "\r\n";
  text += std::string("UseSlash=") + (job.UseSlash ? "1" : "0") + "\r\n";
  text += std::string("Recursive=") + (job.Recursive ? "1" : "0") + "\r\n";
  return text;
}

TBatchJob LoadScriptFile(const std::string& fileName) {
  return ParseScriptFile(ReadTextFile(fileName));
}

void SaveScriptFile(const std::string& fileName, const TBatchJob& job) {
  WriteTextFile(fileName, FormatScriptFile(job));
}
