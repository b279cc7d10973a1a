// pixmill-cli: the console front end of the batch engine.
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "CliRun.h"
#include "FormatPlugins.h"
#include "Startup.h"

namespace {

// Set by the Ctrl+C handler; the run polls it. The one global of the
// program, because a signal handler can reach nothing else.
volatile std::sig_atomic_t CancelRequested = 0;

void OnInterrupt(int) { CancelRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  // The first Ctrl+C asks the run to stop at its next check; SA_RESETHAND
  // puts the default action back, so a second Ctrl+C ends the program.
  // SA_RESTART: a file operation under way finishes instead of failing.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  PixmillStartup();
  // The format plug-ins the desktop program loads, so their formats work
  // here too.
  LoadFormatPlugins(PeekKorvelaHome());
  const TCliExit code =
      RunCli(arguments, stdout, stderr, &CancelRequested, isatty(STDERR_FILENO) != 0);
  PixmillShutdown();
  return static_cast<int>(code);
}
