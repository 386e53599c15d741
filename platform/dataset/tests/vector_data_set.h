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

struct TColumn {
  std::string Name;
  TFieldType DataType;
  int Size = 0;
  bool Required = false;
};

class TVectorDataSet : public TDataSet {
 public:
  TVectorDataSet(TComponent* AOwner, std::vector<TColumn> Columns)
      : TDataSet(AOwner), FColumns(std::move(Columns)) {}
  ~TVectorDataSet() override { CloseForDestruction(); }

  using TDataSet::GetFieldData;

  // Appends a row of values (one per column; Null for NULL) straight to
  // the rows, for fixtures; the dataset may be closed.
  void AddRow(const std::vector<Variant>& Values) {
    Open();
    Append();
    for (size_t I = 0; I < Values.size(); ++I)
      Fields()[static_cast<int>(I)]->SetAsVariant(Values[I]);
    Post();
  }
  int RowCount() const { return static_cast<int>(FRows.size()); }
  int PostFailures = 0;

  // Exposed for tests of the ring.
  using TDataSet::ActiveRecord;
  using TDataSet::BufferRecordCount;

  bool GetFieldData(TField* Field, void* Buffer) override {
    const uint8_t* RecBuf = ActiveRecBuf();
    if (RecBuf == nullptr) return false;
    const uint8_t* Slot = SlotOf(RecBuf, Field);
    if (Slot[0] == 0) return false;
    if (Buffer != nullptr && Field->DataSize() > 0)
      std::memcpy(Buffer, Slot + 1, static_cast<size_t>(Field->DataSize()));
    return true;
  }

  void SetFieldData(TField* Field, const void* Buffer) override {
    const TDataSetState Current = State();
    const bool Writable = (Current >= dsEdit && Current <= dsNewValue) || Current == dsInternalCalc;
    if (!Writable) DatabaseError("Dataset not in edit or insert mode", this);
    if (Current == dsCalcFields && Field->FieldKind() == fkData)
      DatabaseError("Dataset not in edit or insert mode", this);
    if (Field->ReadOnly() && Current != dsSetKey && Current != dsFilter &&
        Field->FieldKind() == fkData)
      DatabaseErrorFmt("Field '%s' cannot be modified", Field->DisplayName(), this);
    Field->Validate(Buffer);
    uint8_t* Slot = SlotOf(ActiveRecBuf(), Field);
    Slot[0] = Buffer != nullptr ? 1 : 0;
    if (Field->IsBlob()) {
      if (Buffer == nullptr) BlobsOf(ActiveRecBuf())[Field->FieldNo() - 1].reset();
    } else if (Buffer != nullptr) {
      std::memcpy(Slot + 1, Buffer, static_cast<size_t>(Field->DataSize()));
    }
    if (Current != dsCalcFields && Current != dsFilter && Current != dsNewValue)
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
  }

  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override {
    return std::make_unique<TBlobStream>(*this, ActiveRecBuf(), Field, Mode);
  }

  bool BookmarkValid(const TBookmark& Bookmark) override {
    return Bookmark.size() == 4 && RowIndexOf(IdOf(Bookmark.data())) >= 0;
  }

