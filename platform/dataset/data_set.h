// TDataSet: a buffered, navigable set of records with states, fields and
// events; the base of every dataset component.
//
// Derived classes supply the records through the protected virtuals (a
// cursor under them): record buffers (AllocRecordBuffer, GetRecord,
// bookmarks and bookmark flags in the buffer), positioning (InternalFirst,
// InternalLast, InternalSetToRecord, InternalGotoBookmark), changes
// (InternalEdit, InternalPost, InternalDelete, InternalCancel), and field
// images (GetFieldData, SetFieldData). This class keeps the ring of record
// buffers, the state machine, the events and the notifications.
//
// The ring: BufferCount buffers hold consecutive records of the cursor's
// order (BufferRecordCount of them valid), one more serves as scratch;
// ActiveRecord is the current record's slot and CurrentRecord the slot the
// cursor stands on (-1 when unknown, after CursorPosChanged). Bof and Eof
// say that the last move ran into the start or the end.
//
// Events are std::function with the sender first; an event fires only when
// assigned. An exception of an error event (OnPostError...) or of a
// Before... event stops the operation; EAbort stops it silently.
//
// Notifications: every change reaches the data sources through DataEvent
// unless controls are disabled; EnableControls of the outermost level sends
// one state change (when the state differs) and one refresh.
//
// Lifetime: fields owned by the dataset (default fields) go when it closes;
// other fields stay listed until they are destroyed. Every derived
// destructor calls CloseForDestruction first, while its cursor and buffers
// are whole: this destructor can no longer reach them. Data sources hear of
// the removal and unlink themselves; fields of other owners are left
// without dataset.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/field_types.h"
#include "platform/dataset/fields_by_type.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/variant.h"

namespace kolvex {

class TDataSource;
class TDataLink;
class TParams;

using TRecordBuffer = uint8_t*;
// A bookmark: the dataset's BookmarkSize bytes; empty for none.
using TBookmark = std::string;

class TDataSet : public TComponent {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
  using TDataSetErrorEvent =
      std::function<void(TDataSet* dataSet, EDatabaseError& e, TDataAction& action)>;
  using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;

  explicit TDataSet(TComponent* aOwner);
  ~TDataSet() override;

  // ---- Opening and state -------------------------------------------------
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }
  bool CanModify() const { return GetCanModify(); }
  int RecordCount() const { return GetRecordCount(); }
  int RecNo() const { return GetRecNo(); }
  // Moves to the record of that number (1-based) where the cursor can.
  virtual void SetRecNo(int /*Value*/) {}
  int BufferCount() const { return FBufferCount; }
  // Raises "Cannot perform this operation on a closed dataset".
  void CheckActive() const;
  // Raises "Cannot perform this operation on an open dataset".
  void CheckInactive() const;
  // Ends an edit (posting when modified, else cancelling) and a key edit.
  void CheckBrowseMode();

  // ---- Navigation --------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves distance records; returns the distance moved.
  int MoveBy(int distance);
  // Re-reads the buffers around the cursor's record: rmExact fails when the
  // current record is gone, rmCenter puts it in the middle of the ring.
  void Resync(TResyncMode mode);
  void Refresh();
  void UpdateCursorPos();
  void CursorPosChanged() { FCurrentRecord = -1; }

  // ---- Editing -----------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Asks the controls to write their pending values.
  void UpdateRecord();

  // ---- Fields ------------------------------------------------------------
  TFields& Fields() { return FFields; }
  const TFields& Fields() const { return FFields; }
  int FieldCount() const { return FFields.Count(); }
  TFieldDefs& FieldDefs() { return *FFieldDefs; }
  TIndexDefs& IndexDefs() { return *FIndexDefs; }
  // Reads FieldDefs from the open cursor, or through an information-only
  // open of a closed one (FieldDefs.Update).
  void InitFieldDefs();
  TField* FindField(const std::string& fieldName) const { return FFields.FindField(fieldName); }
  TField* FieldByName(const std::string& fieldName) const;
  // Values of ";"-separated fields: one value, or an array for several.
  Variant FieldValues(const std::string& fieldNames) const;
  void SetFieldValues(const std::string& fieldNames, const Variant& values);
  bool DefaultFields() const { return FDefaultFields; }
  // The fields named in a ";"-separated list, in order; raises for a name
  // the dataset lacks.
  std::vector<TField*> GetFieldList(const std::string& fieldNames) const;
  int CalcFieldsSize() const { return FCalcFieldsSize; }

