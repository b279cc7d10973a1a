// Command line of pixmill-cli.
#include "CliOptions.h"

#include <charconv>
#include <string_view>

namespace {

enum class TOptionKind {
  Source, Dest, Format, LogFormat, Script, Line, Recursive, Slash, ListFormats, Help,
  Shard, ListFiles, OnlyMissing, Version
};

struct TOptionSpec {
  std::string_view Name;
  TOptionKind Kind;
  bool TakesValue;
};

constexpr TOptionSpec Options[] = {
    {"--source", TOptionKind::Source, true},       {"--dest", TOptionKind::Dest, true},
    {"--format", TOptionKind::Format, true},       {"--log-format", TOptionKind::LogFormat, true},
    {"--script", TOptionKind::Script, true},       {"-e", TOptionKind::Line, true},
    {"--recursive", TOptionKind::Recursive, false}, {"--slash", TOptionKind::Slash, false},
    {"--list-formats", TOptionKind::ListFormats, false}, {"--help", TOptionKind::Help, false},
    {"-h", TOptionKind::Help, false},              {"--shard", TOptionKind::Shard, true},
    {"--list", TOptionKind::ListFiles, false},     {"--only-missing", TOptionKind::OnlyMissing, false},
    {"--version", TOptionKind::Version, false},
};

const TOptionSpec* FindOption(std::string_view name) {
  for (const TOptionSpec& entry : Options)
    if (entry.Name == name) return &entry;
  return nullptr;
}

// A whole number of decimal digits only (no sign, no blanks); false when
// the text is not one or does not fit an int.
bool ReadCount(std::string_view text, int& number) {
  // Nine digits are at most 999,999,999, below the int limit of 2,147,483,647, so from_chars
  // cannot overflow. Longer text is refused even when it has leading zeros, as "0000000001" does.
  // Empty text is refused as well.
  if (text.empty() || text.size() > 9) return false;
  // The digit check refuses '+', '-' and blanks. Without it, from_chars would accept a leading '-'
  // for an int and stop early at other characters.
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  // Every character is a digit, so from_chars reads the whole text. Only its error code needs
  // checking.
  return std::from_chars(text.data(), text.data() + text.size(), number).ec == std::errc();
}

}  // namespace

void ParseShard(const std::string& text, int& index, int& count) {
  // The text is split at the first '/'. For "2/4/1" the N part is "4/1", which fails the digit
  // check.
  const std::size_t slash = text.find('/');
  int k = 0, n = 0;
  // For "2/4", K is read as 2 and N as 4. Text such as "/4", "2/" or "2" with no slash gets this
  // message.
  if (slash == std::string::npos || !ReadCount(std::string_view(text).substr(0, slash), k) ||
      !ReadCount(std::string_view(text).substr(slash + 1), n))
    throw ECliUsage("Option --shard needs K/N, two whole numbers such as 2/4, not \"" + text + "\"");
  // N is checked before K, so "0/0" is reported as a bad N.
  if (n < 1) throw ECliUsage("Option --shard " + text + ": the number of shards N must be at least 1");
  // Text such as "0/4" or "5/4" is refused here.
  if (k < 1 || k > n)
    throw ECliUsage("Option --shard " + text + ": the shard K must be between 1 and N (" +
                    std::to_string(n) + ")");
  // The outputs are written only after every check passes. On a throw, index and count keep their
  // earlier values.
  index = k;
  count = n;
}

