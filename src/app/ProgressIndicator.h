// TProgressForm: the small window a batch run shows while it works through
// its files: a bar of the files done, the estimate of the remaining time and
// Cancel. While it shows, its owner is disabled and the cursor shows work.
// The run works on a thread of its own, so the window's thread keeps drawing
// it and takes Cancel, Esc and the close box at any time; the run's poll
// reads Cancelled.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

class TProgressForm : public QWidget {
  Q_OBJECT

 public:
  // Creates the window, hidden, for the owner (which must outlive it).
  explicit TProgressForm(QWidget* owner);
  // Enables the owner again and puts the normal cursor back.
  ~TProgressForm() override;

  // Shows the window: a bar up to maximum (hidden when maximum <= 0) and,
  // with withText, the estimate text (centred when there is no bar). The
  // owner is disabled until the window is destroyed.
  void StartProgress(int maximum, bool withText);
  // Repaints the window, processes the pending events of the program and
  // tells whether Cancel was requested (for a caller on the window's thread
  // that holds it; the desktop run reads Cancelled instead).
  bool PollCancel();
  // Cancel: marks the window cancelled and disables the button.
  void AbortButtonClick();

  QProgressBar* ProgressBar;
  QLabel* Label1;  // "ETA: " + remaining time
  QPushButton* AbortButton;
  QLabel* ETALabel;           // hidden, unused
  QProgressBar* FileProgress;  // hidden, unused

  // True once Cancel was pressed or the window was closed; never false again.
  bool Cancelled = false;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* owner_;
  QVBoxLayout* layout_;
  bool cursorSet_ = false;
};
