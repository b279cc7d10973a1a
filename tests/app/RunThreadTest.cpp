// The run on its own thread: the window's side sees the same host calls in
// the same order as a run on one thread, Cancel (button, Esc, close box)
// takes effect at every poll point, a question waits for its answer, errors
// of the window's side reach the run, and closing the window or quitting the
// application during a run cancels it.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <optional>
#include <thread>

#include "AppTests.h"
#include "BatchRun.h"
#include "Exceptions.h"
#include "ProgressIndicator.h"

namespace {

// The host calls of a run as text, one entry per call. The estimate is
// written without its time, which depends on the machine.
class TCallTrace {
 public:
  std::vector<std::string> Entries;

  void Add(std::string entry) { Entries.push_back(std::move(entry)); }
  void AddText(const std::string& text) {
    static const QRegularExpression eta(QStringLiteral("^ETA: \\d\\d:\\d\\d:\\d\\d$"));
    Add(eta.match(QString::fromStdString(text)).hasMatch() ? "text ETA" : "text " + text);
  }
  static std::string Start(int maximum, bool withText) {
    return "start " + std::to_string(maximum) + (withText ? " with text" : "");
  }
};

const std::vector<std::string> Script = {"Width", "// a comment",
                                         "ResizeCanvas(Width+2,Height+2,1,1,#FFFFFF)", "@label",
                                         "Height"};

// The job: three files, the middle one no image at all.
struct TRunFolder {
  QTemporaryDir folder;
  std::string Root = folder.path().toStdString();
  TRunFolder() {
    QDir(folder.path()).mkpath("in");
    WriteSampleImage(Root + "/in/a.bmp", 4, 3);
    WriteFile(Root + "/in/b.bmp", "BM this is no bitmap");
    WriteSampleImage(Root + "/in/c.bmp", 5, 2);
  }
  bool Exists(const std::string& relative) const {
    return QFile::exists(QString::fromStdString(Root + "/" + relative));
  }
};

// The reference: the run on the calling thread with a host that records
// every call and cancels from the given poll on (1-based; 0: never).
class TRecordingHost : public TBatchHost {
 public:
  TRecordingHost(const std::string& source, const std::string& destination, int cancelAtPoll)
      : source_(source), destination_(destination), cancelAtPoll_(cancelAtPoll) {}
  TCallTrace Trace;
  int Polls = 0;

  std::string SourceText() override { return source_; }
  std::string DestinationText() override { return destination_; }
  std::string OutputFormatText() override { return "Windows bitmap (*.bmp)"; }
  bool Recursive() override { return false; }
  std::string LogTemplate() override { return "|f"; }
  bool UseSlash() override { return false; }
  int ScriptLineCount() override { return static_cast<int>(Script.size()); }
  std::string ScriptLine(int index) override { return Script[static_cast<std::size_t>(index)]; }
  void ClearLog() override { Trace.Add("clear"); }
  void AddLogLine(const std::string& line) override { Trace.Add("log " + line); }
  void EnableSaveLog() override { Trace.Add("save log"); }
  TMessageResult ShowMessage(TMessageKind, const std::string& text) override {
    Trace.Add("message " + text);
    return TMessageResult::Ok;
  }
  void CreateProgress() override { Trace.Add("create"); }
  void StartProgress(int maximum, bool withText) override { Trace.Add(TCallTrace::Start(maximum, withText)); }
  void SetProgressText(const std::string& text) override { Trace.AddText(text); }
  void SetProgressPosition(int position) override { Trace.Add("position " + std::to_string(position)); }
  void SetProgressFile(const std::string& path) override { Trace.Add("file " + path); }
  bool PollCancel() override {
    ++Polls;
    cancelled_ = cancelled_ || Polls == cancelAtPoll_;
    Trace.Add(cancelled_ ? "poll cancel" : "poll");
    return cancelled_;
  }
  void DestroyProgress() noexcept override { Trace.Add("destroy"); }
  void RepaintMain() override { Trace.Add("repaint"); }
  void CopyToClipboard(std::span<const std::uint8_t>) override {}

