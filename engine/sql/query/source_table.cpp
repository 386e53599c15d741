/*
 * Reads one table of a query block a record at a time and steps through the combinations of rows
 * its joins lead to. Open must come first and InitializeCurRecordBuffer next, since every read
 * lands in FCurRecordBuffer and the scan conditions are evaluated on it there. ReadNext and
 * ReadPrior do the stepping, over the cursor or over served records, and the methods ending in
 * Record position for them. The methods ending in RecordRead add the joins: each finds a row here,
 * has the joins position their targets, and recurses into the targets' own reads.
 */
#include "engine/sql/query/source_table.h"

#include <algorithm>
#include <cstring>

#include "engine/core/base/debug_check.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/data_file.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/field_values.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

std::string TableNameOf(std::string_view WrittenName) {
  return ExtractFileNameNoExt(WrittenName, GetDataEngine().FDataExtension);
}

void DetachTableColumns(TExpToken* Tree, const TSourceTable& Table) {
  if (Tree == nullptr) return;
  if (Tree->FTokenType == etFIELD && Tree->FDataSource == &Table) Tree->FDataSource = nullptr;
  DetachTableColumns(Tree->FLeftExpToken, Table);
  DetachTableColumns(Tree->FRightExpToken, Table);
  for (TExpToken* Argument : Tree->FArgumentExpTokens) DetachTableColumns(Argument, Table);
}

TSourceTable::TSourceTable(TDataQuery* Owner) : FDataQuery(Owner) {}

TSourceTable::~TSourceTable() {
  FDataCursor.reset();
  if (FOwnsDirectoryUse) FDataDirectory->DataSession().CloseDataDirectory(*FDataDirectory);
}

void TSourceTable::SetTableName(std::string_view Value) {
  if (IsOpen()) return;
  std::string Name(Value);
  std::replace(Name.begin(), Name.end(), '/', '\\');
  if (Name == FTableName) return;
  if (ContainsPathInfo(Name)) {
    const std::size_t NamePos = Name.find_last_of("\\:") + 1;
    const std::string Path = Name.substr(0, NamePos);
    FDirectoryName = IsMemoryDatabaseName(Path) ? "Memory" : RemoveTrailingBackslashes(Path);
  } else {
    FDirectoryName.clear();
  }
  FTableName = TableNameOf(Name);
  if (FAliasName.empty()) FAliasName = FTableName;
}

void TSourceTable::SetAliasName(std::string_view Value) {
  if (!IsOpen()) FAliasName = Value;
}

void TSourceTable::Open(bool WantLive) {
  TDataDirectory& Own = *FDataQuery->QueryStatement().DataDirectory();
  if (FDirectoryName.empty()) {
    FDataDirectory = &Own;
  } else {
    const bool Memory = FDirectoryName == "Memory";
    FDataDirectory = &Own.DataSession().OpenDataDirectory(Memory ? FDirectoryName : std::string(),
                                                          Memory ? std::string() : FDirectoryName,
                                                          Own.KeepTablesOpen(), false);
    // Set before the cursor is opened, so that the destructor gives the database back even when
    // OpenCursor raises an error.
    FOwnsDirectoryUse = true;
  }
  // Held locally until it is open: if OpenCursor raises, FDataCursor is not replaced by a cursor
  // that never opened.
  auto Cursor = std::make_unique<TDataCursor>(*FDataDirectory);
  Cursor->SetTableName(FTableName);
  Cursor->SetReadOnly(!WantLive);
  Cursor->SetExclusive(FExclusive);
  Cursor->SetSourceTable(true);
  Cursor->OpenCursor();
  FDataCursor = std::move(Cursor);
  // Field numbers and the record buffer depend on the cursor they were made for. The buffer is
  // left empty, so InitializeCurRecordBuffer must run again before a read.
  FFoundFields.clear();
  FRecordSize = 0;
  FCurRecordBuffer.clear();
}

void TSourceTable::InitializeCurRecordBuffer() {
  FRecordSize = FDataCursor->RecordSize();
  FCurRecordBuffer.assign(FRecordSize, 0);
}

// A statement with `?` values resolves its columns again at every
// execution: each name is looked up once, since the cursor compares names
// in the locale's case rules field by field.
int32_t TSourceTable::FindField(std::string_view SourceFieldName) const {
  for (const auto& [Name, Number] : FFoundFields)
    if (Name == SourceFieldName) return Number;
  const int32_t Number = FDataCursor->GetPhysicalFieldNumber(SourceFieldName);
  // A name that was not found is remembered too, as 0. Names are compared exactly above, so
  // another spelling of the same column gets its own entry.
  FFoundFields.emplace_back(SourceFieldName, Number);
  return Number;
}

