// The main window: controls, menu and the handlers of the job controls.
#include "MainUnit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QTextCursor>
#include <QThread>
#include <algorithm>
#include <utility>

#include "AppDialogs.h"
#include "BatchRun.h"
#include "BatchSettings.h"
#include "CommandTable.h"
#include "Exceptions.h"
#include "FormatPlugins.h"
#include "ICOLoader.h"
#include "OutputFormats.h"
#include "ProgressIndicator.h"
#include "RunThread.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Width of the two columns (script editor and command list) and the height of
// their boxes, in lines of the window font.
constexpr int ColumnWidth = 270;
constexpr int ListLines = 10;

QToolButton* FolderButton(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(parent->style()->standardIcon(QStyle::SP_DirOpenIcon));
  button->setAutoRaise(true);
  button->setToolTip(QStringLiteral("Browse for a folder"));
  return button;
}

// A label and a check box on one row, as the form shows them above a field.
QHBoxLayout* LabelRow(QLabel* label, QCheckBox* box) {
  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  row->addWidget(label);
  if (box) row->addWidget(box);
  row->addStretch(1);
  return row;
}

}  // namespace

TMainForm::TMainForm(TDialogs& dialogs, QStringList parameters, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), parameters_(std::move(parameters)) {
  RunRoutine = [](TBatchHost& host) { RunBatch(host); };
  // Icon files give their first image without asking. The selection dialog
  // stays offered to whoever sets another choice; a load on the run thread
  // waits for it on the window's thread.
  if (ICOLoader) {
    ICOLoader->IconChoice = 0;
    ICOLoader->SelectIcon = [this](const std::vector<TIconChoiceItem>& images, std::uint32_t key) {
      std::optional<TIconSelection> answer;
      const auto ask = [&] { answer = dialogs_.SelectIcon(this, images, key); };
      if (QThread::currentThread() == thread())
        ask();
      else
        QMetaObject::invokeMethod(this, ask, Qt::BlockingQueuedConnection);
      return answer;
    };
  }
  setWindowTitle(QApplication::applicationName().isEmpty() ? QStringLiteral("Pixmill")
                                                           : QApplication::applicationName());
  CreateControls();
  CreateMenu();
  ConnectHandlers();
  // The log takes half the height of the script editor at the start; the
  // window can only grow taller (see FormShow), and the log takes it all.
  resize(minimumSizeHint());
}

TMainForm::~TMainForm() {
  if (ICOLoader) ICOLoader->SelectIcon = nullptr;
}

