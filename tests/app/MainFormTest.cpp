// The main window: adding commands, browsing, keys, the window's size and
// layout, the output-format list, the menus, and the state after a run.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <thread>

#include "AppTests.h"
#include "BitmapLoaders.h"
#include "Exceptions.h"
#include "ICOLoader.h"
#include "LinarBitmap.h"
#include "ProgressIndicator.h"
#include "ScriptFile.h"

namespace {

// Selects the command list entry whose text matches exactly, so the add button and double click
// act on it. If there is not exactly one match, the test fails with the text as its message, and
// the macro returns from this helper only.
void SelectCommand(TMainForm& form, const QString& text) {
  const auto items = form.CommandList->findItems(text, Qt::MatchExactly);
  QVERIFY2(items.size() == 1, qPrintable(text));
  form.CommandList->setCurrentItem(items.front());
}

}  // namespace

// Each private slot is one test that QTest::qExec runs in turn. Each builds its own window through
// ShowForm over fresh TFakeDialogs, which record every dialog the window asks for and return the
// preset answers. ICOLoader->IconChoice is global, so the first test sets it back to 0 at its end.
class TMainFormTest : public QObject {
  Q_OBJECT

 private slots:
  // The window's start-up sets the first-image choice; another choice asks
  // through the icon selection dialog, also for a load on another thread.
  void iconChoiceAndSelectionDialog() {
    QTemporaryDir folder;
    const std::string path = folder.filePath("picture.ico").toStdString();
    {
      // A 3 × 2 icon with every byte 40, except the second row's second pixel (bytes 3 to 5),
      // which becomes 255, 0, 255. The check at 69 reads its middle byte back.
      TLinearBitmap picture(3, 2, TPixelFormat::BGR24);
      picture.FillBytes(40);
      picture.ScanLine(1)[3] = 255, picture.ScanLine(1)[4] = 0, picture.ScanLine(1)[5] = 255;
      picture.SaveToFile(path);
    }
    // Set before the window exists, so the check at 56 shows that the window's start-up resets it
    // to 0.
    ICOLoader->IconChoice = 5;
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    QCOMPARE(ICOLoader->IconChoice, 0);
    ICOLoader->IconChoice = 2;
    dialogs.IconAnswer = TIconSelection{0, 0x00FF00};
    TLinearBitmap read;
    std::atomic<bool> done = false;
    // The load runs on its own thread while the loop below keeps this thread's events going. That
    // way a dialog the load needs on the window's side can run while the load waits.
    std::thread loader([&] {
      read.LoadFromFile(path);
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The loop ends only after the load has set done, so join returns at once. Without it, the
    // joinable std::thread would end the program in its destructor.
    loader.join();
    // Exactly one dialog, and it was given the icon's 3-pixel width.
    QCOMPARE(dialogs.IconsShown.size(), std::size_t(1));
    QCOMPARE(dialogs.IconsShown[0].Width, 3);
    QCOMPARE(int(read.ScanLine(1)[4]), 255);  // the masked pixel in the chosen green
    // No answer stands for a cancelled dialog. The same load must then throw EAbort instead of
    // returning a picture.
    dialogs.IconAnswer.reset();
    bool aborted = false;
    try {
      read.LoadFromFile(path);
    } catch (const EAbort&) {
      aborted = true;
    }
    QVERIFY(aborted);
    // Puts the global choice back to the first image so that later loads in other tests do not
    // ask.
    ICOLoader->IconChoice = 0;
  }

  void addWithArguments() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    QVERIFY(!form->Modified);
    SelectCommand(*form, "Resize(Width,Height,Bilinear | Pixel | Wiener | Lanczos | Blackman | Cubic | Sinc | Fract)");
    // The text the fake input dialog returns. It replaces the argument list inside the
    // parentheses.
    dialogs.InputAnswer = "800,600";
    QTest::mouseClick(form->AddButton, Qt::LeftButton);
    QCOMPARE(dialogs.Inputs.size(), std::size_t(1));
    QCOMPARE(dialogs.Inputs[0].Caption, std::string("Resize arguments"));
    // The prompt is the part of the entry from the opening parenthesis on, plus a colon. The
    // starting text at 91 is the same part without the parentheses.
    QCOMPARE(dialogs.Inputs[0].Prompt, std::string("(Width,Height,Bilinear | Pixel | Wiener | Lanczos | Blackman | Cubic | Sinc | Fract):"));
    QCOMPARE(dialogs.Inputs[0].Text, std::string("Width,Height,Bilinear | Pixel | Wiener | Lanczos | Blackman | Cubic | Sinc | Fract"));
    QCOMPARE(form->ScriptLines(), std::vector<std::string>{"Resize(800,600)"});
    // The window counts as changed only after a command was added. It was unchanged right after
    // start-up (84).
    QVERIFY(form->Modified);
  }

  void addWithoutArgumentsAndByDoubleClick() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    // The script ends in a newline, so its last line is empty.
    form->ProcessList->setPlainText("SetJPEGQuality(80)\n");
    SelectCommand(*form, "Invert");
    QTest::mouseClick(form->AddButton, Qt::LeftButton);
    QVERIFY(dialogs.Inputs.empty());
    // The final empty line takes the new command.
    QCOMPARE(form->ScriptLines(), (std::vector<std::string>{"SetJPEGQuality(80)", "Invert"}));
    SelectCommand(*form, "Mirror");
    QListWidgetItem* item = form->CommandList->currentItem();
    const QRect rect = form->CommandList->visualItemRect(item);
    QVERIFY(!rect.isEmpty());
    // The single click makes the item current, and the double click then adds it. The result at
    // 111 has no trailing newline, because Mirror is appended after Invert on a new line.
    QTest::mouseClick(form->CommandList->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(form->CommandList->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(form->ProcessList->toPlainText(), QStringLiteral("SetJPEGQuality(80)\nInvert\nMirror"));
  }

  void addCancelledOrWithoutSelectionChangesNothing() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    // Called directly with no current item: no input dialog is asked for and nothing changes.
    form->AddButtonClick();  // nothing selected
    QVERIFY(dialogs.Inputs.empty());
    SelectCommand(*form, "MedianFilter(WindowSize)");
    // No answer means the argument dialog was cancelled. The dialog is still asked once (122), but
    // the script, the changed flag and the messages stay untouched.
    dialogs.InputAnswer.reset();
    QTest::mouseClick(form->AddButton, Qt::LeftButton);
    QCOMPARE(dialogs.Inputs.size(), std::size_t(1));
    QVERIFY(form->ProcessList->toPlainText().isEmpty());
    QVERIFY(!form->Modified);
    QVERIFY(dialogs.Messages.empty());
  }

  void commandListIsSortedWithEveryCommand() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    // The list holds exactly 35 commands.
    QCOMPARE(form->CommandList->count(), 35);
    // Strictly increasing ignoring case, so no two entries are equal even in a different case.
    for (int i = 1; i < form->CommandList->count(); ++i)
      QVERIFY(QString::compare(form->CommandList->item(i - 1)->text(),
                               form->CommandList->item(i)->text(), Qt::CaseInsensitive) < 0);
    QVERIFY(!form->CommandList->findItems("goto(@Label)", Qt::MatchExactly).isEmpty());
  }

