// The platform layer, second half: tick counts, processor count, shared
// libraries, starting programs and thread priority.
#include "Platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

// Passed to each spawned child, so started programs inherit this process's current environment.
extern char** environ;

namespace Platform {

// steady_clock is not moved by changes to the wall clock, but its starting point is unspecified,
// so only differences between two values mean anything.
std::uint64_t TickCount64() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Keeps the low 32 bits, so the value wraps to 0 after 4294967296 ms, about 49.7 days; compare
// values by unsigned subtraction.
std::uint32_t TickCount() { return static_cast<std::uint32_t>(TickCount64()); }

// On Linux the main thread's thread id equals the process id; every other thread has its own id.
bool IsMainThread() { return gettid() == getpid(); }

// Counts the CPUs this process is allowed to run on, which can be fewer than the machine has.
// sched_getaffinity fails with EINVAL when the set is smaller than the kernel's mask, so the size
// doubles from 1024 up to 1048576 CPUs. Any other error, or running out of sizes, falls back to
// the online count from sysconf. The result is never below 1.
int AvailableProcessorCount() {
  // The set grows until it holds every CPU the kernel knows.
  for (int cpus = 1024; cpus <= 1 << 20; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int result = sched_getaffinity(0, size, set);
    const int count = CPU_COUNT_S(size, set);
    CPU_FREE(set);
    if (result == 0) return count > 0 ? count : 1;
    if (errno != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

// ---- TDynamicLibrary ----

TDynamicLibrary::TDynamicLibrary(const std::string& fileName) { Load(fileName); }

TDynamicLibrary::~TDynamicLibrary() { Unload(); }

// The source's handle is set to null, so only one of the two objects will ever call dlclose on it.
TDynamicLibrary::TDynamicLibrary(TDynamicLibrary&& other) noexcept
    : Handle_(other.Handle_), Error_(std::move(other.Error_)) {
  other.Handle_ = nullptr;
}

TDynamicLibrary& TDynamicLibrary::operator=(TDynamicLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    Handle_ = other.Handle_;
    Error_ = std::move(other.Error_);
    other.Handle_ = nullptr;
  }
  return *this;
}

// Any library already held is released first, even when the new load then fails. RTLD_NOW resolves
// every symbol at once, so a missing dependency fails here rather than at the first call.
// RTLD_LOCAL keeps the library's symbols out of the global namespace.
bool TDynamicLibrary::Load(const std::string& fileName) {
  Unload();
  Handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle_) {
    const char* message = dlerror();
    // dlerror can return null, so a message naming the file is made up instead.
    Error_ = message ? message : "Cannot load " + fileName;
    return false;
  }
  Error_.clear();
  return true;
}

void TDynamicLibrary::Unload() {
  if (Handle_) dlclose(Handle_);
  Handle_ = nullptr;
}

// Null means either no library is loaded or the name was not found.
void* TDynamicLibrary::Symbol(const std::string& name) const {
  return Handle_ ? dlsym(Handle_, name.c_str()) : nullptr;
}

// ---- Programs ----

namespace {

// Releases the spawn attribute objects on every path.
class TSpawnSetup {
 public:
  // The return codes of both init calls are ignored.
  TSpawnSetup() {
    posix_spawnattr_init(&Attributes);
    posix_spawn_file_actions_init(&Actions);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attributes);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  posix_spawnattr_t Attributes;
  posix_spawn_file_actions_t Actions;
};

}  // namespace

// argv[0] is the program as given, followed by the arguments and a closing null. The pointers
// point into the callers' strings, which outlive the spawn call.
bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
  if (program.empty()) return false;
  std::vector<char*> argv;
  // The two extra slots are for the program name and the closing null.
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  TSpawnSetup setup;
  // A clean start: own session, no blocked signals, default handlers.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // SIGKILL and SIGSTOP are left out of the set because their handling cannot be changed.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.Attributes, &none);
  posix_spawnattr_setsigdefault(&setup.Attributes, &all);
  posix_spawnattr_setflags(&setup.Attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The child reads from /dev/null, not from this process's input; stdout and stderr are inherited
  // as they are.
  posix_spawn_file_actions_addopen(&setup.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  pid_t child = 0;
  // A bare name such as "ls" is looked up along PATH by posix_spawnp; a name containing a
  // delimiter, such as "./tool", is used as given, relative to the working directory.
  const bool searchPath = program.find(PathDelim) == std::string::npos;
  const int result = searchPath ? posix_spawnp(&child, program.c_str(), &setup.Actions,
                                               &setup.Attributes, argv.data(), environ)
                                : posix_spawn(&child, program.c_str(), &setup.Actions,
                                              &setup.Attributes, argv.data(), environ);
  // posix_spawn returns an error number directly rather than setting errno.
  if (result != 0) return false;
  // Nobody waits for a detached program; this keeps it from staying a zombie.
  std::thread([child] {
    int status = 0;
    // Each started program gets its own detached thread that blocks here until the child exits and
    // then throws its exit status away.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// ---- Thread priority ----

int CurrentThreadPriority() {
  // -1 is a valid nice value, so errno is cleared first and checked afterwards; an error reads as
  // 0.
  errno = 0;
  // With a thread id, PRIO_PROCESS on Linux acts on that single thread, not on the whole process.
  const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno == 0 ? value : 0;
}

// Lowering the nice value usually needs privilege; a refused change returns false and leaves the
// value as it was.
bool SetCurrentThreadPriority(int niceValue) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceValue) == 0;
}

// The old value is saved before the change and restored by the destructor. A failed set is not
// reported, and if the read failed, 0 is what gets restored.
TThreadPriorityScope::TThreadPriorityScope(int niceValue) : Saved_(CurrentThreadPriority()) {
  SetCurrentThreadPriority(niceValue);
}

TThreadPriorityScope::~TThreadPriorityScope() { SetCurrentThreadPriority(Saved_); }

}  // namespace Platform
