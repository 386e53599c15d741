// TSourceTable: one table a query block reads or changes, as the statement
// names it: the table of FROM or of a JOIN clause, or the target of INSERT,
// UPDATE or DELETE. Once opened it has its own cursor on the table and the
// current record buffer that expressions read. TJoinExpression: one parsed
// JOIN ... ON clause.
//
// Names: a table is written as name, database\name or a whole path; "/"
// counts as "\". The table name never carries the engine's data-file
// extension, and the correlation name (alias) defaults to the table name.
// A name without a path is a table of the statement's own database.
//
// Reading: First/Last/Next/Prior/RefreshRecord read the cursor's records
// (or the records a join serves, see ServeRecords) into the current record
// buffer, skipping slots that hold no live record and records that fail
// the table's scan conditions; BeginOfTable and
// EndOfTable tell when a read found none, and the buffer then reads NULL in
// every column (a left outer join's missing row).
//
// Joins: a table's joins (TJoin) lead to the tables it is joined to. The
// join-aware reads step through the combinations of rows of this table and
// every table its joins reach, the last join advancing first, and answer
// whether a combination was found (a nested loop whose inner loops are
// filters on the targets' cursors).
//
// Ownership: a block owns its source tables and join expressions; a join
// expression owns its condition and links to its target table. A source
// table owns its cursor and holds a use of the database it opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/parse/grammar_nodes.h"
#include "engine/sql/query/join.h"
#include "engine/sql/query/join_row_memo.h"
#include "engine/sql/query/query_types.h"

namespace kolvex {

class TDataCursor;
class TDataDirectory;
class TDataQuery;

// The table part of a written name: the text after the last "\", "/" or ":",
// less the engine's data-file extension.
std::string TableNameOf(std::string_view WrittenName);

// The columns of Table in a filter tree for Table's own cursor read the
// record the filter judges: their link to the table's buffer is cleared.
void DetachTableColumns(TExpToken* Tree, const TSourceTable& Table);

class TSourceTable {
 public:
  explicit TSourceTable(TDataQuery* Owner);
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;
  // Closes the cursor and gives back the use of the database it opened.
  ~TSourceTable();

  const std::string& TableName() const { return FTableName; }
  const std::string& AliasName() const { return FAliasName; }
  const std::string& DirectoryName() const { return FDirectoryName; }
  // Splits a written name into its database path (when it holds one) and
  // table name; while no alias is set the table name serves as one. Both
  // names stay as they are once the cursor is open.
  void SetTableName(std::string_view Value);
  void SetAliasName(std::string_view Value);

  // Opens the table's database (the statement's own for a name without a
  // path, "Memory" for the in-memory one, else the path written) and a
  // cursor on the table: read-only unless WantLive, exclusive when written
  // so. Raises the cursor's errors for a table that cannot be opened.
  void Open(bool WantLive);
  bool IsOpen() const { return FDataCursor != nullptr; }
  TDataDirectory* DataDirectory() const { return FDataDirectory; }
  TDataCursor* DataCursor() const { return FDataCursor.get(); }

  // A zeroed current record buffer of the cursor's record size.
  void InitializeCurRecordBuffer();
  uint8_t* CurRecordBuffer() { return FCurRecordBuffer.data(); }
  uint16_t RecordSize() const { return FRecordSize; }
  // The cursor's physical number of the field of that name; 0 when none.
  int32_t FindField(std::string_view SourceFieldName) const;
  // The name of the table's first physical field; FieldNumber gets its number.
  std::string FindFirstFieldName(int32_t& FieldNumber) const;

  // ---- Reading (the table must be open, the buffer initialised) ----
  void FirstRecord();
  // The first record whose key in the current index is not below Key (a
  // key buffer), as if those before it were not there.
  void FirstRecordFromKey(const uint8_t* Key);
  void LastRecord();
  void NextRecord();
  void PriorRecord();
  // Reads the record the cursor stands on, as after the record before it
  // was deleted; the next one when that is no live record.
  void RefreshRecord();
  bool BeginOfTable() const { return FBeginOfTable; }
  bool EndOfTable() const { return FEndOfTable; }
  // From now on the reads above step through Records (record images of
  // the cursor's, as a join's memo keeps them) instead of the cursor; null
  // reads the cursor again. Records must outlive their serving.
  void ServeRecords(const TJoinRowMemo::TRecords* Records);
  // The live records of the cursor in its order, under its filters, into
  // Records; false, with Records incomplete, once they pass ByteLimit.
  bool ReadCursorRecords(std::size_t ByteLimit, TJoinRowMemo::TRecords& Records);

