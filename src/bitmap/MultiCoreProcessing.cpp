// Work splitting over processor cores: threads per job, error and abort
// collection, range blocks, and the simple background thread.
#include "MultiCoreProcessing.h"

#include <algorithm>
#include <cfenv>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "Exceptions.h"
#include "Platform.h"

// Splits jobs over threads made per call. RunProcess runs item 0 on the calling thread and starts
// one TMultiCoreProcessThread per other item; each worker goes through RunItemCaptured, so its
// errors and aborts end up in the process's State and ErrorMessage instead of escaping. RunRange,
// ParallelFor, ForRowBands and ParallelRun build WorkRange items and hand them to RunProcess.
// ActiveWorkers rises before each thread starts and falls when its routine ends, and ThreadCount
// subtracts it, so nested jobs ask for fewer threads. TSimpleThread keeps its routine's error and
// rethrows it on the joining thread.
std::atomic<int32_t> ActiveWorkers{0};
std::atomic<bool> MultiThreadingEnabled{true};

namespace {

// 0 means not read yet. Two threads that both find 0 each query the platform, and the later store
// wins.
std::atomic<int> cachedProcessorCount{0};

// The message a foreign exception carries into ErrorMessage.
std::string MessageOf(const std::exception& error) {
  // The text from bad_alloc::what() varies by library, so a fixed message is used.
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "Out of memory";
  return error.what();
}

// Runs one item the way a worker does: errors and aborts are recorded in the
// process instead of escaping. The first error's message wins; an error
// outranks an abort, and an abort never replaces an error.
void RunItemCaptured(TMultiCoreProcess& process, TMultiCoreProcessThread* thread, void* item) {
  // The exchange lets only the first thread that switches State to Failed write ErrorMessage. An
  // earlier Aborted state is overwritten, which is why an error outranks an abort.
  auto recordError = [&process](std::string message) {
    if (process.State.exchange(TProcessState::Failed) != TProcessState::Failed)
      process.ErrorMessage = std::move(message);
  };
  try {
    SetDefaultFloatState();
    process.Work(thread, item);
  } catch (const EAbort&) {
    // This changes State only from Running, so an abort never replaces Failed or an earlier
    // Aborted.
    TProcessState expected = TProcessState::Running;
    process.State.compare_exchange_strong(expected, TProcessState::Aborted);
  } catch (const std::exception& error) {
    recordError(MessageOf(error));
  } catch (...) {
    recordError("Unknown error");
  }
}

}  // namespace

int ProcessorCount() {
  int count = cachedProcessorCount.load();
  if (count == 0) {
    count = Platform::AvailableProcessorCount();
    cachedProcessorCount.store(count);
  }
  return count;
}

// Negative counts become 0, which makes the next ProcessorCount read the system again.
void SetProcessorCount(int count) { cachedProcessorCount.store(std::max(count, 0)); }

void SetDefaultFloatState() { std::fesetenv(FE_DFL_ENV); }

int ThreadCount(int threadsPerCore, int maximum) {
  const int processors = ProcessorCount();
  if (!MultiThreadingEnabled.load() || processors <= 1) return 1;
  // The product is taken in 64 bits so it cannot overflow. Example: 1 per core, 8 processors and 3
  // active workers give 5 threads. A maximum below 1 acts as 1.
  const int64_t wanted = int64_t{threadsPerCore} * processors - ActiveWorkers.load();
  return static_cast<int>(std::clamp<int64_t>(wanted, 1, std::max(maximum, 1)));
}

TMultiCoreProcessThread::TMultiCoreProcessThread(TMultiCoreProcess& process, void* item)
    : Process(process), Item(item) {
  // The count rises before the thread exists, so Execute's decrement can never come first. If the
  // thread cannot be made, the count is undone and RunProcess runs the item itself.
  ActiveWorkers.fetch_add(1);
  try {
    thread_ = std::thread(&TMultiCoreProcessThread::Execute, this);
  } catch (...) {
    ActiveWorkers.fetch_sub(1);
    throw;
  }
}

TMultiCoreProcessThread::~TMultiCoreProcessThread() {
  if (thread_.joinable()) thread_.join();
}

void TMultiCoreProcessThread::Execute() {
  RunItemCaptured(Process, this, Item);
  ActiveWorkers.fetch_sub(1);
}

void RunProcess(TMultiCoreProcess& process, std::span<void* const> items) {
  if (items.empty()) return;
  // This path neither resets nor captures: the first error leaves Work and skips the remaining
  // items.
  if (ProcessorCount() < 2 || !MultiThreadingEnabled.load()) {
    SetDefaultFloatState();
    for (void* item : items) process.Work(nullptr, item);
    return;
  }

  // Reset so that a process object reused from an earlier job starts as Running.
  process.State.store(TProcessState::Running);
  process.ErrorMessage.clear();
  std::vector<std::unique_ptr<TMultiCoreProcessThread>> workers;
  std::vector<void*> leftovers;  // items no thread could be made for
  workers.reserve(items.size() - 1);
  leftovers.reserve(items.size() - 1);
  for (void* item : items.subspan(1)) {
    try {
      workers.push_back(std::make_unique<TMultiCoreProcessThread>(process, item));
    } catch (...) {
      leftovers.push_back(item);
    }
  }

  std::exception_ptr ownError;
  try {
    SetDefaultFloatState();
    process.Work(nullptr, items[0]);
  } catch (...) {
    // Setting Failed makes workers stop at their next IsStopped test. The caller's own exception
    // is kept and rethrown unchanged after every worker is joined.
    process.State.store(TProcessState::Failed);
    ownError = std::current_exception();
  }
  // Items left without a thread run here, but count as worker items.
  for (void* item : leftovers) {
    if (process.IsStopped()) break;
    RunItemCaptured(process, nullptr, item);
  }
  workers.clear();  // joins every worker, in order

  if (ownError) std::rethrow_exception(ownError);
  switch (process.State.load()) {
    case TProcessState::Failed:
      throw Exception(process.ErrorMessage);
    case TProcessState::Aborted:
      throw EAbort();
    case TProcessState::Running:
      break;
  }
}