std::string TSourceTable::FindFirstFieldName(int32_t& FieldNumber) const {
  const TFieldDefinition& First = FDataCursor->GetPhysicalFieldDefinitionByPos(1);
  FieldNumber = First.FieldNum;
  return First.FieldName;
}

// The scan conditions on the current record: true passes, false and NULL
// do not.
bool TSourceTable::PassesScanTokens() {
  if (!Holds(FJoinScanTokens.get())) return false;
  for (TExpToken* Condition : FEarlyScanTokens)
    if (!Holds(Condition)) return false;
  return true;
}

// A missing condition passes. NULL is tested for before the value is read, and the result is taken
// as two bytes, where anything but zero is true.
bool TSourceTable::Holds(TExpToken* Condition) {
  if (Condition == nullptr) return true;
  EvaluateExpToken(Condition, nullptr, FDataQuery, FDataQuery->FLocaleID, ReadSourceFieldValue,
                   &SourceTableServices());
  if (Condition->FIsNull) return false;
  uint16_t Value = 0;
  std::memcpy(&Value, Condition->Value(), sizeof Value);
  return Value != 0;
}

// Every column NULL: the flag of each field is clear, and the status byte
// says no record.
void TSourceTable::ClearCurRecordBuffer() {
  std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), uint8_t{0});
}

void TSourceTable::ServeRecords(const TJoinRowMemo::TRecords* Records) {
  FServedRecords = Records;
  FServedPos = -1;
}

// Uses the current record buffer as scratch and moves the cursor. Scan conditions are not tested
// here, since StepServed does that when the records are served.
bool TSourceTable::ReadCursorRecords(std::size_t ByteLimit, TJoinRowMemo::TRecords& Records) {
  Records.clear();
  std::size_t Bytes = 0;
  FDataCursor->SetToBegin();
  while (FDataCursor->GetNextRecord(FCurRecordBuffer.data()) != KOLVEX_EOF) {
    if (FCurRecordBuffer[0] != kRecordLive) continue;
    // Counted before the record is stored: with a limit of 250 and records of 100 bytes, the third
    // brings the sum to 300 and the answer is false with two stored.
    Bytes += FCurRecordBuffer.size();
    if (Bytes > ByteLimit) return false;
    Records.push_back(FCurRecordBuffer);
  }
  return true;
}

// Steps the served records by Step (1 or -1) to the next that passes the
// scan conditions; false past the end.
bool TSourceTable::StepServed(std::ptrdiff_t Step) {
  const auto Count = static_cast<std::ptrdiff_t>(FServedRecords->size());
  for (FServedPos += Step; FServedPos >= 0 && FServedPos < Count; FServedPos += Step) {
    const std::vector<uint8_t>& Record = (*FServedRecords)[static_cast<std::size_t>(FServedPos)];
    std::copy(Record.begin(), Record.end(), FCurRecordBuffer.begin());
    if (PassesScanTokens()) return true;
  }
  // Keeps the position at most one step outside the records. With three records, repeated steps
  // forward stay at 3, so one step back tries index 2, the last record, again.
  FServedPos = std::clamp<std::ptrdiff_t>(FServedPos, -1, Count);
  return false;
}

// Slots that hold no live record are passed over, and so are records that
// fail the scan conditions.
void TSourceTable::ReadNext() {
  // InitializeCurRecordBuffer ran since Open.
  KOLVEX_DEBUG_CHECK(FCurRecordBuffer.size() ==
                     static_cast<std::size_t>(FDataCursor->RecordSize()));
  if (FServedRecords != nullptr) {
    FEndOfTable = !StepServed(1);
  } else {
    do {
      FEndOfTable = FDataCursor->GetNextRecord(FCurRecordBuffer.data()) == KOLVEX_EOF;
    } while (!FEndOfTable && (FCurRecordBuffer[0] != kRecordLive || !PassesScanTokens()));
  }
  if (FEndOfTable) ClearCurRecordBuffer();
}

