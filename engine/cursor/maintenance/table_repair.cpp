#include "engine/cursor/maintenance/remote_table_maintenance.h"
#include "engine/cursor/maintenance/table_repair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/base/number_routines.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_table.h"
#include "engine/core/file/held_files.h"
#include "engine/core/process/clock_random_source.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/text_formats.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/maintenance/log_time.h"
#include "engine/cursor/maintenance/progress_steps.h"

namespace kolvex {

namespace {

constexpr int32_t kHighestRecordID = std::numeric_limits<int32_t>::max();

}  // namespace

TTableRepairRun::TTableRepairRun(TDataCursor& Cursor, bool VerifyOnly, bool FixBlobSignatures,
                                 bool ForceIndexRebuild, bool RecoverDeletedRecords)
    : FCursor(Cursor),
      FVerifyOnly(VerifyOnly),
      FFixBlobSignatures(FixBlobSignatures),
      // Recovered records have no keys yet.
      FForceIndexRebuild(ForceIndexRebuild || RecoverDeletedRecords),
      FRecoverDeletedRecords(RecoverDeletedRecords) {}

bool TTableRepairRun::Run() {
  FCursor.CheckLocalOperation();
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  FCursor.CheckExclusive();
  if (!FVerifyOnly) FCursor.CheckNotReadOnly();
  TDataDirectory& directory = FCursor.DataDirectory();
  // Verification writes nothing, and no other process sees the in-memory
  // database: both run on the table itself.
  if (FVerifyOnly || directory.InMemory()) return RunRepair();
  // A repair mends a copy of the files, which then replaces them in one
  // journaled move: a process killed at any moment leaves the table as it
  // was or as repaired, never half-mended. The table's files stay held from
  // the copy to their replacement: no other process changes them meanwhile,
  // which the replacement would undo.
  const std::string copyName = directory.GetTempDataTableName();
  THeldFiles held(/*InMemory=*/false);
  bool result = false;
  try {
    directory.CopyDataTableFiles(FCursor.TableName(), copyName, held);
    TDataCursor copy(directory);
    copy.SetTableName(copyName);
    copy.SetErrorTableName(FCursor.ProperTableName());
    copy.SetExclusive(true);
    const auto log = FCursor.LogCallback();
    const auto steps = FCursor.SteppedProgressCallback();
    copy.SetLogCallback(log.ClientData, log.Callback);
    copy.SetSteppedProgressCallback(steps.ClientData, steps.Callback);
    result = TTableRepairRun(copy, /*VerifyOnly=*/false, FFixBlobSignatures, FForceIndexRebuild,
                             FRecoverDeletedRecords)
                 .RunRepair();
  } catch (...) {
    try {
      directory.DeleteDataTable(copyName);
    } catch (const EKolvexEngineError&) {
    }
    throw;
  }
  // Not undone on failure: a replacement that stops part-way is finished
  // from its journal.
  directory.ReplaceDataTable(copyName, FCursor.TableName(), false, held);
  return result;
}

bool TTableRepairRun::RunRepair() {
  bool result = false;
  FCursor.SetRepairing(true);
  // Whatever happens the cursor ends closed and out of repair.
  try {
    FCursor.OpenCursor();
    result = RunPasses();
  } catch (...) {
    FCursor.SetRepairing(false);
    // The run's own failure is the one reported.
    try {
      FCursor.CloseCursor(true);
    } catch (...) {
    }
    throw;
  }
  FCursor.SetRepairing(false);
  FCursor.CloseCursor(true);
  return result;
}

bool TTableRepairRun::RunPasses() {
  const std::string name = FCursor.ProperTableName();
  const std::string work = FVerifyOnly ? "Verification of table " : "Repair of table ";
  FCursor.DoLog(work + name + " " + "started at " + LogTimeText());
  TSteppedProgress headers(FCursor, Pick("Verifying headers", "Repairing headers"));
  headers.Start();
  CheckHeaders();
  // Records of a file whose field images do not fit its slots cannot be
  // read: verification stops at the headers, and so does a repair that
  // could not mend them.
  if (Table().DataFile().RecordGeometrySound()) {
    if (!FDataValid && !FVerifyOnly) ReopenWithMendedHeader();
    CheckTextIndexParams();
    headers.Finish();
    FCursor.SelectIndex(kPhysicalOrderSlot);
    CheckRecords();
    if (FIndexValid) CheckIndexTrees();
    if (FForceIndexRebuild || !FIndexValid) RebuildIndexes();
    CheckCounters();
  } else {
    headers.Finish();
  }
  FCursor.DoLog(work + name + " " + "completed at " + LogTimeText());
  return FResult;
}

std::string TTableRepairRun::Pick(const char* Verifying, const char* Repairing) const {
  return FVerifyOnly ? Verifying : Repairing;
}

std::string TTableRepairRun::Fixed() const {
  return FVerifyOnly ? "" : ", error fixed";
}

std::string TTableRepairRun::RecordText(int32_t RecordNumber, int32_t RecordID) {
  return std::to_string(RecordNumber) + " (logical record ID of " + std::to_string(RecordID) + ")";
}

void TTableRepairRun::Finding(const std::string& Line) {
  FCursor.DoLog(Line);
  FResult = false;
}

void TTableRepairRun::CheckHeaders() {
  TDataTable& table = Table();
  const TRepairLog log = [this](const std::string& Line) { FCursor.DoLog(Line); };
  // The files are the table's, shared: the log points at this cursor only
  // for the check.
  const auto installLog = [&](const TRepairLog& Log) {
    table.DataFile().SetRepairLog(Log);
    table.IndexFile().SetRepairLog(Log);
    table.BlobFile().SetRepairLog(Log);
  };
  installLog(log);
  try {
    table.RepairHeaders(FVerifyOnly, FDataValid, FIndexValid, FBlobValid);
  } catch (...) {
    installLog({});
    throw;
  }
  installLog({});
  if (!(FDataValid && FIndexValid && FBlobValid)) FResult = false;
  FNextRecordID = FCursor.LastRecordID();
  FStartRecordID = FNextRecordID;
}

void TTableRepairRun::ReopenWithMendedHeader() {
  const auto log = FCursor.LogCallback();
  const auto steps = FCursor.SteppedProgressCallback();
  FCursor.CloseCursor(true);
  FCursor.OpenCursor();
  FCursor.SetLogCallback(log.ClientData, log.Callback);
  FCursor.SetSteppedProgressCallback(steps.ClientData, steps.Callback);
}

void TTableRepairRun::CheckTextIndexParams() {
  try {
    FCursor.ReadTextIndexParams();
  } catch (const std::exception&) {
    Finding(Pick("Invalid or corrupt text indexing parameters in index",
                 "Invalid or corrupt text indexing parameters in index, error fixed"));
    if (!FVerifyOnly) {
      // The engine's defaults under the table's locale, written back when
      // the cursor closes.
      TLocaleStringList stopWords;
      stopWords.SetLocaleID(FCursor.LocaleID());
      TCharSet spaceChars;
      TCharSet includeChars;
      TDataEngine::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
      FCursor.SetTextIndexParams(&stopWords.Strings(), spaceChars, includeChars);
    }
    FIndexValid = false;
  }
}

// ---- The record pass ----

void TTableRepairRun::CheckRecords() {
  TDataTable& table = Table();
  FRecordIDList.clear();
  FRecordIDList.reserve(static_cast<std::size_t>(std::max(table.PhysicalRecordsUsed(), 0)));
  TSteppedProgress step(FCursor, Pick("Verifying record, index, and BLOB data",
                                      "Repairing record, index, and BLOB data"));
  for (int32_t recordNum = 1; recordNum <= table.PhysicalRecordsUsed(); ++recordNum) {
    int32_t recordID = 0;
    try {
      CheckRecord(recordNum, recordID);
    } catch (const std::exception& E) {
      Finding("Unexpected error '" + std::string(E.what()) + "'" +
              Pick(" during verification for physical record # ",
                   " during repair for physical record # ") +
              std::to_string(recordNum) + " (logical record ID of " + std::to_string(recordID) +
              "), " + Pick("continuing with verification", "continuing with repair"));
    }
    step.Report(recordNum, table.PhysicalRecordsUsed());
  }
  step.Finish();
}

void TTableRepairRun::CheckRecord(int32_t RecordNum, int32_t& RecordID) {
  std::vector<uint8_t> image = ReadImage(RecordNum);
  bool changed = false;
  RecordID = TDataCursor::GetRecordID(image.data());
  CheckRecordID(RecordNum, image, RecordID, changed);

  bool live = TDataCursor::GetRecordStatus(image.data()) == kRecordLive;
  if (!live && FRecoverDeletedRecords) {
    TDataCursor::PutRecordStatus(image.data(), kRecordLive);
    live = true;
    changed = true;
  }
  if (live) {
    // The text keys carry the slot's number, which a live slot holds at
    // byte 1.
    TDataCursor::PutRecordNo(image.data(), RecordNum);
    CheckLiveRecord(RecordNum, RecordID, image, changed);
  } else {
    CheckBlobFields(RecordNum, RecordID, image, changed);
  }
  if (FVerifyOnly) return;
  TRecordHold record = HoldRecord(RecordNum);
  if (changed) {
    std::copy(image.begin(), image.end(), record->Buffer());
    record->SetIsDirty(true);
  }
  // The header repair emptied the free chain: every deleted slot joins it
  // again.
  if (!live) {
    FCursor.PushFreeRecord(*record);
    record->SetIsDirty(true);
  }
}

TRecordHold TTableRepairRun::HoldRecord(int32_t RecordNum) {
  TRecordHold record;
  // An exclusive table never reports another process's change.
  if (!FCursor.GetRecord(RecordNum, true, kReadForward, record, false))
    FCursor.RaiseCursorError(KOLVEX_FILECORRUPT);
  return record;
}

std::vector<uint8_t> TTableRepairRun::ReadImage(int32_t RecordNum) {
  TRecordHold record = HoldRecord(RecordNum);
  return {record->Buffer(), record->Buffer() + record->Size()};
}

void TTableRepairRun::CheckRecordID(int32_t RecordNum, std::vector<uint8_t>& Image,
                                    int32_t& RecordID, bool& Changed) {
  int32_t position = 0;
  if (RecordID == 0 || FindRecordID(RecordID, position)) {
    Finding("Record ID " + std::to_string(RecordID) + " for physical record # " +
            std::to_string(RecordNum) + Pick(" is invalid", " is invalid, error fixed"));
    if (FVerifyOnly) {
      FNextRecordID = IncrementWithWrap(FNextRecordID);
      RecordID = FNextRecordID;
    } else {
      RecordID = FCursor.NextRecordID();
      Changed = true;
    }
    TDataCursor::PutRecordID(Image.data(), RecordID);
    FindRecordID(RecordID, position);
  }
  if (!FindRecordID(RecordID, position))
    FRecordIDList.insert(FRecordIDList.begin() + position, RecordID);
  FHighestRecordID = std::max(FHighestRecordID, RecordID);
}

void TTableRepairRun::CheckLiveRecord(int32_t RecordNum, int32_t RecordID,
                                      std::vector<uint8_t>& Image, bool& Changed) {
  const TMD5Digest hash = FCursor.CalcRecordHash(Image.data());
  if (!SameMD5Digest(hash, TDataCursor::GetRecordHash(Image.data()))) {
    Finding("Checksum for physical record # " + RecordText(RecordNum, RecordID) +
            " is invalid and " +
            Pick("the data is most likely corrupted",
                 "the data is most likely corrupted, error fixed"));
    if (!FVerifyOnly) {
      TDataCursor::PutRecordHash(Image.data(), hash);
      Changed = true;
    }
  }
  ++FLiveCount;
  if (!FForceIndexRebuild && FIndexValid) CheckRecordKeys(RecordNum, Image);
  NoteAutoIncValues(Image);
  CheckBlobFields(RecordNum, RecordID, Image, Changed);
  if (!FForceIndexRebuild && FIndexValid) CheckTextKeys(Image);
}

void TTableRepairRun::CheckRecordKeys(int32_t RecordNum, const std::vector<uint8_t>& Image) {
  try {
    FCursor.ForEachIndexTree([&](const TIndexKeyDescription& Description, TIndexTree& Tree) {
      if (!FIndexValid) return;
      std::vector<uint8_t> key(Description.FKeySize);
      Description.GetKeyValues(Image.data(), key.data());
      if (Tree.VerifyIndexKey(key.data(), RecordNum) != TTreeAnswer::Yes) FIndexValid = false;
    });
  } catch (const std::exception&) {
    FIndexValid = false;
  }
}

void TTableRepairRun::CheckTextKeys(std::vector<uint8_t>& Image) {
  if (FCursor.TextIndexFields().empty()) return;
  try {
    if (!FCursor.VerifyTextIndexKeys(Image.data())) FIndexValid = false;
  } catch (const std::exception&) {
    FIndexValid = false;
  }
}

void TTableRepairRun::NoteAutoIncValues(const std::vector<uint8_t>& Image) {
  const uint16_t fields = FCursor.PhysicalFieldCount();
  for (uint16_t position = 1; position <= fields; ++position) {
    const TFieldDefinition& field = FCursor.GetPhysicalFieldDefinitionByPos(position);
    if (field.DataType != kDataTypeInteger || field.SubType != kSubTypeAutoInc) continue;
    int32_t value = 0;
    bool blank = true;
    FCursor.GetPhysicalField(position, Image.data(), &value, blank);
    if (!blank && value != 0) FHighestAutoInc = std::max(FHighestAutoInc, value);
  }
}

void TTableRepairRun::CheckBlobFields(int32_t RecordNum, int32_t RecordID,
                                      std::vector<uint8_t>& Image, bool& Changed) {
  if (FCursor.BlobFieldCount() == 0) return;
  const uint16_t fields = FCursor.PhysicalFieldCount();
  for (uint16_t position = 1; position <= fields; ++position) {
    const TFieldDefinition& field = FCursor.GetPhysicalFieldDefinitionByPos(position);
    if (field.DataType != kDataTypeBlob) continue;
    int32_t firstBlock = TDataCursor::BlobImageNumber(field, Image.data());
    const bool blank = Image[field.Offset] != 1;
    const std::string invalidOffset = "Invalid BLOB offset into BLOB file for physical record # " +
                                      std::to_string(RecordNum) +
                                      Pick(" (logical record ID of ", "(logical record ID of ") +
                                      std::to_string(RecordID) + Pick(")", "), error fixed");
    bool mended = false;
    if (firstBlock != 0 && (firstBlock < 0 || firstBlock > FCursor.PhysicalBlocksUsed())) {
      Finding(invalidOffset);
      firstBlock = 0;
      mended = true;
    } else if (firstBlock != 0) {
      const int32_t before = firstBlock;
      const int32_t signature = FCursor.GetBlobSignature(position, Image.data(), true);
      if (!VerifyBlobChain(firstBlock, RecordID, RecordNum, signature)) FResult = false;
      mended = firstBlock != before;
    } else if (!blank) {
      Finding(invalidOffset);
      mended = true;
    }
    if (mended && !FVerifyOnly) {
      TDataCursor::PutBlobImageNumber(field, Image.data(), firstBlock, firstBlock == 0 ? 0 : -1);
      Changed = true;
    }
  }
}

// ---- Indexes ----

void TTableRepairRun::CheckIndexTrees() {
  TDataTable& table = Table();
  const uint8_t lastSlot = table.IndexCount();
  std::optional<TSteppedProgress> step;
  if (lastSlot > 0) step.emplace(FCursor, Pick("Verifying index data", "Repairing index data"));
  for (uint8_t slot = 0; slot <= lastSlot && FIndexValid && FLiveCount > 0; ++slot) {
    try {
      TIndexKeyDescription description;
      description.LoadIndexDescription(table, slot);
      TIndexTree tree(table, description, &FCursor);
      const int32_t root = tree.GetRootPageNumber();
      if (root == 0 || tree.VerifyIndexPage(root, nullptr, FLiveCount) != TTreeAnswer::Yes)
        FIndexValid = false;
    } catch (const std::exception&) {
      FIndexValid = false;
    }
    if (step) step->Report(slot, lastSlot);
  }
  if (step) step->Finish();
}

void TTableRepairRun::RebuildIndexes() {
  if (FVerifyOnly) {
    FCursor.DoLog("Indexes do not match record data and are invalid");
    if (!FForceIndexRebuild) FResult = false;
    return;
  }
  if (!FForceIndexRebuild)
    FCursor.DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
  // The word parameters live in the index file that is emptied; they were
  // read (or set to the defaults) above and go back when the cursor closes.
  const std::vector<std::string> stopWords = FCursor.TextStopWords().Strings();
  FCursor.SetTextIndexParams(&stopWords, FCursor.TextSpaceChars(), FCursor.TextIncludeChars());
  Table().EmptyIndex();
  FCursor.SelectIndex(kPhysicalOrderSlot);
  TDataTable& table = Table();
  TSteppedProgress step(FCursor, FForceIndexRebuild ? "Rebuilding indexes" : "Repairing indexes");
  for (int32_t recordNum = 1; recordNum <= table.PhysicalRecordsUsed(); ++recordNum) {
    int32_t recordID = 0;
    try {
      RebuildRecordKeys(recordNum, recordID);
    } catch (const EKolvexEngineError& E) {
      if (E.ErrorCode != KOLVEX_KEYVIOL) {
        LogRebuildError(E, recordNum, recordID);
      } else {
        // The later of two records with equal unique keys goes.
        Finding("Error rebuilding index keys for physical record # " +
                RecordText(recordNum, recordID) + ", " + "error fixed but physical record deleted");
        try {
          FCursor.DropRecord(recordNum, {});
          --FLiveCount;
        } catch (const std::exception& Drop) {
          LogRebuildError(Drop, recordNum, recordID);
        }
      }
    } catch (const std::exception& E) {
      LogRebuildError(E, recordNum, recordID);
    }
    step.Report(recordNum, table.PhysicalRecordsUsed());
  }
  step.Finish();
  FCursor.SelectIndex(kPhysicalOrderSlot);
  if (!FForceIndexRebuild) {
    FCursor.DoLog("Invalid indexes fixed");
    FResult = false;
  }
}

void TTableRepairRun::LogRebuildError(const std::exception& E, int32_t RecordNum,
                                      int32_t RecordID) {
  Finding("Unexpected error '" + std::string(E.what()) + "'" +
          " during rebuild of index keys for physical record # " + RecordText(RecordNum, RecordID) +
          ", " + "continuing with repair");
}

void TTableRepairRun::RebuildRecordKeys(int32_t RecordNum, int32_t& RecordID) {
  std::vector<uint8_t> image = ReadImage(RecordNum);
  RecordID = TDataCursor::GetRecordID(image.data());
  if (TDataCursor::GetRecordStatus(image.data()) == kRecordDeleted) return;
  TDataCursor::PutRecordNo(image.data(), RecordNum);
  // Every unique key is checked before any key goes in, so that a record
  // that clashes leaves no key behind.
  FCursor.CheckUniqueKeys(image.data(), nullptr);
  FCursor.ForEachIndexTree([&](const TIndexKeyDescription& Description, TIndexTree& Tree) {
    std::vector<uint8_t> key(Description.FKeySize);
    Description.GetKeyValues(image.data(), key.data());
    Tree.InsertKey(key.data(), RecordNum);
  });
  if (!FCursor.TextIndexFields().empty()) FCursor.RebuildTextIndexKeys(image.data());
}

// ---- Header counters ----

void TTableRepairRun::CheckCounters() {
  const int32_t lastRecordID = FVerifyOnly ? FNextRecordID : FCursor.LastRecordID();
  const int32_t startRecordID = FVerifyOnly ? FNextRecordID : FStartRecordID;
  if (lastRecordID < FHighestRecordID || startRecordID == kHighestRecordID) {
    Finding("Invalid next available record ID of " + std::to_string(lastRecordID) + Fixed());
    if (!FVerifyOnly) FCursor.SetLastRecordID(FHighestRecordID);
  }
  const int32_t lastAutoInc = FCursor.LastAutoIncID();
  if (lastAutoInc < FHighestAutoInc || lastAutoInc == kHighestRecordID) {
    Finding("Invalid next available auto-increment value of " + std::to_string(lastAutoInc) +
            Fixed());
    if (!FVerifyOnly) FCursor.SetLastAutoIncID(FHighestAutoInc);
  }
  const int32_t count = FCursor.TotalRecordCount();
  if (count != FLiveCount) {
    if (FRecoverDeletedRecords)
      Finding("Record count adjusted to reflect undeleted records");
    else
      Finding("Invalid total record count of " + std::to_string(count) + Fixed());
    if (!FVerifyOnly) FCursor.SetTotalRecordCount(FLiveCount);
  }
}

// Sessions are local: the log and the steps always go to the callbacks.
bool TDataCursor::RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress,
                              bool SendLog, bool ForceIndexRebuild, bool RecoverDeletedRecords) {
  if (IsRemote())
    return TRemoteTableMaintenance(*this).RepairTable(VerifyOnly, FixBlobSignatures, SendProgress,
                                                      SendLog, ForceIndexRebuild);
  return TTableRepairRun(*this, VerifyOnly, FixBlobSignatures, ForceIndexRebuild,
                         RecoverDeletedRecords)
      .Run();
}

}  // namespace kolvex