void TMainForm::CreateControls() {
  auto* central = new QWidget(this);
  setCentralWidget(central);

  Bevel1 = new QFrame(central);
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);

  Label1 = new QLabel(QStringLiteral("Source folder:"), central);
  RecursiveCheckBox = new QCheckBox(QStringLiteral("&Include subdirectories"), central);
  EditIn = new QLineEdit(central);
  BrowseButton1 = FolderButton(central);
  Label2 = new QLabel(QStringLiteral("Destination folder:"), central);
  EditOut = new QLineEdit(central);
  BrowseButton2 = FolderButton(central);

  Label8 = new QLabel(QStringLiteral("Process script:"), central);
  ProcessList = new QPlainTextEdit(central);
  ProcessList->setLineWrapMode(QPlainTextEdit::NoWrap);
  ProcessList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ProcessList->setTabChangesFocus(true);
  ProcessList->installEventFilter(this);

  AddButton = new QPushButton(QStringLiteral("<-  &Add"), central);
  ButtonGo = new QPushButton(QStringLiteral("&Start"), central);
  // The Start button is the window's default button: Enter outside the
  // script editor starts a run (keyPressEvent).
  ButtonGo->setDefault(true);

  Label9 = new QLabel(QStringLiteral("Available commands:"), central);
  CommandList = new QListWidget(central);
  CommandList->setSelectionMode(QAbstractItemView::SingleSelection);
  // Long entries end in "..." rather than hiding a row behind a horizontal
  // scroll bar; the tool tip and the arguments dialog show the whole text.
  CommandList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  CommandList->setTextElideMode(Qt::ElideRight);

  Label4 = new QLabel(QStringLiteral("Log format string:"), central);
  UseSlashBox = new QCheckBox(QStringLiteral("&Use / as folder separator"), central);
  FormatEdit = new QLineEdit(central);
  Label7 = new QLabel(QStringLiteral("Output format:"), central);
  ComboBoxFormat = new QComboBox(central);
  ComboBoxFormat->setEditable(false);
  ComboBoxFormat->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ComboBoxFormat->setMinimumContentsLength(12);

  LogView = new QPlainTextEdit(central);
  LogView->setReadOnly(true);
  LogView->setLineWrapMode(QPlainTextEdit::NoWrap);
  LogView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  {
    // Button-face background; the text stays readable while a run disables
    // the window.
    QPalette palette = LogView->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      palette.setColor(group, QPalette::Base, palette.color(QPalette::Active, QPalette::Button));
      palette.setColor(group, QPalette::Text, palette.color(QPalette::Active, QPalette::Text));
    }
    LogView->setPalette(palette);
  }

  const std::pair<QWidget*, const char*> names[] = {
      {Bevel1, "Bevel1"},         {Label1, "Label1"},
      {RecursiveCheckBox, "RecursiveCheckBox"}, {EditIn, "EditIn"},
      {BrowseButton1, "BrowseButton1"}, {Label2, "Label2"},
      {EditOut, "EditOut"},       {BrowseButton2, "BrowseButton2"},
      {Label8, "Label8"},         {ProcessList, "ProcessList"},
      {AddButton, "AddButton"},   {ButtonGo, "ButtonGo"},
      {Label9, "Label9"},         {CommandList, "CommandList"},
      {Label4, "Label4"},         {UseSlashBox, "UseSlashBox"},
      {FormatEdit, "FormatEdit"}, {Label7, "Label7"},
      {ComboBoxFormat, "ComboBoxFormat"}, {LogView, "LogView"},
  };
  for (const auto& [control, name] : names) control->setObjectName(QLatin1String(name));

  // Sizes from the window font, so that nothing is cut off at any font size.
  const QFontMetrics metrics(font());
  const int listHeight = metrics.lineSpacing() * ListLines + 2 * ProcessList->frameWidth() + 4;
  const int columnWidth = std::max(ColumnWidth, metrics.averageCharWidth() * 36);
  ProcessList->setFixedHeight(listHeight);
  CommandList->setFixedHeight(listHeight);
  ProcessList->setMinimumWidth(columnWidth);
  CommandList->setMinimumWidth(columnWidth);
  LogView->setMinimumHeight(listHeight / 2);
  for (QToolButton* button : {BrowseButton1, BrowseButton2})
    button->setFixedSize(EditIn->sizeHint().height(), EditIn->sizeHint().height());
  const int buttonWidth = std::max({65, AddButton->sizeHint().width(), ButtonGo->sizeHint().width()});
  AddButton->setFixedWidth(buttonWidth);
  ButtonGo->setFixedWidth(buttonWidth);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(8, 6, 8, 8);
  grid->setHorizontalSpacing(7);
  grid->setVerticalSpacing(3);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(2, 1);

  auto* inRow = new QHBoxLayout;
  inRow->setSpacing(2);
  inRow->addWidget(EditIn);
  inRow->addWidget(BrowseButton1);
  auto* outRow = new QHBoxLayout;
  outRow->setSpacing(2);
  outRow->addWidget(EditOut);
  outRow->addWidget(BrowseButton2);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(AddButton);
  buttons->addStretch(1);
  buttons->addWidget(ButtonGo);

  grid->addLayout(LabelRow(Label1, RecursiveCheckBox), 0, 0, 1, 3);
  grid->addLayout(inRow, 1, 0, 1, 3);
  grid->addWidget(Label2, 2, 0, 1, 3);
  grid->addLayout(outRow, 3, 0, 1, 3);
  grid->setRowMinimumHeight(4, 10);
  grid->addWidget(Label8, 5, 0);
  grid->addWidget(Label9, 5, 2);
  grid->addWidget(ProcessList, 6, 0);
  grid->addLayout(buttons, 6, 1);
  grid->addWidget(CommandList, 6, 2);
  grid->setRowMinimumHeight(7, 8);
  grid->addLayout(LabelRow(Label4, UseSlashBox), 8, 0);
  grid->addWidget(Label7, 8, 2);
  grid->addWidget(FormatEdit, 9, 0);
  grid->addWidget(ComboBoxFormat, 9, 2);
  // The log takes all height below the log template row.
  grid->setRowMinimumHeight(10, 8);
  grid->addWidget(LogView, 11, 0, 1, 3);
  grid->setRowStretch(11, 1);

  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(Bevel1);
  outer->addLayout(grid, 1);

  setTabOrder(EditIn, BrowseButton1);
  EditIn->setFocus();
}

