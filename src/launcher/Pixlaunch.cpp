// libpixlaunch.so: the launcher plug-in of the host image program. The host
// loads it, calls RegisterPlugin once with its callback and ProcessImage
// when the user picks the registered command; the plug-in offers "Batch
// processor" in the "Plugins" menu when pixmill is installed in the host's
// "ProcessingPlugins" folder, and starts it, detached and without a shell.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "PluginApi.h"

extern char** environ;

namespace {

// The record handed to the host with request 1.
struct TPluginCommand {
  const char* MenuName;
  const char* CommandName;
  const char* CommandHint;
  std::int32_t CommandId;
};

using THostCallback = std::int32_t (*)(std::int32_t request, void* data);

constexpr std::int32_t BatchCommandId = 3;
constexpr std::int32_t RegisterCommandRequest = 1;
constexpr std::int32_t NotSupported = PIXMILL_RESULT_NOT_SUPPORTED;

TPluginCommand Command{"Plugins", "Batch processor", "Batch conversion and/or processing", BatchCommandId};

// State between calls: the host's callback and the plug-in folder.
THostCallback Callback = nullptr;
char PluginFolder[256] = "";

// Appends text to a 256-byte buffer; the result is cut to 255 characters.
void Append(char (&buffer)[256], const char* text) {
  const std::size_t used = strnlen(buffer, 255);
  std::size_t room = 255 - used;
  const std::size_t length = strnlen(text, room);
  std::memcpy(buffer + used, text, length);
  buffer[used + length] = '\0';
}

// The program's path: plug-in folder + "pixmill", cut to 255 characters.
void ProgramPath(char (&path)[256]) {
  path[0] = '\0';
  Append(path, PluginFolder);
  Append(path, "pixmill");
}

// The host's program folder, with a trailing '/', cut to 255 characters.
void HostFolder(char (&folder)[256]) {
  char exe[4096];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  folder[0] = '\0';
  if (length <= 0) return;
  exe[length] = '\0';
  char* slash = std::strrchr(exe, '/');
  if (slash) slash[1] = '\0';
  Append(folder, exe);
}

// The plug-in must not go while a reaper thread of it runs.
void KeepLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&KeepLoaded), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void StartProgram(const char* path) {
  // A program that others may change is not started.
  struct stat status {};
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & S_IWOTH) != 0) return;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGCHLD, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Its own session: the program outlives the host and its terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char program[256];
  std::memcpy(program, path, sizeof program);
  char* arguments[] = {program, nullptr};
  pid_t child = 0;
  const int result = posix_spawn(&child, path, nullptr, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) return;
  // Reaped in the background, so no exited child lingers in the host.
  KeepLoaded();
  std::thread([child] {
    int ignored;
    while (waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

extern "C" {

std::int32_t RegisterPlugin(THostCallback callback) PIXMILL_PLUGIN_EXPORT("RegisterPlugin$$YGHP6GHHPAX$Z$Z");
std::int32_t ProcessImage(std::int32_t command, TImageContainer* image)
    PIXMILL_PLUGIN_EXPORT("ProcessImage$$YGHHPAUTImageContainer$$$Z");

std::int32_t RegisterPlugin(THostCallback callback) {
  Callback = callback;
  HostFolder(PluginFolder);
  Append(PluginFolder, "ProcessingPlugins/");
  if (!callback) return 0;
  char path[256];
  ProgramPath(path);
  struct stat status {};
  if (stat(path, &status) != 0 || S_ISDIR(status.st_mode)) return 1;
  return callback(RegisterCommandRequest, &Command);
}

std::int32_t ProcessImage(std::int32_t command, TImageContainer* /*image*/) {
  if (command != BatchCommandId) return NotSupported;
  // Before RegisterPlugin there is no folder, and a bare "pixmill" would be
  // looked for wherever the host happens to be.
  if (PluginFolder[0] == '\0') return 1;
  char path[256];
  ProgramPath(path);
  StartProgram(path);
  return 1;
}

}  // extern "C"
