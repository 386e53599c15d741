// TKolvexDataSet: the life of the cursor, the record buffer layout, getting
// records and field definitions.
#include "engine/components/data_set/kolvex_data_set.h"

#include <cstring>
#include <exception>

#include "engine/components/data_set/kolvex_record.h"
#include "engine/components/session/engine_instance.h"
#include "engine/core/base/engine_error.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

// ---- TKolvexBaseDataSet ------------------------------------------------------

void TKolvexBaseDataSet::AddFieldDesc(int fieldNo, const std::string& name, uint8_t /*compression*/,
                                      TFieldCharCase /*charCase*/,
                                      const std::string& /*description*/,
                                      const std::string& /*minimum*/,
                                      const std::string& /*maximum*/,
                                      const std::string& /*defaultValue*/, bool required, int size,
                                      TFieldType dataType) {
  if (dataType == ftUnknown) return;
  // The catch block repeats EndUpdate, so a setter that throws cannot leave the definition list
  // stuck in update mode. Any new exit from this stretch must keep the pair balanced.
  FieldDefs().BeginUpdate();
  try {
    TFieldDef* def = FieldDefs().AddFieldDef();
    def->SetName(name);
    def->SetDataType(dataType);
    def->SetSize(size);
    // An auto-increment field is not marked required even if the engine says so: its number is
    // generated, so it may be empty when the record is posted.
    def->SetRequired(dataType != ftAutoInc && required);
    def->SetFieldNo(fieldNo);
  } catch (...) {
    FieldDefs().EndUpdate();
    throw;
  }
  FieldDefs().EndUpdate();
}

// ---- Life of the cursor --------------------------------------------------------

TKolvexDataSet::TKolvexDataSet(TComponent* aOwner) : TKolvexBaseDataSet(aOwner) {}

TKolvexDataSet::~TKolvexDataSet() {
  // Detaching comes first, so the update object does not keep a pointer to a dataset that is going
  // away. Virtual calls made from this destructor stop at this class, so a subclass whose own
  // CloseCursor or DestroyHandle must run has to close before its destructor ends.
  SetUpdateObject(nullptr);
  CloseForDestruction();
}

void TKolvexDataSet::SetUpdateObject(TKolvexDataSetUpdateObject* value) {
  if (value == FUpdateObject) return;
  if (FUpdateObject != nullptr) {
    FUpdateObject->RemoveFreeNotification(this);
    // The back pointer is cleared only if it still names this dataset, so a link already moved to
    // another dataset survives.
    if (FUpdateObject->GetDataSet() == this) FUpdateObject->SetDataSet(nullptr);
  }
  FUpdateObject = value;
  if (value == nullptr) return;
  TKolvexDataSet* previous = value->GetDataSet();
  // Taking the object from its former dataset runs this same method there with null, which clears
  // both sides and returns before reaching this line. It must precede SetDataSet(this), since that
  // detach resets the object's dataset.
  if (previous != nullptr && previous != this) previous->SetUpdateObject(nullptr);
  value->SetDataSet(this);
  value->FreeNotification(this);
}

void TKolvexDataSet::Notification(TComponent* aComponent, TOperation operation) {
  TKolvexBaseDataSet::Notification(aComponent, operation);
  if (operation == TOperation::opRemove && aComponent == FUpdateObject) FUpdateObject = nullptr;
}

void TKolvexDataSet::OpenCursor(bool infoQuery) {
  // InternalInitFieldDefs and InternalOpen both work through FHandle, so it is set before the base
  // class opens anything.
  FHandle = CreateHandle();
  if (FHandle == nullptr) DatabaseError("Error creating table handle", this);
  if (!infoQuery) return TKolvexBaseDataSet::OpenCursor(infoQuery);
  // Definitions read for a closed dataset: it closes again at once (through
  // the override, so that subclasses give back what their open took), since
  // nothing else would close a dataset that never opened.
  try {
    TKolvexBaseDataSet::OpenCursor(infoQuery);
  } catch (...) {
    CloseCursor();
    throw;
  }
  CloseCursor();
}

