// TKolvexRecord: the one engine record a row trigger, a failed record change
// or a failed cached update hands to its handler, read and changed as a
// dataset's fields (kolvex_record_data_set.h says where the values live).
//
// The callers bind it to the engine's record before each event and, for a
// handler that may change the record, put it into edit; the edit is ended by
// FinishRecordEdit (kept when modified) once the engine is done with the
// record. Writes outside an edit are ignored.
//
// Lifetime: one per cursor (or per dataset applying cached updates), made on
// first use and kept as long as that cursor or dataset; the buffers bound
// are the engine's and valid while an event runs. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/data_set/kolvex_record_data_set.h"

namespace kolvex {

class TKolvexRecord {
 public:
  TKolvexRecord();
  ~TKolvexRecord();
  TKolvexRecord(const TKolvexRecord&) = delete;
  TKolvexRecord& operator=(const TKolvexRecord&) = delete;

  int FieldCount() const { return FRecordDataSet->FieldCount(); }
  TFields& Fields() { return FRecordDataSet->Fields(); }
  // A field was written since the edit began.
  bool Modified() const { return FRecordDataSet->Modified(); }
  int RecNo() const { return FRecordDataSet->RecNo(); }
  int32_t RecordID() const { return FRecordDataSet->RecordID(); }
  std::string RecordHash() const { return FRecordDataSet->RecordHash(); }
  uint16_t RecordSize() const;

  // Values of ";"-separated fields (an array for several).
  Variant GetFieldValue(const std::string& FieldName) const;
  void SetFieldValue(const std::string& FieldName, const Variant& Value);
  TField* FieldByName(const std::string& FieldName) const;
  TField* FindField(const std::string& FieldName) const;
  // List becomes the field names in order.
  void GetFieldNames(TStringList& List) const;
  int GetBlobFieldData(int FieldNo, TBytes& Buffer);
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);

  // ---- For the callers that hand the record to events ----
  // Shows RecordBuffer (OldRecordBuffer for old values) of Cursor; field
  // numbers count the cursor's physical fields with PhysicalFields.
  void BindRecord(TDataCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                  uint8_t* OldRecordBuffer, bool PhysicalFields);
  // Lets a handler change the record.
  void EditRecord();
  bool IsRecordEditing() const;
  // Ends an edit: kept (Post) when a field was written, else cancelled.
  void FinishRecordEdit();
  // The engine gave up the cursor or the buffers: forgets them and ends an
  // edit without reaching them.
  void UnbindRecord();

 private:
  std::unique_ptr<TKolvexRecordDataSet> FRecordDataSet;
};

}  // namespace kolvex