 private:
  std::string source_, destination_;
  int cancelAtPoll_;
  bool cancelled_ = false;
};

// How the user cancels in the progress window.
enum class TCancelBy { Button, Escape, CloseBox };

// The main window, recording the host calls of its run as they are carried
// out, whether each came on the window's thread, and whether the window took
// input at any of them. At the given poll the user cancels just before the
// run asks.
class TTracingForm : public TMainForm {
 public:
  using TMainForm::TMainForm;
  TCallTrace Trace;
  bool OffThread = false;
  bool EnabledDuringRun = false;
  int CancelAtPoll = 0;
  TCancelBy CancelBy = TCancelBy::Button;
  int Polls = 0;

  void ClearLog() override {
    Note("clear");
    TMainForm::ClearLog();
  }
  void AddLogLine(const std::string& line) override {
    Note("log " + line);
    TMainForm::AddLogLine(line);
  }
  void EnableSaveLog() override {
    Note("save log");
    TMainForm::EnableSaveLog();
  }
  TMessageResult ShowMessage(TMessageKind kind, const std::string& text) override {
    Note("message " + text);
    return TMainForm::ShowMessage(kind, text);
  }
  void CreateProgress() override {
    Note("create");
    TMainForm::CreateProgress();
  }
  void StartProgress(int maximum, bool withText) override {
    Note(TCallTrace::Start(maximum, withText));
    TMainForm::StartProgress(maximum, withText);
  }
  void SetProgressText(const std::string& text) override {
    CheckThread();
    Trace.AddText(text);
    TMainForm::SetProgressText(text);
  }
  void SetProgressPosition(int position) override {
    Note("position " + std::to_string(position));
    TMainForm::SetProgressPosition(position);
  }
  void SetProgressFile(const std::string& path) override { Note("file " + path); }
  bool PollCancel() override {
    if (++Polls == CancelAtPoll) UserCancels();
    const bool cancelled = TMainForm::PollCancel();
    Note(cancelled ? "poll cancel" : "poll");
    return cancelled;
  }
  void DestroyProgress() noexcept override {
    // The window's own clean-up after the run is no call of the run.
    if (Running()) Note("destroy");
    TMainForm::DestroyProgress();
  }
  void RepaintMain() override {
    Note("repaint");
    TMainForm::RepaintMain();
  }

 private:
  void CheckThread() {
    if (QThread::currentThread() != thread()) OffThread = true;
    if (isEnabled()) EnabledDuringRun = true;
  }
  void Note(std::string entry) {
    CheckThread();
    Trace.Add(std::move(entry));
  }
  void UserCancels() {
    TProgressForm* progress = ProgressForm();
    QVERIFY(progress && progress->isVisible());
    switch (CancelBy) {
      case TCancelBy::Button:
        QTest::mouseClick(progress->AbortButton, Qt::LeftButton);
        break;
      case TCancelBy::Escape:
        QTest::keyClick(progress, Qt::Key_Escape);
        break;
      case TCancelBy::CloseBox:
        progress->close();
        break;
    }
  }
};

void SetJob(TMainForm& form, const std::string& source, const std::string& destination) {
  form.EditIn->setText(QString::fromStdString(source));
  form.EditOut->setText(QString::fromStdString(destination));
  form.FormatEdit->setText("|f");
  form.ComboBoxFormat->setCurrentIndex(form.ComboBoxFormat->findText("Windows bitmap (*.bmp)"));
  form.SetScriptLines(Script);
}

// Calls routine on the window's thread once the run shows its progress
// window.
class TWhenProgressShows {
 public:
  TWhenProgressShows(TMainForm& form, std::function<void(TProgressForm&)> routine) {
    QObject::connect(&timer_, &QTimer::timeout, &form, [this, &form, routine = std::move(routine)] {
      TProgressForm* progress = form.ProgressForm();
      if (!progress || !progress->isVisible()) return;
      timer_.stop();
      routine(*progress);
    });
    timer_.start(0);
  }

