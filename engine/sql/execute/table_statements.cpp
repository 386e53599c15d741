/*
 * The query kind picks the route: CREATE and ALTER TABLE and the two index statements have
 * functions with their own existence tests, while the rest share one IF EXISTS test and
 * RunOnExistingTable, whose result becomes FRowsAffected. Each operation sets the cursor's flags
 * first, then opens the cursor where the work needs it open, and installs forwarders where it
 * reports. Those guards unwind in reverse order, so the forwarders are gone before the cursor
 * closes.
 */
#include "engine/sql/execute/table_statements.h"

#include <array>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/text/charset_1252.h"
#include "engine/core/text/string_routines.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {
namespace {

// Which of the statement's callbacks an operation reports through.
struct TForwardedCallbacks {
  // All off by default, so a call site names just the callbacks it wants, as in {.Progress =
  // true}.
  bool Progress = false;
  bool SteppedProgress = false;
  bool Log = false;
  bool DataLost = false;
};

// Installs on the cursor a forwarder to each chosen callback that the
// statement has, for the life of this object.
class TCallbackForwarders {
 public:
  TCallbackForwarders(TDataCursor& Cursor, const TStatementContext& Statement,
                      TForwardedCallbacks Chosen)
      : FCursor(Cursor) {
    // The const is cast away only to fit the untyped client pointer; Of() puts it back before the
    // statement is used. The statement must outlive this object.
    void* const Client = const_cast<TStatementContext*>(&Statement);
    if (Chosen.Progress && Statement.FProgress.Callback != nullptr)
      Cursor.SetProgressCallback(Client, [](void* Data, uint16_t Percent) {
        Of(Data).DoProgress(Percent);
        return true;
      });
    if (Chosen.SteppedProgress && Statement.FSteppedProgress.Callback != nullptr)
      Cursor.SetSteppedProgressCallback(Client,
                                        [](void* Data, const std::string& Step, uint16_t Percent) {
                                          Of(Data).DoSteppedProgress(Step, Percent);
                                          return true;
                                        });
    if (Chosen.Log && Statement.FLog.Callback != nullptr)
      Cursor.SetLogCallback(Client, [](void* Data, const std::string& Message) {
        Of(Data).DoLog(Message);
        return true;
      });
    // Without the statement's own callback nobody may answer for lost
    // rows: the cursor then refuses to lose them.
    if (Chosen.DataLost && Statement.FDataLost.Callback != nullptr)
      Cursor.SetDataLostCallback(Client, [](void* Data, uint8_t Cause, const std::string& Context,
                                            bool& Continue, bool& StopAsking) {
        // The answer travels back through the Continue and StopAsking references; the return value
        // does not carry it.
        Of(Data).DoDataLost(Cause, Context, Continue, StopAsking);
        return true;
      });
  }
  // A copy would clear the cursor's callbacks when it died, while the original still relied on
  // them.
  TCallbackForwarders(const TCallbackForwarders&) = delete;
  TCallbackForwarders& operator=(const TCallbackForwarders&) = delete;
  ~TCallbackForwarders() {
    // Clears all four callbacks, including those not installed here, so one that was set on the
    // cursor beforehand does not survive the operation.
    FCursor.SetProgressCallback(nullptr, nullptr);
    FCursor.SetSteppedProgressCallback(nullptr, nullptr);
    FCursor.SetLogCallback(nullptr, nullptr);
    FCursor.SetDataLostCallback(nullptr, nullptr);
  }

 private:
  static const TStatementContext& Of(void* Data) {
    return *static_cast<const TStatementContext*>(Data);
  }
  TDataCursor& FCursor;
};

// Closes a cursor opened for one operation, however the operation ends.
class TOpenForOperation {
 public:
  // If OpenCursor throws, the object was never completed and its destructor does not run: a cursor
  // that failed to open is not closed here.
  explicit TOpenForOperation(TDataCursor& Cursor) : FCursor(Cursor) { Cursor.OpenCursor(); }
  TOpenForOperation(const TOpenForOperation&) = delete;
  TOpenForOperation& operator=(const TOpenForOperation&) = delete;
  ~TOpenForOperation() { FCursor.CloseCursor(); }

