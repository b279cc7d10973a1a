// The desktop program's start: process start-up, window or headless run.
#include "AppStartup.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "AppDialogs.h"
#include "AppIcon.h"
#include "CliRun.h"
#include "FormatPlugins.h"
#include "MainUnit.h"
#include "Settings.h"
#include "Startup.h"

namespace {

// Set by the Ctrl+C handler of the headless run, which polls it: a signal
// handler can reach nothing else.
volatile std::sig_atomic_t CancelRequested = 0;

void OnInterrupt(int) { CancelRequested = 1; }

// Whether an X server accepts a connection, asked through the X client
// library the toolkit itself would load (none installed: no display).
bool XDisplayReachable() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
  const auto hasError = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
  bool reachable = false;
  if (connect && hasError && disconnect) {
    void* connection = connect(nullptr, nullptr);
    // xcb_connect never returns null; a failed connection reports an error.
    reachable = connection && hasError(connection) == 0;
    if (connection) disconnect(connection);
  }
  dlclose(library);
  return reachable;
}

}  // namespace

void TQtIdleScheduler::RequestIdleCall() {
  QTimer::singleShot(0, [] { ProcessIdleActions(); });
}

bool DisplayNamed() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

bool DisplayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return true;
  return XDisplayReachable();
}

int RunHeadless(const std::vector<std::string>& parameters) {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends the program
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  // "--" first: every parameter is part of the script file's name, as in
  // the window's command-line mode.
  LoadFormatPlugins(PeekKorvelaHome());
  std::vector<std::string> arguments{"--"};
  arguments.insert(arguments.end(), parameters.begin(), parameters.end());
  const TCliExit code =
      RunCli(arguments, stdout, stderr, &CancelRequested, isatty(STDERR_FILENO) != 0);
  // The desktop program's contract: 1 only when an error escaped the run.
  return code == TCliExit::Error ? 1 : 0;
}

int RunPixmill(int argc, char** argv) {
  const std::vector<std::string> parameters(argv + 1, argv + argc);
  if (parameters.size() == 1 && parameters[0] == "--version") {
    std::printf("pixmill %s\n", PIXMILL_VERSION);
    return 0;
  }
  if (!parameters.empty() && !DisplayAvailable()) {
    PixmillStartup();
    const int code = RunHeadless(parameters);
    PixmillShutdown();
    return code;
  }
  if (parameters.empty() && !DisplayNamed()) {
    // The toolkit would abort with a core dump; say what works instead.
    std::fputs("pixmill: no display to show the window on; run a job without one with "
               "\"pixmill JOB.bsc\" or pixmill-cli\n", stderr);
    return 1;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pixmill"));
  QApplication::setWindowIcon(PixmillIcon());
  PixmillStartup();
  TQtIdleScheduler scheduler;
  SetIdleScheduler(&scheduler);
  TQtDialogs dialogs;
  int code = 0;
  {
    // The toolkit took its own options (-platform, -style, ...) out of argv.
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    TMainForm form(dialogs, arguments);
    form.show();
    QApplication::exec();
    form.FormDestroy();
    code = form.ExitCode();
  }
  SetIdleScheduler(nullptr);
  CloseProgramSetup();
  PixmillShutdown();
  return code;
}