  // Field images of the current state's buffer (see field.h).
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  virtual bool GetFieldData(int /*FieldNo*/, void* /*Buffer*/) { return false; }
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // Turns a field image between the caller's form and the buffer's. The
  // buffers hold the value images themselves, so the default copies.
  virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // Reads a whole BLOB of the active buffer into buffer; returns its size.
  virtual int GetBlobFieldData(int fieldNo, TBytes& buffer);
  // A field's value in another state's buffer (old, new, current values).
  virtual Variant GetStateFieldValue(TDataSetState aState, TField* field);
  virtual void SetStateFieldValue(TDataSetState aState, TField* field, const Variant& value);
  virtual void CloseBlob(TField* field);
  virtual bool GetCurrentRecord(TRecordBuffer buffer);
  virtual bool IsSequenced() const { return true; }
  virtual bool GetIsIndexField(TField* field) const;
  // The field class for a definition of fieldType (nullptr: none).
  virtual TFieldClass GetFieldClass(TFieldType fieldType) const { return FieldClassOf(fieldType); }
  // Re-reads IndexDefs from the cursor (IndexDefs.Update).
  virtual void UpdateIndexDefs() {}
  // The master source of a detail dataset; nullptr for none.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // The master and detail fields a master link joins; none by default.
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields,
                                   std::vector<TField*>& detailFields);

  // ---- Bookmarks ---------------------------------------------------------
  int BookmarkSize() const { return FBookmarkSize; }
  // The active record's bookmark; empty on an empty dataset.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1; an empty bookmark sorts after a present one.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // ---- Controls ----------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }
  // Passes event to the data sources (and marks modification on field
  // changes). Data sources, fields and BLOB streams call it too.
  virtual void DataEvent(TDataEvent event, intptr_t info);

  // ---- Filters and searches ----------------------------------------------
  const std::string& Filter() const { return FFilterText; }
  void SetFilter(const std::string& value) { SetFilterText(value); }
  bool Filtered() const { return FFiltered; }
  void SetFilteredValue(bool value) { SetFiltered(value); }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  void SetFilterOptionsValue(TFilterOptions value) { SetFilterOptions(value); }
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  void SetOnFilterRecordValue(TFilterRecordEvent value) { SetOnFilterRecord(std::move(value)); }
  bool Found() const { return FFound; }
  bool FindFirst() { return FindAndKeep(true, true); }
  bool FindLast() { return FindAndKeep(true, false); }
  bool FindNext() { return FindAndKeep(false, true); }
  bool FindPrior() { return FindAndKeep(false, false); }
  virtual bool Locate(const std::string& keyFields, const Variant& keyValues,
                      TLocateOptions options);
  virtual Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                         const std::string& resultFields);

  // ---- Provider hooks (plain defaults; the program uses none) ------------
  virtual int PSExecuteStatement(const std::string& asql, TParams* aParams);
  // The same, handing back a dataset with the statement's result (the
  // caller owns it).
  virtual int PSExecuteStatement(const std::string& asql, TParams* aParams, TDataSet*& resultSet);
  // The exception to report for a failed cached change: e wrapped in an
  // EUpdateError carrying prev's code (an EUpdateError passes as it is).
  virtual std::exception_ptr PSGetUpdateException(std::exception_ptr e, const EUpdateError* prev);
  virtual std::string PSGetKeyFields() { return {}; }
  virtual std::string PSGetTableName() { return {}; }
  virtual TIndexDef* PSGetDefaultOrder() { return nullptr; }
  virtual void PSSetParams(TParams* /*AParams*/) {}
  virtual void PSSetCommandText(const std::string& /*CommandText*/) {}
  virtual bool PSInTransaction() { return false; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool /*Commit*/) {}
  virtual bool PSIsSQLBased() { return false; }
  virtual bool PSIsSQLSupported() { return false; }
  virtual std::string PSGetQuoteChar() { return "\""; }
  virtual void PSReset() {}
  virtual bool PSUpdateRecord(TUpdateKind /*UpdateKind*/, TDataSet* /*Delta*/) { return false; }

  // ---- Properties and events ---------------------------------------------
  bool AutoCalcFields = true;
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

 protected:
  // ---- What a derived dataset supplies -----------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) = 0;
  virtual int GetRecordSize() const { return 0; }
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalClose() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalOpen() = 0;
  virtual bool IsCursorOpen() const = 0;
  // Called inside a catch block where the exception cannot go on to a
  // caller; hands it to the program's handler (application_exception.h).
  virtual void InternalHandleException();
  // Raises "Field '%s' must have a value" for a required data field that
  // is NULL; derived classes write the record after it.
  virtual void InternalPost();
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}

  // ---- Hooks with defaults ------------------------------------------------
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual bool GetCanModify() const { return true; }
  virtual int GetRecordCount() const { return -1; }
  virtual int GetRecNo() const { return -1; }
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer buffer);
  virtual void GetCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  virtual bool GetNextRecord();
  virtual bool GetPriorRecord();
  virtual void SetBufListSize(int value);
  virtual void SetFiltered(bool value);
  virtual void SetFilterText(const std::string& value);
  virtual void SetFilterOptions(TFilterOptions value);
  virtual void SetOnFilterRecord(TFilterRecordEvent value);
  virtual bool FindRecord(bool restart, bool goForward);
  virtual void SetBlockReadSize(int /*Value*/) {}
  // Each field's FreeBuffers, when an edit ends.
  virtual void FreeFieldBuffers();

  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert); }
  virtual void DoAfterInsert() { Fire(AfterInsert); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit); }
  virtual void DoAfterEdit() { Fire(AfterEdit); }
  virtual void DoBeforePost() { Fire(BeforePost); }
  virtual void DoAfterPost() { Fire(AfterPost); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel); }
  virtual void DoAfterCancel() { Fire(AfterCancel); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoAfterDelete() { Fire(AfterDelete); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }

  void Loaded() override;

  // ---- Services for derived datasets -------------------------------------
  void SetState(TDataSetState value);
  // Switches to a temporary state (field reads then see that state's
  // buffer); returns the state to give back to RestoreState.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  // The scratch buffer after the valid ones.
  TRecordBuffer TempBuffer() const { return FBuffers.at(FRecordCount); }
  TRecordBuffer Buffers(int index) const { return FBuffers.at(index); }
  int ActiveRecord() const { return FActiveRecord; }
  int CurrentRecord() const { return FCurrentRecord; }
  int BufferRecordCount() const { return FRecordCount; }
  void SetBookmarkSize(int value) { FBookmarkSize = value; }
  // Ring size (at least 1): the largest of the links' buffer counts.
  void SetBufferCount(int value);
  void UpdateBufferCount();
  // Default fields from FieldDefs, owned by the dataset.
  void CreateFields();
  void DestroyFields();
  // Binds each field to its definition (FieldNo) and lays out the
  // calculated area; binding false unbinds.
  void BindFields(bool binding);
  void ClearBuffers();
  void ActivateBuffers();
  void SetCurrentRecord(int index);
  // Store the filter properties without running the overrides (saving and
  // restoring a filter state must not touch the cursor).
  void SetFilteredFlag(bool value) { FFiltered = value; }
  void SetFilterTextValue(const std::string& value) { FFilterText = value; }
  void SetFilterOptionsFlag(TFilterOptions value) { FFilterOptions = value; }
  void SetOnFilterRecordEvent(TFilterRecordEvent value) { FOnFilterRecord = std::move(value); }
  // Runs operation, retrying or aborting as the error event answers.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);
  void CheckCanModify();
  // Closes the dataset when it is open (derived destructors call it first).
  void CloseForDestruction();

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;

  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(this);
  }
  void OpenWithEvents();
  void CloseWithEvents();
  void BeginInsertAppend();
  void EndInsertAppend();
  void MoveBuffer(int curIndex, int newIndex);
  bool FindAndKeep(bool restart, bool goForward);
  void UpdateCalcFieldsAfterChange(TField* field);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void AddField(TField* field);
  void RemoveField(TField* field);
  void FreeBuffers();

  TDataSetState FState = dsInactive;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;
  int FDisableCount = 0;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFound = false;
  bool FDefaultFields = false;
  bool FStreamedActive = false;
  bool FFiltered = false;
  std::string FFilterText;
  TFilterOptions FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;

  // The ring (see the class comment).
  std::vector<TRecordBuffer> FBuffers;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  // The buffer whose calculated fields are being computed (one of the ring's).
  TRecordBuffer FCalcBuffer = nullptr;
  int FBookmarkSize = 0;
  int FCalcFieldsSize = 0;
  bool FHasCalcFields = false;

  TFields FFields;
  std::unique_ptr<TFieldDefs> FFieldDefs;
  std::unique_ptr<TIndexDefs> FIndexDefs;
  std::vector<TDataSource*> FDataSources;
};

}  // namespace kolvex