void TKolvexDataSet::CloseCursor() {
  // Ending cached updates first puts the table's cursor back into FHandle. Otherwise DestroyHandle
  // below would be given the private copy.
  EndCachedUpdates();
  TKolvexBaseDataSet::CloseCursor();
  if (FHandle != nullptr) DestroyHandle();
  // DestroyHandle leaves the pointer as it was, whether it freed the cursor or left it to its
  // statement. IsCursorOpen tests this pointer, so it must become null here.
  FHandle = nullptr;
}

void TKolvexDataSet::DestroyHandle() {
  // Expects a non-null FHandle, which CloseCursor checks before the call.
  if (FHandle->ResultSet()) return;
  delete FHandle;
}

void TKolvexDataSet::InternalOpen() {
  if (FHandle == nullptr) return;
  FRecordSize = FHandle->RecordSize();
  SetBookmarkSize(FHandle->BookmarkSize());
  FCanModify = !FHandle->ReadOnly();
  // Marking the definitions as out of date makes Update read them again from this cursor instead
  // of keeping those of an earlier open.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  GetIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  UpdateDisplayLabels();
  SetFieldOrigins();
  // The layout includes CalcFieldsSize, so it waits until the fields exist and are bound. The
  // cursor's sizes were read above, hence false. The old-value buffer and the key buffers take
  // their sizes from what is set by now.
  CalcRecordLayout(/*withCursorSizes=*/false);
  FOldRecordBuffer.assign(static_cast<size_t>(FRecBufSize), 0);
  for (TKeyBuffers* buffers : {&FKeyBuffers, &FSaveKeyBuffers})
    for (TKeyBuffer& keyBuffer : *buffers) InitKeyBuffer(keyBuffer);
  FHandle->SetRecordsToRead(FRemoteReadSize);
  ApplyIndex();
  if (Filtered()) ActivateFilters();
  // Comes last, so the dataset starts at the beginning whatever applying the index and the filters
  // did to the cursor's position.
  FHandle->SetToBegin();
}

void TKolvexDataSet::InternalClose() {
  // The filters go with the cursor.
  FExprFilter = 0;
  FFuncFilter = 0;
  for (TKeyBuffers* buffers : {&FKeyBuffers, &FSaveKeyBuffers})
    for (TKeyBuffer& keyBuffer : *buffers) keyBuffer = TKeyBuffer{};
  FKeyBuffer = nullptr;
  FOldRecordBuffer.clear();
  BindFields(false);
  // Undoes CreateFields from InternalOpen, after unbinding. Fields defined by the program stay for
  // the next open.
  if (DefaultFields()) DestroyFields();
  FIndexFieldCount = 0;
  FKeySize = 0;
  FCanModify = false;
  FCaseInsIndex = false;
}

void TKolvexDataSet::DoBeforeClose() {
  // A pending edit, insert or key edit is dropped, not posted, when the dataset closes.
  if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
  TKolvexBaseDataSet::DoBeforeClose();
}

void TKolvexDataSet::ClearFieldDefs() {
  FieldDefs().Clear();
}

void TKolvexDataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  AddFieldDescs(*FHandle);
}

void TKolvexBaseDataSet::AddFieldDescs(TDataCursor& cursor, bool physicalFields) {
  const int32_t fieldCount = physicalFields ? cursor.PhysicalFieldCount() : cursor.FieldCount();
  // Engine fields are numbered from 1. The locals are declared inside the loop so that nothing
  // carries over from one field to the next, and a type the conversion leaves at ftUnknown makes
  // AddFieldDesc skip the field.
  for (int32_t fieldNum = 1; fieldNum <= fieldCount; ++fieldNum) {
    const TFieldDefinition* definition = physicalFields ? cursor.GetPhysicalFieldDefinition(fieldNum)
                                                        : cursor.GetFieldDefinition(fieldNum);
    if (definition == nullptr || IsHiddenField(*definition)) continue;
    int fieldNo = 0;
    std::string name, description, minimum, maximum, defaultValue;
    uint8_t compression = 0;
    TFieldCharCase charCase = fcNoChange;
    bool required = false;
    int size = 0;
    TFieldType dataType = ftUnknown;
    ConvertFieldDefinition(*definition, fieldNo, name, compression, charCase, description, minimum,
                           maximum, defaultValue, required, size, dataType);
    AddFieldDesc(fieldNo, name, compression, charCase, description, minimum, maximum, defaultValue,
                 required, size, dataType);
  }
}

