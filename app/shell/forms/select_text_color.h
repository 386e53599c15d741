// "Select Text Color": a grid of the 16 standard colours, 8 by 2; a click
// on a colour closes the dialog with OK and keeps that colour.
#pragma once

#include <QColor>
#include <QDialog>
#include <vector>

class QPushButton;

namespace kestrova {

class TSelectTextColor : public QDialog {
 public:
  explicit TSelectTextColor(QWidget* parent = nullptr);

  // The colour clicked last; black before any click.
  QColor SelectedColor() const { return FSelectedColor; }
  // The grid's cells, row by row.
  const std::vector<QPushButton*>& ColorGrid() const { return FColorGrid; }

 private:
  std::vector<QPushButton*> FColorGrid;
  QColor FSelectedColor{Qt::black};
};

}  // namespace kestrova