void TMainForm::CreateMenu() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  StartItem = file->addAction(QStringLiteral("Start"));
  StartItem->setShortcut(Qt::Key_F9);
  LoadItem = file->addAction(QStringLiteral("Load script..."));
  LoadItem->setShortcut(Qt::Key_F3);
  SaveAsItem = file->addAction(QStringLiteral("Save script as..."));
  SaveAsItem->setShortcut(Qt::Key_F2);
  file->addSeparator();
  SaveLogItem = file->addAction(QStringLiteral("Save log as..."));
  SaveLogItem->setEnabled(false);
  file->addSeparator();
  ExitItem = file->addAction(QStringLiteral("Exit"));

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  BatchProcessorHelpItem = help->addAction(QStringLiteral("Batch processor help"));
  BatchProcessorHelpItem->setShortcut(Qt::Key_F1);
  AboutItem = help->addAction(QStringLiteral("About..."));
}

void TMainForm::ConnectHandlers() {
  const auto on = [this](auto* sender, auto signal, void (TMainForm::*handler)()) {
    connect(sender, signal, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  };
  on(AddButton, &QPushButton::clicked, &TMainForm::AddButtonClick);
  on(ButtonGo, &QPushButton::clicked, &TMainForm::ButtonGoClick);
  on(BrowseButton1, &QToolButton::clicked, &TMainForm::BrowseButton1Click);
  on(BrowseButton2, &QToolButton::clicked, &TMainForm::BrowseButton2Click);
  on(CommandList, &QListWidget::itemDoubleClicked, &TMainForm::AddButtonClick);
  on(StartItem, &QAction::triggered, &TMainForm::ButtonGoClick);
  on(LoadItem, &QAction::triggered, &TMainForm::LoadItemClick);
  on(SaveAsItem, &QAction::triggered, &TMainForm::SaveAsItemClick);
  on(SaveLogItem, &QAction::triggered, &TMainForm::SaveLogItemClick);
  on(ExitItem, &QAction::triggered, &TMainForm::ExitItemClick);
  on(BatchProcessorHelpItem, &QAction::triggered, &TMainForm::BatchProcessorHelpItemClick);
  on(AboutItem, &QAction::triggered, &TMainForm::AboutItemClick);

  const auto changed = [this] { Changed(); };
  connect(EditIn, &QLineEdit::textChanged, this, changed);
  connect(EditOut, &QLineEdit::textChanged, this, changed);
  connect(FormatEdit, &QLineEdit::textChanged, this, changed);
  connect(RecursiveCheckBox, &QCheckBox::toggled, this, changed);
  connect(UseSlashBox, &QCheckBox::toggled, this, changed);
  connect(ComboBoxFormat, &QComboBox::currentIndexChanged, this, changed);
  connect(ProcessList, &QPlainTextEdit::textChanged, this, [this] {
    scriptCacheValid_ = false;
    Changed();
  });
}

bool TMainForm::Guarded(const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const EAbort&) {
    // A cancelled run ends silently.
  } catch (const std::exception& error) {
    ShowError(error);
  }
  return false;
}

void TMainForm::ShowError(const std::exception& error) {
  const auto* exception = dynamic_cast<const Exception*>(&error);
  AskUser(TMessageKind::Error, exception ? exception->Message() : error.what());
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  Guarded([this] { FormShow(); });
}

void TMainForm::FormShow() {
  // The window can only be made taller.
  setFixedWidth(width());
  setMinimumHeight(height());

  std::vector<QString> commands;
  for (const TCommandRow& row : CommandRows)
    commands.push_back(QString::fromUtf8(row.Text.data(), static_cast<qsizetype>(row.Text.size())));
  std::sort(commands.begin(), commands.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  CommandList->clear();
  for (const QString& text : commands) {
    CommandList->addItem(text);
    CommandList->item(CommandList->count() - 1)->setToolTip(text);
  }

  KorvelaHome = ReadKorvelaHome();
  LoadFormatPlugins(KorvelaHome);
  FillFormatList();
  Modified = false;
  if (!parameters_.isEmpty()) {
    RunOnIdle(*this, [this] { CmdLineRun(); });
    return;
  }
  ScriptFileName = ReadRememberedScript();
  if (!ScriptFileName.empty()) LoadScript(false);
}

void TMainForm::FillFormatList() {
  const QSignalBlocker blocker(ComboBoxFormat);
  ComboBoxFormat->clear();
  for (const std::string& description : OutputFormatList()) ComboBoxFormat->addItem(Q(description));
  // No format is chosen until a script is loaded.
  ComboBoxFormat->setCurrentIndex(-1);
}

void TMainForm::Changed() { Modified = true; }

void TMainForm::AddButtonClick() {
  QListWidgetItem* item = CommandList->currentItem();
  if (!item || !item->isSelected()) return;
  const std::string text = item->text().toStdString();
  std::string line = text;
  const std::size_t paren = text.find('(');
  if (paren != std::string::npos) {
    const std::string name = text.substr(0, paren);
    const std::string args = text.substr(paren + 1, text.size() - paren - 2);
    const auto edited = dialogs_.InputQuery(this, name + " arguments", "(" + args + "):", args, 300);
    if (!edited) return;
    line = name + "(" + *edited + ")";
  }
  // Appended as the editor's last line; a final empty line takes it.
  const QString current = ProcessList->toPlainText();
  QTextCursor cursor(ProcessList->document());
  cursor.movePosition(QTextCursor::End);
  const bool needsBreak = !current.isEmpty() && !current.endsWith(u'\n');
  cursor.insertText((needsBreak ? QStringLiteral("\n") : QString()) + Q(line));
  ProcessList->setTextCursor(cursor);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ProcessList && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    ProcessListKeyDown(key);
    if (key->isAccepted()) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::ProcessListKeyDown(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!enter || !(event->modifiers() & Qt::ControlModifier)) {
    event->ignore();
    return;
  }
  // Ctrl+Enter starts a run; the key is consumed, no line break goes in.
  event->accept();
  Guarded([this] { ButtonGoClick(); });
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  // Enter that no control took presses the focused push or folder button,
  // else the default button, Start.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    QWidget* focused = focusWidget();
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(AddButton),
                                    static_cast<QAbstractButton*>(BrowseButton1),
                                    static_cast<QAbstractButton*>(BrowseButton2)}) {
      if (focused == button && button->isEnabled()) {
        event->accept();
        button->click();
        return;
      }
    }
    if (ButtonGo->isEnabled()) {
      event->accept();
      ButtonGo->click();
      return;
    }
  }
  QMainWindow::keyPressEvent(event);
}

