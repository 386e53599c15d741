/*
 * Serves a table view from texts cached in pages, and turns dataset notifications into resets,
 * dropped pages or current-row reports. A cell's text comes through PageOf, which on a miss has
 * ReadPage move the dataset inside an excursion and copy the page's bookmarks and texts. Pages and
 * row count belong together, so Reset renews both. Two flags keep the directions apart: FReading
 * mutes the link during a page read, and FInNotification forbids page reads while the dataset
 * notifies.
 */
#include "platform/qt/data_set_table_model.h"

#include <algorithm>

#include "platform/dataset/data_links.h"
#include "platform/dataset/data_source.h"
#include "platform/qt/data_set_excursion.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

using kolvex::TDataSet;
using kolvex::TField;

// Passes the dataset's notifications to the model, except those its own
// page reads cause.
class TDataSetTableModel::TModelLink : public kolvex::TDataLink {
 public:
  explicit TModelLink(TDataSetTableModel& model) : FModel(model) {}

 protected:
  void ActiveChanged() override { Pass(&TDataSetTableModel::Reset); }
  void LayoutChanged() override { Pass(&TDataSetTableModel::Reset); }
  void DataSetChanged() override { Pass(&TDataSetTableModel::DataSetChanged); }
  void DataSetScrolled(int /*Distance*/) override { Pass(&TDataSetTableModel::CurrentRecordMoved); }
  void RecordChanged(TField* /*Field*/) override { Pass(&TDataSetTableModel::CurrentRecordEdited); }
  void EditingChanged() override {
    // A post or a cancel: what the pages hold may be out of date.
    if (!Editing()) Pass(&TDataSetTableModel::DropPages);
  }

 private:
  // While the dataset notifies, it is in the middle of an operation: the
  // model must not move it to read a page then.
  void Pass(void (TDataSetTableModel::*notification)()) {
    // The page read's own moves must neither reset the model nor be reported as a new current row.
    if (FModel.FReading) return;
    FModel.FInNotification = true;
    try {
      (FModel.*notification)();
    } catch (...) {
      // Left set after an error, the flag would keep PageOf from reading pages until another
      // notification cleared it.
      FModel.FInNotification = false;
      throw;
    }
    FModel.FInNotification = false;
  }

  TDataSetTableModel& FModel;
};

TDataSetTableModel::TDataSetTableModel(QObject* parent)
    : QAbstractTableModel(parent), FLink(std::make_unique<TModelLink>(*this)) {}

TDataSetTableModel::~TDataSetTableModel() {
  // The link must not call into a model being destroyed.
  FLink->SetDataSource(nullptr);
}

void TDataSetTableModel::SetDataSource(kolvex::TDataSource* source) {
  FLink->SetDataSource(source);
  Reset();
}

void TDataSetTableModel::SetColumns(std::vector<TColumn> columns) {
  FColumns = std::move(columns);
  Reset();
}

TDataSet* TDataSetTableModel::ActiveDataSet() const {
  return FLink->Active() ? FLink->DataSet() : nullptr;
}

int TDataSetTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FRowCount;
}

int TDataSetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FFieldNames.size());
}

// Looks the fields up by name on each call, so no field pointer is held across a layout change. A
// nullptr entry keeps its place, so positions match the columns.
std::vector<TField*> TDataSetTableModel::ColumnFields() const {
  std::vector<TField*> fields;
  TDataSet* dataSet = ActiveDataSet();
  for (const std::string& name : FFieldNames)
    fields.push_back(dataSet != nullptr ? dataSet->FindField(name) : nullptr);
  return fields;
}

std::vector<QString> TDataSetTableModel::CurrentRecordTexts() const {
  std::vector<QString> texts;
  for (TField* field : ColumnFields())
    texts.push_back(field != nullptr ? QStringFrom1252(field->AsString()) : QString());
  return texts;
}

QVariant TDataSetTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FRowCount) return {};
  const TDataSet* dataSet = ActiveDataSet();
  if (dataSet == nullptr) return {};
  // The cached page holds the texts from before the edit, so the row being edited is read from the
  // fields.
  if (dataSet->State() == kolvex::dsEdit && index.row() == CurrentRow()) {
    QVariant live;
    RunGuarded([&] { live = CurrentRecordTexts().at(static_cast<size_t>(index.column())); });
    return live;
  }
  const TPage* page = PageOf(index.row());
  if (page == nullptr) return {};
  const auto& texts = page->Texts[static_cast<size_t>(index.row() % kPageSize)];
  // Rows of a blank page have no texts at all, hence the check of the column.
  return static_cast<size_t>(index.column()) < texts.size() ? texts[static_cast<size_t>(index.column())]
                                                            : QVariant();
}