 private:
  QTimer timer_;
};

// The log of the looping job cancelled on its first file, after loading it
// or in the loop.
void CheckCancelledLoop(TMainForm& form) {
  const QString log = form.LogView->toPlainText();
  QVERIFY2(log == QStringLiteral("a.bmp\n \u00B7 Operation aborted") ||
               log == QStringLiteral("a.bmp\n --goto(@top): Operation aborted"),
           qPrintable(log));
}

// A 2 × 2 24-bit device-independent bitmap (header, bottom-up rows).
std::vector<std::uint8_t> SmallDib() {
  std::vector<std::uint8_t> dib(40 + 2 * 8, 0);
  const auto put = [&dib](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) dib[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, 40, 4);
  put(4, 2, 4);
  put(8, 2, 4);
  put(12, 1, 2);
  put(14, 24, 2);
  dib[40] = 0xFF;  // the bottom left pixel blue
  return dib;
}

}  // namespace

class TRunThreadTest : public QObject {
  Q_OBJECT

 private slots:
  // Every poll point of the run, each cancelled one way: the window's side
  // sees exactly the calls, in the same order and with the same values, that
  // a host sees on the run's own thread; the same files are written and the
  // run ends the same way.
  void sameCallsAsOnOneThreadAndCancelAtEveryPoll_data() {
    QTest::addColumn<int>("cancelAtPoll");
    QTest::addColumn<int>("cancelBy");
    QTest::newRow("not cancelled") << 0 << 0;
    // Two good files of five polls (after loading, after each of the three
    // commands, after the file) and the failing one of one (after it).
    for (int poll = 1; poll <= 11; ++poll)
      QTest::newRow(qPrintable(QStringLiteral("at poll %1").arg(poll))) << poll << poll % 3;
  }

  void sameCallsAsOnOneThreadAndCancelAtEveryPoll() {
    QFETCH(int, cancelAtPoll);
    QFETCH(int, cancelBy);
    TRunFolder run;
    TRecordingHost reference(run.Root + "/in", run.Root + "/reference", cancelAtPoll);
    bool referenceAborted = false;
    try {
      RunBatch(reference);
    } catch (const EAbort&) {
      referenceAborted = true;
    }
    QCOMPARE(referenceAborted, cancelAtPoll > 0);
    if (cancelAtPoll == 0) QCOMPARE(reference.Polls, 11);

    TFakeDialogs dialogs;
    TTracingForm form(dialogs, {});
    form.show();
    SetJob(form, run.Root + "/in", run.Root + "/out");
    form.CancelAtPoll = cancelAtPoll;
    form.CancelBy = static_cast<TCancelBy>(cancelBy);
    std::thread::id runThread;
    form.RunRoutine = [&runThread](TBatchHost& host) {
      runThread = std::this_thread::get_id();
      RunBatch(host);
    };
    bool aborted = false;
    try {
      form.ButtonGoClick();
    } catch (const EAbort&) {
      aborted = true;
    }
    QVERIFY(runThread != std::thread::id() && runThread != std::this_thread::get_id());
    QVERIFY(!form.OffThread);
    QVERIFY(!form.EnabledDuringRun);
    QCOMPARE(form.Trace.Entries, reference.Trace.Entries);
    QCOMPARE(aborted, referenceAborted);
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
      QCOMPARE(run.Exists(std::string("out/") + name), run.Exists(std::string("reference/") + name));
    QVERIFY(dialogs.Messages.empty());
    QVERIFY(form.isEnabled());
    QVERIFY(!form.ProgressForm());
    QVERIFY(!QApplication::overrideCursor());

    if (cancelAtPoll == 0) {
      // The log in the window, in order: the failing file in the middle has
      // its error line, and the files after it are processed.
      const QStringList log = form.LogView->toPlainText().split('\n');
      QCOMPARE(log.size(), 8);
      QCOMPARE(log[0], QStringLiteral("a.bmp"));
      QCOMPARE(log[1], QStringLiteral("   Width = 4"));
      QCOMPARE(log[2], QStringLiteral("   Height = 5"));
      QCOMPARE(log[3], QStringLiteral("b.bmp"));
      QVERIFY(log[4].startsWith(QStringLiteral(" \u00B7 ")));
      QCOMPARE(log[5], QStringLiteral("c.bmp"));
      QCOMPARE(log[6], QStringLiteral("   Width = 5"));
      QCOMPARE(log[7], QStringLiteral("   Height = 4"));
      QVERIFY(run.Exists("out/a.bmp") && run.Exists("out/c.bmp") && !run.Exists("out/b.bmp"));
    }
    if (cancelAtPoll == 11) QVERIFY(run.Exists("out/c.bmp"));
    if (cancelAtPoll == 1) QVERIFY(!run.Exists("out/a.bmp"));
  }

