// The toolkit's dialogs behind TDialogs.
#include "AppDialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>
#include <QUrl>

#ifndef PIXMILL_VERSION
// Used only when the build defines no version; AboutText then shows "Pixmill 0".
#define PIXMILL_VERSION "0"
#endif

namespace {

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// "Batch script (*.bsc)|*.bsc|..." as the toolkit's name filters: the
// description, with the mask added when the description does not show it.
QStringList NameFilters(const std::string& filter) {
  // "Images|*.jpg;*.png" gives "Images (*.jpg *.png)", while "Batch script (*.bsc)|*.bsc" keeps
  // its description as it is. A last description with no mask after it is dropped, because the
  // loop needs both parts.
  QStringList parts = Q(filter).split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString mask = QString(parts[i + 1]).replace(u';', u' ');
    filters << (description.contains(u'(') ? description : description + " (" + mask + ")");
  }
  // An empty filter splits into one empty part, so no pair is read and the dialog still gets a
  // filter.
  if (filters.isEmpty()) filters << QStringLiteral("All files (*)");
  return filters;
}

// With both set, the folder wins and only the name part of FileName is kept: "/jobs" and
// "/old/a.bsc" give "/jobs/a.bsc". With only one set, that one is used unchanged.
QString StartPath(const TFileDialogOptions& options) {
  if (options.FileName.empty()) return Q(options.InitialDir);
  if (options.InitialDir.empty()) return Q(options.FileName);
  return QDir(Q(options.InitialDir)).filePath(QFileInfo(Q(options.FileName)).fileName());
}

}  // namespace

// A dot counts only after the last slash. "/my.dir/job" with "bsc" gives "/my.dir/job.bsc", while
// "job.bsc" and "job." stay as they are.
std::string AddDefaultExtension(const std::string& fileName, const std::string& extension) {
  const std::size_t slash = fileName.rfind('/');
  const std::size_t dot = fileName.rfind('.');
  // No extension, no name, or a name ending in a slash (a folder) returns the name unchanged.
  if (extension.empty() || fileName.empty() || fileName.back() == '/') return fileName;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return fileName;
  return fileName + "." + extension;
}

std::string AboutText() {
  // qVersion is the Qt version loaded at run time, which can differ from the one the program was
  // built against.
  return std::string("Pixmill ") + PIXMILL_VERSION +
         "\nBatch image processor\n\n"
         "Built with Qt " + qVersion() +
         ". Thanks to the authors of Qt, the Independent JPEG Group's libjpeg and "
         "libjpeg-turbo, libexif, giflib, FreeType and Fontconfig, whose work Pixmill "
         "is built on.";
}

TMessageResult TQtDialogs::Message(QWidget* parent, TMessageKind kind, const std::string& text) {
  switch (kind) {
    case TMessageKind::Error:
      QMessageBox::critical(parent, QStringLiteral("Error"), Q(text));
      return TMessageResult::Ok;
    case TMessageKind::Information:
      QMessageBox::information(parent, QStringLiteral("Information"), Q(text));
      return TMessageResult::Ok;
    case TMessageKind::Confirmation:
      // Confirmation leaves the switch and is asked below with three buttons, Yes being the
      // default.
      break;
  }
  const auto answer = QMessageBox::question(
      parent, QStringLiteral("Confirm"), Q(text),
      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
  if (answer == QMessageBox::Yes) return TMessageResult::Yes;
  if (answer == QMessageBox::No) return TMessageResult::No;
  // Any answer other than Yes or No counts as Cancel.
  return TMessageResult::Cancel;
}

std::optional<std::string> TQtDialogs::InputQuery(QWidget* parent, const std::string& caption,
                                                  const std::string& prompt,
                                                  const std::string& text, int width) {
  QInputDialog dialog(parent);
  dialog.setWindowTitle(Q(caption));
  dialog.setLabelText(Q(prompt));
  dialog.setTextValue(Q(text));
  dialog.setInputMode(QInputDialog::TextInput);
  // Dialog units: a quarter of the average character width.
  const int pixels = width * dialog.fontMetrics().averageCharWidth() / 4;
  // The dialog is never made narrower than its size hint, and its height stays at the hint.
  dialog.resize(std::max(pixels, dialog.sizeHint().width()), dialog.sizeHint().height());
  // An accepted dialog returns its text even when it is empty or unchanged; only a rejected one
  // gives nothing.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue().toStdString();
}

std::optional<std::string> TQtDialogs::BrowseFolder(QWidget* parent, const std::string& prompt,
                                                    const std::string& folder) {
  const QString caption = Q(prompt.empty() ? std::string(BrowseFolderText) : prompt);
  const QString chosen = QFileDialog::getExistingDirectory(parent, caption, Q(folder));
  // The chooser returns an empty string when cancelled, so empty means that nothing was chosen.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

std::optional<std::string> TQtDialogs::OpenFile(QWidget* parent,
                                                const TFileDialogOptions& options) {
  QFileDialog dialog(parent, QStringLiteral("Open"), StartPath(options));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(NameFilters(options.Filter));
  // Only the name part is selected, because the dialog already starts in the folder from
  // StartPath.
  if (!options.FileName.empty()) dialog.selectFile(QFileInfo(Q(options.FileName)).fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> TQtDialogs::SaveFile(QWidget* parent,
                                                const TFileDialogOptions& options) {
  QFileDialog dialog(parent, QStringLiteral("Save As"), StartPath(options));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(NameFilters(options.Filter));
  // The dialog adds the suffix to a name typed without one.
  dialog.setDefaultSuffix(Q(options.DefaultExt));
  if (!options.FileName.empty())
    dialog.selectFile(QFileInfo(Q(options.FileName)).completeBaseName());
  // After the read-only warning, the same dialog is shown again, until a writable name is accepted
  // or the user cancels.
  for (;;) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
      return std::nullopt;
    const QString chosen = dialog.selectedFiles().first();
    const QFileInfo info(chosen);
    // A read-only file is refused here, before anything is written.
    if (info.exists() && !info.isWritable()) {
      QMessageBox::warning(parent, QStringLiteral("Save As"),
                           chosen + "\nThis file is set to read-only.\n"
                                    "Try again with a different file name.");
      continue;
    }
    // This also adds the extension to a chosen name that came back without one.
    return AddDefaultExtension(chosen.toStdString(), options.DefaultExt);
  }
}

void TQtDialogs::About(QWidget* parent) {
  QMessageBox box(parent);
  box.setWindowTitle(QStringLiteral("About Pixmill"));
  box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
  box.setText(Q(AboutText()));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

bool TQtDialogs::OpenUrl(const std::string& url) {
  // fromUserInput turns a bare host name into a web address and an absolute local path into a file
  // address.
  return QDesktopServices::openUrl(QUrl::fromUserInput(Q(url)));
}
