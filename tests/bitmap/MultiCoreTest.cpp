// Work splitting: the thread-count rule, range blocks, error and abort
// collection, nested jobs, the simple thread and deferred idle actions.
#include "MultiCoreProcessing.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Exceptions.h"
#include "IdleActions.h"

namespace {

using namespace std::chrono_literals;

// Plays a machine with a given processor count and restores the real one.
class MultiCore : public ::testing::Test {
 protected:
  // SetProcessorCount(0) returns to the real processor count. Multithreading is switched back on
  // because a test may turn it off. A nonzero ActiveWorkers here means a worker was still counted
  // after its job had returned.
  void TearDown() override {
    SetProcessorCount(0);
    MultiThreadingEnabled = true;
    EXPECT_EQ(ActiveWorkers.load(), 0) << "a worker outlived its job";
  }
};

// Waits (bounded) until pred holds; returns whether it did.
template <class Pred>
bool WaitUntil(Pred pred) {
  // Polls once a millisecond up to 5000 times, about five seconds, then checks once more so a
  // condition that came true during the last sleep still counts.
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// One record per Work call: the block it was given, whether Work got a null thread (the calling
// thread's own share), and the id of the thread that really ran it.
struct Call {
  WorkRange Range;
  bool OnCallingThread;
  std::thread::id Thread;
};

class RecordingProcess : public TMultiCoreProcess {
 public:
  // Work can run on several threads at once, so the lock guards Calls; Range(item) turns the
  // opaque item into its block.
  void Work(TMultiCoreProcessThread* thread, void* item) override {
    std::lock_guard lock(mutex_);
    Calls.push_back({Range(item), thread == nullptr, std::this_thread::get_id()});
  }
  // Calls are stored in completion order; sorting a copy by block index lets tests compare against
  // the expected blocks whichever thread finished first.
  std::vector<Call> SortedCalls() const {
    auto calls = Calls;
    std::sort(calls.begin(), calls.end(), [](auto& a, auto& b) { return a.Range.Index < b.Range.Index; });
    return calls;
  }
  std::vector<Call> Calls;

 private:
  std::mutex mutex_;
};

// A process whose items each run a given action.
class ActionProcess : public TMultiCoreProcess {
 public:
  explicit ActionProcess(std::function<void(TMultiCoreProcess&, const WorkRange&, bool)> action)
      : action_(std::move(action)) {}
  // The process itself is passed so an action can poll IsStopped, and thread == nullptr serves as
  // the on-calling-thread flag.
  void Work(TMultiCoreProcessThread* thread, void* item) override { action_(*this, Range(item), thread == nullptr); }

 private:
  std::function<void(TMultiCoreProcess&, const WorkRange&, bool)> action_;
};

// The cases pin the rule down: processors times perCore, less the active workers, capped by
// maximum, never below one; one processor or disabled multithreading gives one. Examples: 8
// processors with 3 active leave 8−3 = 5; 8×4 = 32 is capped at 16; −3 active on 2 processors
// gives 5; a maximum of 0 still yields 1.
TEST_F(MultiCore, ThreadCountRule) {
  struct Case {
    int processors, active, perCore, maximum;
    bool enabled;
    int expected;
  } cases[] = {
      {8, 0, 1, 16, true, 8},  {8, 3, 1, 16, true, 5},  {8, 12, 1, 16, true, 1},
      {8, 0, 4, 16, true, 16}, {8, 0, 1, 4, true, 4},   {1, 0, 4, 16, true, 1},
      {8, 0, 1, 16, false, 1}, {2, -3, 1, 16, true, 5}, {8, 0, 1, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.processors << " processors, " << c.active << " active, "
                                    << c.perCore << " per core, max " << c.maximum);
    SetProcessorCount(c.processors);
    MultiThreadingEnabled = c.enabled;
    // ActiveWorkers is written directly to play workers of other jobs, and it is reset after each
    // case so TearDown's check holds.
    ActiveWorkers = c.active;
    EXPECT_EQ(ThreadCount(c.perCore, c.maximum), c.expected);
    ActiveWorkers = 0;
  }
}

// The count must equal the CPUs in this process's affinity mask (pid 0 means the caller), not
// every CPU of the machine.
TEST_F(MultiCore, ProcessorCountIsTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(ProcessorCount(), CPU_COUNT(&set));
}

// The cases show the split: block size is count/threads, block count is count/size, and the last
// block takes the remainder. 100 items on 8 threads gives size 12, 8 blocks, and the last is
// 84..99. 10 on 4 gives size 2 and 5 blocks. A minimum above the count, a single item or an empty
// range (5..4) gives one block, which Work still receives.
TEST_F(MultiCore, RangeBlocks) {
  struct Case {
    int first, last, threads, minimum;
    std::vector<std::pair<int, int>> blocks;
  } cases[] = {
      {0, 99, 8, 1, {{0, 11}, {12, 23}, {24, 35}, {36, 47}, {48, 59}, {60, 71}, {72, 83}, {84, 99}}},
      {0, 9, 4, 1, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}},
      {0, 9, 3, 1, {{0, 2}, {3, 5}, {6, 9}}},
      {0, 9, 4, 64, {{0, 9}}},
      {5, 4, 4, 1, {{5, 4}}},
      {7, 7, 16, 1, {{7, 7}}},
      {-3, 2, 2, 1, {{-3, -1}, {0, 2}}},
  };
  // The same blocks are expected with one and four processors, so the layout depends only on the
  // arguments.
  for (int processors : {1, 4}) {
    SetProcessorCount(processors);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << processors << " processors, " << c.first << ".." << c.last
                                      << " with " << c.threads << " threads, minimum " << c.minimum);
      RecordingProcess process;
      RunRange(process, c.first, c.last, c.threads, c.minimum);
      auto calls = process.SortedCalls();
      ASSERT_EQ(calls.size(), c.blocks.size());
      for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].Range.First, c.blocks[i].first);
        EXPECT_EQ(calls[i].Range.Last, c.blocks[i].second);
        EXPECT_EQ(calls[i].Range.Index, static_cast<int>(i));
        // Block 0 always runs on the calling thread; with one processor all do.
        const bool calling = calls[i].Thread == std::this_thread::get_id();
        EXPECT_EQ(calls[i].OnCallingThread, calling);
        EXPECT_EQ(calling, i == 0 || processors == 1);
      }
      if (processors == 1) {  // in order
        // Unsorted Calls is in recording order, so with one processor the blocks must run one
        // after another by index.
        for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(process.Calls[i].Range.Index, static_cast<int>(i));
      }
    }
  }
}