// Sets only FBeginOfTable, as ReadNext sets only FEndOfTable, so a caller must test the flag of
// the direction it read in.
void TSourceTable::ReadPrior() {
  KOLVEX_DEBUG_CHECK(FCurRecordBuffer.size() ==
                     static_cast<std::size_t>(FDataCursor->RecordSize()));
  if (FServedRecords != nullptr) {
    FBeginOfTable = !StepServed(-1);
  } else {
    do {
      FBeginOfTable = FDataCursor->GetPriorRecord(FCurRecordBuffer.data()) == KOLVEX_BOF;
    } while (!FBeginOfTable && (FCurRecordBuffer[0] != kRecordLive || !PassesScanTokens()));
  }
  if (FBeginOfTable) ClearCurRecordBuffer();
}

void TSourceTable::FirstRecord() {
  if (FServedRecords != nullptr)
    FServedPos = -1;
  else
    FDataCursor->SetToBegin();
  ReadNext();
}

void TSourceTable::FirstRecordFromKey(const uint8_t* Key) {
  // A soft seek over the first key field lands on the first visible key
  // not below Key; past every key it stands on the last visible record,
  // which the caller's walk then reads on from.
  KOLVEX_DEBUG_CHECK(FServedRecords == nullptr);
  FDataCursor->Find(/*KeyProvided=*/true, Key, 1, /*IsSoftSeek=*/true, 0, nullptr);
  // Not NextRecord, which would step over the record the seek found. That record is kept if it is
  // live and passes the scan conditions; otherwise the walk goes forward.
  RefreshRecord();
}

void TSourceTable::LastRecord() {
  if (FServedRecords != nullptr)
    FServedPos = static_cast<std::ptrdiff_t>(FServedRecords->size());
  else
    FDataCursor->SetToEnd();
  ReadPrior();
}

void TSourceTable::NextRecord() {
  ReadNext();
}

void TSourceTable::PriorRecord() {
  ReadPrior();
}

void TSourceTable::RefreshRecord() {
  if (FServedRecords != nullptr) {
    // The served record read last, when it is one, else the next.
    FServedPos = std::max<std::ptrdiff_t>(FServedPos, 0) - 1;
    ReadNext();
    return;
  }
  if (FDataCursor->GetCurrentRecord(FCurRecordBuffer.data(), false) == KOLVEX_NONE &&
      FCurRecordBuffer[0] == kRecordLive && PassesScanTokens()) {
    // ReadNext is not run on this path, so an end flag left by an earlier read has to be cleared
    // here.
    FEndOfTable = false;
    return;
  }
  ReadNext();
}

// ---- Joins ----

void TSourceTable::AddJoin(TJoinType NewJoinType, TExpToken* NextJoinToken,
                           TSourceTable* NewTargetTable) {
  for (const auto& Join : FJoins)
    if (Join->FTargetTable == NewTargetTable &&
        (Join->FJoinType == NewJoinType || Join->FJoinType == jtNone)) {
      Join->AddJoinTokens(NewJoinType, NextJoinToken);
      return;
    }
  FJoins.push_back(std::make_unique<TJoin>(this, NewJoinType, NextJoinToken, NewTargetTable));
}

void TSourceTable::BumpJoinOrders() {
  BumpJoinOrdersAt(1);
}

void TSourceTable::BumpJoinOrdersAt(std::size_t Depth) {
  CheckJoinWalkDepth(*FDataQuery, Depth);
  for (const auto& Join : FJoins) {
    if (Join->FJoinType == jtNone) continue;
    // With this table at 1, its target gets 2 and that target's own target 3. Two targets of one
    // table share a number.
    Join->FTargetTable->FJoinOrder = static_cast<uint16_t>(FJoinOrder + 1);
    Join->FTargetTable->BumpJoinOrdersAt(Depth + 1);
  }
}

std::size_t TSourceTable::GetJoinPosition(const TJoin& ExistingJoin) const {
  std::size_t Position = 0;
  for (std::size_t i = 0; i < FJoins.size(); ++i)
    if (ExistingJoin.DependsUpon(*FJoins[i]->FTargetTable)) Position = i + 1;
  return Position;
}

void TSourceTable::AddJoinScanTokens(TExpToken* NextJoinToken) {
  TExpToken* Tokens = FJoinScanTokens.release();
  AppendAndExpToken(Tokens, NextJoinToken);
  FJoinScanTokens.reset(Tokens);
}

bool TSourceTable::IsJoinedTo(TJoinType NewJoinType, const TSourceTable* NewTargetTable) const {
  return GetJoin(NewJoinType, NewTargetTable) != nullptr;
}

