// The data grid: a table view over a dataset through TDataSetTableModel,
// whole rows selected, one at a time, the selection always on the
// dataset's current record: choosing a row moves the dataset, moving the
// dataset moves the selection (and scrolls to it).
//
// OnDblClick fires on a left double-click, OnRightDblClick on a right one;
// a right double-click gets no other processing. A press of either button
// makes the row under it current first, so both report that row.
#pragma once

#include <functional>
#include <vector>

#include <QTableView>

#include "platform/qt/data_set_table_model.h"

namespace kestrova {

class TDBGrid : public QTableView {
 public:
  explicit TDBGrid(QWidget* parent = nullptr);

  void SetDataSource(kolvex::TDataSource* source) { FModel.SetDataSource(source); }
  void SetColumns(std::vector<TDataSetTableModel::TColumn> columns) { FModel.SetColumns(std::move(columns)); }
  TDataSetTableModel& Model() { return FModel; }

  std::function<void(QWidget* Sender)> OnDblClick;
  std::function<void(QWidget* Sender)> OnRightDblClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void SelectRow(int row);

  TDataSetTableModel FModel;
  bool FSelecting = false;
};

}  // namespace kestrova
