// The icon selection dialog ("Select icon to import from file"): the images
// of an icon file in a list, a button for the key colour, OK and Cancel.
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppDialogs.h"

namespace {

// A 32 by 32 image with 8 bits gives "32 x 32, 8 bits". A PNG image with Bits 32 gives "32 x 32,
// PNG with alpha".
QString Describe(const TIconChoiceItem& item) {
  const QString size = QStringLiteral("%1 x %2").arg(item.Width).arg(item.Height);
  if (item.Png) return size + (item.Bits == 32 ? QStringLiteral(", PNG with alpha") : QStringLiteral(", PNG"));
  return size + QStringLiteral(", %1 bits").arg(item.Bits);
}

// Key colours are colour values: red in the low byte.
QColor ToQColor(std::uint32_t color) {
  // 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF.
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

void ShowColour(QPushButton* button, const QColor& colour) {
  button->setStyleSheet(QStringLiteral("background-color: %1").arg(colour.name()));
}

}  // namespace

std::optional<TIconSelection> TQtDialogs::SelectIcon(QWidget* parent, const std::vector<TIconChoiceItem>& images,
                                                     std::uint32_t keyColor) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QString::fromUtf8(SelectIconCaption));
  auto* list = new QListWidget(&dialog);
  for (const TIconChoiceItem& item : images) list->addItem(Describe(item));
  // The first image is preselected, so OK picks it at once. An empty list leaves no row, which
  // ends in nothing at the return.
  if (!images.empty()) list->setCurrentRow(0);
  QColor key = ToQColor(EffectiveKeyColor(keyColor));
  auto* keyButton = new QPushButton(&dialog);
  keyButton->setFixedWidth(48);
  ShowColour(keyButton, key);
  // The lambda changes key by reference and runs only inside exec below, so the result reads the
  // last colour chosen. A cancelled colour dialog gives an invalid colour and keeps key.
  QObject::connect(keyButton, &QPushButton::clicked, &dialog, [&] {
    const QColor chosen = QColorDialog::getColor(key, &dialog, QStringLiteral("Transparent colour"));
    if (chosen.isValid()) key = chosen, ShowColour(keyButton, key);
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // A double-click accepts with the clicked row as the current one.
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  auto* keyRow = new QHBoxLayout;
  keyRow->addWidget(new QLabel(QStringLiteral("Transparent colour:"), &dialog));
  keyRow->addWidget(keyButton);
  keyRow->addStretch(1);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(list);
  layout->addLayout(keyRow);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) return std::nullopt;
  // This packs red back into the low byte, the reverse of ToQColor: red 0x40, green 0x80 and blue
  // 0xFF give 0x00FF8040.
  const auto channel = [](int value) { return static_cast<std::uint32_t>(value); };
  return TIconSelection{list->currentRow(),
                        channel(key.red()) | channel(key.green()) << 8 | channel(key.blue()) << 16};
}
