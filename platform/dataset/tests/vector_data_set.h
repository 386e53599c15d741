// A dataset over a vector of rows, for the tests of the dataset layer: the
// smallest cursor that exercises the ring, the states and the events.
//
// Record buffer: per field a flag byte (1 = not NULL) and the field's image
// (BLOB fields have no image: their bytes live beside the buffer), then the
// calculated area, then the record info: the bookmark flag byte and the
// row's id (4 bytes; the bookmark). Rows keep their ids for life, so a
// bookmark finds its row after inserts and deletes elsewhere.
//
// The cursor stands on a row index, on -1 before the first row or on the row
// count after the last. While Filtered, moves pass over the rows that
// OnFilterRecord rejects (it reads them in state dsFilter). PostFailures makes that many
// InternalPost calls fail with EDatabaseError before one succeeds.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dataset/data_set.h"
#include "platform/dataset/fields_by_type.h"
#include "platform/dataset/streams.h"

namespace kolvex::test {

// Keeps rows in memory and hands copies of them to the base class's record buffers. Moves change
// FCursor, GetRecord copies the row found there into a buffer, and InternalPost turns the active
// buffer back into a row through RowFrom. Field access goes through ActiveRecBuf, which picks the
// buffer by dataset state, and SlotOf, which finds the field's place in it. Slot sizes come from
// the bound fields, so those must be in place before a buffer is sized. BLOB values are kept
// beside each buffer in FBlobs, keyed by its address.
struct TColumn {
  std::string Name;
  TFieldType DataType;
  int Size = 0;
  bool Required = false;
};

class TVectorDataSet : public TDataSet {
 public:
  TVectorDataSet(TComponent* aOwner, std::vector<TColumn> columns)
      : TDataSet(aOwner), FColumns(std::move(columns)) {}
  // Closing is done here because the overrides of this class, such as InternalClose and
  // FreeRecordBuffer, can no longer be reached from the base destructor.
  ~TVectorDataSet() override { CloseForDestruction(); }

  using TDataSet::GetFieldData;

  // Appends a row of values (one per column; Null for NULL) straight to
  // the rows, for fixtures; the dataset may be closed.
  void AddRow(const std::vector<Variant>& values) {
    // Takes the same path as a user's insert, so validation and PostFailures apply, and the
    // dataset is left open with the new row posted.
    Open();
    Append();
    for (size_t i = 0; i < values.size(); ++i)
      Fields()[static_cast<int>(i)]->SetAsVariant(values[i]);
    Post();
  }
  int RowCount() const { return static_cast<int>(FRows.size()); }
  int PostFailures = 0;

  // Exposed for tests of the ring.
  using TDataSet::ActiveRecord;
  using TDataSet::BufferRecordCount;

  // Returns false for NULL and also when there is no record to read. A null buffer asks only
  // whether there is a value.
  bool GetFieldData(TField* field, void* buffer) override {
    const uint8_t* recBuf = ActiveRecBuf();
    if (recBuf == nullptr) return false;
    const uint8_t* slot = SlotOf(recBuf, field);
    if (slot[0] == 0) return false;
    if (buffer != nullptr && field->DataSize() > 0)
      std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }

  void SetFieldData(TField* field, const void* buffer) override {
    const TDataSetState current = State();
    // Relies on the order of the state enumerators: the states from dsEdit to dsNewValue must stay
    // adjacent.
    const bool writable = (current >= dsEdit && current <= dsNewValue) || current == dsInternalCalc;
    if (!writable) DatabaseError("Dataset not in edit or insert mode", this);
    // While calculated fields are being worked out, a handler may set those fields but not the
    // stored data.
    if (current == dsCalcFields && field->FieldKind() == fkData)
      DatabaseError("Dataset not in edit or insert mode", this);
    if (field->ReadOnly() && current != dsSetKey && current != dsFilter &&
        field->FieldKind() == fkData)
      DatabaseErrorFmt("Field '%s' cannot be modified", field->DisplayName(), this);
    // Runs before the buffer is touched, so a value that validation refuses leaves the old one in
    // place.
    field->Validate(buffer);
    uint8_t* slot = SlotOf(ActiveRecBuf(), field);
    // Clearing only resets the flag; the old image bytes stay behind it and are not read while the
    // flag is 0.
    slot[0] = buffer != nullptr ? 1 : 0;
    if (field->IsBlob()) {
      // For a BLOB, NULL also drops the bytes held beside the buffer. New contents arrive through
      // TBlobStream, not through this method.
      if (buffer == nullptr) BlobsOf(ActiveRecBuf())[field->FieldNo() - 1].reset();
    } else if (buffer != nullptr) {
      std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
    }
    // Writes made while calculating or filtering are not announced as changes of the record.
    if (current != dsCalcFields && current != dsFilter && current != dsNewValue)
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }

  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override {
    return std::make_unique<TBlobStream>(*this, ActiveRecBuf(), field, mode);
  }

