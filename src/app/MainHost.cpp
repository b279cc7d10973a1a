// The main window as the batch run's host: the job fields, the log, message
// dialogs, the progress window and the clipboard.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <cstring>

#include "AppDialogs.h"
#include "Exceptions.h"
#include "MainUnit.h"
#include "ProgressIndicator.h"

namespace {

std::uint32_t Read32(std::span<const std::uint8_t> data, std::size_t offset) {
  return std::uint32_t(data[offset]) | std::uint32_t(data[offset + 1]) << 8 |
         std::uint32_t(data[offset + 2]) << 16 | std::uint32_t(data[offset + 3]) << 24;
}
std::uint16_t Read16(std::span<const std::uint8_t> data, std::size_t offset) {
  return static_cast<std::uint16_t>(data[offset] | data[offset + 1] << 8);
}

// A packed device-independent bitmap (header, palette, rows) as an image:
// the toolkit's BMP reader gets it behind a file header that says where
// the rows start.
QImage ImageFromDib(std::span<const std::uint8_t> dib) {
  constexpr std::size_t FileHeaderSize = 14;
  if (dib.size() < 40) return {};
  const std::uint32_t headerSize = Read32(dib, 0);
  if (headerSize < 40 || headerSize > dib.size()) return {};
  const std::uint16_t bitCount = Read16(dib, 14);
  const std::uint32_t compression = Read32(dib, 16);
  std::uint64_t colours = Read32(dib, 32);
  if (colours == 0 && bitCount <= 8) colours = std::uint64_t(1) << bitCount;
  std::uint64_t offset = FileHeaderSize + std::uint64_t(headerSize) + colours * 4;
  if (compression == 3 && headerSize == 40) offset += 12;  // the three bit-field masks
  const std::uint64_t fileSize = FileHeaderSize + dib.size();
  if (offset > fileSize || fileSize > 0xFFFFFFFFu) return {};
  QByteArray file(static_cast<qsizetype>(fileSize), '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(file.data());
  const auto put32 = [bytes](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(2, static_cast<std::uint32_t>(fileSize));
  put32(10, static_cast<std::uint32_t>(offset));
  std::memcpy(bytes + FileHeaderSize, dib.data(), dib.size());
  return QImage::fromData(file, "BMP");
}

}  // namespace

std::string TMainForm::SourceText() { return EditIn->text().toStdString(); }
std::string TMainForm::DestinationText() { return EditOut->text().toStdString(); }

std::string TMainForm::OutputFormatText() {
  if (ComboBoxFormat->currentIndex() < 0) return {};
  return ComboBoxFormat->currentText().toStdString();
}

bool TMainForm::Recursive() { return RecursiveCheckBox->isChecked(); }
std::string TMainForm::LogTemplate() { return FormatEdit->text().toStdString(); }
bool TMainForm::UseSlash() { return UseSlashBox->isChecked(); }

int TMainForm::ScriptLineCount() {
  ScriptLines();
  return static_cast<int>(scriptCache_.size());
}

std::string TMainForm::ScriptLine(int index) {
  ScriptLines();
  if (index < 0 || index >= static_cast<int>(scriptCache_.size())) return {};
  return scriptCache_[static_cast<std::size_t>(index)];
}

void TMainForm::ClearLog() { LogView->clear(); }

void TMainForm::AddLogLine(const std::string& line) {
  LogView->appendPlainText(QString::fromStdString(line));
}

void TMainForm::EnableSaveLog() { SaveLogItem->setEnabled(true); }

TMessageResult TMainForm::ShowMessage(TMessageKind kind, const std::string& text) {
  return AskUser(kind, text);
}

void TMainForm::CreateProgress() { progress_ = std::make_unique<TProgressForm>(this); }

void TMainForm::StartProgress(int maximum, bool withText) {
  if (progress_) progress_->StartProgress(maximum, withText);
}

void TMainForm::SetProgressText(const std::string& text) {
  if (progress_) progress_->Label1->setText(QString::fromStdString(text));
}

void TMainForm::SetProgressPosition(int position) {
  if (progress_) progress_->ProgressBar->setValue(position);
}

bool TMainForm::PollCancel() {
  // The window's events are processed all the time the run works; the poll
  // only reads what they requested.
  return cancelRequested_ || (progress_ && progress_->Cancelled);
}

void TMainForm::DestroyProgress() noexcept {
  // The progress window enables its owner when it goes; a run that has not
  // ended yet keeps it disabled.
  progress_.reset();
  if (running_) SetRunLock(true);
}

void TMainForm::RepaintMain() { repaint(); }

void TMainForm::CopyToClipboard(std::span<const std::uint8_t> dib) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) throw Exception("Clipboard not available");
  const QImage image = ImageFromDib(dib);
  if (image.isNull()) throw Exception("Clipboard not available");
  clipboard->setImage(image);
}
