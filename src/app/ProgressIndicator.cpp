// The progress window of a batch run.
#include "ProgressIndicator.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int FormWidth = 423;

}  // namespace

TProgressForm::TProgressForm(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint),
      owner_(owner) {
  setWindowTitle(QStringLiteral("Progress"));
  setForegroundRole(QPalette::WindowText);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setTextVisible(false);
  // A range of 0 to 0 makes the bar a busy indicator until StartProgress sets a real maximum.
  ProgressBar->setRange(0, 0);
  ProgressBar->setFixedHeight(16);

  Label1 = new QLabel(this);
  Label1->setTextFormat(Qt::PlainText);  // "&" shows as it is

  ETALabel = new QLabel(this);
  ETALabel->hide();
  FileProgress = new QProgressBar(this);
  FileProgress->hide();

  AbortButton = new QPushButton(QStringLiteral("Cancel"), this);
  // Enter does not press Cancel; Escape reaches it through keyPressEvent instead.
  AbortButton->setAutoDefault(false);
  connect(AbortButton, &QPushButton::clicked, this, [this] { AbortButtonClick(); });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(FileProgress);
  buttons->addWidget(ETALabel);
  buttons->addStretch(1);
  buttons->addWidget(AbortButton);

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(4, 4, 4, 4);
  layout_->setSpacing(4);
  layout_->addWidget(ProgressBar);
  layout_->addWidget(Label1);
  layout_->addStretch(1);
  layout_->addLayout(buttons);
  setFixedWidth(FormWidth);
}

// Undoes what StartProgress did: re-enables the owner and pops the busy cursor, but only if it was
// pushed.
TProgressForm::~TProgressForm() {
  if (owner_) owner_->setEnabled(true);
  if (cursorSet_) QApplication::restoreOverrideCursor();
}

void TProgressForm::StartProgress(int maximum, bool withText) {
  // The flag keeps repeated StartProgress calls from stacking override cursors, since the
  // destructor restores only one.
  if (!cursorSet_) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    cursorSet_ = true;
  }
  // Measured before any control is hidden; without text the label's height plus 2 is taken off,
  // e.g. 100 - 16 - 2 = 82.
  const int fullHeight = layout_->sizeHint().height();
  if (maximum > 0) {
    ProgressBar->setRange(0, maximum);
    ProgressBar->setValue(0);
    ProgressBar->show();
  } else {
    ProgressBar->hide();
  }
  if (!withText) {
    Label1->hide();
    setFixedHeight(fullHeight - Label1->sizeHint().height() - 2);
  } else {
    if (maximum <= 0) {
      // One file: no bar, the estimate in the middle of the space above Cancel.
      Label1->setAlignment(Qt::AlignCenter);
      layout_->insertStretch(0, 1);
    }
    setFixedHeight(fullHeight);
  }
  if (owner_) {
    const QRect frame = owner_->frameGeometry();
    // Centres this window on the owner's frame, e.g. owner x 100 and width 800 with width 423 give
    // x = 100 + 377 / 2 = 288.
    move(frame.x() + (frame.width() - width()) / 2, frame.y() + (frame.height() - height()) / 2);
    // The owner takes no input while the run works; this window, one of its
    // children, must stay usable.
    owner_->setEnabled(false);
  }
  setEnabled(true);
  setWindowModality(Qt::WindowModal);
  show();
  raise();
  activateWindow();
}

bool TProgressForm::PollCancel() {
  // Paints at once and lets pending events run, so a Cancel click or close reaches Cancelled
  // during the run's loop.
  if (isVisible()) repaint();
  QCoreApplication::processEvents();
  return Cancelled;
}

void TProgressForm::AbortButtonClick() {
  Cancelled = true;
  // Disabled so that Escape and CancelRun, which check isEnabled, do not cancel twice.
  AbortButton->setEnabled(false);
}

void TProgressForm::closeEvent(QCloseEvent* event) {
  // Closing the window counts as Cancel.
  Cancelled = true;
  event->accept();
}

void TProgressForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (AbortButton->isEnabled()) AbortButton->click();
    // Escape is consumed even with Cancel disabled, so it never reaches the parent.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