  bool BookmarkValid(const TBookmark& bookmark) override {
    // The size is tested first, because IdOf reads four bytes without checking.
    return bookmark.size() == 4 && RowIndexOf(IdOf(bookmark.data())) >= 0;
  }

  // Scans the rows in a filter state: the current record stays.
  Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                 const std::string& resultFields) override {
    CheckBrowseMode();
    std::vector<uint8_t> candidate(static_cast<size_t>(BufferSize()));
    FFilterBuffer = candidate.data();
    // In dsFilter ActiveRecBuf returns FFilterBuffer, so FieldValues reads the candidate row while
    // FCursor and the ring stay where they are. The first matching row wins; with no match the
    // result is NULL.
    const TDataSetState saved = SetTempState(dsFilter);
    Variant result = Variant::Null();
    for (const TRow& row : FRows) {
      std::memcpy(candidate.data(), row.Image.data(), row.Image.size());
      if (FieldValues(keyFields) == keyValues) {
        result = FieldValues(resultFields);
        break;
      }
    }
    RestoreState(saved);
    FFilterBuffer = nullptr;
    return result;
  }

  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
    const int indexA = RowIndexOf(IdOf(a.data())), indexB = RowIndexOf(IdOf(b.data()));
    // Order follows the position of the rows, not their ids: a row inserted at the front gets a
    // higher id than the rows after it.
    return indexA < indexB ? -1 : indexA > indexB ? 1 : 0;
  }

 protected:
  TRecordBuffer AllocRecordBuffer() override {
    // The trailing parentheses zero the memory, so every field of a new buffer starts as NULL.
    auto* buffer = new uint8_t[static_cast<size_t>(BufferSize())]();
    FBlobs[buffer].resize(FColumns.size());
    return buffer;
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    // The BLOB entry must go together with the buffer, because a later allocation may get the same
    // address.
    FBlobs.erase(buffer);
    delete[] buffer;
    buffer = nullptr;
  }
  void GetBookmarkData(TRecordBuffer buffer, void* data) override {
    std::memcpy(data, buffer + InfoOffset() + 1, 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
    std::memcpy(buffer + InfoOffset() + 1, data, 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    return static_cast<TBookmarkFlag>(buffer[InfoOffset()]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override {
    buffer[InfoOffset()] = value;
  }

  TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) override {
    const int count = RowCount();
    switch (getMode) {
      case gmNext:
        do {
          // With 3 rows the cursor goes from -1 through 0, 1 and 2; the next call sets it to 3 and
          // reports the end. Rejected rows are passed within the same call.
          if (FCursor >= count - 1) {
            FCursor = count;
            return grEOF;
          }
          ++FCursor;
        } while (!Accepted(FRows[FCursor]));
        break;
      case gmPrior:
        do {
          if (FCursor <= 0) {
            FCursor = -1;
            return grBOF;
          }
          // From after the last row the cursor equals the count, so this lands on the last row.
          FCursor = std::min(FCursor, count) - 1;
        } while (!Accepted(FRows[FCursor]));
        break;
      case gmCurrent:
        // The filter is not consulted here, so a record that stops matching after an edit can
        // still be reread.
        if (FCursor < 0 || FCursor >= count) {
          if (doCheck) DatabaseError("No current record", this);
          return grError;
        }
        break;
    }
    const TRow& row = FRows[FCursor];
    std::memcpy(buffer, row.Image.data(), row.Image.size());
    BlobsOf(buffer) = row.Blobs;
    SetBookmarkFlag(buffer, bfCurrent);
    std::memcpy(buffer + InfoOffset() + 1, &row.Id, 4);
    // Comes last because the calculation reads the data fields and BLOBs just copied into this
    // buffer.
    GetCalcFields(buffer);
    return grOK;
  }

  void InternalAddRecord(TRecordBuffer buffer, bool appendIt) override {
    // An insert goes in front of the cursor row, and a cursor of -1 is clamped to 0. The cursor
    // then stands on the new row, and its id is never handed out again.
    const int at = appendIt ? RowCount() : std::clamp(FCursor, 0, RowCount());
    FRows.insert(FRows.begin() + at, RowFrom(buffer, FNextId++));
    FCursor = at;
  }
  void InternalClose() override {
    // Only fields the dataset created itself are destroyed; persistent ones are merely unbound and
    // stay with their owner.
    if (DefaultFields()) DestroyFields();
    BindFields(false);
    FOldBuffer.reset();
    FOpen = false;
  }
  // Afterwards FCursor names the row that followed the deleted one, or equals the count if the
  // last row went.
  void InternalDelete() override { FRows.erase(FRows.begin() + FCursor); }
  void InternalFirst() override { FCursor = -1; }
  void InternalLast() override { FCursor = RowCount(); }
  void InternalGotoBookmark(const void* bookmark) override {
    const int index = RowIndexOf(IdOf(bookmark));
    if (index < 0) DatabaseError("Record not found", this);
    FCursor = index;
  }
  void InternalSetToRecord(TRecordBuffer buffer) override {
    InternalGotoBookmark(buffer + InfoOffset() + 1);
  }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const TColumn& column : FColumns)
      FieldDefs().Add(column.Name, column.DataType, column.Size, column.Required);
  }
  void InternalInitRecord(TRecordBuffer buffer) override {
    // Clears the data part alone; the calculated area and the bookmark bytes keep their contents.
    std::memset(buffer, 0, static_cast<size_t>(RecordSize()));
    for (auto& blob : BlobsOf(buffer)) blob.reset();
  }
  void InternalOpen() override {
    InternalInitFieldDefs();
    // The order matters: default fields are made from the definitions, binding ties them to
    // columns, and only then does BufferSize give the length that FOldBuffer needs.
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    FOldBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(BufferSize()));
    FCursor = -1;
    FOpen = true;
  }
  bool IsCursorOpen() const override { return FOpen; }
  void InternalEdit() override {
    if (FCursor < 0 || FCursor >= RowCount()) DatabaseError("No current record", this);
    // This snapshot is what dsOldValue reads later, so it has to be taken before the first change.
    std::memcpy(FOldBuffer.get(), ActiveBuffer(), static_cast<size_t>(BufferSize()));
  }
  void InternalPost() override {
    TDataSet::InternalPost();
    // Fails before FRows is touched, so the same record can be posted again. With PostFailures at
    // 2, the third attempt succeeds.
    if (PostFailures > 0) {
      --PostFailures;
      DatabaseError("Post failed", this);
    }
    if (State() == dsEdit) {
      // The replaced row keeps its id, which keeps bookmarks to it valid.
      const int32_t id = FRows[FCursor].Id;
      FRows[FCursor] = RowFrom(ActiveBuffer(), id);
    } else {
      // The bookmark flag tells an append, marked bfEOF, from an insert at the cursor.
      InternalAddRecord(ActiveBuffer(), GetBookmarkFlag(ActiveBuffer()) == bfEOF);
    }
  }
  void ClearCalcFields(TRecordBuffer buffer) override {
    // Zeroes the flag bytes too, so calculated fields are NULL until they are set again.
    std::memset(buffer + RecordSize(), 0, static_cast<size_t>(CalcFieldsSize()));
  }
  int GetRecordCount() const override { return RowCount(); }
  int GetRecNo() const override {
    // A record being inserted has no number yet.
    if (IsEmpty() || ActiveBuffer()[InfoOffset()] != bfCurrent) return 0;
    int32_t id = 0;
    // Goes by the id in the active buffer rather than FCursor, since reading ahead for the ring
    // can leave the cursor on another row. The number is 1-based and counts rows that the filter
    // hides.
    std::memcpy(&id, ActiveBuffer() + InfoOffset() + 1, 4);
    return RowIndexOf(id) + 1;
  }

 private:
  struct TRow {
    int32_t Id;
    // The data part only, RecordSize bytes; calculated values are worked out anew on each read.
    std::vector<uint8_t> Image;
    // One entry per column. No value means NULL or a column that is no BLOB, whereas an empty
    // TBytes is a BLOB of length 0.
    std::vector<std::optional<TBytes>> Blobs;
  };

  // Reads and writes a BLOB of one record buffer; writing takes effect
  // when the stream goes.
  class TBlobStream : public TMemoryStream {
   public:
    TBlobStream(TVectorDataSet& owner, TRecordBuffer buffer, TField* field, TBlobStreamMode mode)
        : FOwner(owner), FBuffer(buffer), FField(field), FMode(mode) {
      const auto& blob = owner.BlobsOf(buffer)[field->FieldNo() - 1];
      // With bmWrite the stream starts empty, so the old contents are replaced; the other modes
      // start with them loaded.
      if (mode != bmWrite && blob) WriteBuffer(blob->data(), static_cast<int64_t>(blob->size()));
      SetPosition(0);
    }
    // Stores the bytes in the buffer chosen at creation, whatever the state is by now. The stream
    // therefore has to be destroyed before Post, or the row is saved with the old bytes. Even an
    // empty stream makes the field not NULL.
    ~TBlobStream() override {
      if (FMode == bmRead) return;
      FOwner.BlobsOf(FBuffer)[FField->FieldNo() - 1] = Bytes();
      FOwner.SlotOf(FBuffer, FField)[0] = 1;
      FOwner.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    }

   private:
    TVectorDataSet& FOwner;
    TRecordBuffer FBuffer;
    TField* FField;
    TBlobStreamMode FMode;
  };

  int SlotSize(const TColumn& column) const {
    if (column.DataType >= ftBlob && column.DataType <= ftTypedBinary) return 1;
    TField* field = FindField(column.Name);
    // A column without a field takes just its flag byte, so the layout changes with the set of
    // fields and must stay fixed while buffers are in use.
    return 1 + (field != nullptr ? field->DataSize() : 0);
  }
  int RecordSize() const {
    int size = 0;
    for (const TColumn& column : FColumns) size += SlotSize(column);
    return size;
  }
  int InfoOffset() const { return RecordSize() + CalcFieldsSize(); }
  // The 5 bytes are the bookmark flag and the 4-byte id.
  int BufferSize() const { return InfoOffset() + 5; }

  uint8_t* SlotOf(const uint8_t* buffer, TField* field) const {
    // Calculated and look-up fields have no column number; they lie after the data part at their
    // own offset.
    if (field->FieldNo() <= 0) return const_cast<uint8_t*>(buffer) + RecordSize() + field->Offset();
    int offset = 0;
    // FieldNo counts from 1, so the slots of the columns before it are summed. With slots of 5 and
    // 11 bytes, field 3 starts at 16.
    for (int i = 0; i < field->FieldNo() - 1; ++i) offset += SlotSize(FColumns[i]);
    return const_cast<uint8_t*>(buffer) + offset;
  }
  std::vector<std::optional<TBytes>>& BlobsOf(const uint8_t* buffer) {
    // Raises std::out_of_range for a buffer that did not come from AllocRecordBuffer, instead of
    // quietly adding an entry.
    return FBlobs.at(const_cast<uint8_t*>(buffer));
  }
  uint8_t* ActiveRecBuf() const {
    switch (State()) {
      case dsCalcFields:
        return CalcBuffer();
      case dsOldValue:
        return FOldBuffer.get();
      case dsFilter:
        return FFilterBuffer;
      case dsEdit:
      case dsInsert:
      case dsNewValue:
        return ActiveBuffer();
      case dsBrowse:
        // An empty dataset has no record to show, so the result is null and GetFieldData reports
        // NULL.
        return IsEmpty() ? nullptr : ActiveBuffer();
      default:
        return nullptr;
    }
  }
  bool Accepted(const TRow& row) {
    if (!Filtered() || !OnFilterRecord()) return true;
    std::vector<uint8_t> candidate(static_cast<size_t>(BufferSize()));
    std::memcpy(candidate.data(), row.Image.data(), row.Image.size());
    FFilterBuffer = candidate.data();
    const TDataSetState saved = SetTempState(dsFilter);
    // A handler that leaves this alone keeps the row.
    bool accept = true;
    try {
      OnFilterRecord()(this, accept);
    } catch (...) {
      // The handler may raise, so state and pointer are put back on this path too; FFilterBuffer
      // would otherwise point into the vector that is about to go.
      RestoreState(saved);
      FFilterBuffer = nullptr;
      throw;
    }
    RestoreState(saved);
    FFilterBuffer = nullptr;
    return accept;
  }
  TRow RowFrom(const uint8_t* buffer, int32_t id) {
    // The row gets copies of the image and the BLOBs, so later changes to the buffer do not reach
    // it.
    return TRow{id, std::vector<uint8_t>(buffer, buffer + RecordSize()), BlobsOf(buffer)};
  }
  static int32_t IdOf(const void* bookmark) {
    int32_t id = 0;
    // Copied byte by byte because a bookmark inside a record buffer need not be aligned for an
    // int32_t.
    std::memcpy(&id, bookmark, 4);
    return id;
  }
  int RowIndexOf(int32_t id) const {
    for (int i = 0; i < RowCount(); ++i)
      if (FRows[i].Id == id) return i;
    return -1;
  }

  std::vector<TColumn> FColumns;
  std::vector<TRow> FRows;
  std::map<uint8_t*, std::vector<std::optional<TBytes>>> FBlobs;
  std::unique_ptr<uint8_t[]> FOldBuffer;
  // Set only while rows are read in dsFilter, by Lookup or Accepted; it points to their local
  // buffer and is not owned.
  uint8_t* FFilterBuffer = nullptr;
  int FCursor = -1;
  int32_t FNextId = 1;
  bool FOpen = false;
};

}  // namespace kolvex::test
