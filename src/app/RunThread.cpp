// The batch run on its own thread, and the host that carries its calls to
// the window's thread.
#include "RunThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <exception>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "Exceptions.h"
#include "MultiCoreProcessing.h"

namespace {

// The job as the window showed it when the run started.
struct TJobFields {
  std::string Source;
  std::string Destination;
  std::string OutputFormat;
  bool Recursive = false;
  std::string LogTemplate;
  bool UseSlash = false;
  std::vector<std::string> Script;
};

TJobFields ReadJob(TBatchHost& window) {
  TJobFields job;
  job.Source = window.SourceText();
  job.Destination = window.DestinationText();
  job.OutputFormat = window.OutputFormatText();
  job.Recursive = window.Recursive();
  job.LogTemplate = window.LogTemplate();
  job.UseSlash = window.UseSlash();
  const int count = window.ScriptLineCount();
  for (int i = 0; i < count; ++i) job.Script.push_back(window.ScriptLine(i));
  return job;
}

// The host the run sees on its thread. Calls are carried out in the context
// of relay, an object of the window's thread.
class TWindowThreadHost final : public TBatchHost {
 public:
  TWindowThreadHost(QObject& relay, TBatchHost& window, TJobFields job)
      : relay_(relay), window_(window), job_(std::move(job)) {}

  std::string SourceText() override { return job_.Source; }
  std::string DestinationText() override { return job_.Destination; }
  std::string OutputFormatText() override { return job_.OutputFormat; }
  bool Recursive() override { return job_.Recursive; }
  std::string LogTemplate() override { return job_.LogTemplate; }
  bool UseSlash() override { return job_.UseSlash; }
  int ScriptLineCount() override { return static_cast<int>(job_.Script.size()); }
  std::string ScriptLine(int index) override {
    if (index < 0 || index >= ScriptLineCount()) return {};
    return job_.Script[static_cast<std::size_t>(index)];
  }

  void ClearLog() override {
    Tell([](TBatchHost& window) { window.ClearLog(); });
  }
  void AddLogLine(const std::string& line) override {
    Tell([line](TBatchHost& window) { window.AddLogLine(line); });
  }
  void EnableSaveLog() override {
    Tell([](TBatchHost& window) { window.EnableSaveLog(); });
  }
  TMessageResult ShowMessage(TMessageKind kind, const std::string& text) override {
    return Ask([kind, &text](TBatchHost& window) { return window.ShowMessage(kind, text); });
  }
  void CreateProgress() override {
    Tell([](TBatchHost& window) { window.CreateProgress(); });
  }
  void StartProgress(int maximum, bool withText) override {
    Tell([maximum, withText](TBatchHost& window) { window.StartProgress(maximum, withText); });
  }
  void SetProgressText(const std::string& text) override {
    Tell([text](TBatchHost& window) { window.SetProgressText(text); });
  }
  void SetProgressPosition(int position) override {
    Tell([position](TBatchHost& window) { window.SetProgressPosition(position); });
  }
  void SetProgressFile(const std::string& path) override {
    Tell([path](TBatchHost& window) { window.SetProgressFile(path); });
  }
  bool PollCancel() override {
    return Ask([](TBatchHost& window) { return window.PollCancel(); });
  }
  void DestroyProgress() noexcept override {
    try {
      Tell([](TBatchHost& window) { window.DestroyProgress(); });
    } catch (...) {
      // The window's side destroys the progress window at the end anyway.
    }
  }
  void RepaintMain() override {
    Tell([](TBatchHost& window) { window.RepaintMain(); });
  }
  void CopyToClipboard(std::span<const std::uint8_t> dib) override {
    // The run waits, so the block stays valid until the window has copied it.
    Ask([dib](TBatchHost& window) {
      window.CopyToClipboard(dib);
      return true;
    });
  }

  // Window's thread: the first error of a queued call, once the run ended.
  void RethrowQueuedError() const {
    if (queuedError_) std::rethrow_exception(queuedError_);
  }

 private:
  // A call without an answer: queued behind the calls before it. After a
  // queued call failed, the later ones are dropped; the run learns of the
  // error at its next call that waits.
  template <class Call>
  void Tell(Call call) {
    QMetaObject::invokeMethod(
        &relay_,
        [this, call = std::move(call)] {
          if (queuedError_) return;
          try {
            call(window_);
          } catch (...) {
            queuedError_ = std::current_exception();
          }
        },
        Qt::QueuedConnection);
  }

  // A call with an answer: the run's thread waits until the window's thread
  // has carried it out (and every call queued before it); what it throws is
  // thrown here.
  template <class Call>
  auto Ask(Call call) -> std::invoke_result_t<Call&, TBatchHost&> {
    std::invoke_result_t<Call&, TBatchHost&> result{};
    std::exception_ptr error;
    bool answered = false;
    QMetaObject::invokeMethod(
        &relay_,
        [&] {
          answered = true;
          if (queuedError_) {
            error = queuedError_;
            return;
          }
          try {
            result = call(window_);
          } catch (...) {
            error = std::current_exception();
          }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
    // A call the window's thread dropped unanswered: there is no window to
    // ask any more, so the run ends as cancelled.
    if (!answered) throw EAbort();
    return result;
  }

  QObject& relay_;
  TBatchHost& window_;
  const TJobFields job_;
  std::exception_ptr queuedError_;  // window's thread only
};

}  // namespace

void RunOnWorkerThread(TBatchHost& windowHost, const std::function<void(TBatchHost&)>& routine,
                       const std::function<void()>& quitting) {
  QObject relay;
  TWindowThreadHost host(relay, windowHost, ReadJob(windowHost));
  QEventLoop loop;
  bool finished = false;
  std::exception_ptr runError;
  std::thread worker([&] {
    // The same floating-point state as every thread of the program's jobs.
    SetDefaultFloatState();
    try {
      routine(host);
    } catch (...) {
      runError = std::current_exception();
    }
    // The run's last message: when it arrives, every call before it was
    // carried out. Nothing of this frame is touched after it was sent.
    QMetaObject::invokeMethod(
        &relay,
        [&] {
          finished = true;
          loop.quit();
        },
        Qt::QueuedConnection);
  });

  // This thread must not leave before the run has ended: it is the one that
  // answers the run's calls. An event loop that ends early means that the
  // application quits (which ends every loop at once, and any loop started
  // afterwards too): the run is asked to cancel, and the events are still
  // processed one by one until the run has ended.
  bool quitSeen = false;
  while (!finished) {
    if (!quitSeen) loop.exec();
    if (finished) break;
    if (!quitSeen) {
      quitSeen = true;
      try {
        if (quitting) quitting();
      } catch (...) {
        // Cancelling cannot fail in a way that matters more than waiting.
      }
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  worker.join();
  if (runError) std::rethrow_exception(runError);
  host.RethrowQueuedError();
}