TCliOptions ParseCliOptions(const std::vector<std::string>& arguments) {
  TCliOptions options;
  std::vector<std::string> words;
  // Set by "--". After it, every argument is a word, even one that starts with '-'.
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-", or any argument that does not start with '-', is a word for the job file name.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      words.push_back(argument);
      continue;
    }
    // The "--" itself is consumed and is not added to the words.
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> value;
    const std::size_t equals = argument.find('=');
    // The rfind call with position 0 is a prefix test. Only arguments starting with "--" are
    // split, at the first '=', so "--dest=/a=b" gets the value "/a=b". Short names such as "-e=x"
    // are looked up whole and are unknown.
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const TOptionSpec* entry = FindOption(name);
    // For "--bogus=1" the message names "--bogus", because the value is already split off.
    if (!entry) throw ECliUsage("Unknown option: " + name);
    if (entry->TakesValue && !value) {
      // The next argument is taken as the value even if it starts with '-', so "-e -x" adds the
      // script line "-x". Advancing i keeps that argument from being parsed again.
      if (i + 1 >= arguments.size()) throw ECliUsage("Option " + name + " needs a value");
      value = arguments[++i];
    }
    // A flag given with '=' is refused. This includes "--recursive=", whose value is empty but
    // present.
    if (!entry->TakesValue && value) throw ECliUsage("Option " + name + " takes no value");
    switch (entry->Kind) {
      // A repeated single-value option keeps its last value. Only -e gathers all of its values.
      case TOptionKind::Source: options.Source = *value; break;
      case TOptionKind::Dest: options.Dest = *value; break;
      case TOptionKind::Format: options.Format = *value; break;
      case TOptionKind::LogFormat: options.LogFormat = *value; break;
      case TOptionKind::Script: options.ScriptFile = *value; break;
      case TOptionKind::Line: options.Lines.push_back(*value); break;
      case TOptionKind::Recursive: options.Recursive = true; break;
      case TOptionKind::Slash: options.Slash = true; break;
      case TOptionKind::ListFormats: options.ListFormats = true; break;
      case TOptionKind::Help: options.Help = true; break;
      // ParseShard's ECliUsage passes to the caller unchanged. A later --shard overwrites an
      // earlier one.
      case TOptionKind::Shard: ParseShard(*value, options.ShardIndex, options.ShardCount); break;
      case TOptionKind::ListFiles: options.ListFiles = true; break;
      case TOptionKind::OnlyMissing: options.OnlyMissing = true; break;
      case TOptionKind::Version: options.Version = true; break;
    }
  }
  // The words "My" and "Job.bsc" become "My Job.bsc". With no words, JobFile stays empty and no
  // job file is loaded.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) options.JobFile += ' ';
    options.JobFile += words[i];
  }
  return options;
}

// The raw literal has static storage, so the returned pointer stays valid for the whole program.
const char* CliHelpText() {
  return R"(Usage: pixmill-cli [options] [JOB.bsc]

Runs a Pixmill batch job: loads every image of the source, runs the process
script over it, saves the result in the output format under the destination
folder (keeping the subfolders below the source folder) and logs one line per
file. A job file (.bsc, as the desktop program saves it) gives the whole job;
the options set or override its fields, so a job can also be given by options
alone.

Options:
  --source TEXT      the source: a folder, a folder and a wildcard pattern
                     such as /pics/*.jpg, one image file, or a list file
                     (.txt or .csv, one path per line, optional text after
                     the last ';' or '|' that the script reads as Str)
  --dest FOLDER      the destination folder; created when the first file is
                     saved
  --format FORMAT    the output format: an extension such as png, or a
                     description as --list-formats shows it
  --recursive        also take the files of all subfolders
  --log-format TEXT  the template of the per-file log line; every |f becomes
                     the output name (without |f the name is appended)
  --slash            show folder separators as / in the log and in FileName
  --script FILE      take the script lines from a text file (replaces the
                     job file's script)
  -e LINE            add a script line after the others; repeatable
  --shard K/N        process only the K-th of N slices of the file list
                     (1 <= K <= N): the list is made and sorted as for the
                     whole job and cut into N contiguous slices, so N runs
                     with the shards 1/N .. N/N process every file once, with
                     the outputs and log lines of one run; the commands that
                     use the previous image see none at the first file of a
                     slice, as at the first file of a run
  --only-missing     skip a file whose output exists and is not older than
                     the file, with the log line "skipped: the output exists
                     and is not older than the input"; resumes a job that was
                     stopped (outputs are only ever complete files)
  --list             print the files the run (or shard) would process, one
                     per line as the input path, a tab and the output path,
                     and process nothing (with --only-missing: the files it
                     would not skip); exit codes as for a run
  --list-formats     list the output formats, numbered as a job file's
                     OutputFormat counts them, and exit
  --version          show the program's version and exit
  -h, --help         show this help and exit
Options take their value as the next argument or after '=' (--dest=/out).
Arguments that are not options are joined with single blanks into the job
file's name.

One job over many machines: run it N times with --shard 1/N .. N/N under a
scheduler, on folders all machines share; the shards' logs joined in shard
order are the log of one run. The source tree's deploy/ folder holds recipes
for GNU parallel (one machine or over SSH), Slurm job arrays and Kubernetes
Indexed Jobs, and a script that merges the logs.

Log lines go to standard output as they are made; messages go to standard
error. While standard error is a terminal, a progress line shows the files
done, the estimated remaining time and the current file. Ctrl+C cancels the
run at its next check; a second Ctrl+C ends the program at once.

Exit codes:
  0  the run finished and no file failed (also when no files were found)
  1  an error escaped the run: the job file or script file cannot be read,
     no output format is chosen, the run was cancelled, or another error
  2  the job was refused: the command line is wrong, or a check of the job
     failed (source or destination not given, destination same as source)
  3  the run finished but at least one file failed; its error is in the log
)";
}
