// pixmill-cli without its process set-up: options, job, run, exit code.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

// Exit codes of pixmill-cli.
enum class TCliExit : int {
  Success = 0,       // the run finished and no file failed
  Error = 1,         // an error escaped the run (also a cancelled run)
  Refused = 2,       // bad command line, or a job check failed
  FilesFailed = 3,   // the run finished but at least one file failed
};

// Runs pixmill-cli with the arguments after the program name. Log lines go
// to out, messages and the progress line (when progress is true) to err;
// cancelFlag (may be null) turns true on Ctrl+C. Needs the process start-up.
TCliExit RunCli(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                const volatile std::sig_atomic_t* cancelFlag = nullptr, bool progress = false);