void TMainForm::BrowseButton1Click() {
  const auto folder = dialogs_.BrowseFolder(this, Label1->text().toStdString(), EditIn->text().toStdString());
  if (!folder) return;
  EditIn->setText(Q(*folder));
  if (EditOut->text().isEmpty()) EditOut->setText(Q(*folder));
}

void TMainForm::BrowseButton2Click() {
  const auto folder = dialogs_.BrowseFolder(this, Label2->text().toStdString(), EditOut->text().toStdString());
  if (folder) EditOut->setText(Q(*folder));
}

void TMainForm::ButtonGoClick() {
  // One run at a time: the window is disabled while a run works, but a
  // handler reached through the events processed meanwhile must not start
  // another.
  if (running_ || !RunRoutine) return;
  running_ = true;
  cancelRequested_ = false;
  SetRunLock(true);
  struct TRunEnd {
    TMainForm& form;
    ~TRunEnd() {
      form.running_ = false;
      form.DestroyProgress();
      form.setEnabled(true);
      // A close request during the run: the window closes now that the run
      // has ended (the save question still applies).
      if (std::exchange(form.closeAfterRun_, false)) CloseOnIdle(form);
    }
  } runEnd{*this};
  const std::function<void(TBatchHost&)> routine = RunRoutine;
  RunOnWorkerThread(*this, routine, [this] { CancelRun(); });
}

void TMainForm::CancelRun() {
  if (!running_) return;
  cancelRequested_ = true;
  if (progress_ && progress_->AbortButton->isEnabled()) progress_->AbortButtonClick();
}

void TMainForm::SetRunLock(bool locked) {
  setEnabled(!locked);
  if (locked && progress_ && progress_->isVisible()) progress_->setEnabled(true);
}

TMessageResult TMainForm::AskUser(TMessageKind kind, const std::string& text) {
  // A message box is a child of the window and would be disabled with it;
  // being modal, it keeps the window from input by itself.
  const bool locked = !isEnabled();
  if (locked) setEnabled(true);
  struct TRelock {
    TMainForm& form;
    bool locked;
    ~TRelock() {
      if (locked && form.running_) form.SetRunLock(true);
    }
  } relock{*this, locked};
  return dialogs_.Message(this, kind, text);
}

void TMainForm::BatchProcessorHelpItemClick() {
  const std::string address = HelpAddress();
  if (!dialogs_.OpenUrl(address)) throw Exception("Cannot open the help page " + address);
}

void TMainForm::AboutItemClick() { dialogs_.About(this); }

void TMainForm::closeEvent(QCloseEvent* event) {
  if (closingAfterError_) {
    event->accept();
    return;
  }
  if (running_) {
    // The run needs its window: closing asks to cancel the run first, and
    // the window closes once the run has ended.
    event->ignore();
    if (!closeAfterRun_ && AskUser(TMessageKind::Confirmation, RunningCloseQuestion) ==
                               TMessageResult::Yes) {
      closeAfterRun_ = true;
      CancelRun();
    }
    return;
  }
  bool mayClose = false;
  Guarded([this, &mayClose] { mayClose = CloseQuery(); });
  if (mayClose)
    event->accept();
  else
    event->ignore();
}
