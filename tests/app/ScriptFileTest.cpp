// The main window's jobs as files: the save prompt, save and load of every
// job field, loading edge cases, the caption, and the remembered script.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "AppTests.h"
#include "BatchSettings.h"
#include "ScriptFile.h"
#include "Settings.h"

// Registers TMessageResult with Qt's meta-type system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(TMessageResult)

class TScriptFileTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives the answer to the close prompt, whether close() then accepts, and whether the
  // job file exists afterwards: Yes closes and writes, No closes without writing, Cancel does
  // neither.
  void savePromptAnswers_data() {
    QTest::addColumn<TMessageResult>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("saved");
    QTest::newRow("Yes saves and closes") << TMessageResult::Yes << true << true;
    QTest::newRow("No closes without saving") << TMessageResult::No << true << false;
    QTest::newRow("Cancel keeps the window") << TMessageResult::Cancel << false << false;
  }

  void savePromptAnswers() {
    QFETCH(TMessageResult, answer);
    QFETCH(bool, closes);
    QFETCH(bool, saved);
    QTemporaryDir folder;
    const std::string file = folder.filePath("job.bsc").toStdString();
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    // Setting ScriptFileName directly gives the job a name, so a Yes answer writes straight to
    // this path; the empty Saves list below confirms that no Save dialog was opened.
    form->ScriptFileName = file;
    // Editing the script text is what marks the form modified, and only a modified form asks
    // before closing.
    form->ProcessList->setPlainText("Invert");
    QVERIFY(form->Modified);
    dialogs.Answers = {answer};
    QCOMPARE(form->close(), closes);
    QCOMPARE(dialogs.Messages,
             std::vector<std::string>{"Confirmation: Script modified, save before closing?"});
    // The window stays visible exactly when close() was refused.
    QCOMPARE(form->isVisible(), !closes);
    QCOMPARE(QFile::exists(QString::fromStdString(file)), saved);
    QVERIFY(dialogs.Saves.empty());  // a named job is saved without a dialog
    // Loading the file back checks what was written, not only that a file appeared.
    if (saved) QCOMPARE(LoadScriptFile(file).Script, std::vector<std::string>{"Invert"});
  }

  // The job has no name here, so Yes has to open the Save dialog; resetting SaveAnswer makes that
  // dialog return nothing, and the close must then be refused with the changes still pending.
  void yesWithCancelledSaveDialogKeepsTheWindow() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    form->EditIn->setText("/pictures");
    dialogs.Answers = {TMessageResult::Yes};
    dialogs.SaveAnswer.reset();
    QVERIFY(!form->close());
    QCOMPARE(dialogs.Saves.size(), std::size_t(1));
    QVERIFY(form->isVisible());
    QVERIFY(form->Modified);
  }

  void noQuestionWithoutChangesOrAfterSave() {
    QTemporaryDir folder;
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    // An untouched form closes without asking; show() brings the same form back for the second
    // half of the test.
    QVERIFY(form->close());
    form->show();
    form->FormatEdit->setText("|f");
    // The typed name has no extension; Save As completes it and clears Modified, so the next close
    // is silent too.
    dialogs.SaveAnswer = folder.filePath("saved").toStdString();
    form->SaveAsItem->trigger();
    QVERIFY(!form->Modified);
    QVERIFY(form->close());
    QVERIFY(dialogs.Messages.empty());
  }

  void saveThenLoadGivesBackEveryField() {
    QTemporaryDir folder;
    const std::string base = folder.filePath("thumbs").toStdString();
    TFakeDialogs dialogs;
    auto saver = ShowForm(dialogs);
    // The last entry of the format list is used so that a stored index can be told apart from the
    // default choice.
    const int last = saver->ComboBoxFormat->count() - 1;
    QVERIFY(last >= 0);
    // Empty script lines, leading spaces, a space in a folder name and a non-ASCII character in
    // the format string must all survive the round trip unchanged.
    const TBatchJob job{{"Resize(800,600)", "", "  SkipNextIf(Width<100)", "Invert", ""},
                        "/pictures/in",
                        "/pictures/out dir",
                        "File |f · done",
                        last,
                        true,
                        true};
    saver->SetJob(job);
    QVERIFY(saver->Modified);
    // Job() reads every field back from the widgets, so SetJob and Job must agree before any file
    // is involved.
    QCOMPARE(saver->Job(), job);
    dialogs.SaveAnswer = base;  // typed without extension
    saver->SaveAsItem->trigger();
    QVERIFY(dialogs.Messages.empty());
    QCOMPARE(dialogs.Saves.back().Filter, std::string("Batch script (*.bsc)|*.bsc"));
    // The saved name gains the .bsc extension, and the caption shows only the base name, with no
    // folder or extension.
    QCOMPARE(saver->ScriptFileName, base + ".bsc");
    QCOMPARE(saver->windowTitle(), QStringLiteral("Pixmill - thumbs"));
    QVERIFY(!saver->Modified);
    // On disk the script lines come first, joined with CRLF, then the marker line, then one
    // Key=Value line per field; the check boxes are stored as 1.
    QCOMPARE(ReadFile(base + ".bsc"),
             std::string("Resize(800,600)\r\n\r\n  SkipNextIf(Width<100)\r\nInvert\r\n\r\n\x01\r\n"
                         "Folder=/pictures/in\r\nDestFolder=/pictures/out dir\r\n"
                         "FormatString=File |f · done\r\nOutputFormat=" + std::to_string(last) +
                         "\r\nUseSlash=1\r\nRecursive=1\r\n"));

    // A second form loads the file through the Open dialog answer; both forms share one set of
    // fake dialogs.
    auto loader = ShowForm(dialogs);
    dialogs.OpenAnswer = base + ".bsc";
    loader->LoadItem->trigger();
    QCOMPARE(loader->Job(), job);
    QVERIFY(!loader->Modified);
    QCOMPARE(loader->windowTitle(), QStringLiteral("Pixmill - thumbs"));

    // And every option off, no format chosen.
    const TBatchJob plain{{"Invert"}, "a", "b", "", -1, false, false};
    loader->SetJob(plain);
    // SaveAnswer and OpenAnswer are still set from above, so this Save As overwrites thumbs.bsc
    // and the next Load reads it back.
    loader->SaveAsItem->trigger();
    auto again = ShowForm(dialogs);
    again->LoadItem->trigger();
    QCOMPARE(again->Job(), plain);
  }

  void loadingEdgeCases() {
    QTemporaryDir folder;
    const std::string file = folder.filePath("edge.bsc").toStdString();
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    dialogs.OpenAnswer = file;

    // The key is written in lower case and its value is "true", and the box stays unchecked; the
    // Folder key is missing altogether.
    WriteFile(file, "Invert\r\n\x01\r\nrecursive=true\r\nOutputFormat=abc\r\nUseSlash=1\r\n");
    form->LoadItem->trigger();
    QVERIFY(!form->RecursiveCheckBox->isChecked());  // only "1" counts
    QVERIFY(form->UseSlashBox->isChecked());
    // Not a number: the second entry (none chosen while the list has one).
    const int second = form->ComboBoxFormat->count() > 1 ? 1 : -1;
    QCOMPARE(form->ComboBoxFormat->currentIndex(), second);
    // A field absent from the file is cleared by the load, not left as it was.
    QVERIFY(form->EditIn->text().isEmpty());

    // LF-only line endings are accepted too, and the format index is the same as after the
    // previous load.
    WriteFile(file, "Invert\nMirror\n");  // no marker: all script
    form->LoadItem->trigger();
    QCOMPARE(form->ScriptLines(), (std::vector<std::string>{"Invert", "Mirror"}));
    QCOMPARE(form->ComboBoxFormat->currentIndex(), second);

    // A marker on the first line gives an empty script; none of these odd files raises a message.
    WriteFile(file, "\x01\nOutputFormat=999\n");  // outside the list: none chosen
    form->LoadItem->trigger();
    QCOMPARE(form->ComboBoxFormat->currentIndex(), -1);
    QVERIFY(form->ScriptLines().empty());
    QVERIFY(dialogs.Messages.empty());
  }

  void unreadableFileKeepsTheJob() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    form->EditIn->setText("/kept");
    form->ProcessList->setPlainText("Invert");
    // The modified job brings up the save prompt first, answered No, so the read error is the
    // second message.
    dialogs.Answers = {TMessageResult::No};  // do not save the changes
    dialogs.OpenAnswer = "/nonexistent/folder/lost.bsc";
    form->LoadItem->trigger();
    QCOMPARE(dialogs.Messages.size(), std::size_t(2));
    // rfind with position 0 only matches at the start, so this is a prefix test.
    QVERIFY(dialogs.Messages[1].rfind("Error: ", 0) == 0);
    QCOMPARE(form->EditIn->text(), QStringLiteral("/kept"));
    QCOMPARE(form->ScriptLines(), std::vector<std::string>{"Invert"});
    // Although the read failed, the form adopts the chosen name and caption while its fields keep
    // the old job.
    QCOMPARE(form->ScriptFileName, std::string("/nonexistent/folder/lost.bsc"));
    QCOMPARE(form->windowTitle(), QStringLiteral("Pixmill - lost"));
  }

  void loadFromMenuAsksFirstAndCancelKeepsTheJob() {
    TFakeDialogs dialogs;
    auto form = ShowForm(dialogs);
    form->ProcessList->setPlainText("Invert");
    dialogs.Answers = {TMessageResult::Cancel};
    dialogs.OpenAnswer = "/never/opened.bsc";
    form->LoadItem->trigger();
    // Only the save prompt appears, and after Cancel the chosen file name is not adopted.
    QCOMPARE(dialogs.Messages.size(), std::size_t(1));
    QVERIFY(form->ScriptFileName.empty());
    QCOMPARE(form->ScriptLines(), std::vector<std::string>{"Invert"});
  }

  void rememberedScriptIsLoadedAtStartAndWrittenAtEnd() {
    QTemporaryDir folder;
    const std::string file = folder.filePath("remembered.bsc").toStdString();
    SaveScriptFile(file, TBatchJob{{"Mirror"}, "/in", "/out", "|f", 0, false, true});
    // The Script entry under BatchKey is what ShowForm reads at start to load the remembered job.
    OpenProgramSetup(BatchKey);
    ProgramSetup->WriteString("Script", file);
    TFakeDialogs dialogs;
    {
      auto form = ShowForm(dialogs);
      QCOMPARE(form->ScriptFileName, file);
      QCOMPARE(form->ScriptLines(), std::vector<std::string>{"Mirror"});
      QVERIFY(form->RecursiveCheckBox->isChecked());
      QCOMPARE(form->windowTitle(), QStringLiteral("Pixmill - remembered"));
      QVERIFY(!form->Modified);
      // FormDestroy writes the current ScriptFileName back to the setup, so the changed name is
      // what the next read must return.
      form->ScriptFileName = file + ".other";
      form->FormDestroy();
    }
    OpenProgramSetup(BatchKey);
    QCOMPARE(ProgramSetup->ReadString("Script"), file + ".other");
    // A remembered file that is gone: nothing shown, no script name.
    ProgramSetup->WriteString("Script", folder.filePath("gone.bsc").toStdString());
    auto form = ShowForm(dialogs);
    QVERIFY(form->ScriptFileName.empty());
    QCOMPARE(form->windowTitle(), QStringLiteral("Pixmill"));
    QVERIFY(dialogs.Messages.empty());
    // The entry is cleared so that later tests do not start with a remembered script.
    ProgramSetup->WriteString("Script", "");
  }
};

// Runs every slot of the test class; the value returned is QTest::qExec's result, zero when all
// tests pass.
int RunScriptFileTests(int argc, char** argv) {
  TScriptFileTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ScriptFileTest.moc"
