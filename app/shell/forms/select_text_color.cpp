/*
 * Offers a fixed palette as a grid of buttons and hands back one colour. A click on a cell stores
 * that cell's colour and then accepts the dialog, so the caller reads SelectedColor after an
 * accepted run. Cancel rejects and leaves the stored colour as it was.
 */
#include "app/shell/forms/select_text_color.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/event_mapping.h"

namespace kestrova {

namespace {

constexpr int kColorColumns = 8;
constexpr int kColorCellSize = 22;
// The 16 standard colours, in the order the grid shows them.
constexpr QRgb kStandardColors[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
    0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

}  // namespace

TSelectTextColor::TSelectTextColor(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Select Text Color");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Color Selection", this));
  auto* grid = new QGridLayout;
  grid->setSpacing(2);
  for (int i = 0; i < 16; ++i) {
    // This constructor ignores the alpha byte, so the table's values, which have none, still give
    // opaque colours.
    const QColor color(kStandardColors[i]);
    auto* cell = new QPushButton(this);
    cell->setFixedSize(kColorCellSize, kColorCellSize);
    cell->setStyleSheet(QString("background-color: %1; border: 1px solid #404040;").arg(color.name()));
    cell->setToolTip(color.name());
    OnClick(*cell, [this, color](QWidget*) {
      FSelectedColor = color;
      accept();
    });
    // Cell 10, 0x00FF00, goes to row 10 / 8 = 1 and column 10 % 8 = 2.
    grid->addWidget(cell, i / kColorColumns, i % kColorColumns);
    FColorGrid.push_back(cell);
  }
  layout->addLayout(grid);
  auto* cancel = new QPushButton("Cancel", this);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(cancel, 0, Qt::AlignRight);
}

}  // namespace kestrova