 private:
  TDataCursor& FCursor;
};

// The definition arrays as the cursor takes them.
struct TDefinitionPointers {
  explicit TDefinitionPointers(TDataQuery& Query) {
    // The pointers lead into the query's own arrays, so the definitions must not be added to or
    // removed while they are in use. All index slots are filled, also those past FIndexCount; the
    // cursor is told the count separately.
    for (TFieldDefinition& Field : Query.FFieldDefinitions) Fields.push_back(&Field);
    for (int32_t Slot = 0; Slot < kIndexSlotCount; ++Slot)
      Indexes[Slot] = &Query.FIndexDefinitions[Slot];
  }
  std::vector<TFieldDefinition*> Fields;
  std::array<TIndexDefinition*, kIndexSlotCount> Indexes{};
};

// Asks the directory, so the answer needs no open cursor.
bool TargetExists(const TDataQuery& Query) {
  return Query.FResultDataDirectory->DataTableExists(Query.FResultTable->TableName(), false, false);
}

// Whether the open cursor's table has an index of that name among its
// primary and secondary slots, both names trimmed, ignoring case.
bool HasIndexNamed(const TDataCursor& Cursor, const std::string& Name) {
  const std::string Wanted = TrimStr(Name);
  // The bound is inclusive because slot 0 is the primary index: with two secondary indexes, slots
  // 0, 1 and 2 are compared.
  for (uint8_t Slot = 0; Slot <= Cursor.IndexCount(); ++Slot)
    if (SameTextNoCase(TrimStr(Cursor.GetIndexDefinition(Slot).IndexName), Wanted)) return true;
  return false;
}

// The stop words replace the table's only when the statement gave some text
// parameter of the index.
const std::vector<std::string>* GivenStopWords(const TDataQuery& Query) {
  const bool Given = Query.FStopWordsSet || Query.FSpaceCharsSet || Query.FIncludeCharsSet;
  return Given ? &Query.FStopWords : nullptr;
}

// Sets the four flags together, so that no operation depends on how the cursor was left. Call it
// before opening the cursor.
void SetFlags(TDataCursor& Cursor, bool Exclusive) {
  Cursor.SetExclusive(Exclusive);
  Cursor.SetTemporary(false);
  Cursor.SetResultSet(false);
  Cursor.SetSystemOpen(false);
}

void CreateTable(TDataQuery& Query) {
  TDataCursor& Table = *Query.FResultTable;
  SetFlags(Table, true);
  // Existence is asked only under IF NOT EXISTS; otherwise an existing table is left to the cursor
  // to report.
  if (Query.FOnlyIfNotExists && TargetExists(Query)) return;
  TDefinitionPointers Definitions(Query);
  Table.CreateTable(Query.FLocaleID, Query.FUserMajorVersion, Query.FUserMinorVersion,
                    Query.FEncrypted, Query.FEncryptionPassword, Query.FDescription,
                    Query.FIndexPageSize, Query.FBlobBlockSize, Query.FLastAutoInc,
                    GivenStopWords(Query), Query.FSpaceChars, Query.FIncludeChars, false,
                    Definitions.Fields, Query.FIndexCount, Definitions.Indexes, false);
}

void AlterTable(TDataQuery& Query) {
  TDataCursor& Table = *Query.FResultTable;
  SetFlags(Table, true);
  // An ALTER that changes nothing returns before asking whether the table exists.
  if (!Query.FStructureAltered || (Query.FOnlyIfExists && !TargetExists(Query))) return;
  TCallbackForwarders Forward(Table, Query.QueryStatement(), {.Progress = true, .DataLost = true});
  TDefinitionPointers Definitions(Query);
  Table.AlterTable(Query.FLocaleID, Query.FUserMajorVersion, Query.FUserMinorVersion,
                   Query.FEncrypted, Query.FEncryptionPassword, Query.FDescription,
                   Query.FIndexPageSize, Query.FBlobBlockSize, Query.FLastAutoInc,
                   GivenStopWords(Query), Query.FSpaceChars, Query.FIncludeChars, Query.FNoBackups,
                   false, false, Definitions.Fields, Query.FIndexCount, Definitions.Indexes);
}

void CreateIndex(TDataQuery& Query) {
  TDataCursor& Table = *Query.FResultTable;
  SetFlags(Table, false);
  {
    // The first open is shared, which is enough to look for the name: when IF NOT EXISTS finds it,
    // exclusive use is never asked for. The block's end closes the cursor, so that it can be
    // opened again exclusively for the addition.
    TOpenForOperation Open(Table);
    // The new index's definition sits in slot FIndexCount, just where AddSecondaryIndex takes it
    // from below.
    const std::string& Name = Query.FIndexDefinitions[Query.FIndexCount].IndexName;
    if (Query.FOnlyIfNotExists && HasIndexNamed(Table, Name)) return;
  }
  Table.SetExclusive(true);
  TOpenForOperation Open(Table);
  TCallbackForwarders Forward(Table, Query.QueryStatement(), {.Progress = true, .DataLost = true});
  Table.AddSecondaryIndex(Query.FIndexDefinitions[Query.FIndexCount], false);
}

void DropIndex(TDataQuery& Query) {
  TDataCursor& Table = *Query.FResultTable;
  SetFlags(Table, true);
  TOpenForOperation Open(Table);
  // The name PRIMARY stands for the primary index, which has no name.
  const bool Primary = SameTextNoCase(Query.FResultIndexName, "PRIMARY");
  // For PRIMARY, a table whose primary index is an automatic one counts as having none to drop.
  // Without IF EXISTS a missing index is left to DeleteIndex.
  if (Query.FOnlyIfExists &&
      (Primary ? Table.AutoPrimaryIndex() : !HasIndexNamed(Table, Query.FResultIndexName)))
    return;
  Table.DeleteIndex(Primary ? std::string() : Query.FResultIndexName);
}

// EXPORT and IMPORT: the fields COLUMNS names in its order, else all of
// them in table order.
int32_t TransferTable(TDataQuery& Query) {
  TDataCursor& Table = *Query.FResultTable;
  // Replaces the exclusive flag that RunOnExistingTable has just set with the statement's own
  // choice.
  SetFlags(Table, Query.FResultExclusive);
  // Open before the fields are collected, and kept open through the transfer: Fields points at
  // definitions that the cursor holds.
  TOpenForOperation Open(Table);
  TCallbackForwarders Forward(Table, Query.QueryStatement(), {.Progress = true});
  std::vector<const TFieldDefinition*> Fields;
  if (Query.FFields.empty()) {
    // Field positions start at 1, so a table of three fields is read at 1, 2 and 3.
    for (int32_t Position = 1; Position <= Table.FieldCount(); ++Position)
      Fields.push_back(&Table.GetFieldDefinitionByPos(Position));
  } else {
    for (const std::string& Name : Query.FFields)
      Fields.push_back(&Table.GetFieldDefinitionByName(Name));
  }
  if (Query.QueryType() == kQueryExportTable)
    return Table.ExportTable(Query.FResultFile, Query.FDelimiter, Fields, Query.FDateFormat,
                             Query.FTimeFormat, Query.FDecSeparator, Query.FHeaders, false);
  return Table.ImportTable(Query.FResultFile, Query.FDelimiter, Fields, Query.FDateFormat,
                           Query.FTimeFormat, Query.FDecSeparator, Query.FHeaders, false);
}

// The statements that do nothing to a missing table under IF EXISTS.
int32_t RunOnExistingTable(TDataQuery& Query) {
  TDataCursor& Table = *Query.FResultTable;
  const TStatementContext& Statement = Query.QueryStatement();
  // Exclusive for every kind handled here except EXPORT and IMPORT, which set the flags again.
  SetFlags(Table, true);
  switch (Query.QueryType()) {
    case kQueryEmptyTable: {
      TOpenForOperation Open(Table);
      // Counted before emptying, as the rows removed could not be counted afterwards.
      const int32_t Removed = Table.RecordCount();
      Table.EmptyTable();
      return Removed;
    }
    case kQueryOptimizeTable: {
      TCallbackForwarders Forward(Table, Statement, {.Progress = true});
      return Table.OptimizeTable(Query.FResultIndexName, Query.FNoBackups, false);
    }
    case kQueryExportTable:
    case kQueryImportTable:
      return TransferTable(Query);
    case kQueryVerifyTable:
    // One cursor operation serves both kinds: its first argument is true for VERIFY and false for
    // REPAIR.
    case kQueryRepairTable: {
      TCallbackForwarders Forward(Table, Statement, {.SteppedProgress = true, .Log = true});
      // What a verification finds reaches the caller through the log.
      Table.RepairTable(Query.QueryType() == kQueryVerifyTable, false, false, false,
                        Query.FForceIndexRebuild, false);
      return 0;
    }
    case kQueryUpgradeTable: {
      TCallbackForwarders Forward(Table, Statement, {.SteppedProgress = true, .Log = true});
      Table.UpgradeTable(false, false);
      return 0;
    }
    // DROP and RENAME, like OPTIMIZE, REPAIR and UPGRADE, are called without opening the cursor
    // here.
    case kQueryDropTable:
      Table.DeleteTable();
      return 0;
    case kQueryRenameTable:
      Table.RenameTable(Query.FNewResultTableName);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

void ExecuteTableStatement(TDataQuery& Query) {
  switch (Query.QueryType()) {
    case kQueryCreateTable:
      CreateTable(Query);
      break;
    case kQueryAlterTable:
      AlterTable(Query);
      break;
    case kQueryCreateIndex:
      CreateIndex(Query);
      break;
    case kQueryDropIndex:
      DropIndex(Query);
      break;
    default:
      // A missing table returns before the assignment, leaving FRowsAffected as it was.
      if (Query.FOnlyIfExists && !TargetExists(Query)) return;
      Query.FRowsAffected = RunOnExistingTable(Query);
  }
}

}  // namespace kolvex
