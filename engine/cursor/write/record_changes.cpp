// The changing record operations: append, modify and delete with the start
// and the end of a change, the engine's triggers and error hook around them,
// and the undo of a change that fails part-way.
//
// Order of every change: the before-trigger; the table write lock (inside a
// transaction, change detection only: the transaction holds the locks);
// the record lock; every check (hash, validity, unique keys) before the
// first write; the writes in the caches, each leaving its undo step; the
// flush; the cursor onto the change's outcome, once the flush is through (a
// flush that fails leaves the table as it was, and so the cursor); then,
// whatever happened, the index selection restored, the range
// and filter bitmaps kept and the position found again, the record lock and
// then the write lock released; the after-trigger last.
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/session_hooks.h"
#include "engine/core/process/data_engine.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/write/record_change_undo.h"

namespace kolvex {

namespace {

constexpr uint8_t kTriggerBeforeInsert = 0;
constexpr uint8_t kTriggerAfterInsert = 1;
constexpr uint8_t kTriggerBeforeUpdate = 2;
constexpr uint8_t kTriggerAfterUpdate = 3;
constexpr uint8_t kTriggerBeforeDelete = 4;
constexpr uint8_t kTriggerAfterDelete = 5;
constexpr uint8_t kErrorInsert = 0;
constexpr uint8_t kErrorUpdate = 1;
constexpr uint8_t kErrorDelete = 3;
constexpr uint8_t kResponseAbort = 1;
constexpr uint8_t kResponseRetry = 2;

void EmptyRecord(TRecord& Record) {
  Record.SetSize(0);
  Record.SetNumber(0);
}

std::vector<uint8_t> CopyOf(const TRecord& Record) {
  return {Record.Buffer(), Record.Buffer() + Record.Size()};
}

// Runs each step of Steps, all of them, and raises the first failure after
// the last.
template <typename... TSteps>
void RunAll(const TSteps&... Steps) {
  std::exception_ptr first;
  const auto run = [&first](const auto& Step) {
    try {
      Step();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  (run(Steps), ...);
  if (first) std::rethrow_exception(first);
}

// Runs Change, then End however Change ended. After a failed change End's
// own failure is dropped, so that the change's error is the one that
// leaves. The steps are taken as the lambdas they are: a change's lambdas
// hold more than a std::function keeps without allocating.
template <typename TChange, typename TEnd>
void RunChangeThenEnd(const TChange& Change, const TEnd& End) {
  try {
    Change();
  } catch (...) {
    try {
      End();
    } catch (...) {
    }
    throw;
  }
  End();
}

}  // namespace

// ---- Triggers, the error hook, the frame of a change ----

void TDataCursor::FireRecordTrigger(uint8_t TriggerType, int32_t RecordNumber, void* RecordBuffer,
                                    const void* OldRecordBuffer) {
  if (FSuppressTriggers) return;
  FireTrigger(GetDataEngine(), TriggerType, &DataSession(), &FDataDirectory, this, RecordNumber,
              RecordBuffer, OldRecordBuffer);
}

template <typename TAttempt>
void TDataCursor::RunRecordChange(uint8_t ErrorType, uint8_t* RecordBuffer,
                                  const TAttempt& Attempt) {
  // A change starts from the current record, which a change of order may
  // have left to be found.
  SettlePosition();
  for (;;) {
    try {
      Attempt();
      return;
    } catch (const EKolvexAbort&) {
      throw;
    } catch (const std::exception& e) {
      if (FSuppressTriggers) throw;
      uint8_t response = 0;
      const int32_t recordNumber = ErrorType == kErrorInsert ? -1 : FLastRecord->Number();
      FireError(GetDataEngine(), ErrorType, &DataSession(), &FDataDirectory, this, recordNumber,
                RecordBuffer, e, response);
      if (response == kResponseRetry) continue;
      if (response == kResponseAbort) throw EKolvexAbort();
      throw;
    }
  }
}

void TDataCursor::BeginRecordChange() {
  if (InTransaction())
    CheckForChanges();
  else
    WriteLockTable();
}

template <typename TRefresh, typename TUnlock>
void TDataCursor::EndRecordChange(uint8_t IndexPos, const TRefresh& Refresh, const TUnlock& Unlock,
                                  const TLeafPlace* Inserted) {
  RunAll([&] { SelectIndex(IndexPos); },
         [&] {
           Refresh();
           RepositionOnCurrentRecord(FIndex.FIndexPos == IndexPos ? Inserted : nullptr);
         },
         Unlock,
         [&] {
           if (!InTransaction()) WriteUnlockTable();
         });
}

void TDataCursor::RepositionOnCurrentRecord(const TLeafPlace* Inserted) {
  if (FIndex.FIndexPos == kNoIndexSlot) return;
  // The full-text upkeep selected another slot: the leaf position is gone,
  // and the record to stand on is FCurrentRecord (the next one after a
  // delete).
  if (IsPhysicalNavigation() || FCurrentRecord->Size() == 0 || RecordCount() == 0)
    return RepositionCurrentRecord();
  std::array<uint8_t, kKeyBufferSize> key{};
  FIndex.GetKeyValues(FCurrentRecord->Buffer(), key.data());
  if (Inserted == nullptr || !StandOnInsertedKey(*Inserted, key.data()))
    SeekKey(key.data(), true, true);
  RefreshCurrentRecord(0);
  VerifyCurrentRecord(0);
}

bool TDataCursor::StandOnInsertedKey(const TLeafPlace& Inserted, const uint8_t* Key) {
  if (FPosition.FBOF || FPosition.FEOF || FilterKeyListInUse()) return false;
  TLeafPosition position;
  if (!Tree().GetIndexPage(Inserted.PageNumber, position.Page)) return false;
  const TPage& leaf = *position.Page;
  // The entry is checked, not trusted: whatever ran after the insert, the
  // seek is the answer when the key is not there any more.
  if (!leaf.IsLeaf() || leaf.KeySize() != FIndex.FKeySize || Inserted.KeyCounter < 1 ||
      Inserted.KeyCounter > leaf.NumberOfKeys() ||
      FIndex.CompareKeys(leaf.GetKey(Inserted.KeyCounter), Key, FIndex.FKeySize) != 0)
    return false;
  position.KeyCounter = Inserted.KeyCounter;
  position.SequenceNumber = Inserted.SequenceNumber;
  // A seek for the key stops on it exactly when it is visible.
  if (!Visible(position)) return false;
  MakeCurrent(position);
  return true;
}

void TDataCursor::ForEachIndexTree(
    const std::function<void(const TIndexKeyDescription&, TIndexTree&)>& Visit) {
  const std::vector<TIndexKeyDescription>& descriptions = IndexDescriptions();
  // Trees of their own: the cursor's selection, and with it its position,
  // stays as it is.
  for (const TIndexKeyDescription& description : descriptions) {
    TIndexTree tree(Table(), description, this);
    Visit(description, tree);
  }
}

void TDataCursor::CheckUniqueKeys(const uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer) {
  ForEachIndexTree([&](const TIndexKeyDescription& Description, TIndexTree& Tree) {
    if (!Description.FKeyUnique) return;
    std::array<uint8_t, kKeyBufferSize> key{};
    Description.GetKeyValues(RecordBuffer, key.data());
    if (OldRecordBuffer != nullptr) {
      std::array<uint8_t, kKeyBufferSize> oldKey{};
      Description.GetKeyValues(OldRecordBuffer, oldKey.data());
      if (Description.CompareKeys(key.data(), oldKey.data(), Description.FKeySize) == 0) return;
    }
    const TTreeAnswer exists = Tree.KeyExists(key.data());
    // Under the write lock nobody else changes the table.
    if (exists == TTreeAnswer::TableChanged) Tree.RaiseCorruptError();
    if (exists == TTreeAnswer::Yes) Tree.RaiseKeyViolation();
  });
}

void TDataCursor::AddTextKeysUndo(TRecordChangeUndo& Undo, std::vector<uint8_t> OldRecord,
                                  std::vector<uint8_t> NewRecord) {
  // Each field's text before and after, taken now: a memo's value is
  // written and freed by the time an undo would need it.
  struct TFieldTexts {
    uint16_t FieldNum;
    std::string FieldName;
    std::string Old;
    std::string New;
  };
  const bool hasOld = !OldRecord.empty();
  const bool hasNew = !NewRecord.empty();
  auto stringText = [&](const TFieldDefinition& Field, const std::vector<uint8_t>& Record) {
    if (Record.empty()) return std::string();
    return StringFieldText(Field, Record.data()).value_or(std::string());
  };
  auto bytes = [](const uint8_t* Data, int32_t Size) {
    return std::string(reinterpret_cast<const char*>(Data), static_cast<std::size_t>(Size));
  };
  std::vector<TFieldTexts> texts;
  for (const TFieldDefinition* field : TextIndexFields()) {
    if (field->DataType != kDataTypeBlob) {
      texts.push_back({field->FieldNum, field->FieldName, stringText(*field, OldRecord),
                       stringText(*field, NewRecord)});
      continue;
    }
    // Only the changed values change their keys.
    for (const TBlobBuffer* value : DirtyBlobsOf(field->FieldNum))
      texts.push_back({field->FieldNum, field->FieldName,
                       hasOld ? bytes(value->OldBuffer().data(), value->OldSize()) : "",
                       hasNew ? bytes(value->Buffer(), value->Size()) : ""});
  }
  const int32_t recordNumber = hasOld ? GetRecordNo(OldRecord.data()) : 0;
  const int32_t oldRecordID = hasOld ? GetRecordID(OldRecord.data()) : 0;
  const int32_t newRecordID = hasNew ? GetRecordID(NewRecord.data()) : 0;
  // The deletes take out whichever keys of either text exist, however far
  // the change got; then the old text's keys go back.
  Undo.Add(
      [this, texts = std::move(texts), hasOld, hasNew, recordNumber, oldRecordID, newRecordID] {
        SelectIndex(kTextIndexPos);
        for (const TFieldTexts& text : texts) {
          if (hasNew)
            DeleteTextWords(text.FieldNum, text.FieldName, newRecordID,
                            static_cast<int32_t>(text.New.size()), text.New.data());
          if (!hasOld) continue;
          DeleteTextWords(text.FieldNum, text.FieldName, oldRecordID,
                          static_cast<int32_t>(text.Old.size()), text.Old.data());
          AddTextWords(text.FieldNum, text.FieldName, recordNumber, oldRecordID,
                       static_cast<int32_t>(text.Old.size()), text.Old.data());
        }
      });
}

TBlobWriteJournal& TDataCursor::AddBlobUndo(TRecordChangeUndo& Undo) {
  // What the change sets in the open values: a retry after the undo writes
  // them again, into the chains they had.
  struct TValueState {
    TBlobBuffer* Value;
    int32_t Handle;
    bool IsDirty;
    int32_t Signature;
    int32_t BlockNumber;
    int32_t RecordNumber;
  };
  std::vector<TValueState> states;
  for (TBlobBuffer* value : OpenBlobs())
    states.push_back({value, value->FHandle, value->FIsDirty, value->FSignature,
                      value->FBlockNumber, value->FRecordNumber});
  auto journal = std::make_shared<TBlobWriteJournal>();
  Undo.Add([this, states, journal] {
    for (const TValueState& state : states) {
      // The engine's own values may be gone (FreeAllBlobs), and nothing is
      // opened during a change after them, so a handle found is the value.
      if (FBlobHandles.FBlobBuffers.FindObject(state.Handle) != state.Value) continue;
      state.Value->FIsDirty = state.IsDirty;
      state.Value->FSignature = state.Signature;
      state.Value->FBlockNumber = state.BlockNumber;
      state.Value->FRecordNumber = state.RecordNumber;
    }
    // As after a change that completes: the values the engine opened for
    // itself (a delete's emptied ones) are done with.
    FreeAllBlobs(false);
    Table().BlobFile().RollBackWrites(&BlockReader(), *journal);
  });
  return *journal;
}

void TDataCursor::RollBackRecordChange(TRecordChangeUndo& Undo) {
  bool undone = Undo.Undo();
  try {
    ProbeRecordChange("undo");
  } catch (...) {
    undone = false;
  }
  if (undone) return;
  // A step of the undo failed (it reads through the caches too): they may
  // hold half a change. A shared table wrote everything before this change,
  // so its unwritten buffers are this change alone: dropping them leaves the
  // table as it is on disk. An exclusive cursor's or a transaction's
  // buffers also hold earlier changes, which must stay: the table is marked
  // for repair instead, in the header that goes out with them (a
  // transaction rolled back drops the mark with the change).
  if (!FExclusive && !InTransaction())
    FreeBuffers(false, true, true);
  else
    Table().DataFile().MarkForRepair();
}

// ---- Reading the current record, beginning and ending a change ----

uint16_t TDataCursor::GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt) {
  if (IsRemote()) return RemoteGetCurrentRecord(RecordBuffer, LockIt);
  ReadLockOrDetectChanges();
  try {
    const bool noRecord = FPosition.FBOF && FPosition.FEOF;
    if (LockIt && !noRecord) {
      FLastRecord->SetSize(FRecordSize);
      FLastRecord->Copy(*FCurrentRecord);
      const bool pessimistic = !OptimisticLocking();
      if (pessimistic) LockRecord(0);
      if (!FExclusive &&
          (!SameMD5Digest(GetRecordHash(RecordBuffer), GetRecordHash(FCurrentRecord->Buffer())) ||
           GetRecordStatus(FCurrentRecord->Buffer()) == kRecordDeleted)) {
        if (pessimistic) UnlockRecord(CurrentPositionRecordNumber());
        RaiseCursorError(KOLVEX_KEYORRECDELETED);
      }
    }
    uint16_t result = KOLVEX_NONE;
    if (noRecord)
      result = KOLVEX_NOCURRREC;
    else if (FPosition.FBOF)
      result = KOLVEX_BOF;
    else if (FPosition.FEOF)
      result = KOLVEX_EOF;
    if (result == KOLVEX_NONE)
      std::memcpy(RecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
    else
      std::memset(RecordBuffer, 0, FRecordSize);
    ReadUnlockTable();
    return result;
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
}

void TDataCursor::CancelRecord() {
  if (IsRemote()) return RemoteCancelRecord();
  if (!OptimisticLocking() && RecordIsLocked()) UnlockRecord(CurrentPositionRecordNumber());
  EmptyRecord(*FLastRecord);
}

// ---- Append ----

void TDataCursor::AppendRecord(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash,
                               bool SkipKeyChecks, bool SkipAutoInc, bool CopyRecordNo) {
  if (FReadOnly) RaiseCursorError(KOLVEX_OSEACCES);
  if (IsRemote()) return RemoteAppendRecord(RecordBuffer, RefreshFilter);
  RunRecordChange(kErrorInsert, RecordBuffer, [&] {
    EmptyRecord(*FLastRecord);
    try {
      FireRecordTrigger(kTriggerBeforeInsert, -1, RecordBuffer, FLastRecord->Buffer());
      BeginRecordChange();
      const uint8_t indexPos = FIndex.FIndexPos;
      int32_t lockedRecord = 0;
      int32_t appended = 0;
      TLeafPlace inserted;
      bool blobFileChanged = false;
      auto change = [&] {
        const int32_t recordNum = GetNextFreeRecordNumber();
        FLastRecord->SetNumber(recordNum);
        LockRecord(recordNum);
        lockedRecord = recordNum;
        TRecord& scratch = *FScratchRecord;
        scratch.SetSize(FRecordSize);
        std::memcpy(scratch.Buffer(), RecordBuffer, FRecordSize);
        scratch.SetNumber(recordNum);
        if (!CopyRecordNo) PutRecordNo(scratch.Buffer(), 0);
        if (FHasAutoIncFields && !SkipAutoInc) SetAutoIncFields(scratch.Buffer(), false);
        if (FHasValidityChecks) CheckRecordValidity(scratch.Buffer());
        SetRecordID(scratch.Buffer(), false);
        if (SetRecordHash) PutRecordHash(scratch.Buffer(), CalcRecordHash(scratch.Buffer()));
        if (!SkipKeyChecks) CheckUniqueKeys(scratch.Buffer(), nullptr);

        TRecordChangeUndo undo;
        try {
          const int32_t lastRecordID = LastRecordID();
          const int32_t lastAutoIncID = LastAutoIncID();
          const int32_t lastBlobSignature = BlobFieldCount() > 0 ? LastBlobSignature() : 0;
          const int32_t sessionLastAutoInc = DataSession().SessionLastAutoInc();
          undo.Add([=, this] {
            SetLastRecordID(lastRecordID);
            SetLastAutoIncID(lastAutoIncID);
            if (BlobFieldCount() > 0) SetLastBlobSignature(lastBlobSignature);
            DataSession().SetSessionLastAutoInc(sessionLastAutoInc);
          });
          const int32_t freeHead = Table().GetNextFreeRecordNumber();
          const bool newSlot = recordNum > PhysicalRecordsUsed();
          TRecordHold slot;
          if (!PopFreeRecord(slot)) RaiseCursorError(KOLVEX_FILECORRUPT);
          std::vector<uint8_t> before = CopyOf(*slot);
          // Taking the slot stamped its number over its link, which is the
          // chain's head now.
          const int32_t link = GetNextFreeRecordNumber();
          PutRecordNo(before.data(), link == PhysicalRecordsUsed() + 1 ? 0 : link);
          undo.Add([this, recordNum, freeHead, newSlot, before = std::move(before)] {
            TRecordHold record;
            if (!GetRecord(recordNum, false, kReadNoDirection, record, false))
              RaiseCursorError(KOLVEX_FILECORRUPT);
            if (newSlot) {
              // The file keeps the slot it grew by: it becomes the free
              // chain's head, as a deleted record's slot would.
              std::memset(record->Buffer(), 0, record->Size());
              record->SetIsDirty(true);
              PushFreeRecord(*record);
            } else {
              record->CopyBuffer(before.data());
              SetNextFreeRecordNumber(freeHead);
            }
          });
          ProbeRecordChange("free record");
          CopyBlobBlocks(slot->Buffer(), scratch.Buffer(), true);
          std::memset(slot->Buffer(), 0, slot->Size());
          slot->CopyBuffer(scratch.Buffer());
          // A cached-updates copy being filled takes the table's records
          // unchanged, each with its number there.
          if (!(FCachedUpdates && CopyRecordNo)) StampSlot(*slot, recordNum);
          IncRecordCount();
          undo.Add([this] { DecRecordCount(); });
          ProbeRecordChange("record count");
          if (FHasAutoIncFields) SetAutoIncFields(slot->Buffer(), true);
          SetRecordID(slot->Buffer(), true);
          ProbeRecordChange("counters");
          ForEachIndexTree([&](const TIndexKeyDescription& Description, TIndexTree& Tree) {
            std::vector<uint8_t> key(Description.FKeySize);
            Description.GetKeyValues(slot->Buffer(), key.data());
            // The cursor's own slot tells where the key went, to stand on it
            // afterwards.
            if (Description.FIndexPos == indexPos)
              inserted = Tree.InsertKeyPlaced(key.data(), recordNum);
            else
              Tree.InsertKey(key.data(), recordNum);
            undo.Add([this, slotPos = Description.FIndexPos, key = std::move(key)] {
              IndexTreeOf(slotPos).DeleteKey(key.data());
            });
            ProbeRecordChange("index key");
          });
          if (!TextIndexFields().empty()) {
            AddTextKeysUndo(undo, {}, CopyOf(*slot));
            AddTextIndexKeys(slot->Buffer());
            ProbeRecordChange("text keys");
          }
          if (BlobFieldCount() > 0) {
            TBlobWriteJournal& journal = AddBlobUndo(undo);
            UpdateBlobBlocks(slot->Buffer(), true);
            UpdateBlobSignatures(slot->Buffer());
            blobFileChanged = WriteDirtyBlobs(&journal);
            UpdateBlobBlocks(slot->Buffer(), false);
            FreeAllBlobs(false);
            ProbeRecordChange("blobs");
          }
          KeepChangedRecord(*slot, true);
          slot.Release();
          // The flush is the table's to undo: a shared table that fails to
          // write drops what it did not write.
          undo.Commit();
        } catch (...) {
          RollBackRecordChange(undo);
          throw;
        }
        FlushBuffers(false, false, true, true, blobFileChanged);
        StandOnChangedRecord();
        FPosition.FCurRecordNumber = recordNum;
        FPosition.FBOF = false;
        FPosition.FEOF = false;
        PutRecordNo(RecordBuffer, recordNum);
        appended = recordNum;
      };
      auto end = [&] {
        EndRecordChange(
            indexPos,
            [&] {
              if (RefreshFilter && appended != 0)
                RefreshRangeAndFilterUpdate(appended, FCurrentRecord->Buffer(),
                                            FCurrentRecord->Buffer());
            },
            [&] {
              if (lockedRecord != 0) UnlockRecord(lockedRecord);
            },
            appended != 0 && inserted.PageNumber != 0 ? &inserted : nullptr);
      };
      RunChangeThenEnd(change, end);
      FireRecordTrigger(kTriggerAfterInsert, appended, FCurrentRecord->Buffer(),
                        FLastRecord->Buffer());
    } catch (...) {
      EmptyRecord(*FLastRecord);
      throw;
    }
    EmptyRecord(*FLastRecord);
  });
}

// ---- Modify ----

void TDataCursor::ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter,
                               bool SkipKeyChecks) {
  if (FReadOnly) RaiseCursorError(KOLVEX_OSEACCES);
  if (IsRemote()) return RemoteModifyRecord(RecordBuffer, UnlockIt, RefreshFilter);
  RunRecordChange(kErrorUpdate, RecordBuffer, [&] {
    // Before anything is locked or compared: there must be a record.
    if (FPosition.FBOF && FPosition.FEOF) RaiseCursorError(KOLVEX_NOCURRREC);
    const int32_t recordNum = CurrentPositionRecordNumber();
    try {
      FireRecordTrigger(kTriggerBeforeUpdate, recordNum, RecordBuffer, FLastRecord->Buffer());
      BeginRecordChange();
      const uint8_t indexPos = FIndex.FIndexPos;
      const bool optimistic = OptimisticLocking();
      bool lockedHere = false;
      bool modified = false;
      auto change = [&] {
        if (optimistic && !FExclusive) {
          if (!SameMD5Digest(GetRecordHash(FLastRecord->Buffer()),
                             GetRecordHash(FCurrentRecord->Buffer())) ||
              GetRecordStatus(FCurrentRecord->Buffer()) == kRecordDeleted)
            RaiseCursorError(KOLVEX_KEYORRECDELETED);
          LockRecord(recordNum);
          lockedHere = true;
        }
        // A pessimistic edit holds the lock since GetCurrentRecord; the
        // unlock that ends the change must not be the first to find it
        // missing, after the record is written.
        if (!optimistic && UnlockIt) CheckRecordLockHeld(recordNum);
        TRecord& scratch = *FScratchRecord;
        scratch.SetSize(FRecordSize);
        std::memcpy(scratch.Buffer(), RecordBuffer, FRecordSize);
        scratch.SetNumber(recordNum);
        if (FHasValidityChecks) CheckRecordValidity(scratch.Buffer());
        if (!FSuppressRecordIDs)
          PutRecordID(scratch.Buffer(), GetRecordID(FCurrentRecord->Buffer()));
        // A cached-updates copy keeps the hash the record had in its table.
        if (!FCachedUpdates) PutRecordHash(scratch.Buffer(), CalcRecordHash(scratch.Buffer()));
        if (!SkipKeyChecks) CheckUniqueKeys(scratch.Buffer(), FCurrentRecord->Buffer());

        bool indexChanged = false;
        bool blobFileChanged = false;
        TRecordChangeUndo undo;
        try {
          const int32_t lastRecordID = LastRecordID();
          const int32_t lastBlobSignature = BlobFieldCount() > 0 ? LastBlobSignature() : 0;
          undo.Add([=, this] {
            SetLastRecordID(lastRecordID);
            if (BlobFieldCount() > 0) SetLastBlobSignature(lastBlobSignature);
          });
          TRecordHold slot;
          if (!GetRecord(recordNum, false, kReadNoDirection, slot, true))
            RaiseCursorError(KOLVEX_FILECORRUPT);
          AddSlotUndo(undo, recordNum, CopyOf(*slot));
          slot->CopyBuffer(scratch.Buffer());
          StampSlot(*slot, recordNum);
          SetRecordID(slot->Buffer(), true);
          ProbeRecordChange("record");
          ForEachIndexTree([&](const TIndexKeyDescription& Description, TIndexTree& Tree) {
            std::vector<uint8_t> key(Description.FKeySize);
            std::vector<uint8_t> oldKey(Description.FKeySize);
            Description.GetKeyValues(slot->Buffer(), key.data());
            Description.GetKeyValues(FCurrentRecord->Buffer(), oldKey.data());
            if (Description.CompareKeys(key.data(), oldKey.data(), Description.FKeySize) == 0)
              return;
            Tree.ReplaceIndexKey(oldKey.data(), key.data(), recordNum);
            indexChanged = true;
            undo.Add([this, slotPos = Description.FIndexPos, key = std::move(key),
                      oldKey = std::move(oldKey), recordNum] {
              IndexTreeOf(slotPos).ReplaceIndexKey(key.data(), oldKey.data(), recordNum);
            });
            ProbeRecordChange("index key");
          });
          if (!TextIndexFields().empty()) {
            AddTextKeysUndo(undo, CopyOf(*FCurrentRecord), CopyOf(*slot));
            if (UpdateTextIndexKeys(slot->Buffer(), FCurrentRecord->Buffer())) indexChanged = true;
            ProbeRecordChange("text keys");
          }
          if (BlobFieldCount() > 0) {
            TBlobWriteJournal& journal = AddBlobUndo(undo);
            UpdateBlobSignatures(slot->Buffer());
            blobFileChanged = WriteDirtyBlobs(&journal);
            UpdateBlobBlocks(slot->Buffer(), false);
            FreeAllBlobs(false);
            ProbeRecordChange("blobs");
          }
          KeepChangedRecord(*slot, true);
          slot.Release();
          undo.Commit();
        } catch (...) {
          RollBackRecordChange(undo);
          throw;
        }
        FlushBuffers(false, false, true, indexChanged, blobFileChanged);
        StandOnChangedRecord();
        modified = true;
        if (UnlockIt && !optimistic) UnlockRecord(recordNum);
      };
      auto end = [&] {
        EndRecordChange(
            indexPos,
            [&] {
              if (RefreshFilter && modified)
                RefreshRangeAndFilterUpdate(recordNum, FCurrentRecord->Buffer(),
                                            FLastRecord->Buffer());
            },
            [&] {
              if (lockedHere) UnlockRecord(recordNum);
            },
            nullptr);
      };
      RunChangeThenEnd(change, end);
      FireRecordTrigger(kTriggerAfterUpdate, recordNum, FScratchRecord->Buffer(),
                        FLastRecord->Buffer());
    } catch (...) {
      ReleaseLastRecordBlobs();
      throw;
    }
    ReleaseLastRecordBlobs();
    EmptyRecord(*FLastRecord);
  });
}

// ---- Delete ----

void TDataCursor::DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
  if (FReadOnly) RaiseCursorError(KOLVEX_OSEACCES);
  if (IsRemote()) return RemoteDeleteRecord(RecordBuffer, RefreshFilter);
  RunRecordChange(kErrorDelete, RecordBuffer, [&] {
    // Before anything is locked or compared: there must be a record.
    if (FPosition.FBOF && FPosition.FEOF) {
      std::memset(RecordBuffer, 0, FRecordSize);
      RaiseCursorError(KOLVEX_NOCURRREC);
    }
    const int32_t recordNum = CurrentPositionRecordNumber();
    FLastRecord->SetSize(FRecordSize);
    FLastRecord->Copy(*FCurrentRecord);
    try {
      FireRecordTrigger(kTriggerBeforeDelete, recordNum, FCurrentRecord->Buffer(),
                        FLastRecord->Buffer());
      BeginRecordChange();
      const uint8_t indexPos = FIndex.FIndexPos;
      bool locked = false;
      bool deleted = false;
      auto change = [&] {
        LockRecord(recordNum);
        locked = true;
        if (!FExclusive &&
            (!SameMD5Digest(GetRecordHash(RecordBuffer), GetRecordHash(FCurrentRecord->Buffer())) ||
             GetRecordStatus(FCurrentRecord->Buffer()) == kRecordDeleted))
          RaiseCursorError(KOLVEX_KEYORRECDELETED);
        bool blobFileChanged = false;
        TRecordChangeUndo undo;
        try {
          const int32_t freeHead = Table().GetNextFreeRecordNumber();
          const int32_t lastBlobSignature = BlobFieldCount() > 0 ? LastBlobSignature() : 0;
          undo.Add([=, this] {
            SetNextFreeRecordNumber(freeHead);
            if (BlobFieldCount() > 0) SetLastBlobSignature(lastBlobSignature);
          });
          TRecordHold slot;
          if (!GetRecord(recordNum, false, kReadNoDirection, slot, true))
            RaiseCursorError(KOLVEX_FILECORRUPT);
          AddSlotUndo(undo, recordNum, CopyOf(*slot));
          slot->CopyBuffer(FCurrentRecord->Buffer());
          ProbeRecordChange("record");
          ForEachIndexTree([&](const TIndexKeyDescription& Description, TIndexTree& Tree) {
            std::vector<uint8_t> key(Description.FKeySize);
            Description.GetKeyValues(slot->Buffer(), key.data());
            Tree.DeleteKey(key.data());
            undo.Add([this, slotPos = Description.FIndexPos, key = std::move(key), recordNum] {
              IndexTreeOf(slotPos).InsertKey(key.data(), recordNum);
            });
            ProbeRecordChange("index key");
          });
          DecRecordCount();
          undo.Add([this] { IncRecordCount(); });
          ProbeRecordChange("record count");
          const bool hasBlobs = BlobFieldCount() > 0;
          TBlobWriteJournal* journal = hasBlobs ? &AddBlobUndo(undo) : nullptr;
          // The emptied values keep the memo text whose words go.
          if (hasBlobs) DeleteAllBlobs(slot->Buffer());
          if (!TextIndexFields().empty()) {
            AddTextKeysUndo(undo, CopyOf(*slot), {});
            DeleteTextIndexKeys(slot->Buffer());
          }
          if (hasBlobs) {
            UpdateBlobSignatures(slot->Buffer());
            blobFileChanged = WriteDirtyBlobs(journal);
            UpdateBlobBlocks(slot->Buffer(), false);
            FreeAllBlobs(false);
          }
          ProbeRecordChange("text keys and blobs");
          PushFreeRecord(*slot);
          slot->SetIsDirty(true);
          ProbeRecordChange("free record");
          KeepChangedRecord(*slot, false);
          slot.Release();
          undo.Commit();
        } catch (...) {
          RollBackRecordChange(undo);
          throw;
        }
        FlushBuffers(false, false, true, true, blobFileChanged);
        StandOnChangedRecord();
        deleted = true;
      };
      auto end = [&] {
        EndRecordChange(
            indexPos,
            [&] {
              if (RefreshFilter && deleted)
                RefreshRangeAndFilterDelete(recordNum, FCurrentRecord->Buffer());
            },
            [&] {
              if (locked) UnlockRecord(recordNum);
            },
            nullptr);
      };
      RunChangeThenEnd(change, end);
      FScratchRecord->SetSize(FRecordSize);
      std::memset(FScratchRecord->Buffer(), 0, FRecordSize);
      FScratchRecord->SetNumber(recordNum);
      FireRecordTrigger(kTriggerAfterDelete, recordNum, FScratchRecord->Buffer(),
                        FLastRecord->Buffer());
    } catch (...) {
      ReleaseLastRecordBlobs();
      EmptyRecord(*FLastRecord);
      throw;
    }
    ReleaseLastRecordBlobs();
    EmptyRecord(*FLastRecord);
  });
}

void TDataCursor::AddSlotUndo(TRecordChangeUndo& Undo, int32_t RecordNum,
                              std::vector<uint8_t> Image) {
  Undo.Add([this, RecordNum, Image] {
    TRecordHold record;
    if (!GetRecord(RecordNum, false, kReadNoDirection, record, false))
      RaiseCursorError(KOLVEX_FILECORRUPT);
    record->CopyBuffer(Image.data());
  });
}

void TDataCursor::KeepChangedRecord(const TRecord& Slot, bool WithComputedFields) {
  FScratchRecord->SetSize(FRecordSize);
  FScratchRecord->Copy(Slot);
  FScratchRecord->SetIsDirty(false);
  if (WithComputedFields) CalculateExpressionFields(FScratchRecord->Buffer());
}

void TDataCursor::StandOnChangedRecord() {
  FCurrentRecord->SetSize(FRecordSize);
  FCurrentRecord->Copy(*FScratchRecord);
}

void TDataCursor::StampSlot(TRecord& Slot, int32_t RecordNum) {
  // A cached-updates copy keeps the number of the record in its table.
  if (FCachedUpdates)
    Slot.SetStatus(kRecordCachedUpdate);
  else
    PutRecordNo(Slot.Buffer(), RecordNum);
}

void TDataCursor::ReleaseLastRecordBlobs() {
  // Trigger handlers may have opened the old record's BLOB values.
  if (FSuppressTriggers || BlobFieldCount() == 0 || FLastRecord->Size() == 0) return;
  ReleaseBlobHandles(FLastRecord->Buffer(), false);
}

// ---- Range and filter upkeep of one record ----

void TDataCursor::RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                              const uint8_t* OldRecordBuffer) {
  SetRangeSequenceNumbers();
  if (!FFilterState.FFiltersInEffect) return;
  UpdateRangeAndFilterRecord(RecordUpdated, RecordBuffer);
  CombineFilterBitmaps();
  UpdateFilterKey(RecordUpdated, RecordBuffer, OldRecordBuffer);
}

void TDataCursor::RefreshRangeAndFilterDelete(int32_t RecordDeleted, const uint8_t* RecordBuffer) {
  SetRangeSequenceNumbers();
  if (!FFilterState.FFiltersInEffect) return;
  DeleteRangeAndFilterRecord(RecordDeleted);
  DeleteFilterKey(RecordBuffer);
}

}  // namespace kolvex