void RunRange(TMultiCoreProcess& process, int32_t first, int32_t last, int threads, int minimumBlock) {
  if (threads <= 0) threads = ThreadCount(1, 16);
  const int64_t count = int64_t{last} - first + 1;
  // Example: 0..99 with 8 threads and minimumBlock 1 gives block 12 and 8 blocks, the last being
  // 84..99. When last < first, count ≤ 0 and blocks becomes 1.
  const int64_t block = std::max<int64_t>(std::max(minimumBlock, 1), count / threads);
  const int64_t blocks = std::max<int64_t>(1, count / block);

  std::vector<WorkRange> ranges(static_cast<size_t>(blocks));
  std::vector<void*> items(ranges.size());
  for (int64_t i = 0; i < blocks; ++i) {
    ranges[i] = WorkRange{static_cast<int32_t>(first + block * i),
                          static_cast<int32_t>(first + block * (i + 1) - 1), static_cast<int32_t>(i)};
    items[i] = &ranges[i];
  }
  // The last block takes the remainder lost by count / block.
  ranges.back().Last = last;
  RunProcess(process, items);
}

void TParallelForProcess::Work(TMultiCoreProcessThread*, void* item) {
  const WorkRange& range = Range(item);
  for (int32_t i = range.First; i <= range.Last; ++i) {
    if (IsStopped()) return;
    Body(i);
  }
}

void ParallelFor(int32_t first, int32_t last, const TParallelForBody& body, int threadsPerCore,
                 int minimumBlock) {
  TParallelForProcess process(body);
  RunRange(process, first, last, ThreadCount(threadsPerCore, 16), minimumBlock);
}

void TParallelRunProcess::Work(TMultiCoreProcessThread*, void* item) {
  const WorkRange& range = Range(item);
  for (int32_t i = range.First; i <= range.Last; ++i) {
    if (IsStopped()) return;
    Tasks[static_cast<size_t>(i)]();
  }
}

void ForRowBands(int first, int last, const TRowBand& band, int threadsPerCore, int minimumRows) {
  if (last < first) return;
  const std::int64_t count = std::int64_t{last} - first + 1;
  const std::int64_t threads = ThreadCount(threadsPerCore, 16);
  // Example: rows 0..99, minimumRows 16 and 8 threads give 6 bands of 16 or 17 rows (0..15,
  // 16..32, …). threadsPerCore 0 makes ThreadCount return 1, so there is one band and it runs on
  // the calling thread.
  const std::int64_t bands = std::clamp<std::int64_t>(count / std::max(minimumRows, 1), 1, threads);
  ParallelFor(
      0, static_cast<std::int32_t>(bands - 1),
      [&](std::int32_t k) {
        band(static_cast<int>(first + count * k / bands), static_cast<int>(first + count * (k + 1) / bands - 1));
      },
      threadsPerCore, 1);
}

void ParallelRun(std::span<const TParallelTask> tasks) {
  if (tasks.empty()) return;
  TParallelRunProcess process(tasks);
  // threads 0 lets RunRange pick ThreadCount(1, 16).
  RunRange(process, 0, static_cast<int32_t>(tasks.size()) - 1, 0, 1);
}

void ParallelRun(std::initializer_list<TParallelTask> tasks) {
  ParallelRun(std::span<const TParallelTask>(tasks.begin(), tasks.size()));
}

TSimpleThread::TSimpleThread(TRoutine routine)
    : routine_(std::move(routine)), uncaughtAtStart_(std::uncaught_exceptions()) {
  ActiveWorkers.fetch_add(1);
  try {
    thread_ = std::thread(&TSimpleThread::Execute, this);
  } catch (...) {
    ActiveWorkers.fetch_sub(1);
    throw;
  }
}

TSimpleThread::TSimpleThread(TPlainRoutine routine, void* userData)
    : TSimpleThread([routine, userData](TSimpleThread& thread) { routine(thread, userData); }) {}

TSimpleThread::~TSimpleThread() noexcept(false) {
  Join();
  // An error already unwinding through the owner wins over ours.
  if (std::uncaught_exceptions() > uncaughtAtStart_) return;
  DeliverError();
}

void TSimpleThread::Execute() {
  started_.store(true);
  try {
    SetDefaultFloatState();
    routine_(*this);
  } catch (const EAbort&) {
    // These plain fields are written only here and read only after Join, which orders the
    // accesses.
    aborted_ = true;
  } catch (const std::exception& error) {
    errorMessage_ = MessageOf(error);
  } catch (...) {
    errorMessage_ = "Unknown error";
  }
  ActiveWorkers.fetch_sub(1);
}

void TSimpleThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TSimpleThread::DeliverError() {
  // The flag is cleared before throwing, so a later destructor call does not deliver the abort
  // again.
  if (aborted_) {
    aborted_ = false;
    throw EAbort();
  }
  if (!errorMessage_) return;
  // The message is taken out before throwing, so the destructor that runs after WaitFor throws
  // nothing more.
  std::string message = std::move(*errorMessage_);
  errorMessage_.reset();
  throw Exception(message);
}

void TSimpleThread::WaitFor() {
  Join();
  DeliverError();
}
