// A Qt table model over a dataset, fed by a data link on a data source.
//
// Rows: the dataset's RecordCount, known at once. Texts are read in pages
// of kPageSize records and kept: a page is reached by the bookmark of a
// neighbouring page (the record after the previous page's last, or before
// the next page's first) or, for a page with no neighbour read yet, by
// record number (SetRecNo, on sequenced datasets), so that no record is
// read to reach another; only a dataset without record numbers is walked
// from its first record. Reading a page moves the dataset with its
// controls disabled and returns to the current record, so the dataset's
// scroll events fire, but the links hear nothing; it never happens while
// the dataset edits or inserts (rows not read yet show blank until then).
//
// Current row: CurrentRow is the dataset's current record's row (the
// first at the dataset's beginning, so a list opened anew starts there, at
// the top of its view); SetCurrentRow moves the dataset there;
// OnCurrentRowChanged reports every move of the dataset made by anyone
// else.
//
// Changes: opening, closing and a change of the field layout reset the
// model; a change in the number of records resets it; leaving the edit or
// insert state, or a refresh that finds the current record's texts changed,
// drops the pages read (the current record's texts are read live while it
// is being edited).
//
// Texts are the fields' AsString, Windows-1252 converted for Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractTableModel>

#include "platform/dataset/data_set.h"

namespace kolvex {
class TDataSource;
}  // namespace kolvex

namespace kestrova {

class TDataSetTableModel : public QAbstractTableModel {
 public:
  struct TColumn {
    std::string FieldName;
    std::string Title;  // empty: the field's display label
  };
  static constexpr int kPageSize = 128;

  explicit TDataSetTableModel(QObject* parent = nullptr);
  ~TDataSetTableModel() override;

  void SetDataSource(kolvex::TDataSource* source);
  // The columns shown, in order; none shows every field.
  void SetColumns(std::vector<TColumn> columns);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // -1 when the dataset is closed or empty or the row is unknown.
  int CurrentRow() const;
  // Moves the dataset's current record to row; raises what the dataset
  // raises (posting a pending edit, for one).
  void SetCurrentRow(int row);
  std::function<void(int row)> OnCurrentRowChanged;

  // Records the model has read for its pages, since it was made.
  int64_t RecordsRead() const { return FRecordsRead; }

 private:
  class TModelLink;
  struct TPage {
    std::vector<kolvex::TBookmark> Bookmarks;
    std::vector<std::vector<QString>> Texts;  // [row in page][column]
  };

  kolvex::TDataSet* ActiveDataSet() const;
  std::vector<kolvex::TField*> ColumnFields() const;
  std::vector<QString> CurrentRecordTexts() const;
  // The page holding row, read when missing; nullptr while it cannot be.
  const TPage* PageOf(int row) const;
  TPage ReadPage(int page) const;
  // Every row of the page without bookmark or text.
  TPage BlankPage(int page) const;
  void PositionAtPage(kolvex::TDataSet& dataSet, int page, bool& backward) const;

  // From the link.
  void Reset();
  void DropPages();
  void DataSetChanged();
  void CurrentRecordEdited();
  void CurrentRecordMoved();

  std::unique_ptr<TModelLink> FLink;
  std::vector<TColumn> FColumns;
  std::vector<std::string> FFieldNames;  // the fields shown, resolved at reset
  int FRowCount = 0;
  int FLastCurrentRow = -1;
  mutable std::map<int, TPage> FPages;
  mutable bool FReading = false;
  bool FInNotification = false;
  mutable int64_t FRecordsRead = 0;
};

}  // namespace kestrova
