// Adding an index to a filled table: the definition checked and installed,
// then one pass over the data file in slot order, reading ahead as far as
// the data file does, that gives every live record its key, asking the
// data-lost callback about the records that cannot have one; then the keys
// inserted in key order (sorted within a memory budget, sorted_key_runs.h).
//
// Nothing is half-done: the index file is backed up before the definition
// goes in and put back when the build fails or is stopped, and the records
// to drop are only collected during the pass. They are dropped once every
// key is in, so that a restored index file never meets a data file whose
// records it still points at were freed.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/cursor/read/record_scan_reader.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/write/index_key_size.h"
#include "engine/cursor/write/sorted_key_runs.h"

namespace kolvex {

void TDataCursor::AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition,
                                  bool SuppressKeyViolation) {
  AddIndex(NewIndexDefinition, true, SuppressKeyViolation);
}

void TDataCursor::AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition,
                                    bool SuppressKeyViolation) {
  AddIndex(NewIndexDefinition, false, SuppressKeyViolation);
}

void TDataCursor::ComputeNewKeySize(TIndexDefinition& Definition,
                                    const std::string& IndexName) const {
  const int32_t fieldsSize = SetKeySize(Definition, [&](uint16_t Entry) -> const TFieldDefinition& {
    const TFieldDefinition* field = Table().GetFieldDefinitionByNumber(Entry);
    if (field == nullptr)
      RaiseEngineError(KOLVEX_INVALIDIDXDESC, {.DatabaseName = ProperDataDirectoryName(),
                                               .TableName = ProperTableName(),
                                               .FieldName = std::to_string(Entry),
                                               .IndexName = IndexName});
    return *field;
  });
  if (!KeyFieldsSizeFits(fieldsSize, IndexPageBufferSize()))
    RaiseIndexError(KOLVEX_INVALIDKEY, IndexName);
}

void TDataCursor::RestoreIndexBackup(const std::string& TemporaryBackup) {
  TDataTable& table = Table();
  // What the build left cached goes first and the headers are read again
  // from the files (no header of the build was written): were the restore
  // to fail, nothing of the build would reach the files with a later flush.
  table.FreeBuffers(false, true, true);
  if (TemporaryBackup.empty())
    table.InternalRestoreIndex(FDataDirectory, false, true);
  else
    table.RestoreIndexFromTemporaryFile(TemporaryBackup, false);
}

void TDataCursor::AddIndex(TIndexDefinition Definition, bool Primary, bool SuppressKeyViolation) {
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  if (Primary) Definition.KeyUnique = true;
  ComputeNewKeySize(Definition, Primary ? std::string(kPrimaryIndexName) : Definition.IndexName);
  if (IsRemote()) return RemoteAddIndex(Definition, Primary);

  TDataTable& table = Table();
  const uint8_t selected = FIndex.FIndexPos;
  // Under a temporary name: a process killed during the build leaves no
  // backup beside the table, only a file the next open of the folder
  // removes (the index file itself comes back whole through its journal).
  const std::string backup = table.BackupIndexToTemporaryFile();
  bool completed = false;
  try {
    if (Primary) {
      // The automatic index's pages go back to the free chain: the new
      // primary index takes its slot with an empty tree.
      if (table.AutoPrimaryIndex()) {
        ReselectIndex(kPrimaryIndexPos);
        if (const int32_t root = table.GetRootPageNumber(kPrimaryIndexPos); root != 0)
          FreeIndexPages(root);
      }
      table.AddPrimaryIndex(Definition);
    } else {
      table.AddSecondaryIndex(Definition);
    }
    const uint8_t slot = Primary ? kPrimaryIndexPos : table.IndexCount();
    std::vector<int32_t> dropped;
    completed = BuildIndexKeys(slot, SuppressKeyViolation, dropped);
    // Every slot in use but the one just built holds the keys of a dropped
    // record.
    std::bitset<kIndexSlotCount> keySlots;
    for (int32_t pos = 0; pos <= table.IndexCount(); ++pos)
      if (pos != slot) keySlots.set(static_cast<std::size_t>(pos));
    for (const int32_t recordNumber : dropped) DropRecord(recordNumber, keySlots);
  } catch (...) {
    // The index file goes back as it was; the data file was only read.
    try {
      RestoreIndexBackup(backup);
      ApplyIndexSelection(selected);
    } catch (...) {
    }
    throw;
  }
  if (completed)
    table.RestoreIndexFromTemporaryFile(backup, true);
  else
    RestoreIndexBackup(backup);
  ApplyIndexSelection(selected);
  SetToBegin();
}

