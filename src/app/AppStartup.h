// The desktop program from its entry: the process start-up, the choice
// between the window and the headless run, and the event loop.
#pragma once

#include <string>
#include <vector>

#include "IdleActions.h"

// The toolkit's idle moment: a zero-time single-shot timer runs the pending
// idle actions once the event queue is empty.
class TQtIdleScheduler : public TIdleScheduler {
 public:
  void RequestIdleCall() override;
};

// True when the environment names a display of any kind (X, Wayland) or a
// platform; without one the toolkit cannot start at all.
bool DisplayNamed();

// True when a window can be shown: the platform was chosen explicitly
// (QT_QPA_PLATFORM) or the X display named by DISPLAY accepts a connection.
bool DisplayAvailable();

// The command-line job without a window, as pixmill-cli runs it: log lines
// on stdout, messages on stderr, Ctrl+C cancels. Exit code 1 when an error
// escaped the run, else 0. Needs the process start-up.
int RunHeadless(const std::vector<std::string>& parameters);

// The whole program: returns its exit code.
int RunPixmill(int argc, char** argv);
