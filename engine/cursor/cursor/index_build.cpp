// Adding an index to a filled table: the definition checked and installed,
// then one pass over the data file in slot order that gives every live
// record its key, asking the data-lost callback about the records that
// cannot have one.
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
#include "engine/core/table_file/field_types.h"
#include "engine/cursor/cursor/data_cursor.h"
#include "engine/cursor/cursor/index_key_size.h"

namespace kolvex {

namespace {

constexpr const char* kPrimaryIndexName = "Primary";

}  // namespace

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

void TDataCursor::RestoreIndexBackup() {
  TDataTable& table = Table();
  table.InternalRestoreIndex(FDataDirectory, false, true);
  table.FreeBuffers(false, true, true);
}

void TDataCursor::AddIndex(TIndexDefinition Definition, bool Primary, bool SuppressKeyViolation) {
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  if (Primary) Definition.KeyUnique = true;
  ComputeNewKeySize(Definition, Primary ? std::string(kPrimaryIndexName) : Definition.IndexName);

  TDataTable& table = Table();
  const uint8_t selected = FIndex.FIndexPos;
  table.InternalBackupIndex(FDataDirectory);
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
      RestoreIndexBackup();
      ApplyIndexSelection(selected);
    } catch (...) {
    }
    throw;
  }
  if (completed)
    table.InternalRestoreIndex(FDataDirectory, true, true);
  else
    RestoreIndexBackup();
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
  bool stopAsking = false;
  std::vector<uint8_t> key(FIndex.FKeySize);
  for (int32_t recordNum = 1; recordNum <= records; ++recordNum) {
    {
      TRecordHold record;
      // An exclusive table never reports a change.
      if (!GetRecord(recordNum, true, kReadForward, record, false)) tree.RaiseCorruptError();
      if (record->Status() == kRecordLive) {
        bool keep = true;
        try {
          FIndex.GetKeyValues(record->Buffer(), key.data());
          record.Release();
          bool exists = false;
          if (FIndex.FKeyUnique) {
            const TTreeAnswer answer = tree.KeyExists(key.data());
            if (answer == TTreeAnswer::TableChanged) tree.RaiseCorruptError();
            exists = answer == TTreeAnswer::Yes;
          }
          if (!exists)
            tree.InsertKey(key.data(), recordNum);
          else if (SuppressKeyViolation)
            Dropped.push_back(recordNum);
          else
            tree.RaiseKeyViolation();
        } catch (...) {
          // Unasked, a lost record is the caller's error: nothing is dropped
          // without a yes.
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
          keep = continueBuild;
          if (keep) Dropped.push_back(recordNum);
        }
        if (!keep) return false;
      }
    }
    const auto percentDone = static_cast<int32_t>(int64_t{recordNum} * 100 / records);
    if (percentDone >= lastReported + progressStep) {
      DoProgress(static_cast<uint16_t>(percentDone));
      lastReported = percentDone;
    }
  }
  if (lastReported != 100) DoProgress(100);
  return true;
}

}  // namespace kolvex