  void browsingFillsAnEmptyDestination() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    form->EditIn->setText("/start/here");
    dialogs.FolderAnswer = "/data/in";
    QTest::mouseClick(form->BrowseButton1, Qt::LeftButton);
    QCOMPARE(dialogs.Folders.back().Caption, std::string("Source folder:"));
    // The source chooser starts from the source field's current text.
    QCOMPARE(dialogs.Folders.back().Text, std::string("/start/here"));
    QCOMPARE(form->EditIn->text(), QStringLiteral("/data/in"));
    // The empty destination takes the chosen source.
    QCOMPARE(form->EditOut->text(), QStringLiteral("/data/in"));
    // A destination that is already filled stays.
    dialogs.FolderAnswer = "/data/other";
    QTest::mouseClick(form->BrowseButton1, Qt::LeftButton);
    QCOMPARE(form->EditIn->text(), QStringLiteral("/data/other"));
    QCOMPARE(form->EditOut->text(), QStringLiteral("/data/in"));
    // The destination's button touches only the destination.
    dialogs.FolderAnswer = "/data/out";
    QTest::mouseClick(form->BrowseButton2, Qt::LeftButton);
    QCOMPARE(dialogs.Folders.back().Caption, std::string("Destination folder:"));
    // The destination chooser starts from the destination field's text, not from the source.
    QCOMPARE(dialogs.Folders.back().Text, std::string("/data/in"));
    QCOMPARE(form->EditIn->text(), QStringLiteral("/data/other"));
    QCOMPARE(form->EditOut->text(), QStringLiteral("/data/out"));
    // A cancelled chooser changes nothing.
    dialogs.FolderAnswer.reset();
    QTest::mouseClick(form->BrowseButton1, Qt::LeftButton);
    QCOMPARE(form->EditIn->text(), QStringLiteral("/data/other"));
    // The browsing above leaves the job marked as changed.
    QVERIFY(form->Modified);
  }

  void ctrlEnterStartsARunAndEnterBreaksTheLine() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    int runs = 0;
    // The routine only counts, so each Start shows up as one more run without touching any files.
    form->RunRoutine = [&runs](TBatchHost&) { ++runs; };
    form->ProcessList->setFocus();
    QTest::keyClicks(form->ProcessList, "Invert");
    // Plain Return in the script editor inserts a line break and starts nothing.
    QTest::keyClick(form->ProcessList, Qt::Key_Return);
    QCOMPARE(runs, 0);
    QCOMPARE(form->ProcessList->toPlainText(), QStringLiteral("Invert\n"));
    QTest::keyClick(form->ProcessList, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(runs, 1);
    // Ctrl+Return starts a run without adding a line break. Ctrl with keypad Enter does the same
    // (180).
    QCOMPARE(form->ProcessList->toPlainText(), QStringLiteral("Invert\n"));
    QTest::keyClick(form->ProcessList, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    QCOMPARE(runs, 2);
    // Enter in a one-line field presses the default button, Start.
    QTest::keyClick(form->EditIn, Qt::Key_Return);
    QCOMPARE(runs, 3);
    QVERIFY(form->ButtonGo->isDefault());
    // Enter on a focused button presses that button, not Start.
    SelectCommand(*form, "Invert");
    form->AddButton->setFocus();
    // The script is "Invert\n" here, so the added command fills the empty last line and gives two
    // Invert lines.
    QTest::keyClick(form->AddButton, Qt::Key_Return);
    QCOMPARE(form->ScriptLines(), (std::vector<std::string>{"Invert", "Invert"}));
    dialogs.FolderAnswer = "/data/out";
    form->BrowseButton2->setFocus();
    QTest::keyClick(form->BrowseButton2, Qt::Key_Return);
    QCOMPARE(form->EditOut->text(), QStringLiteral("/data/out"));
    // Return on the two focused buttons started no further run.
    QCOMPARE(runs, 3);
  }

  void menusHaveTheirShortcuts() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    // Each menu action with its expected text and shortcut. An empty QKeySequence means the item
    // must have no shortcut.
    const struct {
      QAction* action;
      const char* text;
      QKeySequence key;
    } items[] = {
        {form->StartItem, "Start", QKeySequence(Qt::Key_F9)},
        {form->LoadItem, "Load script...", QKeySequence(Qt::Key_F3)},
        {form->SaveAsItem, "Save script as...", QKeySequence(Qt::Key_F2)},
        {form->SaveLogItem, "Save log as...", QKeySequence()},
        {form->ExitItem, "Exit", QKeySequence()},
        {form->BatchProcessorHelpItem, "Batch processor help", QKeySequence(Qt::Key_F1)},
        {form->AboutItem, "About...", QKeySequence()},
    };
    for (const auto& item : items) {
      QCOMPARE(item.action->text(), QString(item.text));
      QCOMPARE(item.action->shortcut(), item.key);
    }
    // Save log stays disabled until a run has written a log.
    QVERIFY(!form->SaveLogItem->isEnabled());
    form->AboutItem->trigger();
    QCOMPARE(dialogs.AboutCount, 1);
    form->BatchProcessorHelpItem->trigger();
    QCOMPARE(dialogs.Urls.size(), std::size_t(1));
    QVERIFY(QString::fromStdString(dialogs.Urls[0]).endsWith("help.html"));
    // A failed attempt to open the help page must come back as one message starting with "Error:
    // ".
    dialogs.UrlResult = false;
    form->BatchProcessorHelpItem->trigger();
    QCOMPARE(dialogs.Messages.size(), std::size_t(1));
    QVERIFY(dialogs.Messages[0].rfind("Error: ", 0) == 0);
    QVERIFY(QString::fromStdString(AboutText()).contains("libjpeg"));
  }

  void windowOnlyGrowsTallerAndTheLogTakesTheHeight() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Equal minimum and maximum widths fix the width. A minimum height equal to the start height
    // lets the window only grow taller.
    QCOMPARE(form->minimumWidth(), form->maximumWidth());
    QCOMPARE(form->minimumHeight(), form->height());
    QVERIFY(form->width() >= 634);
    const int scriptHeight = form->ProcessList->height();
    const int logHeight = form->LogView->height();
    // The log starts at least half as tall as the script editor.
    QVERIFY(logHeight >= scriptHeight / 2);
    form->resize(form->width(), form->height() + 200);
    // QTRY_COMPARE waits until the layout has applied the resize. All 200 extra pixels must go to
    // the log, while the script editor keeps its height (243).
    QTRY_COMPARE(form->LogView->height(), logHeight + 200);
    QCOMPARE(form->ProcessList->height(), scriptHeight);
    CheckNothingCutOffOrOverlapping(*form);
  }

  void nothingCutOffOrOverlappingAtStart() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    CheckNothingCutOffOrOverlapping(*form);
  }

  void outputFormatListInRegistryOrder() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    // Every save filter of every format object, by description, sorted
    // without regard to case.
    QStringList expected;
    // Builds the expected list from every registered format, in registry order.
    for (int i = 0; i < BitmapLoaders->Count(); ++i) {
      // A save filter alternates description and pattern. For example, "A|*.a|B|*.b" splits into
      // four parts, and the even ones give A and B.
      const QStringList parts = QString::fromStdString(BitmapLoaders->Item(i)->GetSaveFilter()).split('|');
      // The j + 1 < size condition drops a final part that has no pattern after it.
      for (qsizetype j = 0; j + 1 < parts.size(); j += 2) expected << parts[j];
    }
    // stable_sort keeps registry order among descriptions that are equal ignoring case.
    std::stable_sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
      return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    QStringList shown;
    for (int i = 0; i < form->ComboBoxFormat->count(); ++i) shown << form->ComboBoxFormat->itemText(i);
    QCOMPARE(shown, expected);
    QVERIFY(shown.contains("Windows bitmap (*.bmp)"));
    // No format is chosen at start, so the format text is empty and choosing nothing has not
    // marked the job as changed.
    QCOMPARE(form->ComboBoxFormat->currentIndex(), -1);
    QVERIFY(form->OutputFormatText().empty());
    QVERIFY(!form->Modified);
  }

  void runThatFailsLeavesTheWindowEnabled() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    // The routine throws after the progress window is set up. The window must show the error and
    // still tear down the progress window and the work cursor.
    form->RunRoutine = [](TBatchHost& host) {
      host.CreateProgress();
      host.StartProgress(3, true);
      throw Exception("Disk full");
    };
    form->StartItem->trigger();
    QCOMPARE(dialogs.Messages, std::vector<std::string>{"Error: Disk full"});
    QVERIFY(form->isEnabled());
    QVERIFY(!form->ProgressForm());
    // No override cursor is left behind after the failed run.
    QVERIFY(!QApplication::overrideCursor());
  }

  void cancelledRunShowsNothingAndLeavesTheWindowEnabled() {
    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    QVERIFY(QDir(folder.path()).mkdir("in"));
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) WriteSampleImage(root + "/in/" + name);
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    form->EditIn->setText(QString::fromStdString(root + "/in"));
    form->EditOut->setText(QString::fromStdString(root + "/out"));
    form->ComboBoxFormat->setCurrentIndex(form->ComboBoxFormat->findText("Windows bitmap (*.bmp)"));
    bool sawDisabled = false;
    // Cancel as soon as the progress window shows: the run works on its own
    // thread, and the window's events go on meanwhile.
    QTimer watch;
    // With interval 0 the timer fires on every pass of the event loop while the click at 313 is
    // still running the job. It acts once, at the first pass where the progress window is visible.
    QObject::connect(&watch, &QTimer::timeout, form.get(), [&form, &sawDisabled, &watch] {
      TProgressForm* progress = form->ProgressForm();
      if (!progress || !progress->isVisible()) return;
      watch.stop();
      // During the run the main window takes no input, but the progress window does.
      sawDisabled = !form->isEnabled() && progress->isEnabled();
      progress->AbortButton->click();
    });
    watch.start(0);
    form->ButtonGo->click();
    QVERIFY(sawDisabled);
    // A cancelled run shows no message.
    QVERIFY(dialogs.Messages.empty());
    QVERIFY(form->isEnabled());
    QVERIFY(!form->ProgressForm());
    QVERIFY(!QApplication::overrideCursor());
    // A cancelled run still leaves a log that can be saved.
    QVERIFY(form->SaveLogItem->isEnabled());
    QVERIFY(!form->LogView->toPlainText().isEmpty());
    // Cancelling at the first chance stops the run before the third file is written.
    QVERIFY(!QFile::exists(folder.filePath("out/c.bmp")));
  }

  void finishedRunLogsAndSavesTheLog() {
    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    QVERIFY(QDir(folder.path()).mkdir("in"));
    WriteSampleImage(root + "/in/a.bmp");
    WriteSampleImage(root + "/in/b.bmp");
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    // The trailing slash is kept. The log save dialog later starts from this exact text (346).
    form->EditIn->setText(QString::fromStdString(root + "/in/"));
    form->EditOut->setText(QString::fromStdString(root + "/out"));
    // The log template: "|f" becomes the file name, giving lines such as "done a.bmp".
    form->FormatEdit->setText("done |f");
    form->ComboBoxFormat->setCurrentIndex(form->ComboBoxFormat->findText("Windows bitmap (*.bmp)"));
    // A script of only a comment line writes each file to the output format without changes.
    form->ProcessList->setPlainText("// a plain copy");
    form->ButtonGo->click();
    QVERIFY(dialogs.Messages.empty());
    QCOMPARE(form->LogView->toPlainText(), QStringLiteral("done a.bmp\ndone b.bmp"));
    QVERIFY(QFile::exists(folder.filePath("out/a.bmp")));
    QVERIFY(QFile::exists(folder.filePath("out/b.bmp")));
    QVERIFY(form->SaveLogItem->isEnabled());
    // The answer has no extension. The log is written to "log.txt", with every line, the last one
    // included, ending in CR LF.
    dialogs.SaveAnswer = root + "/log";
    form->SaveLogItem->trigger();
    QCOMPARE(dialogs.Saves.back().Filter, std::string("Text files (*.txt)|*.txt"));
    QCOMPARE(dialogs.Saves.back().InitialDir, root + "/in/");
    QCOMPARE(ReadFile(root + "/log.txt"), std::string("done a.bmp\r\ndone b.bmp\r\n"));
  }

  void jobErrorsAreShownAsMessages() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    // Source and destination are both empty, so the run stops before it starts and shows the error
    // as a message.
    form->ButtonGo->click();
    QCOMPARE(dialogs.Messages, std::vector<std::string>{"Error: Source or destination not specified"});
    QVERIFY(form->isEnabled());
  }

 private:
  // Every visible control shows its whole text and none overlaps another.
  static void CheckNothingCutOffOrOverlapping(TMainForm& form) {
    // Looks only at the central widget's direct children that are visible. At least 19 must be
    // found.
    QWidget* central = form.centralWidget();
    std::vector<QWidget*> controls;
    for (QWidget* child : central->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (child->isVisible()) controls.push_back(child);
    QVERIFY(controls.size() >= 19);
    for (QWidget* control : controls) {
      const QRect rect = control->geometry();
      // Every control must lie wholly inside the central widget.
      QVERIFY2(central->rect().contains(rect), qPrintable(control->metaObject()->className()));
      // Labels, check boxes and push buttons must be at least as wide as their size hint and as
      // tall as their minimum size hint.
      if (qobject_cast<QLabel*>(control) || qobject_cast<QCheckBox*>(control) ||
          qobject_cast<QPushButton*>(control))
        QVERIFY2(rect.width() >= control->sizeHint().width() &&
                     rect.height() >= control->minimumSizeHint().height(),
                 qPrintable(control->objectName() + " " + control->metaObject()->className()));
    }
    // Checks each pair of controls once, with i below j, for overlap.
    for (std::size_t i = 0; i < controls.size(); ++i)
      for (std::size_t j = i + 1; j < controls.size(); ++j)
        QVERIFY2(!controls[i]->geometry().intersects(controls[j]->geometry()),
                 qPrintable(QString("%1 overlaps %2")
                                .arg(controls[i]->metaObject()->className(),
                                     controls[j]->metaObject()->className())));
  }
};

// Runs every test slot of the main window and returns QTest::qExec's result, which is 0 only when
// no test failed.
int RunMainFormTests(int argc, char** argv) {
  TMainFormTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "MainFormTest.moc"