void TKolvexDataSet::ForEachEngineField(
    const std::function<void(TField&, const TFieldDefinition&)>& visit) {
  if (FHandle == nullptr) return;
  for (TField* field : Fields()) {
    // Calculated and look-up fields have no engine field behind them, so their FieldNo must not be
    // used to ask the cursor for a definition.
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) continue;
    const TFieldDefinition* definition = FHandle->GetFieldDefinition(field->FieldNo());
    if (definition != nullptr) visit(*field, *definition);
  }
}

void TKolvexDataSet::SetAutoDisplayLabels(bool value) {
  if (value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = value;
  // Switching on relabels the fields of an open dataset at once; while closed, the value waits for
  // InternalOpen. Switching off leaves labels already set as they are.
  UpdateDisplayLabels();
}

void TKolvexDataSet::UpdateDisplayLabels() {
  if (!FAutoDisplayLabels) return;
  ForEachEngineField([](TField& field, const TFieldDefinition& definition) {
    if (!definition.Description.empty()) field.SetDisplayLabel(definition.Description);
  });
}

void TKolvexDataSet::SetFieldOrigins() {
  ForEachEngineField([](TField& field, const TFieldDefinition& definition) {
    field.SetOrigin(definition.FieldOrigin);
  });
}

void TKolvexDataSet::GetIndexInfo() {
  // Zeroing first keeps entries of a longer previous index from surviving behind a shorter one.
  // The copy below does not check bounds, so KeyFields must fit the map's 128 entries.
  FIndexFieldMap.fill(0);
  if (FHandle == nullptr || FHandle->ResultSet() || FHandle->IsPhysicalNavigation()) {
    FCaseInsIndex = false;
    FIndexFieldCount = 0;
    FKeySize = 0;
    return;
  }
  const TIndexDefinition& index = FHandle->GetIndexDefinition(FHandle->IndexPos());
  FCaseInsIndex = index.KeyCaseInsensitive;
  FIndexFieldCount = index.KeyFieldCount;
  std::copy(index.KeyFields.begin(), index.KeyFields.end(), FIndexFieldMap.begin());
  FKeySize = index.KeySize;
}

void TKolvexDataSet::SwitchToIndex(const std::string& indexName) {
  // Moves the cursor to the active record while the ring still holds it; the relayout below frees
  // those buffers.
  UpdateCursorPos();
  FHandle->SetIndexName(indexName);
  // The old key layout is cleared before the relayout, which can throw, so it is never left
  // describing an index no longer in use.
  FKeySize = 0;
  FCaseInsIndex = false;
  FIndexFieldCount = 0;
  LayOutBuffersForCursor();
  GetIndexInfo();
}

void TKolvexDataSet::LayOutBuffersForCursor() {
  // The buffers are freed before the sizes change, because AllocRecordBuffer uses whatever
  // FRecBufSize is current. Keeping an old buffer would let the new offsets run past its end.
  SetBufListSize(0);
  CalcRecordLayout(/*withCursorSizes=*/true);
  try {
    SetBufListSize(BufferCount() + 1);
    FOldRecordBuffer.assign(static_cast<size_t>(FRecBufSize), 0);
  } catch (...) {
    // There are no usable record buffers at this point, so the state goes inactive before the
    // cursor closes, and the caller still gets the original exception.
    SetState(dsInactive);
    CloseCursor();
    throw;
  }
}

// ---- Record buffers ------------------------------------------------------------

void TKolvexDataSet::CalcRecordLayout(bool withCursorSizes) {
  if (withCursorSizes) {
    FRecordSize = FHandle->RecordSize();
    SetBookmarkSize(FHandle->BookmarkSize());
  }
  // With a 100-byte record, 13 bytes of calculated fields and a 20-byte bookmark, the record info
  // starts at 113, the bookmark at 121, and the buffer is 141 bytes long.
  FRecInfoOfs = FRecordSize + CalcFieldsSize();
  FBookmarkOfs = FRecInfoOfs + kRecordInfoSize;
  FRecBufSize = FBookmarkOfs + BookmarkSize();
}

TRecordBuffer TKolvexDataSet::AllocRecordBuffer() {
  return new uint8_t[static_cast<size_t>(FRecBufSize)]();
}

void TKolvexDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

// Needs an open cursor and an up-to-date FRecordSize, since ClearRecord writes a whole record
// image into Data.
void TKolvexDataSet::InitKeyBuffer(TKeyBuffer& keyBuffer) {
  keyBuffer.Modified = false;
  keyBuffer.FieldCount = 0;
  keyBuffer.Data.assign(static_cast<size_t>(FRecordSize), 0);
  FHandle->ClearRecord(keyBuffer.Data.data());
}

void TKolvexDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Zero flag bytes make the calculated fields read as NULL. The record image before this area and
  // the record info and bookmark after it are untouched.
  std::memset(buffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

int32_t TKolvexDataSet::GetRecordNumber(TRecordBuffer buffer) const {
  int32_t value = 0;
  // Copied bytewise because the info may start at an odd offset such as 113, where reading through
  // an int32 pointer would be undefined.
  std::memcpy(&value, RecordInfoOf(buffer), sizeof value);
  return value;
}

void TKolvexDataSet::SetRecordNumber(TRecordBuffer buffer, int32_t value) {
  std::memcpy(RecordInfoOf(buffer), &value, sizeof value);
}

bool TKolvexDataSet::GetActiveRecBuf(TRecordBuffer& recBuf) {
  switch (State()) {
    case dsSetKey:
      // A key buffer holds just the record image, without calculated area, record info or
      // bookmark, so the offsets beyond FRecordSize must not be used on it.
      recBuf = FKeyBuffer != nullptr ? FKeyBuffer->Data.data() : nullptr;
      break;
    case dsCalcFields:
      recBuf = CalcBuffer();
      break;
    case dsFilter:
      recBuf = FFilterBuffer;
      break;
    case dsOldValue:
      recBuf = FOldRecordBuffer.empty() ? nullptr : FOldRecordBuffer.data();
      break;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      // No IsEmpty test here, unlike browse state: a first record being inserted into an empty
      // dataset needs its buffer.
      recBuf = ActiveBuffer();
      break;
    case dsBrowse:
    case dsBlockRead:
    case dsInactive:
      recBuf = IsEmpty() ? nullptr : ActiveBuffer();
      break;
    default:
      recBuf = nullptr;
      break;
  }
  return recBuf != nullptr;
}

TRecordBuffer TKolvexDataSet::CheckedActiveRecBuf() {
  TRecordBuffer recBuf = nullptr;
  if (!GetActiveRecBuf(recBuf)) DatabaseError("No current record", this);
  return recBuf;
}

// ---- Getting records -----------------------------------------------------------

TGetResult TKolvexDataSet::GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) {
  if (FHandle == nullptr) return grError;
  uint16_t code = 0;
  std::exception_ptr failure;
  try {
    switch (getMode) {
      case gmCurrent:
        code = FHandle->GetCurrentRecord(buffer, /*LockIt=*/false);
        break;
      case gmNext:
        code = FHandle->GetNextRecord(buffer);
        break;
      case gmPrior:
        code = FHandle->GetPriorRecord(buffer);
        break;
    }
  } catch (const std::exception& e) {
    // Turning the exception into a code lets one switch handle both ways the engine reports an
    // outcome, so an end of file that was thrown still answers grEOF.
    code = ConvertExceptionToCode(e);
    failure = std::current_exception();
  }
  switch (code) {
    case 0:
      SetBookmarkFlag(buffer, bfCurrent);
      // The number is stored before GetCalcFields, so a calculation handler can already read it
      // from the buffer.
      SetRecordNumber(buffer, FHandle->RecordNumber());
      GetCalcFields(buffer);
      FHandle->GetBookmark(buffer + FBookmarkOfs);
      return grOK;
    case KOLVEX_BOF:
      // At either end just the record number is written; the bookmark, its flag and the calculated
      // fields keep what the buffer held.
      SetRecordNumber(buffer, FHandle->RecordNumber());
      return grBOF;
    case KOLVEX_EOF:
      SetRecordNumber(buffer, FHandle->RecordNumber());
      return grEOF;
    default:
      if (code == KOLVEX_NOCURRREC) SetRecordNumber(buffer, FHandle->RecordNumber());
      if (doCheck) {
        // The engine's own error keeps its whole context.
        if (failure) std::rethrow_exception(failure);
        FHandle->CheckError(code, {});
      }
      return grError;
  }
}

bool TKolvexDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  // A buffer whose flag is not bfCurrent, such as a record being inserted, has no engine record to
  // read again.
  if (FHandle == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent)
    return false;
  // Filling the ring can leave the cursor on a different record than the active one, so it is
  // moved back before reading.
  UpdateCursorPos();
  return FHandle->GetCurrentRecord(buffer, /*LockIt=*/false) == 0;
}