QVariant TDataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      section >= columnCount())
    return QAbstractTableModel::headerData(section, orientation, role);
  const auto column = static_cast<size_t>(section);
  // FColumns is empty when every field is shown, so it can be shorter than the header.
  if (column < FColumns.size() && !FColumns[column].Title.empty())
    return QStringFrom1252(FColumns[column].Title);
  const TField* field = ColumnFields()[column];
  return QStringFrom1252(field != nullptr ? field->DisplayLabel() : FFieldNames[column]);
}

const TDataSetTableModel::TPage* TDataSetTableModel::PageOf(int row) const {
  const int page = row / kPageSize;
  if (auto found = FPages.find(page); found != FPages.end()) return &found->second;
  const TDataSet* dataSet = ActiveDataSet();
  // Nothing is cached here, so a later call can still read the page once the dataset is browsing
  // again.
  if (FReading || FInNotification || dataSet == nullptr || dataSet->State() != kolvex::dsBrowse)
    return nullptr;
  TPage read;
  // A failed read is reported once: the page then stays blank.
  if (!RunGuarded([&] { read = ReadPage(page); })) read = BlankPage(page);
  // Map entries do not move, so the pointer stays valid while other pages are added, until FPages
  // is cleared.
  return &FPages.emplace(page, std::move(read)).first->second;
}

// Puts the dataset on the record where reading starts: the page's first, or its last when backward
// is set.
void TDataSetTableModel::PositionAtPage(TDataSet& dataSet, int page, bool& backward) const {
  backward = false;
  // A blank page, or one whose read ended early, has an empty bookmark at its end and cannot serve
  // as the neighbour.
  if (auto previous = FPages.find(page - 1); previous != FPages.end() && !previous->second.Bookmarks.back().empty()) {
    dataSet.GotoBookmark(previous->second.Bookmarks.back());
    dataSet.MoveBy(1);
  } else if (auto next = FPages.find(page + 1); next != FPages.end() && !next->second.Bookmarks.front().empty()) {
    dataSet.GotoBookmark(next->second.Bookmarks.front());
    dataSet.MoveBy(-1);
    backward = true;
  } else if (dataSet.IsSequenced()) {
    // Record numbers start at 1: page 2 begins at record 2 * 128 + 1 = 257, which is row 256.
    dataSet.SetRecNo(page * kPageSize + 1);
  } else {
    dataSet.First();
    dataSet.MoveBy(page * kPageSize);
  }
}

TDataSetTableModel::TPage TDataSetTableModel::BlankPage(int page) const {
  // The last page may be short: of 300 rows, page 2 holds min(128, 300 - 256) = 44.
  const auto rows = static_cast<size_t>(std::min(kPageSize, FRowCount - page * kPageSize));
  TPage blank;
  blank.Bookmarks.resize(rows);
  blank.Texts.resize(rows);
  return blank;
}

TDataSetTableModel::TPage TDataSetTableModel::ReadPage(int page) const {
  TDataSet& dataSet = *ActiveDataSet();
  const int rows = std::min(kPageSize, FRowCount - page * kPageSize);
  TPage read = BlankPage(page);
  RunDataSetExcursion(dataSet, FReading, [&] {
    bool backward = false;
    PositionAtPage(dataSet, page, backward);
    for (int i = 0; i < rows; ++i) {
      // A move of 0 means the records ended before the expected count; the slots left keep empty
      // bookmarks and texts.
      if (i > 0 && dataSet.MoveBy(backward ? -1 : 1) == 0) break;
      // Backward reading fills the page from its end: with 128 rows, i = 0 goes to slot 127 and i
      // = 127 to slot 0.
      const auto slot = static_cast<size_t>(backward ? rows - 1 - i : i);
      read.Bookmarks[slot] = dataSet.GetBookmark();
      read.Texts[slot] = CurrentRecordTexts();
      ++FRecordsRead;
    }
  });
  return read;
}

