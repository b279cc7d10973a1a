// The main window's jobs as files: loading and saving script files with the
// save prompt, saving the log, the caption, the settings at start and end,
// and the command-line run.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

#include "AppDialogs.h"
#include "BatchFiles.h"
#include "BatchSettings.h"
#include "Exceptions.h"
#include "Platform.h"
#include "MainUnit.h"
#include "ScriptFile.h"
#include "Settings.h"
#include "TextFiles.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

constexpr const char* ScriptFilter = "Batch script (*.bsc)|*.bsc";
constexpr const char* LogFilter = "Text files (*.txt)|*.txt";

// The page shipped with the program, when no setting names another: beside
// the program, in the installation's share folder, or in the source tree of
// a build.
std::string ShippedHelpPage() {
  const std::string beside = ProgramFolder() + "help.html";
  if (FileSizeByName(beside) >= 0) return "file://" + beside;
  const std::string installed = ShippedDataFolder() + "help.html";
  if (FileSizeByName(installed) >= 0) return "file://" + installed;
#ifdef PIXMILL_DOCS_DIR
  return std::string("file://") + PIXMILL_DOCS_DIR + "/help.html";
#else
  return "file://" + beside;
#endif
}

// The lines of an editor. The raw text keeps non-breaking spaces; paragraph
// and line separators both end a line, and a final line break ends the last
// line rather than starting an empty one.
std::vector<std::string> EditorLines(const QPlainTextEdit& editor) {
  QString text = editor.document()->toRawText();
  text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
  std::vector<std::string> lines;
  for (const QString& line : text.split(u'\n')) lines.push_back(line.toStdString());
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

std::vector<std::string> TMainForm::ScriptLines() const {
  if (!scriptCacheValid_) {
    scriptCache_ = EditorLines(*ProcessList);
    scriptCacheValid_ = true;
  }
  return scriptCache_;
}

void TMainForm::SetScriptLines(const std::vector<std::string>& lines) {
  QString text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += u'\n';
    text += Q(lines[i]);
  }
  // An empty last line needs its own line break to survive ScriptLines.
  if (!lines.empty() && lines.back().empty()) text += u'\n';
  ProcessList->setPlainText(text);
}

TBatchJob TMainForm::Job() const {
  TBatchJob job;
  job.Script = ScriptLines();
  job.Folder = EditIn->text().toStdString();
  job.DestFolder = EditOut->text().toStdString();
  job.FormatString = FormatEdit->text().toStdString();
  job.OutputFormat = ComboBoxFormat->currentIndex();
  job.UseSlash = UseSlashBox->isChecked();
  job.Recursive = RecursiveCheckBox->isChecked();
  return job;
}

void TMainForm::SetJob(const TBatchJob& job) {
  SetScriptLines(job.Script);
  EditIn->setText(Q(job.Folder));
  EditOut->setText(Q(job.DestFolder));
  FormatEdit->setText(Q(job.FormatString));
  // An index outside the list leaves no format chosen.
  const bool inList = job.OutputFormat >= 0 && job.OutputFormat < ComboBoxFormat->count();
  ComboBoxFormat->setCurrentIndex(inList ? job.OutputFormat : -1);
  UseSlashBox->setChecked(job.UseSlash);
  RecursiveCheckBox->setChecked(job.Recursive);
}

void TMainForm::ShowScriptName() {
  setWindowTitle(QApplication::applicationName() + " - " +
                 Q(RemoveExtension(Platform::ExtractFileName(ScriptFileName))));
}

void TMainForm::LoadScript(bool fromMenu) {
  if (fromMenu) {
    if (Modified && !CloseQuery()) return;
    TFileDialogOptions options;
    options.Filter = ScriptFilter;
    options.InitialDir = Platform::ExtractFilePath(ScriptFileName);
    options.FileName = ScriptFileName;
    const auto chosen = dialogs_.OpenFile(this, options);
    if (!chosen) return;
    ScriptFileName = *chosen;
  }
  ShowScriptName();
  Modified = false;
  // The whole file is read before anything changes: a file that cannot be
  // read leaves the editor and the settings as they were.
  const TBatchJob job = LoadScriptFile(ScriptFileName);
  SetJob(job);
  Modified = false;
}

void TMainForm::SaveScript(bool fromMenu) {
  if (fromMenu || ScriptFileName.empty()) {
    TFileDialogOptions options;
    options.Filter = ScriptFilter;
    options.InitialDir = Platform::ExtractFilePath(ScriptFileName);
    options.FileName = RemoveExtension(Platform::ExtractFileName(ScriptFileName));
    options.DefaultExt = "bsc";
    const auto chosen = dialogs_.SaveFile(this, options);
    if (!chosen) return;
    ScriptFileName = AddDefaultExtension(*chosen, "bsc");
    ShowScriptName();
  }
  SaveScriptFile(ScriptFileName, Job());
  Modified = false;
}

bool TMainForm::CloseQuery() {
  if (!Modified) return true;
  switch (dialogs_.Message(this, TMessageKind::Confirmation, "Script modified, save before closing?")) {
    case TMessageResult::Yes:
      SaveScript(false);
      return !Modified;  // a cancelled save dialog keeps the window open
    case TMessageResult::No:
      return true;
    default:
      return false;
  }
}

void TMainForm::SaveLog() {
  // Starts in the folder part of the source text.
  const std::string source = EditIn->text().toStdString();
  const std::size_t cut = source.find_last_of("/:");
  TFileDialogOptions options;
  options.Filter = LogFilter;
  options.InitialDir = cut == std::string::npos ? std::string() : source.substr(0, cut + 1);
  options.DefaultExt = "txt";
  const auto chosen = dialogs_.SaveFile(this, options);
  if (!chosen) return;
  SaveLogLines(AddDefaultExtension(*chosen, "txt"), EditorLines(*LogView));
}

void TMainForm::CmdLineRun() {
  try {
    // All parameters joined by single blanks, so an unquoted path with
    // blanks works.
    ScriptFileName = parameters_.join(u' ').toStdString();
    LoadScript(false);
    ButtonGoClick();
    CloseOnIdle(*this);
  } catch (const std::exception& error) {
    // The error is shown (a cancel shows nothing) and the program ends at
    // once with exit code 1.
    if (!dynamic_cast<const EAbort*>(&error)) ShowError(error);
    exitCode_ = 1;
    closingAfterError_ = true;
    close();
  }
}

void TMainForm::FormDestroy() {
  // The remembered script goes into the batch key, which only interactive
  // start-up opens: a command-line run leaves it as it was.
  Guarded([this] { WriteRememberedScript(ScriptFileName); });
}

std::string TMainForm::HelpAddress() const {
  // Read through a store of its own, so that ProgramSetup stays the key
  // that start-up opened.
  TProgramSetupRegistry store(BatchKey, true);
  return store.ReadStringDefault("HelpURL", ShippedHelpPage());
}
