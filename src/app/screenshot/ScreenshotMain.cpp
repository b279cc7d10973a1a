// pixmill-screenshot: the main window after a small real run, saved as PNG
// for the documentation (scripts/screenshot).
//   pixmill-screenshot MAIN.png [TALL.png [PROGRESS.png]]
// TALL is the same window made 200 pixels taller; PROGRESS the progress
// window as a run shows it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "AppDialogs.h"
#include "AppIcon.h"
#include "AppStartup.h"
#include "LinarBitmap.h"
#include "MainUnit.h"
#include "ProgressIndicator.h"
#include "Settings.h"
#include "Startup.h"

namespace {

// A gradient picture with a few bands, so the samples are real images.
void WriteSample(const std::string& path, int width, int height, int seed) {
  // Each sample is a real picture, not a blank one: the first channel rises with x, the second
  // with y, and the third is (x + y) * seed kept to its low byte. For example, beach.bmp at x = 48
  // and width 96 gets 48 * 255 / 96 = 127 in the first channel, and x + y = 100 with seed 3 gives
  // 300 & 0xFF = 44 in the third.
  TLinearBitmap bitmap(width, height, TPixelFormat::BGR24);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<std::uint8_t>((x * 255) / width);
      row[3 * x + 1] = static_cast<std::uint8_t>((y * 255) / height);
      row[3 * x + 2] = static_cast<std::uint8_t>(((x + y) * seed) & 0xFF);
    }
  }
  bitmap.SaveToFile(path);
}

}  // namespace

int main(int argc, char** argv) {
  // The config location is set before the application object exists, so the main window starts
  // from an empty folder instead of the user's saved job.
  QTemporaryDir config;  // no remembered job of the user's
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pixmill"));
  QApplication::setWindowIcon(PixmillIcon());
  const QStringList arguments = QApplication::arguments();
  // Without MAIN.png there is nothing to save, so the program exits with code 2 before it sets
  // anything up.
  if (arguments.size() < 2) {
    std::fprintf(stderr, "usage: pixmill-screenshot MAIN.png [TALL.png [PROGRESS.png]]\n");
    return 2;
  }
  PixmillStartup();
  TQtIdleScheduler scheduler;
  SetIdleScheduler(&scheduler);

  // A fixed folder is cleared first, so files left by a previous run do not add to the listing.
  QDir root(QDir::tempPath() + "/pixmill-screenshot");
  root.removeRecursively();
  // Two of the samples sit in Day 2, which the run reaches only because the recursive option is
  // ticked below.
  root.mkpath("Holiday/Day 2");
  const std::string in = root.filePath("Holiday").toStdString();
  WriteSample(in + "/beach.bmp", 96, 64, 3);
  WriteSample(in + "/harbour.bmp", 80, 60, 5);
  WriteSample(in + "/Day 2/market.bmp", 64, 96, 7);
  WriteSample(in + "/Day 2/old town.bmp", 72, 48, 11);

  int code = 0;
  {
    TQtDialogs dialogs;
    TMainForm form(dialogs, {});
    form.show();
    form.EditIn->setText(QString::fromStdString(in));
    form.EditOut->setText(root.filePath("Holiday web"));
    form.RecursiveCheckBox->setChecked(true);
    form.FormatEdit->setText(QStringLiteral("Saved |f"));
    form.ProcessList->setPlainText(QStringLiteral(
        "// Small copies of the holiday pictures\nSkipNextIf(Width<65)\n"
        "MaxSize(64,64)\nWidth/Height"));
    // A format entry that ends in "(*.png)" is preferred; if there is none, the Windows bitmap
    // entry is used.
    int format = form.ComboBoxFormat->findText(QStringLiteral("(*.png)"), Qt::MatchEndsWith);
    if (format < 0) format = form.ComboBoxFormat->findText(QStringLiteral("Windows bitmap (*.bmp)"));
    form.ComboBoxFormat->setCurrentIndex(format);
    form.CommandList->setCurrentRow(7);
    form.ButtonGoClick();
    form.Modified = false;
    QApplication::processEvents();
    // A failed save sets the exit code to 1 but the later shots are still taken.
    if (!form.grab().save(arguments[1])) code = 1;
    if (arguments.size() > 2) {
      form.resize(form.width(), form.height() + 200);
      QApplication::processEvents();
      if (!form.grab().save(arguments[2])) code = 1;
    }
    if (arguments.size() > 3) {
      // From the host interface's rules, this shows a bar running up to 9 at position 3, with the
      // estimate text.
      form.CreateProgress();
      form.StartProgress(9, true);
      form.SetProgressText("ETA: 00:01:30");
      form.SetProgressPosition(3);
      QApplication::processEvents();
      if (!form.ProgressForm()->grab().save(arguments[3])) code = 1;
      form.DestroyProgress();
    }
  }
  root.removeRecursively();
  // The scheduler is unhooked only after the form that used it is gone.
  SetIdleScheduler(nullptr);
  CloseProgramSetup();
  PixmillShutdown();
  return code;
}
