// TKolvexBaseDataSet and TKolvexDataSet: the dataset layer's TDataSet over
// one engine cursor.
//
// The dataset never makes its cursor: a subclass hands one over through
// CreateHandle when the dataset opens, and DestroyHandle gives it back when
// it closes (freeing it unless it is a query's result set, which its
// statement owns). Everything the dataset layer asks of the records
// (getting them, moving, bookmarks, record numbers and counts, field images,
// changes) becomes calls on that cursor.
//
// Record buffer, one per slot of the dataset layer's ring, FRecBufSize
// bytes, zero-filled when allocated:
//
//   0               record image, FRecordSize bytes: the engine record as
//                   the cursor reads and writes it
//   FRecordSize     calculated area, CalcFieldsSize bytes: per calculated or
//                   look-up field at its Offset a flag byte (non-zero when
//                   not NULL), then its DataSize bytes
//   FRecInfoOfs     record info, kRecordInfoSize bytes: int32 record number
//                   (the position in the current order and range; 0 for a
//                   record not yet posted), then the TBookmarkFlag byte; the
//                   last 3 bytes are not used
//   FBookmarkOfs    the cursor's bookmark of the record, BookmarkSize bytes
//                   (the index key, or in physical order the record number)
//
// The bookmark size follows the current index, so the layout is computed
// again whenever the index changes (CalcRecordLayout).
//
// Key buffers (TKeyBuffer): a record image of FRecordSize bytes with the
// key edit's Modified flag and field count; fresh ones hold a cleared record.
//
// Errors: misuse raises EDatabaseError; failures inside the engine arrive as
// EKolvexEngineError from the cursor. GetRecord without its check never lets
// an engine error escape: it answers grBOF, grEOF or grError.
//
// Threading: main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/data_set/kolvex_field_defs.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/string_list.h"

namespace kolvex {

class TDataCursor;
class TKolvexBlobStream;
class TKolvexRecord;
struct TFieldDefinition;

// How much of a dataset's combined filters the cursor answers from indexes.
enum TFilterOptimizeLevel : uint8_t { foNone, foPartial, foFull };

class TKolvexBaseDataSet : public TDataSet {
 public:
  using TDataSet::TDataSet;

  // BLOB values of the current state's buffer: a stream over the cursor's
  // value (kolvex_blob_stream.h), the whole value, and the end of an edit's
  // hold on a changed value.
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  int GetBlobFieldData(int fieldNo, TBytes& buffer) override;
  void CloseBlob(TField* field) override;

 protected:
  friend class TKolvexBlobStream;

  // Field numbers count the cursor's physical fields, not its logical ones
  // (the record of a trigger).
  virtual bool UsesPhysicalFields() const { return false; }
  // The buffer that field reads and writes of the current state use; false
  // when the state has none (an empty dataset in browse state included).
  virtual bool GetActiveRecBuf(TRecordBuffer& recBuf) = 0;
  // Adds the field definition of one engine field (values as
  // ConvertFieldDefinition gives them); a type the dataset layer lacks is
  // left out.
  virtual void AddFieldDesc(int fieldNo, const std::string& name, uint8_t compression,
                            TFieldCharCase charCase, const std::string& description,
                            const std::string& minimum, const std::string& maximum,
                            const std::string& defaultValue, bool required, int size,
                            TFieldType dataType);
  // AddFieldDesc for each engine field of cursor but the hidden ones, its
  // physical fields or its logical ones.
  void AddFieldDescs(TDataCursor& cursor, bool physicalFields = false);

  // The cursor; null while closed.
  TDataCursor* FHandle = nullptr;
};

// The key buffers of a dataset, by use.
enum TKeyIndex : uint8_t {
  kiLookup,
  kiRangeStart,
  kiRangeEnd,
  kiCurRangeStart,
  kiCurRangeEnd,
  kiSave,
};
inline constexpr int kKeyBufferCount = 6;

// A key being edited or kept: the record image holds its field values.
struct TKeyBuffer {
  bool Modified = false;
  int FieldCount = 0;
  std::vector<uint8_t> Data;
};
using TKeyBuffers = std::array<TKeyBuffer, kKeyBufferCount>;

class TKolvexDataSet;

// The change a cached-updates apply failed on.
enum TUpdateType : uint8_t { utInsert, utUpdate, utDelete };

// Writes a dataset's changes with statements of its own: the statements of
// each kind of change. Belongs to one dataset at a time
// (TKolvexDataSet::SetUpdateObject keeps both sides in step).
class TKolvexDataSetUpdateObject : public TComponent {
 public:
  using TComponent::TComponent;
  virtual TKolvexDataSet* GetDataSet() const = 0;
  virtual void SetDataSet(TKolvexDataSet* value) = 0;
  virtual TStringList& GetSQL(TUpdateKind updateKind) = 0;
};

class TKolvexDataSet : public TKolvexBaseDataSet {
 public:
  using TUpdateRecordEvent =
      std::function<void(TDataSet* dataSet, TUpdateKind updateKind, TUpdateAction& updateAction)>;
  using TCachedUpdateErrorEvent =
      std::function<void(TDataSet* Sender, TKolvexRecord* CurrentRecord, const std::exception& E,
                         TUpdateType UpdateType, TUpdateAction& Action)>;