  // ---- Joins ----
  // A join to Target: the condition joins the one of that type (or the
  // cartesian one) that exists, else a new join is appended.
  void AddJoin(TJoinType NewJoinType, TExpToken* NextJoinToken, TSourceTable* NewTargetTable);
  // Every target of a real join comes right after its source in the join
  // order, and so on down the joins.
  void BumpJoinOrders();
  // 1-based position of the last join whose target depends upon the target
  // of ExistingJoin; 0 when none.
  std::size_t GetJoinPosition(const TJoin& ExistingJoin) const;
  // ANDs a condition (owned from now on) onto the table's scan conditions.
  void AddJoinScanTokens(TExpToken* NextJoinToken);
  TExpToken* JoinScanTokens() const { return FJoinScanTokens.get(); }
  // Conditions of the block's scan expression that are tested on each
  // record read as well, for one execution (where_conditions.h): each reads
  // this table and besides it only tables positioned before it is read, so
  // that a combination they fail is dropped before the tables read after
  // this one multiply it. The block keeps the nodes; ResetJoins forgets them.
  void SetEarlyScanTokens(std::vector<TExpToken*> Conditions) {
    FEarlyScanTokens = std::move(Conditions);
  }
  bool IsJoinedTo(TJoinType NewJoinType, const TSourceTable* NewTargetTable) const;
  TJoin* GetJoin(TJoinType NewJoinType, const TSourceTable* NewTargetTable) const;
  // Drops every join filter of the table's joins, and its early scan conditions.
  void ResetJoins();

  // ---- Join-aware reading: true when a combination of rows was found ----
  bool FirstRecordRead();
  bool LastRecordRead();
  bool NextRecordRead();
  bool PriorRecordRead();
  bool RefreshRecordRead();

  TDataQuery* FDataQuery;
  uint16_t FJoinOrder = 0;    // 1-based position in the order the tables are joined
  uint16_t FOutputOrder = 0;  // 1-based position in the FROM list, joined tables included
  bool FExclusive = false;
  int32_t FLine = 0;  // position of the table's name, for messages
  int32_t FColumn = 0;
  std::vector<std::unique_ptr<TJoin>> FJoins;  // joins whose source this table is
  // The filters this execution's WHERE conditions set on the cursor
  // (where_conditions.h), in the order set; emptied as an execution begins,
  // when they are dropped.
  std::vector<int32_t> FWhereFilterHandles;

 private:
  void ReadNext();
  void ReadPrior();
  bool StepServed(std::ptrdiff_t Step);
  bool PassesScanTokens();
  bool Holds(TExpToken* Condition);
  void ClearCurRecordBuffer();
  void BumpJoinOrdersAt(std::size_t Depth);
  // Initialises joins in order: every one (All), or up to the first that
  // fails. True when all succeeded.
  bool InitializeJoins(bool All);
  bool PriorJoinReadNext(std::ptrdiff_t JoinPos);
  bool PriorJoinReadPrior(std::ptrdiff_t JoinPos);
  bool IsFirstTable() const;

  std::string FDirectoryName;  // the path written with the name; empty for the statement's own
  std::string FTableName;
  std::string FAliasName;
  TDataDirectory* FDataDirectory = nullptr;  // set by Open
  bool FOwnsDirectoryUse = false;            // Open took a use of FDataDirectory
  std::unique_ptr<TDataCursor> FDataCursor;
  // The field numbers FindField answered, by the name as asked.
  mutable std::vector<std::pair<std::string, int32_t>> FFoundFields;
  uint16_t FRecordSize = 0;
  std::vector<uint8_t> FCurRecordBuffer;
  bool FBeginOfTable = false;
  bool FEndOfTable = false;
  TExpTokenHolder FJoinScanTokens;  // conditions tested on each record read
  std::vector<TExpToken*> FEarlyScanTokens;
  // Read instead of the cursor while not null (ServeRecords); FServedPos is
  // the served record read last, -1 or the count past an end.
  const TJoinRowMemo::TRecords* FServedRecords = nullptr;
  std::ptrdiff_t FServedPos = -1;
};

class TJoinExpression {
 public:
  TJoinExpression(TDataQuery* Owner, TJoinType JoinType, TExpToken* JoinTokens,
                  TSourceTable* TargetTable)
      : FDataQuery(Owner),
        FJoinType(JoinType),
        FTargetTable(TargetTable),
        FJoinTokens(JoinTokens) {}

  TDataQuery* FDataQuery;
  TJoinType FJoinType;
  TSourceTable* FTargetTable;   // the table the clause joins
  TExpTokenHolder FJoinTokens;  // the ON condition
};

}  // namespace kolvex
