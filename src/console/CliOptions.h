// Command line of pixmill-cli: a job file and options that set or override
// the job's fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Exceptions.h"

// A command line that cannot be understood.
PIXMILL_EXCEPTION(ECliUsage, Exception);

struct TCliOptions {
  // The job file: all non-option arguments joined by single blanks, so an
  // unquoted path with blanks works as in the desktop program's command line.
  std::string JobFile;
  std::optional<std::string> Source;
  std::optional<std::string> Dest;
  std::optional<std::string> Format;
  std::optional<std::string> LogFormat;
  std::optional<std::string> ScriptFile;
  bool Recursive = false;
  bool Slash = false;
  std::vector<std::string> Lines;  // -e lines, in order
  bool ListFormats = false;
  bool Help = false;
  bool Version = false;
  // --shard K/N: the K-th of N contiguous slices of the file list.
  int ShardIndex = 1;
  int ShardCount = 1;
  bool ListFiles = false;    // --list
  bool OnlyMissing = false;  // --only-missing
};

// Parses the arguments after the program name. Options take their value as
// the next argument or after '=' (--dest=/out); "--" ends the options.
// Throws ECliUsage with a message for the user.
TCliOptions ParseCliOptions(const std::vector<std::string>& arguments);

// Reads the value of --shard, "K/N" with 1 <= K <= N (decimal digits only);
// throws ECliUsage naming the fault otherwise.
void ParseShard(const std::string& text, int& index, int& count);

// The text of --help.
const char* CliHelpText();