namespace {
// Lets the cursor read as many records at once as the ring fills, for the
// length of one fill.
class TReadAheadForRing {
 public:
  TReadAheadForRing(TDataCursor& cursor, int bufferCount)
      : FCursor(cursor), FSaved(cursor.RecordsToRead()) {
    // Never lowers the setting: with 20 buffers a saved 5 becomes 20, while a saved 50 stays 50.
    FCursor.SetRecordsToRead(std::max<int32_t>(bufferCount, FSaved));
  }
  // Runs also when the fill throws, so the larger read size does not outlast it.
  ~TReadAheadForRing() { FCursor.SetRecordsToRead(FSaved); }
  TReadAheadForRing(const TReadAheadForRing&) = delete;
  TReadAheadForRing& operator=(const TReadAheadForRing&) = delete;

 private:
  TDataCursor& FCursor;
  int32_t FSaved;
};
}  // namespace

int TKolvexDataSet::GetNextRecords() {
  if (FHandle == nullptr) return TKolvexBaseDataSet::GetNextRecords();
  TReadAheadForRing readAhead(*FHandle, BufferCount());
  return TKolvexBaseDataSet::GetNextRecords();
}

int TKolvexDataSet::GetPriorRecords() {
  if (FHandle == nullptr) return TKolvexBaseDataSet::GetPriorRecords();
  TReadAheadForRing readAhead(*FHandle, BufferCount());
  return TKolvexBaseDataSet::GetPriorRecords();
}

void TKolvexDataSet::SetBlockReadSize(int value) {
  TKolvexBaseDataSet::SetBlockReadSize(value);
  // A size of 0 is ignored by SetRemoteReadSize, so block reads of 100 followed by 0 leave the
  // remote read size at 100.
  SetRemoteReadSize(value);
}

void TKolvexDataSet::SetRemoteReadSize(int value) {
  if (value <= 0 || value == FRemoteReadSize) return;
  FRemoteReadSize = value;
  // While closed the value is just kept, and InternalOpen passes it to the new cursor.
  if (FHandle != nullptr) FHandle->SetRecordsToRead(value);
}

void TKolvexDataSet::FlushBuffers() {
  // Raises on a closed dataset, which is what makes using FHandle below valid.
  CheckActive();
  if (FHandle->Exclusive() && !FHandle->InTransaction())
    FHandle->FlushBuffers(/*ForceFlush=*/true, /*AdjustBuffers=*/false, /*ForceDataHeader=*/false,
                          /*ForceIndexHeader=*/false, /*ForceBlobHeader=*/false);
  FHandle->FlushOSBuffers();
}

}  // namespace kolvex