  // Record info: the record number, the bookmark flag, 3 bytes unused.
  static constexpr int kRecordInfoSize = 8;
  // The field number the key field map uses for the hidden fields.
  static constexpr uint16_t kRecordIDKeyField = 65535;
  static constexpr uint16_t kRecordHashKeyField = 65534;

  explicit TKolvexDataSet(TComponent* aOwner);
  ~TKolvexDataSet() override;

  TDataCursor* Handle() const { return FHandle; }
  uint16_t KeySize() const { return FKeySize; }
  // A new record starts as a copy of the current one.
  bool CopyOnAppend = false;
  // Fields take the engine's field descriptions as display labels.
  bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool value);
  // Records fetched per read of a remote cursor (values <= 0 are ignored).
  int RemoteReadSize() const { return FRemoteReadSize; }
  void SetRemoteReadSize(int value);
  // The RecordID and the record hash (32 upper-case hexadecimal digits) of
  // the current state's buffer.
  int32_t RecordID();
  void SetRecordID(int32_t value);
  std::string RecordHash();
  // The visible records of the cursor, whatever FilterRecordCounts says.
  virtual int GetFilterRecordCount();
  // Writes the table's buffers when the cursor is exclusive outside a
  // transaction, then asks the system to write its own.
  void FlushBuffers();
  // Reads the current index's key layout from the cursor.
  void GetIndexInfo();
  TUpdateRecordEvent OnUpdateRecord;
  // The update object; setting one takes it from any other dataset, and
  // the one replaced is detached. Destroying it clears it here.
  TKolvexDataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TKolvexDataSetUpdateObject* value);

  // ---- Cached updates ----------------------------------------------------
  // While caching, the dataset works on a private copy of the cursor's
  // visible records; Apply replays the changes onto the table, Cancel drops
  // them. Either way the dataset then shows the table again with the
  // filters, ranges and key buffers it had before BeginCachedUpdates.
  // Closing the dataset drops the copy without applying it.
  bool CachingUpdates() const { return FCachingUpdates; }
  void BeginCachedUpdates();
  void ApplyCachedUpdates();
  void CancelCachedUpdates();
  // Asked for each change the apply fails on, with the failing record,
  // which a handler answering uaRetry may change first.
  TCachedUpdateErrorEvent OnCachedUpdateError;

  // ---- Filters, finds and locates (kolvex_data_set_filters.cpp,
  // kolvex_data_set_locate.cpp) ----
  // The cursor evaluates Filter as an expression filter and OnFilterRecord
  // as a callback filter. FilterExecutionTime: seconds the cursor spent
  // building the filters last activated; FilterRecordCount: the records
  // that pass range and filters (0 while closed).
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  int FilterRecordCount() { return GetFilterRecordCount(); }
  TFilterOptimizeLevel FilterOptimizeLevel() const;
  // Misuse raises "No fields specified for locate", "Too many fields for
  // locate" (over 128), "Blob field '%s' not allowed in locate or lookup",
  // "Field '%s' not found". Lookup leaves the position as it was.
  bool Locate(const std::string& keyFields, const Variant& keyValues,
              TLocateOptions options) override;
  Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                 const std::string& resultFields) override;

  bool GetFieldData(TField* field, void* buffer) override;
  bool GetFieldData(int fieldNo, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  void SetStateFieldValue(TDataSetState aState, TField* field, const Variant& value) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  bool IsSequenced() const override;
  bool GetIsIndexField(TField* field) const override;
  void SetRecNo(int value) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool PSIsSQLSupported() override { return true; }
  void PSReset() override;
  bool PSUpdateRecord(TUpdateKind updateKind, TDataSet* delta) override;
  std::exception_ptr PSGetUpdateException(std::exception_ptr e, const EUpdateError* prev) override;

 protected:
  // ---- What subclasses supply -------------------------------------------
  // The cursor for an opening dataset, owned by the dataset from then on
  // unless it is a result set; null raises "Error creating table handle".
  virtual TDataCursor* CreateHandle() { return nullptr; }
  // Closes and frees the cursor, unless a statement owns it (result set).
  virtual void DestroyHandle();
  virtual void ClearFieldDefs();
  // Re-applies the index the dataset was set to.
  virtual void ApplyIndex() {}
  virtual void UpdateDisplayLabels();
  virtual void SetFieldOrigins();

  void Notification(TComponent* aComponent, TOperation operation) override;

  // ---- Life of the cursor ------------------------------------------------
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalInitFieldDefs() override;
  void DoBeforeClose() override;
  bool GetCanModify() const override { return FCanModify; }
  bool GetActiveRecBuf(TRecordBuffer& recBuf) override;

  // ---- Record buffers and records ----------------------------------------
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  int GetRecordSize() const override { return FRecordSize; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) override;
  int GetNextRecords() override;
  int GetPriorRecords() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  // Makes IndexName the cursor's order ("" the primary index) and lays the
  // buffers out anew for its bookmarks; the caller re-reads the records.
  // When the buffers cannot be made again the dataset is left closed.
  void SwitchToIndex(const std::string& indexName);
  // Lays out the record buffer; withCursorSizes re-reads the record and
  // bookmark sizes from the cursor.
  void CalcRecordLayout(bool withCursorSizes);
  // Clears a key buffer: zeros, then a cleared record image.
  void InitKeyBuffer(TKeyBuffer& keyBuffer);

  // The table's own cursor: while caching updates FHandle is the copy's.
  TDataCursor* TableHandle() const { return FCachingUpdates ? FCachedHandle : FHandle; }

  // ---- Filter state kept around cached updates ---------------------------
  // Save keeps the filter properties and the key buffers and clears them
  // (the properties without touching the cursor); Clear switches the
  // filters off through the setters; Restore puts back what Save kept, the
  // current range's key buffers cleared so that the range is applied anew
  // to the cursor then in use.
  virtual void SaveFilterState();
  virtual void ClearFilters();
  virtual void RestoreFilterState();

  // ---- Filters handed to the cursor (kolvex_data_set_filters.cpp) ----------
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& value) override;
  void SetFilterOptions(TFilterOptions value) override;
  void SetOnFilterRecord(TFilterRecordEvent value) override;
  // Filters active although Filtered is off: a record search selects with
  // them.
  void SetInternalFiltered(bool value);
  bool FindRecord(bool restart, bool goForward) override;

  // ---- Navigation, counts, bookmarks -------------------------------------
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const void* bookmark) override;
  int GetRecordCount() const override;
  int GetRecNo() const override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override;

  // ---- Editing -----------------------------------------------------------
  void InitRecord(TRecordBuffer buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void DoOnNewRecord() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalCancel() override;
  void DoBeforeDelete() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void SetBlockReadSize(int value) override;

  // ---- State of the current index (GetIndexInfo) --------------------------
  std::array<uint16_t, 128> FIndexFieldMap{};
  bool FCaseInsIndex = false;
  uint16_t FKeySize = 0;
  int FIndexFieldCount = 0;

  // ---- Buffers of the open dataset ----------------------------------------
  std::vector<uint8_t> FOldRecordBuffer;
  TKeyBuffers FKeyBuffers;
  TKeyBuffers FSaveKeyBuffers;
  // The key buffer edited in dsSetKey; null otherwise.
  TKeyBuffer* FKeyBuffer = nullptr;
  // The buffer field reads see in dsFilter.
  TRecordBuffer FFilterBuffer = nullptr;

 private:
  // The record number of the record info, which the calculated area may
  // leave unaligned.
  int32_t GetRecordNumber(TRecordBuffer buffer) const;
  void SetRecordNumber(TRecordBuffer buffer, int32_t value);
  uint8_t* RecordInfoOf(TRecordBuffer buffer) const { return buffer + FRecInfoOfs; }
  // The current state's buffer, raising when the state has none.
  TRecordBuffer CheckedActiveRecBuf();
  // deFieldChange for every field computed by the engine.
  void NotifyComputedFieldChanges();
  // Visits the fields that stand for engine fields, with their definitions.
  void ForEachEngineField(const std::function<void(TField&, const TFieldDefinition&)>& visit);

  // ---- Filters (kolvex_data_set_filters.cpp) ----
  // The cursor's filters for Filter (0: an empty text) and OnFilterRecord,
  // made inactive.
  int32_t CreateExprFilter(const std::string& text, TFilterOptions options);
  int32_t CreateFuncFilter();
  // Replaces the filter of handle (FExprFilter or FFuncFilter) by
  // newHandle, active while Filtered or FInternalFiltered.
  void SetFilterHandle(int32_t& handle, int32_t newHandle);
  void SetFilterData(const std::string& text, TFilterOptions options);
  void ActivateFilters();
  void DeactivateFilters();
  // The cursor's judge of a callback filter: OnFilterRecord on a copy of
  // the record (ClientData: the dataset).
  static bool FilterCallback(void* ClientData, int32_t RecordSize, const uint8_t* RecordBuffer,
                             int32_t RecordNumber);
  bool AcceptFilterRecord(const uint8_t* recordBuffer, int32_t recordSize);
  // Runs work with buffer as the filter buffer in state dsFilter, and gives
  // both back on every path.
  template <typename Work>
  auto InFilterState(TRecordBuffer buffer, Work&& work) {
    const TRecordBuffer savedBuffer = FFilterBuffer;
    FFilterBuffer = buffer;
    const TDataSetState savedState = SetTempState(dsFilter);
    struct TRestore {
      TKolvexDataSet& DataSet;
      TRecordBuffer Buffer;
      TDataSetState State;
      ~TRestore() {
        DataSet.RestoreState(State);
        DataSet.FFilterBuffer = Buffer;
      }
    } restore{*this, savedBuffer, savedState};
    return work();
  }
  // ---- Locate (kolvex_data_set_locate.cpp) ----
  // Puts the cursor on the first record with those values; the record found
  // is left in TempBuffer.
  bool LocateRecord(const std::string& keyFields, const Variant& keyValues,
                    TLocateOptions options);

  // Drops the cached copy: FHandle is the table's cursor again.
  void EndCachedUpdates();
  // The table cursor's cache-error callback while an apply runs with
  // OnCachedUpdateError assigned; ClientData is the dataset.
  static bool CachedUpdateErrorCallback(void* ClientData, int32_t RecordNumber,
                                        uint16_t RecordSize, uint8_t* RecordBuffer,
                                        uint8_t* OldRecordBuffer, const std::exception& E,
                                        uint8_t OperationType, bool Retrying, uint8_t& Response);
  // Lays the buffers out anew for the cursor's record and bookmark sizes;
  // a failure leaves the dataset closed.
  void LayOutBuffersForCursor();

  bool FAutoDisplayLabels = false;
  TKolvexDataSetUpdateObject* FUpdateObject = nullptr;
  bool FCachingUpdates = false;
  // The table's cursor while FHandle is the cached copy's.
  TDataCursor* FCachedHandle = nullptr;
  // Filter state: cursor filter handles (0: none), and the copies
  // SaveFilterState keeps.
  bool FInternalFiltered = false;
  int32_t FExprFilter = 0;
  int32_t FFuncFilter = 0;
  double FFilterExecutionTime = 0;
  // The record a callback filter judges: RecBufSize bytes, so that field
  // reads and writes never reach the engine's own record image.
  std::vector<uint8_t> FFilterRecord;
  // The record OnCachedUpdateError sees, made on first use; it lives as
  // long as the cached copy.
  std::unique_ptr<TKolvexRecord> FCachedUpdateErrorRecord;
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  std::string FSaveFilterText;
  TFilterOptions FSaveFilterOptions = 0;
  int32_t FSaveExprFilter = 0;
  int32_t FSaveFuncFilter = 0;
  double FSaveFilterExecutionTime = 0;
  // ClearFilters removes OnFilterRecord; the program's handler comes back
  // with the rest.
  TFilterRecordEvent FSaveOnFilterRecord;

  bool FCanModify = false;
  int FRemoteReadSize = 1;
  // Layout (see the file comment).
  int FRecordSize = 0;
  int FRecInfoOfs = 0;
  int FBookmarkOfs = 0;
  int FRecBufSize = 0;
};

}  // namespace kolvex