bool TDataCursor::BuildIndexKeys(uint8_t IndexPos, bool SuppressKeyViolation,
                                 std::vector<int32_t>& Dropped) {
  TDataTable& table = Table();
  ReselectIndex(IndexPos);
  if (table.RecordCount() == 0) return true;
  TIndexTree& tree = Tree();
  const int32_t records = table.PhysicalRecordsUsed();
  const int32_t progressStep = std::max<int32_t>(ProgressPercent(), 1);
  int32_t lastReported = 0;
  // Work done: a step for each slot read and each key inserted, of twice
  // the slots.
  int64_t stepsDone = 0;
  const auto countStep = [&] {
    const auto percentDone = static_cast<int32_t>(++stepsDone * 100 / (int64_t{records} * 2));
    if (percentDone >= lastReported + progressStep) {
      DoProgress(static_cast<uint16_t>(percentDone));
      lastReported = percentDone;
    }
  };
  bool stopAsking = false;
  // Called from the handler of a record's failure: true when the record is
  // to be dropped and the build goes on. Unasked, a lost record is the
  // caller's error: nothing is dropped without a yes. The answer names no
  // record, so the order in which records are asked about leaves the
  // outcome as it is.
  const auto dropLostRecord = [&](int32_t RecordNum) {
    if (!stopAsking && FDataLostCallback.Callback == nullptr) throw;
    bool continueBuild = true;
    if (!stopAsking) {
      TDataLossCause cause = dlUnknown;
      std::string context;
      try {
        throw;
      } catch (const EKolvexEngineError& E) {
        if (E.ErrorCode == KOLVEX_KEYVIOL) {
          cause = dlKeyViolation;
          context = E.ErrorIndexName;
        }
      } catch (...) {
      }
      DoDataLost(cause, context, continueBuild, stopAsking);
    }
    if (continueBuild) Dropped.push_back(RecordNum);
    return continueBuild;
  };

  // Inserted in key order, each leaf of the new tree takes its keys in one
  // visit rather than being read and written back for every key, and fills
  // up before the next is begun. Equal keys keep slot order, so that of a
  // unique index's equal keys the first record's stays and the later ones
  // are the violations, as in a pass key by key in slot order.
  const auto insertKey = [&](const uint8_t* Key, int32_t RecordNum) {
    try {
      bool exists = false;
      if (FIndex.FKeyUnique) {
        const TTreeAnswer answer = tree.KeyExists(Key);
        if (answer == TTreeAnswer::TableChanged) tree.RaiseCorruptError();
        exists = answer == TTreeAnswer::Yes;
      }
      if (!exists)
        tree.InsertKeyInOrder(Key, RecordNum);
      else if (SuppressKeyViolation)
        Dropped.push_back(RecordNum);
      else
        tree.RaiseKeyViolation();
    } catch (...) {
      if (!dropLostRecord(RecordNum)) return false;
    }
    countStep();
    return true;
  };

  TSortedKeyRuns sorted(FIndex, FDataDirectory.Directory(), FDataDirectory.InMemory(),
                        static_cast<std::size_t>(std::max(GetDataEngine().FIndexBuildSortBytes, 1)),
                        static_cast<std::size_t>(table.RecordCount()));
  TRecordScanReader reader(*this, table.DataFile().ReadAheadBuffers());
  for (int32_t recordNum = 1; recordNum <= records; ++recordNum) {
    {
      TRecordHold record;
      FetchFilterRecord(reader, recordNum, record);
      if (record->Status() == kRecordLive) {
        uint8_t* key = sorted.NewKey(recordNum);
        try {
          FIndex.GetKeyValues(record->Buffer(), key);
        } catch (...) {
          sorted.DropNewKey();
          if (!dropLostRecord(recordNum)) return false;
        }
      }
    }
    countStep();
  }
  if (!sorted.Visit(insertKey)) return false;
  // Dropped in slot order, as the free chain expects them.
  std::sort(Dropped.begin(), Dropped.end());
  if (lastReported != 100) DoProgress(100);
  return true;
}

}  // namespace kolvex
