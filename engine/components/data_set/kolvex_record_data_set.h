// TKolvexRecordDataSet: a dataset of exactly one record whose buffer is the
// engine's own record buffer, for the handlers of row triggers and of failed
// record changes (through TKolvexRecord, kolvex_record.h).
//
// Every buffer slot of the dataset is the engine's buffer: AllocRecordBuffer
// hands it out and FreeRecordBuffer keeps it, and field reads and writes go
// to it (to the old record's buffer in dsOldValue). A write lands in the
// engine's buffer at once, so the record the engine goes on to store or
// retry is the changed one; Post only ends the edit state. Writes outside
// dsEdit, dsInsert and dsSetKey, and writes of old values, are ignored
// without an error. Bookmarks and record operations do nothing.
//
// Field numbers count the cursor's physical fields (a trigger's record) or
// its logical ones (a cached-updates apply, which works in the dataset's
// numbering).
//
// Position: 0 after opening (before the record), 1 on the record, above 1
// after it and below 1 before it; First and Last put the dataset on its one
// record again.
//
// Errors: none of its own; the cursor's field access raises
// EKolvexEngineError.
//
// Lifetime: the cursor and both buffers are the engine's and must stay
// valid while bound and used; the dataset holds no copies. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/components/data_set/kolvex_data_set.h"

namespace kolvex {

class TKolvexRecordDataSet : public TKolvexBaseDataSet {
 public:
  explicit TKolvexRecordDataSet(TComponent* aOwner);
  ~TKolvexRecordDataSet() override;

  // Shows the record of RecordBuffer (OldRecordBuffer for the old values)
  // from Cursor: opens the dataset the first time, reads it again later.
  void Bind(TDataCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
            uint8_t* OldRecordBuffer, bool PhysicalFields);
  // Forgets the cursor and the buffers, whose owner gave them up: nothing
  // reaches them afterwards, ending an edit included.
  void Unbind();

  // The cursor bound; null before the first Bind.
  TDataCursor* Handle() const { return FHandle; }
  // The RecordID and the record hash (32 upper-case hexadecimal digits) of
  // the record.
  int32_t RecordID() const;
  std::string RecordHash() const;

  bool GetFieldData(TField* field, void* buffer) override;
  bool GetFieldData(int fieldNo, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  void SetStateFieldValue(TDataSetState aState, TField* field, const Variant& value) override;
  bool GetIsIndexField(TField* field) const override;

 protected:
  bool UsesPhysicalFields() const override { return FPhysicalFields; }
  bool GetActiveRecBuf(TRecordBuffer& recBuf) override;
  bool GetCanModify() const override { return true; }
  int GetRecordCount() const override { return 1; }
  int GetRecNo() const override { return FRecordNumber; }
  int GetRecordSize() const override;

  TRecordBuffer AllocRecordBuffer() override { return FRecordBuffer; }
  void FreeRecordBuffer(TRecordBuffer& buffer) override { buffer = nullptr; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) override;
  void GetBookmarkData(TRecordBuffer /*buffer*/, void* /*data*/) override {}
  void SetBookmarkData(TRecordBuffer /*buffer*/, const void* /*data*/) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer /*buffer*/) override { return bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer /*buffer*/, TBookmarkFlag /*value*/) override {}
  void InternalGotoBookmark(const void* /*bookmark*/) override {}
  void InternalSetToRecord(TRecordBuffer /*buffer*/) override {}
  void InternalAddRecord(TRecordBuffer /*buffer*/, bool /*append*/) override {}
  void InternalDelete() override {}
  void InternalFirst() override { FPosition = 0; }
  void InternalLast() override { FPosition = 2; }
  void InternalInitRecord(TRecordBuffer /*buffer*/) override {}
  // The values are in the engine's buffer already.
  void InternalPost() override {}

  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalInitFieldDefs() override;
  void ClearFieldDefs();

 private:
  // The key fields of the cursor's index, or of its primary index in
  // physical order; none without a cursor.
  void GetIndexInfo();

  bool FPhysicalFields = false;
  int FPosition = 0;
  // Field numbers of the index's key fields, in key order.
  std::array<uint16_t, 128> FIndexFieldMap{};
  int32_t FRecordNumber = 0;
  uint8_t* FRecordBuffer = nullptr;
  uint8_t* FOldRecordBuffer = nullptr;
  int FIndexFieldCount = 0;
};

}  // namespace kolvex