  // A question of the run: the run waits for the answer, while the window's
  // thread goes on (it has shown what the run logged before asking).
  void questionIsAnsweredWhileTheRunWaits() {
    struct TWaitingDialogs : TFakeDialogs {
      std::atomic<bool>* answered = nullptr;
      QPlainTextEdit* log = nullptr;
      bool loggedBefore = false;
      bool waitedMeanwhile = false;
      bool eventsMeanwhile = false;
      TMessageResult Message(QWidget* parent, TMessageKind kind, const std::string& text) override {
        loggedBefore = log->toPlainText() == QStringLiteral("before");
        bool fired = false;
        QTimer::singleShot(0, [&fired] { fired = true; });
        QTest::qWait(50);
        eventsMeanwhile = fired;
        waitedMeanwhile = !answered->load();
        return TFakeDialogs::Message(parent, kind, text);
      }
    };
    std::atomic<bool> answered{false};
    TWaitingDialogs dialogs;
    dialogs.answered = &answered;
    dialogs.Answers = {TMessageResult::No};
    auto form = ShowForm(dialogs);
    dialogs.log = form->LogView;
    form->RunRoutine = [&answered](TBatchHost& host) {
      host.AddLogLine("before");
      const TMessageResult answer = host.ShowMessage(TMessageKind::Confirmation, "Go on?");
      answered = true;
      host.AddLogLine(answer == TMessageResult::No ? "No" : "not No");
    };
    form->StartItem->trigger();
    QCOMPARE(dialogs.Messages, std::vector<std::string>{"Confirmation: Go on?"});
    QVERIFY(dialogs.loggedBefore);
    QVERIFY(dialogs.eventsMeanwhile);
    QVERIFY(dialogs.waitedMeanwhile);
    QCOMPARE(form->LogView->toPlainText(), QStringLiteral("before\nNo"));
  }

