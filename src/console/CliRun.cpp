// pixmill-cli: options, job, run, exit code.
#include "CliRun.h"

#include <errno.h>  // program_invocation_short_name

#include "BatchRun.h"
#include "CliOptions.h"
#include "ConsoleHost.h"
#include "Exceptions.h"
#include "OutputFormats.h"
#include "ScriptFile.h"
#include "TextFiles.h"

namespace {

// The message is prefixed with glibc's program_invocation_short_name. It is flushed at once so it
// appears in order with output on the other stream.
void Message(std::FILE* err, const std::string& text) {
  std::fprintf(err, "%s: %s\n", program_invocation_short_name, text.c_str());
  std::fflush(err);
}

// The job: the job file, then the options over it. Throws ECliUsage for an
// unknown format, the file errors for unreadable files.
TBatchJob MakeJob(const TCliOptions& options, const std::vector<std::string>& formats) {
  TBatchJob job;
  // The job file is loaded first, and then each option that is given overrides its field.
  // Recursive and Slash can only be switched on this way, never off.
  if (!options.JobFile.empty()) job = LoadScriptFile(options.JobFile);
  if (options.Source) job.Folder = *options.Source;
  if (options.Dest) job.DestFolder = *options.Dest;
  if (options.LogFormat) job.FormatString = *options.LogFormat;
  if (options.Recursive) job.Recursive = true;
  if (options.Slash) job.UseSlash = true;
  // --script replaces the job file's script. The -e lines are then appended after whichever script
  // is in place.
  if (options.ScriptFile) job.Script = SplitLines(ReadTextFile(*options.ScriptFile));
  job.Script.insert(job.Script.end(), options.Lines.begin(), options.Lines.end());
  if (options.Format) {
    job.OutputFormat = FindOutputFormat(formats, *options.Format);
    // A negative index means the format was not found. The resulting ECliUsage becomes exit code 2
    // in RunCli.
    if (job.OutputFormat < 0)
      throw ECliUsage("Unknown output format: " + *options.Format + " (see --list-formats)");
  }
  return job;
}

}  // namespace

TCliExit RunCli(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                const volatile std::sig_atomic_t* cancelFlag, bool progress) {
  TCliOptions options;
  try {
    options = ParseCliOptions(arguments);
    // An empty argument list parses without error but is refused here. A command line of only "--"
    // is not empty and gets past this check.
    if (arguments.empty()) throw ECliUsage("No job given");
  } catch (const ECliUsage& error) {
    Message(err, error.Message() + "\nTry 'pixmill-cli --help'.");
    return TCliExit::Refused;
  }
  // Help comes before version, and version before list-formats. All three are answered before any
  // job file is read.
  if (options.Help) {
    std::fputs(CliHelpText(), out);
    return TCliExit::Success;
  }
  if (options.Version) {
    std::fprintf(out, "pixmill-cli %s\n", PIXMILL_VERSION);
    return TCliExit::Success;
  }
  const std::vector<std::string> formats = OutputFormatList();
  if (options.ListFormats) {
    // Each format is printed with its index, which is the same number a job file's OutputFormat
    // stores.
    for (std::size_t i = 0; i < formats.size(); ++i)
      std::fprintf(out, "%zu\t%s\n", i, formats[i].c_str());
    return TCliExit::Success;
  }

  try {
    TBatchJob job;
    try {
      // Only ECliUsage from MakeJob counts as refused. A job file or script file that cannot be
      // read throws something else, which the outer handlers turn into exit code 1.
      job = MakeJob(options, formats);
    } catch (const ECliUsage& error) {
      Message(err, error.Message());
      return TCliExit::Refused;
    }
    // An index outside the list leaves no format chosen.
    std::string format;
    if (job.OutputFormat >= 0 && job.OutputFormat < static_cast<int>(formats.size()))
      format = formats[static_cast<std::size_t>(job.OutputFormat)];
    TBatchSelection selection;
    selection.ShardIndex = options.ShardIndex;
    selection.ShardCount = options.ShardCount;
    selection.OnlyMissing = options.OnlyMissing;
    if (options.ListFiles) {
      selection.ListFile = [out](const std::string& input, const std::string& output) {
        std::fprintf(out, "%s\t%s\n", input.c_str(), output.c_str());
      };
    }
    // The job is moved into the host. The progress line is switched off while only listing files.
    TConsoleHost host(std::move(job), format, out, err, cancelFlag, progress && !options.ListFiles);
    const TBatchRunResult result = RunBatch(host, selection);
    if (options.ListFiles) std::fflush(out);
    // A refused run reports 2 even if files were counted as failed. Otherwise any failed file
    // gives 3.
    if (result.Refused) return TCliExit::Refused;
    if (result.FailedFiles > 0) return TCliExit::FilesFailed;
    return TCliExit::Success;
  } catch (const EAbort&) {
    Message(err, "cancelled");
  } catch (const std::exception& error) {
    // This project's Exception supplies its own Message. Any other std::exception falls back to
    // what().
    const auto* exception = dynamic_cast<const Exception*>(&error);
    Message(err, "error: " + (exception ? exception->Message() : std::string(error.what())));
  }
  return TCliExit::Error;
}
