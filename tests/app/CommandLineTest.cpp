// The command-line mode: the job runs once the window is up, the window
// closes itself, and the exit code tells whether an error escaped the run;
// without a display the program runs the job headless.
#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "AppTests.h"
#include "Exceptions.h"
#include "ScriptFile.h"

namespace {

// A folder with two sample images and a job file in a folder whose name
// has a blank.
struct TJobFolder {
  // Declared before Root and JobFile because members are initialized in declaration order and both
  // are built from its path.
  QTemporaryDir folder;
  std::string Root = folder.path().toStdString();
  std::string JobFile = Root + "/my jobs/thumbs.bsc";

  TJobFolder() {
    // Only the folders and images are made here; the job file appears only through Write, so a
    // test can leave it missing.
    QDir(folder.path()).mkpath("in");
    QDir(folder.path()).mkpath("my jobs");
    WriteSampleImage(Root + "/in/a.bmp");
    WriteSampleImage(Root + "/in/b.bmp");
  }
  void Write(TBatchJob job) const { SaveScriptFile(JobFile, job); }
  // The job file's name as an unquoted command line splits it.
  QStringList Parameters() const {
    // Splitting at blanks turns the job path into at least two arguments; exitCodes then expects
    // ScriptFileName to hold the whole path again.
    return QString::fromStdString(JobFile).split(' ');
  }
};

// Returns the position of the BMP entry in a freshly shown main window's format list, or -1 if
// there is none; the jobs written here store that number as their format.
int BmpIndex() {
  // The window lives only inside the lambda, so it is gone before any test builds its own.
  const std::vector<std::string> formats = [] {
    TFakeDialogs dialogs;
    TMainForm form(dialogs, {});
    form.show();
    std::vector<std::string> list;
    for (int i = 0; i < form.ComboBoxFormat->count(); ++i)
      list.push_back(form.ComboBoxFormat->itemText(i).toStdString());
    return list;
  }();
  for (std::size_t i = 0; i < formats.size(); ++i)
    if (formats[i] == "Windows bitmap (*.bmp)") return static_cast<int>(i);
  return -1;
}

}  // namespace

class TCommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  // Columns are the job to build, the expected exit code, the single expected dialog message
  // (empty for none, a trailing * for a prefix match) and whether both outputs appear. A job check
  // message or no files found still exits 0; a missing format, a missing job file or a cancelled
  // run exits 1.
  void exitCodes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("outputs");
    QTest::newRow("finished run") << "good" << 0 << "" << true;
    QTest::newRow("job check message") << "no source" << 0
                                       << "Error: Source or destination not specified" << false;
    QTest::newRow("no files found") << "empty source" << 0 << "Information: No files found"
                                    << false;
    QTest::newRow("no format escapes") << "no format" << 1 << "Error: No file format selected"
                                       << false;
    QTest::newRow("missing job file") << "missing" << 1 << "Error: *" << false;
    QTest::newRow("cancelled run") << "cancel" << 1 << "" << false;
  }

  void exitCodes() {
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(bool, outputs);
    const int bmp = BmpIndex();
    QVERIFY(bmp >= 0);
    TJobFolder job;
    QDir(job.folder.path()).mkpath("empty");
    // Only the empty-source row points at the empty folder; every other row uses the two sample
    // images.
    const std::string in = kind == "empty source" ? job.Root + "/empty" : job.Root + "/in";
    // The missing row writes no job file; the others differ only by an emptied source or a format
    // of -1.
    if (kind != "missing")
      job.Write(TBatchJob{{"// a plain copy"}, kind == "no source" ? "" : in, job.Root + "/out", "|f",
                          kind == "no format" ? -1 : bmp, false, false});
    TFakeDialogs dialogs;
    auto form = std::make_unique<TMainForm>(dialogs, job.Parameters());
    // The cancel row swaps the run for one that throws EAbort at once, and expects exit code 1
    // with no message.
    if (kind == "cancel") form->RunRoutine = [](TBatchHost&) { throw EAbort(); };
    form->show();
    // The window hides itself when the command-line run ends; up to 30 seconds are allowed for
    // that.
    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 30000);
    QCOMPARE(form->ExitCode(), exitCode);
    QCOMPARE(form->ScriptFileName, job.JobFile);
    if (message.isEmpty()) {
      QVERIFY(dialogs.Messages.empty());
    } else {
      QCOMPARE(dialogs.Messages.size(), std::size_t(1));
      // With a trailing * only the text before it must match, so only the start of that message is
      // fixed.
      if (message.endsWith('*'))
        QVERIFY(QString::fromStdString(dialogs.Messages[0]).startsWith(message.chopped(1)));
      else
        QCOMPARE(QString::fromStdString(dialogs.Messages[0]), message);
    }
    // Only the finished run may produce output; every other row must leave both output files
    // absent.
    QCOMPARE(QFile::exists(QString::fromStdString(job.Root + "/out/a.bmp")), outputs);
    QCOMPARE(QFile::exists(QString::fromStdString(job.Root + "/out/b.bmp")), outputs);
  }

  // The program itself on a display (the offscreen platform): the window
  // comes up, runs the job, closes, and the process ends with 0; the job
  // file is not remembered as the interactive script.
  void programRunsTheJobInItsWindow() {
    TJobFolder job;
    job.Write(TBatchJob{{"// a plain copy"}, job.Root + "/in", job.Root + "/out", "|f", BmpIndex(), false, false});
    // A settings folder of its own, so the check at the end reads only what this process wrote.
    QTemporaryDir config;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", config.path());
    process.setProcessEnvironment(environment);
    // The executable receives the split job path, just as an unquoted command line would deliver
    // it.
    process.start(QStringLiteral(PIXMILL_EXE), job.Parameters());
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QFile::exists(QString::fromStdString(job.Root + "/out/a.bmp")));
    QVERIFY(QFile::exists(QString::fromStdString(job.Root + "/out/b.bmp")));
    // The settings store must not mention the job file, so a command-line run leaves the
    // remembered interactive script alone.
    QVERIFY(ReadFile(config.filePath("pixmill/registry").toStdString()).find("thumbs.bsc") ==
            std::string::npos);
  }

  void headlessWithoutDisplay_data() {
    QTest::addColumn<bool>("good");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("finished run") << true << 0;
    QTest::newRow("missing job file") << false << 1;
  }

  void headlessWithoutDisplay() {
    QFETCH(bool, good);
    QFETCH(int, exitCode);
    TJobFolder job;
    if (good) job.Write(TBatchJob{{"// a plain copy"}, job.Root + "/in", job.Root + "/out", "|f", BmpIndex(), false, false});
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing every display variable makes the program take its headless path.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PIXMILL_EXE), job.Parameters());
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    QCOMPARE(QFile::exists(QString::fromStdString(job.Root + "/out/a.bmp")), good);
    // A headless run lists each processed file's name on its own line on standard output, while a
    // failure must write something to standard error.
    if (good) QCOMPARE(process.readAllStandardOutput(), QByteArray("a.bmp\nb.bmp\n"));
    else QVERIFY(!process.readAllStandardError().isEmpty());
  }

  // Without a display and without a job there is nothing to do: a message
  // and exit code 1, not the toolkit's abort.
  void withoutDisplayNorJobTheProgramSaysSo() {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    process.setProcessEnvironment(environment);
    // No arguments at all, so there is no job to run.
    process.start(QStringLiteral(PIXMILL_EXE), QStringList());
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("no display"));
  }
};

int RunCommandLineTests(int argc, char** argv) {
  TCommandLineTest test;
  // Returns QTest's status, which is non-zero when any test here failed; main ORs it into its own
  // result.
  return QTest::qExec(&test, argc, argv);
}

#include "CommandLineTest.moc"