  // The clipboard is filled on the window's thread; its error reaches the
  // run as an error of the call.
  void clipboardOnTheWindowsThreadAndItsErrorReachesTheRun() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    form->RunRoutine = [](TBatchHost& host) {
      const std::vector<std::uint8_t> dib = SmallDib();
      host.CopyToClipboard(dib);
      try {
        host.CopyToClipboard(std::span(dib).first(20));
      } catch (const Exception& error) {
        host.AddLogLine(error.Message());
      }
    };
    form->StartItem->trigger();
    QVERIFY(dialogs.Messages.empty());
    QCOMPARE(form->LogView->toPlainText(), QStringLiteral("Clipboard not available"));
    const QImage image = QGuiApplication::clipboard()->image();
    QCOMPARE(image.size(), QSize(2, 2));
    QCOMPARE(image.pixelColor(0, 1), QColor(0, 0, 255));
  }

  // Closing the main window while a run loops asks to cancel it first: Yes
  // cancels the run and closes the window after it (with the save question
  // of a changed job); No lets the run go on.
  void closingDuringARunAsksToCancelFirst_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
  }

  void closingDuringARunAsksToCancelFirst() {
    QFETCH(bool, cancel);
    TRunFolder run;
    TFakeDialogs dialogs;
    dialogs.Answers = {cancel ? TMessageResult::Yes : TMessageResult::No, TMessageResult::No};
    auto form = ShowForm(dialogs);
    SetJob(*form, run.Root + "/in", run.Root + "/out");
    form->SetScriptLines({"@top", "goto(@top)"});
    bool stillRunning = false;
    TWhenProgressShows closeIt(*form, [&](TProgressForm& progress) {
      form->close();
      stillRunning = form->isVisible() && form->Running();
      if (!cancel) QTest::mouseClick(progress.AbortButton, Qt::LeftButton);
    });
    form->StartItem->trigger();
    QVERIFY(stillRunning);
    QCOMPARE(dialogs.Messages.front(), std::string("Confirmation: ") + RunningCloseQuestion);
    CheckCancelledLoop(*form);
    if (cancel) {
      QTRY_VERIFY(!form->isVisible());
      QCOMPARE(dialogs.Messages.size(), std::size_t(2));
      QCOMPARE(dialogs.Messages[1], std::string("Confirmation: Script modified, save before closing?"));
    } else {
      QTest::qWait(20);
      QVERIFY(form->isVisible());
      QCOMPARE(dialogs.Messages.size(), std::size_t(1));
    }
    QVERIFY(form->isEnabled());
  }

  // The application told to quit during a run, while the run polls or
  // while its question waits for the answer: the run is cancelled at its
  // next poll, and the event loop ends once the run has ended.
  void quittingDuringARunCancelsIt_data() {
    QTest::addColumn<bool>("duringQuestion");
    QTest::newRow("while the run polls") << false;
    QTest::newRow("while a question waits") << true;
  }

  void quittingDuringARunCancelsIt() {
    QFETCH(bool, duringQuestion);
    struct TQuittingDialogs : TFakeDialogs {
      TMessageResult Message(QWidget* parent, TMessageKind kind, const std::string& text) override {
        QCoreApplication::exit(7);
        return TFakeDialogs::Message(parent, kind, text);
      }
    };
    TRunFolder run;
    TQuittingDialogs dialogs;
    dialogs.Answers = {TMessageResult::Yes};
    auto form = ShowForm(dialogs);
    SetJob(*form, run.Root + "/in", run.Root + "/out");
    form->SetScriptLines({"@top", "goto(@top)"});
    if (duringQuestion) {
      form->RunRoutine = [](TBatchHost& host) {
        host.CreateProgress();
        host.StartProgress(2, true);
        if (host.ShowMessage(TMessageKind::Confirmation, "Go on?") != TMessageResult::Yes) return;
        host.AddLogLine("answered");
        while (!host.PollCancel()) {
        }
        host.AddLogLine("cancelled");
        throw EAbort();
      };
    }
    bool runEnded = false;
    QTimer::singleShot(0, form.get(), [&] {
      form->StartItem->trigger();
      runEnded = true;
    });
    std::optional<TWhenProgressShows> quit;
    if (!duringQuestion) quit.emplace(*form, [](TProgressForm&) { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 7);
    QVERIFY(runEnded);
    if (duringQuestion)
      QCOMPARE(form->LogView->toPlainText(), QStringLiteral("answered\ncancelled"));
    else
      CheckCancelledLoop(*form);
    QCOMPARE(dialogs.Messages.size(), std::size_t(duringQuestion ? 1 : 0));
    QVERIFY(form->isEnabled());
    QVERIFY(!form->ProgressForm());
  }
};

int RunRunThreadTests(int argc, char** argv) {
  TRunThreadTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "RunThreadTest.moc"
