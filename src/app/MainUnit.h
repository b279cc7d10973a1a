// TMainForm: Pixmill's main window. It describes a job (source and
// destination folders, the process script with the list of commands to
// insert, the log template, the output format and two options), starts the
// batch run on a thread of its own with itself as the run's host (its host
// calls are carried out on the window's thread, RunThread.h), shows the log
// of the last run, loads and saves jobs as script files, and runs a script
// file given on the command line unattended.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BatchHost.h"
#include "IdleActions.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TDialogs;
class TProgressForm;
struct TBatchJob;

// Asked when the main window is closed while a run works; Yes cancels the
// run and closes the window once the run has ended.
inline constexpr const char* RunningCloseQuestion =
    "A run is in progress. Cancel it and close the window?";

class TMainForm : public QMainWindow, public TBatchHost, public TIdleForm {
  Q_OBJECT

 public:
  // parameters: the command line after the program name; with any, the
  // window runs that script file once it is up and then closes itself.
  TMainForm(TDialogs& dialogs, QStringList parameters, QWidget* parent = nullptr);
  ~TMainForm() override;

  // --- Controls -----------------------------------------------------------
  QFrame* Bevel1;
  QLabel* Label1;
  QCheckBox* RecursiveCheckBox;
  QLineEdit* EditIn;
  QToolButton* BrowseButton1;
  QLabel* Label2;
  QLineEdit* EditOut;
  QToolButton* BrowseButton2;
  QLabel* Label8;
  QPlainTextEdit* ProcessList;
  QPushButton* AddButton;
  QPushButton* ButtonGo;
  QLabel* Label9;
  QListWidget* CommandList;
  QLabel* Label4;
  QCheckBox* UseSlashBox;
  QLineEdit* FormatEdit;
  QLabel* Label7;
  QComboBox* ComboBoxFormat;
  QPlainTextEdit* LogView;

  // --- Menu ---------------------------------------------------------------
  QAction* StartItem;
  QAction* LoadItem;
  QAction* SaveAsItem;
  QAction* SaveLogItem;
  QAction* ExitItem;
  QAction* BatchProcessorHelpItem;
  QAction* AboutItem;

  // --- State --------------------------------------------------------------
  std::string ScriptFileName;  // full path of the current script file, or empty
  bool Modified = false;       // a job setting or the script changed since load or save
  std::string KorvelaHome;     // the host program's folder, from the settings
  // The batch run that ButtonGoClick starts on the run thread; tests may put
  // another in.
  std::function<void(TBatchHost&)> RunRoutine;

  // --- Handlers -----------------------------------------------------------
  // They throw; the window's event handling shows what escapes them.
  void FormShow();
  void Changed();
  void AddButtonClick();
  void ProcessListKeyDown(QKeyEvent* event);
  void BrowseButton1Click();
  void BrowseButton2Click();
  // Runs the job on the run thread and returns when the run has ended; the
  // window's events are processed meanwhile. What escaped the run is thrown.
  void ButtonGoClick();
  void LoadItemClick() { LoadScript(true); }
  void SaveAsItemClick() { SaveScript(true); }
  void SaveLogItemClick() { SaveLog(); }
  void ExitItemClick() { close(); }
  void BatchProcessorHelpItemClick();
  void AboutItemClick();

  // --- Script files, settings, command line -------------------------------
  void LoadScript(bool fromMenu);
  void SaveScript(bool fromMenu);
  // True when the window may close (asks to save a modified job).
  bool CloseQuery();
  void SaveLog();
  void ShowScriptName();
  // The command-line run: load the script file, run it, close.
  void CmdLineRun();
  // At the end of the program: remembers the script file in the settings.
  void FormDestroy();
  // The program's exit code: 1 when an error escaped the command-line run.
  int ExitCode() const { return exitCode_; }

  // The job as the controls hold it, and the controls set from a job.
  TBatchJob Job() const;
  void SetJob(const TBatchJob& job);
  // The script editor's lines (a final line break ends the last line).
  std::vector<std::string> ScriptLines() const;
  void SetScriptLines(const std::vector<std::string>& lines);
  // The help page's address: the setting "HelpURL", else the page shipped
  // with the program.
  std::string HelpAddress() const;

  // Runs a handler; an error that escapes it is shown in a message box (a
  // cancelled run shows nothing). Returns false when one escaped.
  bool Guarded(const std::function<void()>& handler);

  // Asks for Cancel of the run in progress, as the progress window's Cancel
  // does; the run ends at its next poll.
  void CancelRun();

  // --- TBatchHost ---------------------------------------------------------
  std::string SourceText() override;
  std::string DestinationText() override;
  std::string OutputFormatText() override;
  bool Recursive() override;
  std::string LogTemplate() override;
  bool UseSlash() override;
  int ScriptLineCount() override;
  std::string ScriptLine(int index) override;
  void ClearLog() override;
  void AddLogLine(const std::string& line) override;
  void EnableSaveLog() override;
  TMessageResult ShowMessage(TMessageKind kind, const std::string& text) override;
  void CreateProgress() override;
  void StartProgress(int maximum, bool withText) override;
  void SetProgressText(const std::string& text) override;
  void SetProgressPosition(int position) override;
  bool PollCancel() override;
  void DestroyProgress() noexcept override;
  void RepaintMain() override;
  void CopyToClipboard(std::span<const std::uint8_t> dib) override;

  // --- TIdleForm ----------------------------------------------------------
  void Close() override { close(); }

  TProgressForm* ProgressForm() const { return progress_.get(); }
  bool Running() const { return running_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void CreateMenu();
  void ConnectHandlers();
  void FillFormatList();
  void ShowError(const std::exception& error);
  // A message dialog, also while a run keeps the window disabled.
  TMessageResult AskUser(TMessageKind kind, const std::string& text);
  // While a run works the window takes no input; its progress window, one
  // of its children, stays usable.
  void SetRunLock(bool locked);

  TDialogs& dialogs_;
  const QStringList parameters_;
  std::unique_ptr<TProgressForm> progress_;
  bool shown_ = false;
  bool running_ = false;
  bool cancelRequested_ = false;  // the run in progress is to be cancelled
  bool closeAfterRun_ = false;    // the window was closed during the run
  bool closingAfterError_ = false;
  int exitCode_ = 0;
  // The script editor's lines, kept until the editor changes: the run reads
  // them line by line.
  mutable std::vector<std::string> scriptCache_;
  mutable bool scriptCacheValid_ = false;
};