// Atomics because bodies may run concurrently. Unlike RunRange, which hands an empty block to
// Work, an inverted range 10..9 must not call the body at all.
TEST_F(MultiCore, ParallelForVisitsEveryIndexOnce) {
  for (int processors : {1, 2, 5}) {
    SCOPED_TRACE(processors);
    SetProcessorCount(processors);
    std::vector<std::atomic<int>> hits(1000);
    ParallelFor(0, 999, [&](int32_t i) { hits[i]++; }, 1, 1);
    for (auto& h : hits) ASSERT_EQ(h.load(), 1);
    int calls = 0;
    ParallelFor(10, 9, [&](int32_t) { ++calls; });
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(MultiCore, ParallelRunRunsEveryTask) {
  SetProcessorCount(3);
  std::atomic<int> a = 0, b = 0, c = 0;
  ParallelRun({[&] { a += 1; }, [&] { b += 2; }, [&] { c += 3; }});
  EXPECT_EQ(a + b + c, 6);
  EXPECT_EQ(c.load(), 3);
  // An empty task list must just return.
  ParallelRun(std::span<const TParallelTask>());
}

// Item 2 throws on a worker while the others sleep 20 ms. The error is raised only after every
// worker is joined, so all three others have finished, and it arrives rebuilt as a base Exception
// with the same message.
TEST_F(MultiCore, WorkerErrorArrivesAsPlainErrorAfterJoin) {
  SetProcessorCount(4);
  std::atomic<int> finished = 0;
  ActionProcess process([&](TMultiCoreProcess&, const WorkRange& r, bool) {
    if (r.Index == 2) throw EInOutError("disk on fire");
    std::this_thread::sleep_for(20ms);
    finished++;
  });
  try {
    RunRange(process, 0, 3, 4, 1);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "disk on fire");
    EXPECT_STREQ(e.ClassName(), "Exception");  // the worker's class is not carried over
  }
  EXPECT_EQ(finished.load(), 3);  // every other item had finished
  EXPECT_EQ(process.State.load(), TProcessState::Failed);
}

// Block 0 runs on the calling thread and block 1 on a worker. The calling thread's own error keeps
// its EInOutError type, and before it propagates the worker must see IsStopped turn true.
TEST_F(MultiCore, CallingThreadErrorPassesUnchangedAndStopsWorkers) {
  SetProcessorCount(2);
  std::atomic<bool> workerSawStop = false;
  ActionProcess process([&](TMultiCoreProcess& p, const WorkRange&, bool calling) {
    if (calling) throw EInOutError("own share failed");
    workerSawStop = WaitUntil([&] { return p.IsStopped(); });
  });
  EXPECT_THROW(RunRange(process, 0, 1, 2, 1), EInOutError);
  EXPECT_TRUE(workerSawStop);
}

// Both failing items run on workers, so the first error recorded is raised and either message is
// accepted; twenty rounds vary the timing.
TEST_F(MultiCore, FirstOfTwoErrorsWins) {
  SetProcessorCount(3);
  for (int round = 0; round < 20; ++round) {
    ActionProcess process([](TMultiCoreProcess&, const WorkRange& r, bool) {
      if (r.Index == 1) throw Exception("A");
      if (r.Index == 2) throw Exception("B");
    });
    try {
      RunRange(process, 0, 2, 3, 1);
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_TRUE(e.Message() == "A" || e.Message() == "B") << e.Message();
    }
  }
}

TEST_F(MultiCore, AbortsAndErrorsFromWorkers) {
  SetProcessorCount(3);
  // Worker 1 aborts first, worker 2 fails afterwards: the error wins and keeps its message.
  ActionProcess abortThenFail([](TMultiCoreProcess& p, const WorkRange& r, bool) {
    if (r.Index == 1) throw EAbort();
    if (r.Index == 2) {
      // Item 2 throws only once the abort has stopped the job, so the order is fixed.
      EXPECT_TRUE(WaitUntil([&] { return p.IsStopped(); }));
      throw Exception("late error");
    }
  });
  try {
    RunRange(abortThenFail, 0, 2, 3, 1);
    FAIL() << "no error";
  } catch (const EAbort&) {
    FAIL() << "abort outranked an error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "late error");
  }
  // The other order: the abort must not replace the error.
  ActionProcess failThenAbort([](TMultiCoreProcess& p, const WorkRange& r, bool) {
    if (r.Index == 1) throw Exception("early error");
    if (r.Index == 2) {
      // Waiting for the stop makes the abort land strictly after the error.
      EXPECT_TRUE(WaitUntil([&] { return p.IsStopped(); }));
      throw EAbort();
    }
  });
  try {
    RunRange(failThenAbort, 0, 2, 3, 1);
    FAIL() << "no error";
  } catch (const EAbort&) {
    FAIL() << "abort outranked an error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "early error");
  }
  // An abort alone arrives as the silent abort, from a worker or the own share.
  for (int aborting : {0, 1}) {
    // aborting 0 is the calling thread's block and 1 a worker's.
    ActionProcess process([aborting](TMultiCoreProcess&, const WorkRange& r, bool) {
      if (r.Index == aborting) throw EAbort();
    });
    EXPECT_THROW(RunRange(process, 0, 1, 2, 1), EAbort);
  }
}

// With one processor every item runs on the calling thread in order. The first error ends the
// loop, so items 2 and 3 never run, and the error keeps its own type.
TEST_F(MultiCore, OneProcessorErrorsPassUnchangedAndStopTheLoop) {
  SetProcessorCount(1);
  std::vector<int> ran;
  ActionProcess process([&](TMultiCoreProcess&, const WorkRange& r, bool calling) {
    EXPECT_TRUE(calling);
    ran.push_back(r.Index);
    if (r.Index == 1) throw EInOutError("second item");
  });
  EXPECT_THROW(RunRange(process, 0, 3, 4, 1), EInOutError);
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

// std::bad_alloc is not an Exception; it must arrive as one carrying the message "Out of memory".
TEST_F(MultiCore, ForeignExceptionsBecomeMessages) {
  SetProcessorCount(2);
  ActionProcess process([](TMultiCoreProcess&, const WorkRange& r, bool) {
    if (r.Index == 1) throw std::bad_alloc();
  });
  try {
    RunRange(process, 0, 1, 2, 1);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Out of memory");
  }
}

// The first rendezvous makes each outer item measure while the outer worker is counted. The second
// keeps either item from starting its nested ParallelFor, which adds workers, before both have
// measured.
TEST_F(MultiCore, NestedJobsAskForFewerThreads) {
  SetProcessorCount(4);
  std::atomic<int> started = 0, measured = 0;
  std::vector<int> nestedCounts(2);
  std::vector<std::vector<int>> sums(2, std::vector<int>(100));
  ActionProcess outer([&](TMultiCoreProcess&, const WorkRange& r, bool) {
    started++;
    EXPECT_TRUE(WaitUntil([&] { return started.load() == 2; }));
    // One worker of the outer job is alive: 4 − 1 threads remain.
    nestedCounts[r.Index] = ThreadCount(1, 16);
    measured++;
    EXPECT_TRUE(WaitUntil([&] { return measured.load() == 2; }));
    auto& mine = sums[r.Index];
    // Each outer item fills its own vector, so the nested loops write to separate memory.
    ParallelFor(0, 99, [&](int32_t i) { mine[i] = i * 2; });
  });
  RunRange(outer, 0, 1, 2, 1);
  EXPECT_EQ(nestedCounts, (std::vector<int>{3, 3}));
  for (auto& s : sums)
    for (int i = 0; i < 100; ++i) ASSERT_EQ(s[i], i * 2);
}

// WaitFor rethrows the thread's error as a base Exception with the same message. A second WaitFor
// finds it already collected and returns quietly, and Started stays true after the thread ends.
TEST_F(MultiCore, SimpleThreadDeliversItsError) {
  {
    TSimpleThread thread([](TSimpleThread&) { throw EInOutError("plane failed"); });
    try {
      thread.WaitFor();
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "plane failed");
      EXPECT_STREQ(e.ClassName(), "Exception");
    }
    EXPECT_TRUE(thread.Started());
    EXPECT_NO_THROW(thread.WaitFor());  // collected once
  }
  // Not collected: destruction delivers it.
  std::string delivered;
  try {
    // The catch sits outside the thread's block because the error surfaces when the object is
    // destroyed at the closing brace.
    TSimpleThread thread([](TSimpleThread&) { throw Exception("uncollected"); });
  } catch (const Exception& e) {
    delivered = e.Message();
  }
  EXPECT_EQ(delivered, "uncollected");
  // The owner's own error wins while it unwinds.
  try {
    // The owner's exception is already unwinding when the destructor runs, so throwing the
    // thread's error there would end the program through std::terminate.
    TSimpleThread thread([](TSimpleThread&) { throw Exception("thread"); });
    throw Exception("owner");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "owner");
  }
  {
    TSimpleThread thread([](TSimpleThread&) { throw EAbort(); });
    // An abort keeps its EAbort type instead of being rebuilt as a base Exception.
    EXPECT_THROW(thread.WaitFor(), EAbort);
  }
}

