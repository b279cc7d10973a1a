// The progress window: Cancel, Esc and the close box, the owner disabled
// while it shows, the work cursor, the single-file layout.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "AppTests.h"
#include "ProgressIndicator.h"

// Each test shows an owner widget and puts a TProgressForm over it.
class TProgressFormTest : public QObject {
  Q_OBJECT

 private slots:
  void startDisablesOwnerAndDestroyRestores() {
    QWidget owner;
    owner.resize(600, 400);
    owner.show();
    {
      // The block ends the progress window's life before the checks at 433 and 434. Its destructor
      // must enable the owner again and remove the busy cursor.
      TProgressForm progress(&owner);
      QVERIFY(!progress.isVisible());
      // A maximum of 4 with text shows the bar and the text label, while the estimate label and
      // the per-file progress stay hidden.
      progress.StartProgress(4, true);
      QVERIFY(progress.isVisible());
      QVERIFY(!owner.isEnabled());
      QVERIFY(progress.isEnabled());
      QVERIFY(progress.AbortButton->isEnabled());
      QCOMPARE(progress.windowTitle(), QStringLiteral("Progress"));
      QVERIFY(progress.ProgressBar->isVisible());
      QCOMPARE(progress.ProgressBar->maximum(), 4);
      QVERIFY(progress.Label1->isVisible());
      QVERIFY(!progress.ETALabel->isVisible());
      QVERIFY(!progress.FileProgress->isVisible());
      QVERIFY(QApplication::overrideCursor());
      QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
      // Centred over the owner.
      const QPoint ownerCentre = owner.frameGeometry().center();
      const QPoint centre = progress.geometry().center();
      QVERIFY(qAbs(ownerCentre.x() - centre.x()) <= 2);
      QVERIFY(qAbs(ownerCentre.y() - centre.y()) <= 2);
      // Without any user action, polling reports no cancel.
      QVERIFY(!progress.PollCancel());
    }
    QVERIFY(owner.isEnabled());
    QVERIFY(!QApplication::overrideCursor());
  }

  void cancelButtonCancelsOnce() {
    QWidget owner;
    owner.show();
    TProgressForm progress(&owner);
    progress.StartProgress(2, true);
    QTest::mouseClick(progress.AbortButton, Qt::LeftButton);
    QVERIFY(progress.Cancelled);
    QVERIFY(!progress.AbortButton->isEnabled());
    QVERIFY(progress.PollCancel());
    // Cancel is kept: every later poll reports it again, and the disabled button prevents a second
    // press.
    QVERIFY(progress.PollCancel());  // stays cancelled
  }

  void escapePressesCancel() {
    QWidget owner;
    owner.show();
    TProgressForm progress(&owner);
    progress.StartProgress(2, true);
    QTest::keyClick(&progress, Qt::Key_Escape);
    QVERIFY(progress.PollCancel());
    QVERIFY(!progress.AbortButton->isEnabled());
  }

  void closeBoxCancels() {
    QWidget owner;
    owner.show();
    TProgressForm progress(&owner);
    progress.StartProgress(2, true);
    // The close is accepted, not refused, and it counts as a cancel.
    QVERIFY(progress.close());
    QVERIFY(!progress.isVisible());
    QVERIFY(progress.PollCancel());
  }

  void singleFileHidesBarAndCentresText() {
    QWidget owner;
    owner.show();
    TProgressForm progress(&owner);
    // A maximum of 0 means a single file: the bar is hidden and the text is centred.
    progress.StartProgress(0, true);
    QVERIFY(!progress.ProgressBar->isVisible());
    QVERIFY(progress.Label1->isVisible());
    QCOMPARE(progress.Label1->alignment(), Qt::AlignCenter);
    progress.Label1->setText(QStringLiteral("ETA: 00:00:00"));
    // The label must be wide enough for the estimate text.
    QVERIFY(progress.Label1->width() >= progress.Label1->sizeHint().width());
  }

  void withoutTextTheWindowShrinks() {
    QWidget owner;
    owner.show();
    TProgressForm withText(&owner);
    withText.StartProgress(3, true);
    TProgressForm withoutText(&owner);
    // Without text the label is hidden and the window is shorter, but Cancel stays visible.
    withoutText.StartProgress(3, false);
    QVERIFY(!withoutText.Label1->isVisible());
    QVERIFY(withoutText.height() < withText.height());
    QVERIFY(withoutText.AbortButton->isVisible());
  }
};

// Runs every test slot of the progress window and returns QTest::qExec's result.
int RunProgressFormTests(int argc, char** argv) {
  TProgressFormTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ProgressFormTest.moc"
