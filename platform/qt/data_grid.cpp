#include "platform/qt/data_grid.h"

#include <QHeaderView>
#include <QMouseEvent>

#include "platform/qt/guarded_handler.h"

namespace kestrova {

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
  setModel(&FModel);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->hide();
  // Every row has the same height: the view need not ask each row's size.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  FModel.OnCurrentRowChanged = [this](int row) { SelectRow(row); };
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (!FSelecting && current.isValid()) RunGuarded([&] { FModel.SetCurrentRow(current.row()); });
          });
}

void TDBGrid::SelectRow(int row) {
  FSelecting = true;
  if (row < 0) {
    selectionModel()->clear();
  } else {
    const QModelIndex index = FModel.index(row, std::max(currentIndex().column(), 0));
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
  }
  FSelecting = false;
}

void TDBGrid::mousePressEvent(QMouseEvent* event) {
  // The view selects on the left button only; the right one must too, for
  // a right double-click reports the row under it.
  if (event->button() == Qt::RightButton)
    if (const QModelIndex index = indexAt(event->position().toPoint()); index.isValid())
      selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QTableView::mousePressEvent(event);
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    if (OnRightDblClick) RunGuarded([this] { OnRightDblClick(this); });
    return;
  }
  QTableView::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton && OnDblClick) RunGuarded([this] { OnDblClick(this); });
}

}  // namespace kestrova