TEST_F(MultiCore, SimpleThreadRunsPlainRoutineWithUserData) {
  int value = 0;
  // This form takes a routine with a void* and passes it the given pointer; WaitFor joins before
  // value is read.
  TSimpleThread thread([](TSimpleThread&, void* data) { *static_cast<int*>(data) = 42; }, &value);
  thread.WaitFor();
  EXPECT_EQ(value, 42);
}

// Deferred idle actions.
class TestForm : public TIdleForm {
 public:
  void Close() override { Closed = true; }
  bool Closed = false;
};

struct CountingScheduler : TIdleScheduler {
  void RequestIdleCall() override { Requests++; }
  int Requests = 0;
};

// Each RunOnIdle or CloseOnIdle queues one action and asks the scheduler for an idle call, four
// requests in all. Destroying a form drops its pending action. ProcessIdleActions runs the rest
// latest first, each only once.
TEST(IdleActions, RunOnceLastFirstAndNotAfterTheirForm) {
  CountingScheduler scheduler;
  SetIdleScheduler(&scheduler);
  std::vector<int> order;
  TestForm form;
  {
    auto gone = std::make_unique<TestForm>();
    RunOnIdle(form, [&] { order.push_back(1); });
    RunOnIdle(*gone, [&] { order.push_back(99); });
    RunOnIdle(form, [&] { order.push_back(2); });
    CloseOnIdle(form);
    EXPECT_EQ(PendingIdleActions(), 4);
  }  // the second form is destroyed before the program is idle
  EXPECT_EQ(scheduler.Requests, 4);
  // The destroyed form's action is gone; the request it made is still counted.
  EXPECT_EQ(PendingIdleActions(), 3);
  ProcessIdleActions();
  EXPECT_TRUE(form.Closed);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_EQ(PendingIdleActions(), 0);
  // A second pass over an empty queue must run nothing again.
  ProcessIdleActions();
  EXPECT_EQ(order.size(), 2u);

  // An action registered by an action waits for the next idle moment.
  RunOnIdle(form, [&] { RunOnIdle(form, [&] { order.push_back(4); }); order.push_back(3); });
  // The outer action runs and queues the inner one, which must wait for the next pass rather than
  // run in this one.
  ProcessIdleActions();
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
  ProcessIdleActions();
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3, 4}));
  // Unregisters the local scheduler before it goes out of scope.
  SetIdleScheduler(nullptr);
}

}  // namespace

