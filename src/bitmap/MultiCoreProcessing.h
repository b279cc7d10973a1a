// Spreading work over processor cores: the thread-count rule, the work object
// that every parallel operation subclasses, range splitting into contiguous
// blocks, the ready-made ParallelFor / ParallelRun helpers and TSimpleThread.
// Threads are made per job and joined before the job returns; nothing here
// keeps a pool or a queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <thread>

// The number of CPUs this process may run on (its affinity mask), read once
// and cached; at least 1.
int ProcessorCount();
// Replaces the cached processor count (tests and benchmarks use it to play a
// one- or eight-processor machine); 0 reads the system's count again.
void SetProcessorCount(int count);

// Worker threads alive in the process (both kinds below); nested jobs ask for
// fewer threads while it is high. Changed only atomically.
extern std::atomic<int32_t> ActiveWorkers;
// Always true in the programs; when false every job runs on the calling thread.
extern std::atomic<bool> MultiThreadingEnabled;

// Puts the calling thread's floating-point environment into the program's
// default state (round to nearest, no traps), so that every thread of a job
// computes the same bits.
void SetDefaultFloatState();

// Threads for a new job: 1 when multi-threading is off or there is one
// processor; otherwise threadsPerCore × ProcessorCount − ActiveWorkers,
// clamped to [1, maximum]. The usual call is ThreadCount(1, 16).
int ThreadCount(int threadsPerCore, int maximum);

// The work item made by RunRange: rows First..Last (inclusive), block Index.
struct WorkRange {
  int32_t First;
  int32_t Last;
  int32_t Index;
};

enum class TProcessState : int32_t { Running = 0, Failed = 1, Aborted = 2 };

class TMultiCoreProcessThread;

// Base of every parallel operation. Work may run on several threads at once
// with different items: it writes only the output of its own item, reads only
// shared input, keeps scratch memory local, and tests IsStopped between rows.
// Throwing fails the job (the first error's message reaches the caller after
// all threads have finished); EAbort aborts it silently.
class TMultiCoreProcess {
 public:
  virtual ~TMultiCoreProcess() = default;

  // thread is null exactly when the calling thread runs its own share (the
  // only share that may report progress). item is a WorkRange* for jobs
  // started by RunRange.
  virtual void Work(TMultiCoreProcessThread* thread, void* item) = 0;

  bool IsStopped() const { return State.load(std::memory_order_relaxed) != TProcessState::Running; }
  static const WorkRange& Range(void* item) { return *static_cast<const WorkRange*>(item); }

  std::atomic<TProcessState> State{TProcessState::Running};
  // Message of the first error of a worker; read only after every worker is joined.
  std::string ErrorMessage;
};

inline bool IsStopped(const TMultiCoreProcess& process) { return process.IsStopped(); }

// Runs Work once for every item: item 0 on the calling thread, the others on
// one new thread each, and returns when all are done. An error of the calling
// thread's share passes on unchanged; otherwise a worker's error arrives as a
// plain Exception with the first error's message (an error outranks an
// abort), a worker's abort as EAbort. With one processor (or multi-threading
// off) the items run in order on the calling thread and errors pass unchanged.
void RunProcess(TMultiCoreProcess& process, std::span<void* const> items);

// Cuts first..last into contiguous WorkRange blocks and runs them with
// RunProcess: block = max(minimumBlock, count / threads), blocks =
// max(1, count / block), the last block takes the remainder. threads 0 means
// ThreadCount(1, 16). A range with last < first makes one empty item.
void RunRange(TMultiCoreProcess& process, int32_t first, int32_t last, int threads = 0,
              int minimumBlock = 1);

using TParallelForBody = std::function<void(int32_t index)>;

// Calls body(i) for every i of first..last, in ascending order within each
// block. The body must write only what belongs to its index.
class TParallelForProcess : public TMultiCoreProcess {
 public:
  explicit TParallelForProcess(const TParallelForBody& body) : Body(body) {}
  void Work(TMultiCoreProcessThread* thread, void* item) override;
  const TParallelForBody& Body;
};

// Runs body over first..last with ThreadCount(threadsPerCore, 16) threads.
// Image operations call it as (0, height − 1, row body, 1, 1 or 16).
void ParallelFor(int32_t first, int32_t last, const TParallelForBody& body, int threadsPerCore = 1,
                 int minimumBlock = 1);

// Body of a band: rows (or other indices) first..last, inclusive.
using TRowBand = std::function<void(int first, int last)>;

// Cuts first..last into contiguous bands of equal length (give or take
// one), one per thread of ThreadCount(threadsPerCore, 16) but none shorter
// than minimumRows, and runs them through ParallelFor; the arguments are
// ParallelFor's. With threadsPerCore 0 the whole range is one band on the
// calling thread. Nothing happens when last < first.
void ForRowBands(int first, int last, const TRowBand& band, int threadsPerCore = 1, int minimumRows = 1);

using TParallelTask = std::function<void()>;

// Calls the tasks First..Last of its list.
class TParallelRunProcess : public TMultiCoreProcess {
 public:
  explicit TParallelRunProcess(std::span<const TParallelTask> tasks) : Tasks(tasks) {}
  void Work(TMultiCoreProcessThread* thread, void* item) override;
  std::span<const TParallelTask> Tasks;
};

// Runs independent tasks in parallel (automatic thread count, one task per
// block at least) and returns when all are done.
void ParallelRun(std::span<const TParallelTask> tasks);
void ParallelRun(std::initializer_list<TParallelTask> tasks);

// One worker thread of RunProcess, running Work for one item. Created
// running; destruction waits for it.
class TMultiCoreProcessThread {
 public:
  TMultiCoreProcessThread(TMultiCoreProcess& process, void* item);
  ~TMultiCoreProcessThread();
  TMultiCoreProcessThread(const TMultiCoreProcessThread&) = delete;
  TMultiCoreProcessThread& operator=(const TMultiCoreProcessThread&) = delete;

  TMultiCoreProcess& Process;
  void* const Item;

 private:
  void Execute();
  std::thread thread_;
};

// A background thread for a coarse task, with error capture. It starts at
// once. WaitFor joins it and throws a plain Exception with the message of an
// error the routine threw (EAbort stays EAbort). Keep the object on the
// stack (or as a member of one that is): its destructor joins too and
// delivers an error that WaitFor did not collect, unless the destroying code
// is already unwinding because of another error.
class TSimpleThread {
 public:
  using TRoutine = std::function<void(TSimpleThread& thread)>;
  using TPlainRoutine = void (*)(TSimpleThread& thread, void* userData);

  explicit TSimpleThread(TRoutine routine);
  TSimpleThread(TPlainRoutine routine, void* userData);
  ~TSimpleThread() noexcept(false);
  TSimpleThread(const TSimpleThread&) = delete;
  TSimpleThread& operator=(const TSimpleThread&) = delete;

  void WaitFor();
  bool Started() const { return started_.load(); }

 private:
  void Execute();
  void Join();
  void DeliverError();

  TRoutine routine_;
  std::atomic<bool> started_{false};
  std::optional<std::string> errorMessage_;  // captured, not yet delivered
  bool aborted_ = false;
  int uncaughtAtStart_;
  std::thread thread_;
};