  // Scans the rows in a filter state: the current record stays.
  Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                 const std::string& ResultFields) override {
    CheckBrowseMode();
    std::vector<uint8_t> Candidate(static_cast<size_t>(BufferSize()));
    FFilterBuffer = Candidate.data();
    const TDataSetState Saved = SetTempState(dsFilter);
    Variant Result = Variant::Null();
    for (const TRow& Row : FRows) {
      std::memcpy(Candidate.data(), Row.Image.data(), Row.Image.size());
      if (FieldValues(KeyFields) == KeyValues) {
        Result = FieldValues(ResultFields);
        break;
      }
    }
    RestoreState(Saved);
    FFilterBuffer = nullptr;
    return Result;
  }

  int CompareBookmarks(const TBookmark& A, const TBookmark& B) override {
    if (A.empty() || B.empty()) return TDataSet::CompareBookmarks(A, B);
    const int IndexA = RowIndexOf(IdOf(A.data())), IndexB = RowIndexOf(IdOf(B.data()));
    return IndexA < IndexB ? -1 : IndexA > IndexB ? 1 : 0;
  }

 protected:
  TRecordBuffer AllocRecordBuffer() override {
    auto* Buffer = new uint8_t[static_cast<size_t>(BufferSize())]();
    FBlobs[Buffer].resize(FColumns.size());
    return Buffer;
  }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override {
    FBlobs.erase(Buffer);
    delete[] Buffer;
    Buffer = nullptr;
  }
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override {
    std::memcpy(Data, Buffer + InfoOffset() + 1, 4);
  }
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override {
    std::memcpy(Buffer + InfoOffset() + 1, Data, 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override {
    return static_cast<TBookmarkFlag>(Buffer[InfoOffset()]);
  }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override {
    Buffer[InfoOffset()] = Value;
  }

  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override {
    const int Count = RowCount();
    switch (GetMode) {
      case gmNext:
        do {
          if (FCursor >= Count - 1) {
            FCursor = Count;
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
          FCursor = std::min(FCursor, Count) - 1;
        } while (!Accepted(FRows[FCursor]));
        break;
      case gmCurrent:
        if (FCursor < 0 || FCursor >= Count) {
          if (DoCheck) DatabaseError("No current record", this);
          return grError;
        }
        break;
    }
    const TRow& Row = FRows[FCursor];
    std::memcpy(Buffer, Row.Image.data(), Row.Image.size());
    BlobsOf(Buffer) = Row.Blobs;
    SetBookmarkFlag(Buffer, bfCurrent);
    std::memcpy(Buffer + InfoOffset() + 1, &Row.Id, 4);
    GetCalcFields(Buffer);
    return grOK;
  }

  void InternalAddRecord(TRecordBuffer Buffer, bool AppendIt) override {
    const int At = AppendIt ? RowCount() : std::clamp(FCursor, 0, RowCount());
    FRows.insert(FRows.begin() + At, RowFrom(Buffer, FNextId++));
    FCursor = At;
  }
  void InternalClose() override {
    if (DefaultFields()) DestroyFields();
    BindFields(false);
    FOldBuffer.reset();
    FOpen = false;
  }
  void InternalDelete() override { FRows.erase(FRows.begin() + FCursor); }
  void InternalFirst() override { FCursor = -1; }
  void InternalLast() override { FCursor = RowCount(); }
  void InternalGotoBookmark(const void* Bookmark) override {
    const int Index = RowIndexOf(IdOf(Bookmark));
    if (Index < 0) DatabaseError("Record not found", this);
    FCursor = Index;
  }
  void InternalSetToRecord(TRecordBuffer Buffer) override {
    InternalGotoBookmark(Buffer + InfoOffset() + 1);
  }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const TColumn& Column : FColumns)
      FieldDefs().Add(Column.Name, Column.DataType, Column.Size, Column.Required);
  }
  void InternalInitRecord(TRecordBuffer Buffer) override {
    std::memset(Buffer, 0, static_cast<size_t>(RecordSize()));
    for (auto& Blob : BlobsOf(Buffer)) Blob.reset();
  }
  void InternalOpen() override {
    InternalInitFieldDefs();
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
    std::memcpy(FOldBuffer.get(), ActiveBuffer(), static_cast<size_t>(BufferSize()));
  }
  void InternalPost() override {
    TDataSet::InternalPost();
    if (PostFailures > 0) {
      --PostFailures;
      DatabaseError("Post failed", this);
    }
    if (State() == dsEdit) {
      const int32_t Id = FRows[FCursor].Id;
      FRows[FCursor] = RowFrom(ActiveBuffer(), Id);
    } else {
      InternalAddRecord(ActiveBuffer(), GetBookmarkFlag(ActiveBuffer()) == bfEOF);
    }
  }
  void ClearCalcFields(TRecordBuffer Buffer) override {
    std::memset(Buffer + RecordSize(), 0, static_cast<size_t>(CalcFieldsSize()));
  }
  int GetRecordCount() const override { return RowCount(); }
  int GetRecNo() const override {
    // A record being inserted has no number yet.
    if (IsEmpty() || ActiveBuffer()[InfoOffset()] != bfCurrent) return 0;
    int32_t Id = 0;
    std::memcpy(&Id, ActiveBuffer() + InfoOffset() + 1, 4);
    return RowIndexOf(Id) + 1;
  }

 private:
  struct TRow {
    int32_t Id;
    std::vector<uint8_t> Image;
    std::vector<std::optional<TBytes>> Blobs;
  };

  // Reads and writes a BLOB of one record buffer; writing takes effect
  // when the stream goes.
  class TBlobStream : public TMemoryStream {
   public:
    TBlobStream(TVectorDataSet& Owner, TRecordBuffer Buffer, TField* Field, TBlobStreamMode Mode)
        : FOwner(Owner), FBuffer(Buffer), FField(Field), FMode(Mode) {
      const auto& Blob = Owner.BlobsOf(Buffer)[Field->FieldNo() - 1];
      if (Mode != bmWrite && Blob) WriteBuffer(Blob->data(), static_cast<int64_t>(Blob->size()));
      SetPosition(0);
    }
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

  int SlotSize(const TColumn& Column) const {
    if (Column.DataType >= ftBlob && Column.DataType <= ftTypedBinary) return 1;
    TField* Field = FindField(Column.Name);
    return 1 + (Field != nullptr ? Field->DataSize() : 0);
  }
  int RecordSize() const {
    int Size = 0;
    for (const TColumn& Column : FColumns) Size += SlotSize(Column);
    return Size;
  }
  int InfoOffset() const { return RecordSize() + CalcFieldsSize(); }
  int BufferSize() const { return InfoOffset() + 5; }

  uint8_t* SlotOf(const uint8_t* Buffer, TField* Field) const {
    if (Field->FieldNo() <= 0) return const_cast<uint8_t*>(Buffer) + RecordSize() + Field->Offset();
    int Offset = 0;
    for (int I = 0; I < Field->FieldNo() - 1; ++I) Offset += SlotSize(FColumns[I]);
    return const_cast<uint8_t*>(Buffer) + Offset;
  }
  std::vector<std::optional<TBytes>>& BlobsOf(const uint8_t* Buffer) {
    return FBlobs.at(const_cast<uint8_t*>(Buffer));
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
        return IsEmpty() ? nullptr : ActiveBuffer();
      default:
        return nullptr;
    }
  }
  bool Accepted(const TRow& Row) {
    if (!Filtered() || !OnFilterRecord()) return true;
    std::vector<uint8_t> Candidate(static_cast<size_t>(BufferSize()));
    std::memcpy(Candidate.data(), Row.Image.data(), Row.Image.size());
    FFilterBuffer = Candidate.data();
    const TDataSetState Saved = SetTempState(dsFilter);
    bool Accept = true;
    try {
      OnFilterRecord()(this, Accept);
    } catch (...) {
      RestoreState(Saved);
      FFilterBuffer = nullptr;
      throw;
    }
    RestoreState(Saved);
    FFilterBuffer = nullptr;
    return Accept;
  }
  TRow RowFrom(const uint8_t* Buffer, int32_t Id) {
    return TRow{Id, std::vector<uint8_t>(Buffer, Buffer + RecordSize()), BlobsOf(Buffer)};
  }
  static int32_t IdOf(const void* Bookmark) {
    int32_t Id = 0;
    std::memcpy(&Id, Bookmark, 4);
    return Id;
  }
  int RowIndexOf(int32_t Id) const {
    for (int I = 0; I < RowCount(); ++I)
      if (FRows[I].Id == Id) return I;
    return -1;
  }

  std::vector<TColumn> FColumns;
  std::vector<TRow> FRows;
  std::map<uint8_t*, std::vector<std::optional<TBytes>>> FBlobs;
  std::unique_ptr<uint8_t[]> FOldBuffer;
  uint8_t* FFilterBuffer = nullptr;
  int FCursor = -1;
  int32_t FNextId = 1;
  bool FOpen = false;
};

}  // namespace kolvex::test