// The band count is the thread count, capped so each band holds at least minimumRows and never
// above the row count; a nonempty range gets at least one band. Examples: 200 rows with minimum 64
// give 200/64 = 3 bands; 3 rows on 8 processors give 3; zero threads per core gives 1. An empty
// range (4..3) gives none, unlike RunRange.
TEST(ForRowBands, CoversEveryRowOnceInContiguousBands) {
  struct Case {
    int first, last, threadsPerCore, minimumRows, processors;
    int bands;  // expected band count
  } cases[] = {
      {0, 99, 1, 1, 1, 1},   {0, 99, 1, 1, 4, 4},   {0, 99, 2, 1, 4, 8},  {0, 99, 1, 64, 4, 1},
      {0, 199, 1, 64, 4, 3}, {5, 7, 1, 1, 8, 3},    {3, 3, 1, 16, 8, 1},  {0, 99, 0, 1, 8, 1},
      {1, 1066, 1, 64, 2, 2}, {0, 9, 1, 1, 64, 10}, {4, 3, 1, 1, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last) + " per core " +
                 std::to_string(c.threadsPerCore) + " min " + std::to_string(c.minimumRows) + " on " +
                 std::to_string(c.processors));
    SetProcessorCount(c.processors);
    std::mutex lock;
    std::vector<std::pair<int, int>> bands;
    ForRowBands(
        c.first, c.last,
        [&](int first, int last) {
          std::lock_guard<std::mutex> guard(lock);
          bands.emplace_back(first, last);
        },
        c.threadsPerCore, c.minimumRows);
    // This test is outside the fixture, so it restores the real processor count itself.
    SetProcessorCount(0);
    std::sort(bands.begin(), bands.end());
    EXPECT_EQ(static_cast<int>(bands.size()), c.bands);
    int next = c.first;
    for (auto [first, last] : bands) {
      EXPECT_EQ(first, next);
      // Each band holds at least minimumRows rows, or the whole range when that is shorter.
      EXPECT_GE(last - first + 1, std::min(c.minimumRows, c.last - c.first + 1));
      next = last + 1;
    }
    // Sorted bands must tile first..last with no gap or overlap; with no bands, next stays at
    // first.
    EXPECT_EQ(next, c.bands > 0 ? c.last + 1 : c.first);
  }
}