TJoin* TSourceTable::GetJoin(TJoinType NewJoinType, const TSourceTable* NewTargetTable) const {
  for (const auto& Join : FJoins)
    if (Join->FJoinType == NewJoinType && Join->FTargetTable == NewTargetTable) return Join.get();
  return nullptr;
}

void TSourceTable::ResetJoins() {
  for (const auto& Join : FJoins) Join->DropJoinFilter();
  FEarlyScanTokens.clear();
  FBeginOfTable = false;
  FEndOfTable = false;
}

bool TSourceTable::IsFirstTable() const {
  return FDataQuery->MasterSourceTable() == this;
}

bool TSourceTable::InitializeJoins(bool All) {
  bool Found = true;
  for (const auto& Join : FJoins) {
    if (Join->InitializeJoin()) continue;
    Found = false;
    // With All the loop goes on after a failure, so that every target is positioned anew and none
    // keeps a row from an earlier source record.
    if (!All) break;
  }
  return Found;
}

// When no combination is found, the targets are positioned for a source
// without rows, also after rows were tried: a target must not keep the row
// it found for the last of them. A left outer join into this table then
// supplies NULL for it and for every table its joins reach.
bool TSourceTable::FirstRecordRead() {
  FirstRecord();
  if (FJoins.empty()) return !FEndOfTable;
  while (!FEndOfTable) {
    if (InitializeJoins(true)) return true;
    NextRecord();
  }
  if (!IsFirstTable()) InitializeJoins(true);
  return false;
}

bool TSourceTable::LastRecordRead() {
  LastRecord();
  if (FJoins.empty()) return !FBeginOfTable;
  while (!FBeginOfTable) {
    if (InitializeJoins(true)) return true;
    PriorRecord();
  }
  InitializeJoins(true);
  return false;
}

bool TSourceTable::NextRecordRead() {
  if (FJoins.empty()) {
    NextRecord();
    return !FEndOfTable;
  }
  // The joins are asked first, from the last one back, while this table stays on its row. When
  // they answer false it moves on, and the joins are set up again for the new row, up to the first
  // that fails.
  bool Found = PriorJoinReadNext(static_cast<std::ptrdiff_t>(FJoins.size()) - 1);
  while (!Found) {
    NextRecord();
    if (FEndOfTable) return false;
    Found = InitializeJoins(false);
  }
  return true;
}

bool TSourceTable::PriorRecordRead() {
  if (FJoins.empty()) {
    PriorRecord();
    return !FBeginOfTable;
  }
  bool Found = PriorJoinReadPrior(static_cast<std::ptrdiff_t>(FJoins.size()) - 1);
  while (!Found) {
    PriorRecord();
    if (FBeginOfTable) return false;
    Found = InitializeJoins(false);
  }
  return true;
}

bool TSourceTable::RefreshRecordRead() {
  RefreshRecord();
  if (FEndOfTable) {
    InitializeJoins(true);
    return false;
  }
  if (FJoins.empty()) return true;
  while (!FEndOfTable) {
    if (InitializeJoins(false)) return true;
    NextRecord();
  }
  return false;
}

// Works like a counter whose last digit turns fastest. If the target at JoinPos has a next row,
// the earlier joins stay put; if not, the join before it advances by recursion and this target
// starts again from its first row. A JoinPos below 0 means no join is left to advance.
bool TSourceTable::PriorJoinReadNext(std::ptrdiff_t JoinPos) {
  if (JoinPos < 0) return false;
  TJoin& Join = *FJoins[static_cast<std::size_t>(JoinPos)];
  if (Join.FTargetTable->NextRecordRead()) return true;
  if (!PriorJoinReadNext(JoinPos - 1)) return false;
  // A left outer join counts as found even without a row, its target's buffer then reading NULL.
  return Join.FTargetTable->FirstRecordRead() || Join.FJoinType == jtLeftOuter;
}

bool TSourceTable::PriorJoinReadPrior(std::ptrdiff_t JoinPos) {
  if (JoinPos < 0) return false;
  TJoin& Join = *FJoins[static_cast<std::size_t>(JoinPos)];
  if (Join.FTargetTable->PriorRecordRead()) return true;
  if (!PriorJoinReadPrior(JoinPos - 1)) return false;
  // Going backwards, the target restarts at its last row, the mirror of PriorJoinReadNext.
  return Join.FTargetTable->LastRecordRead() || Join.FJoinType == jtLeftOuter;
}

}  // namespace kolvex