int TDataSetTableModel::CurrentRow() const {
  TDataSet* dataSet = ActiveDataSet();
  if (dataSet == nullptr || dataSet->IsEmpty() || dataSet->State() == kolvex::dsInsert) return -1;
  // Only a sequenced dataset's record number is its row: one that is not
  // (filtered, or a live result) numbers its records otherwise, possibly
  // beyond the rows there are.
  if (dataSet->IsSequenced()) {
    if (const int recNo = dataSet->RecNo(); recNo > 0) return recNo - 1;
  }
  // At the beginning (just opened, or moved to its first record) the
  // current record is the first row, read or not: a list filled anew starts
  // there.
  if (dataSet->Bof()) return 0;
  // Without record numbers only a row already read can be found.
  const kolvex::TBookmark current = dataSet->GetBookmark();
  // Slot 5 of page 2 gives row 2 * 128 + 5 = 261; a record on no cached page gives -1.
  for (const auto& [page, read] : FPages)
    for (size_t i = 0; i < read.Bookmarks.size(); ++i)
      if (!read.Bookmarks[i].empty() && dataSet->CompareBookmarks(read.Bookmarks[i], current) == 0)
        return page * kPageSize + static_cast<int>(i);
  return -1;
}

void TDataSetTableModel::SetCurrentRow(int row) {
  TDataSet* dataSet = ActiveDataSet();
  // Asking for the row that is already current leaves the dataset alone, so it does not post a
  // pending edit.
  if (dataSet == nullptr || row < 0 || row >= FRowCount || row == CurrentRow()) return;
  const TPage* page = PageOf(row);
  const kolvex::TBookmark* bookmark =
      page != nullptr ? &page->Bookmarks[static_cast<size_t>(row % kPageSize)] : nullptr;
  // A row without a bookmark, its page being blank or not readable now, is reached by record
  // number; on a dataset without those, nothing moves.
  if (bookmark != nullptr && !bookmark->empty())
    dataSet->GotoBookmark(*bookmark);
  else if (dataSet->IsSequenced())
    dataSet->SetRecNo(row + 1);
}

void TDataSetTableModel::Reset() {
  beginResetModel();
  FPages.clear();
  FFieldNames.clear();
  TDataSet* dataSet = ActiveDataSet();
  // With neither chosen columns nor an open dataset, the else branch adds no names and the model
  // has no columns.
  if (FColumns.empty() && dataSet != nullptr) {
    for (const TField* field : dataSet->Fields()) FFieldNames.push_back(field->FieldName());
  } else {
    for (const TColumn& column : FColumns) FFieldNames.push_back(column.FieldName);
  }
  FRowCount = dataSet != nullptr ? std::max(dataSet->RecordCount(), 0) : 0;
  // Forgetting the last row makes CurrentRecordMoved report the current one again, even under the
  // same number, unless it is -1.
  FLastCurrentRow = -1;
  endResetModel();
  CurrentRecordMoved();
}

void TDataSetTableModel::DropPages() {
  FPages.clear();
  // The rows themselves stay, so announcing changed data is enough: pages are read again as the
  // view asks for cells. With no rows or columns there is no valid index to announce.
  if (FRowCount > 0 && columnCount() > 0) Q_EMIT dataChanged(index(0, 0), index(FRowCount - 1, columnCount() - 1));
}

void TDataSetTableModel::DataSetChanged() {
  TDataSet* dataSet = ActiveDataSet();
  if (dataSet == nullptr || std::max(dataSet->RecordCount(), 0) != FRowCount) {
    Reset();
    return;
  }
  // A refresh may bring other values: the current record tells.
  const int row = CurrentRow();
  // Row -1 also looks up page 0, as -1 / 128 is 0; the test of row must come before the remainder
  // is used as an index.
  if (auto page = FPages.find(row / kPageSize); row >= 0 && page != FPages.end() &&
                                                 dataSet->State() == kolvex::dsBrowse &&
                                                 page->second.Texts[static_cast<size_t>(row % kPageSize)] !=
                                                     CurrentRecordTexts())
    DropPages();
  CurrentRecordMoved();
}

void TDataSetTableModel::CurrentRecordEdited() {
  const int row = CurrentRow();
  // The pages can stay, because data() reads this row live while the dataset is in its edit state.
  if (row >= 0 && columnCount() > 0) Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TDataSetTableModel::CurrentRecordMoved() {
  const int row = CurrentRow();
  // Several notifications may follow one move; a row already reported is not reported twice.
  if (row == FLastCurrentRow) return;
  FLastCurrentRow = row;
  // A change to -1 is reported too, so that the listener can clear its selection.
  if (OnCurrentRowChanged) OnCurrentRowChanged(row);
}

}  // namespace kestrova
