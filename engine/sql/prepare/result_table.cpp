#include "engine/sql/prepare/result_table.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/debug_check.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {
namespace {

// Key fields an ordering may take: RecordID, appended to make every key
// unique, takes the last of an index definition's kMaxKeyFields.
constexpr int32_t kMaxOrderingKeyFields = kMaxKeyFields - 1;

// The definitions a result table is created from.
struct TResultDefinitions {
  std::vector<TFieldDefinition> Fields;
  std::array<TIndexDefinition, kIndexSlotCount> Indexes{};
  uint8_t NumberOfIndexes = 0;  // secondary indexes, in slots 1..NumberOfIndexes
  int32_t BlobBlockSize = 0;    // bytes
};

// The physical field number of a column's source field, RecordID and
// RecordHash as their negative numbers.
int32_t SourceFieldNumber(const TResultField& Column) {
  return static_cast<int16_t>(Column.FFieldNum);
}

// A column that shows one source field as it is: no expression, no
// aggregate.
bool IsPlainColumn(const TResultField& Column) {
  return !Column.FIsExpression && Column.FCalculationType == rcNone;
}

const TFieldDefinition& SourceFieldDefinition(const TResultField& Column) {
  const TDataCursor* Source =
      Column.FSourceTable != nullptr ? Column.FSourceTable->DataCursor() : nullptr;
  const TFieldDefinition* Field =
      Source != nullptr ? Source->GetPhysicalFieldDefinition(SourceFieldNumber(Column)) : nullptr;
  if (Field == nullptr)
    RaiseEngineError(KOLVEX_INVALIDFIELDNAME,
                     {.TableName = Column.FSourceTable != nullptr ? Column.FSourceTable->TableName()
                                                                  : std::string(),
                      .FieldName = Column.FFieldName});
  return *Field;
}

// A field of the column's result type; Length and Decimals as a table
// definition declares them, DataSize and DataDecimals from those.
TFieldDefinition TypedFieldDefinition(const TResultField& Column) {
  TFieldDefinition Field;
  Field.DataType = Column.FResultDataType;
  Field.SubType = Column.FResultSubType;
  switch (Field.DataType) {
    case kDataTypeString:
      // FResultDataSize counts the terminating zero.
      Field.Length = static_cast<uint16_t>(std::max<int32_t>(Column.FResultDataSize - 1, 0));
      break;
    case kDataTypeBcd:
      Field.Decimals = Column.FResultDataDecimals;
      break;
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      Field.Length = Column.FResultDataSize;
      break;
    default:
      break;
  }
  SetFieldDataSize(Field);
  SetFieldDataDecimals(Field);
  return Field;
}

// Where a column's field comes from: "table.field" and the database that
// holds the table (its name on a server, where paths are the server's own).
void SetFieldOrigin(TFieldDefinition& Field, const TResultField& Column) {
  if (Column.FSourceTable == nullptr) return;
  Field.FieldOrigin =
      CutName(Column.FSourceTable->TableName() + "." + Column.FFieldName, kMaxFieldTextLength);
  if (const TDataDirectory* Database = Column.FSourceTable->DataDirectory()) {
    const std::string Origin =
        Database->DataSession().IsServer() ? Database->Name() : Database->Directory();
    Field.FieldDatabaseOrigin = CutName(Origin, kMaxFieldTextLength);
  }
}

// The result table's field of a column: a plain column keeps its source
// field's type, size and description, but none of the checks, defaults or
// compression that guard the source table's values.
TFieldDefinition CannedFieldDefinition(const TResultField& Column) {
  TFieldDefinition Field =
      IsPlainColumn(Column) ? SourceFieldDefinition(Column) : TypedFieldDefinition(Column);
  Field.FieldNum = Column.FResultNum;
  Field.FieldName = Column.FResultName;
  Field.Required = false;
  Field.CharCase = kCharCaseNoChange;
  Field.Minimum.clear();
  Field.Maximum.clear();
  Field.Default.clear();
  Field.Compression = 0;
  Field.ExpressionField = false;
  Field.ExpressionTokens = nullptr;
  Field.Hidden = Column.FIsHidden;
  Field.FieldOrigin.clear();
  Field.FieldDatabaseOrigin.clear();
  if (!Column.FIsExpression) SetFieldOrigin(Field, Column);
  return Field;
}

// A hidden field after the result columns, named by its own field number.
uint16_t AddHiddenField(TResultDefinitions& Definitions, const std::string& NamePrefix,
                        uint8_t DataType) {
  TFieldDefinition Field;
  Field.FieldNum = static_cast<uint16_t>(Definitions.Fields.size() + 1);
  Field.FieldName = NamePrefix + std::to_string(Field.FieldNum);
  Field.DataType = DataType;
  Field.Hidden = true;
  SetFieldDataSize(Field);
  Definitions.Fields.push_back(std::move(Field));
  return Definitions.Fields.back().FieldNum;
}

// The running count of an average, and the count and sum of a standard
// deviation, whose result column holds the sum (of squares) meanwhile.
void AddAggregateFields(TDataQuery& Query, TResultDefinitions& Definitions) {
  for (const auto& Column : Query.FResultFields) {
    if (Column->FCalculationType == rcAvg) {
      Column->FCountNum = AddHiddenField(Definitions, "Sys__Avg__Count", kDataTypeInteger);
    } else if (Column->FCalculationType == rcStdDev) {
      Column->FCountNum = AddHiddenField(Definitions, "Sys__StdDev__Count", kDataTypeInteger);
      Column->FSumNum = AddHiddenField(Definitions, "Sys__StdDev__Sum", kDataTypeFloat);
    }
  }
}

bool HasIntersectMerge(const TDataQuery& Query) {
  return std::any_of(Query.FMergeQueries.begin(), Query.FMergeQueries.end(), [](const auto& Merge) {
    return Merge->FMergeType == mtIntersect || Merge->FMergeType == mtIntersectAll;
  });
}

// Appends a key field while the index has room for Limit of them.
void AddKeyField(TIndexDefinition& Index, int32_t Limit, uint16_t FieldNum, bool Descending) {
  if (Index.KeyFieldCount >= Limit) return;
  Index.KeyFields[Index.KeyFieldCount] = FieldNum;
  Index.KeyDescendingFields[Index.KeyFieldCount] = Descending;
  ++Index.KeyFieldCount;
}

// The ORDER BY items by their result field numbers; the index counts as
// descending when every item is.
void AddOrderByKey(const TDataQuery& Query, TIndexDefinition& Primary) {
  bool AllDescending = true;
  for (const auto& Item : Query.FOrderByFields) {
    if (Primary.KeyFieldCount >= kMaxOrderingKeyFields) break;
    AddKeyField(Primary, kMaxOrderingKeyFields, Item->FFieldNum, Item->FDescending);
    AllDescending = AllDescending && Item->FDescending;
  }
  Primary.KeyDescending = AllDescending;
  Primary.KeyCaseInsensitive = Query.FOrderByCaseInsensitive;
}

// The master table's primary key, each key field by every plain, non-BLOB
// result column that selects it, so that the result keeps the master's
// order: up to the first key field no column selects, since ordering by
// the key fields after it would reorder the rows.
void AddMasterKey(const TDataQuery& Query, const TResultDefinitions& Definitions,
                  TIndexDefinition& Primary) {
  TSourceTable* Master = Query.MasterSourceTable();
  if (Master == nullptr || Master->DataCursor() == nullptr) return;
  const TIndexDefinition& MasterKey =
      Master->DataCursor()->DataTable()->GetIndexDefinition(kPrimaryIndexPos);
  for (int32_t KeyPos = 0; KeyPos < MasterKey.KeyFieldCount; ++KeyPos) {
    bool Selected = false;
    for (std::size_t ColumnPos = 0; ColumnPos < Query.FResultFields.size(); ++ColumnPos) {
      const TResultField& Column = *Query.FResultFields[ColumnPos];
      if (Column.FSourceTable != Master || !IsPlainColumn(Column) ||
          Column.FFieldNum != MasterKey.KeyFields[KeyPos] ||
          Definitions.Fields[ColumnPos].DataType == kDataTypeBlob)
        continue;
      AddKeyField(Primary, kMaxOrderingKeyFields, Column.FResultNum,
                  MasterKey.KeyDescendingFields[KeyPos]);
      Selected = true;
    }
    if (!Selected) return;
  }
}

// Slot 0, unique over its key and RecordID; slot 1 for grouping or
// DISTINCT; slot 31 without a text index.
void AddIndexes(const TDataQuery& Query, TResultDefinitions& Definitions) {
  TIndexDefinition& Primary = Definitions.Indexes[kPrimaryIndexPos];
  const bool Grouped = Query.FGroupedResult && !Query.FSingleRowResult;
  if (Grouped) {
    TIndexDefinition& GroupBy = Definitions.Indexes[1];
    GroupBy.IndexName = "GroupBy";
    GroupBy.KeyCompressionType = kCompressionFull;
    for (const auto& Item : Query.FGroupByFields)
      AddKeyField(GroupBy, kMaxKeyFields, Item->FFieldNum, false);
    Definitions.NumberOfIndexes = 1;
  } else if (Query.FDistinctResult && !Query.FGroupedResult) {
    TIndexDefinition& Distinct = Definitions.Indexes[1];
    Distinct.IndexName = "Distinct";
    Distinct.KeyCompressionType = kCompressionDuplicateByte;
    AddKeyField(Distinct, kMaxKeyFields, kRecordHashFieldNum, false);
    Definitions.NumberOfIndexes = 1;
  }

  if (!Query.FOrderByFields.empty()) {
    AddOrderByKey(Query, Primary);
  } else if (Grouped) {
    // Rows in group order. With more GROUP BY items than the ordering has
    // room for, the rows follow the leading ones.
    const TIndexDefinition& GroupBy = Definitions.Indexes[1];
    for (int32_t KeyPos = 0; KeyPos < GroupBy.KeyFieldCount; ++KeyPos)
      AddKeyField(Primary, kMaxOrderingKeyFields, GroupBy.KeyFields[KeyPos], false);
  } else {
    AddMasterKey(Query, Definitions, Primary);
  }
  AddKeyField(Primary, kMaxKeyFields, kRecordIDFieldNum, false);
  Primary.KeyUnique = true;
  Primary.KeyCompressionType = kCompressionFull;
  Definitions.Indexes[kTextIndexPos] = EmptyTextIndexDefinition();
}

// SELECT @@IDENTITY: one INTEGER field, keyed by RecordID alone.
TResultDefinitions IdentityDefinitions(const TDataQuery& Query) {
  TResultDefinitions Definitions;
  TFieldDefinition Field;
  Field.FieldNum = 1;
  Field.FieldName = "Identity";
  Field.DataType = kDataTypeInteger;
  SetFieldDataSize(Field);
  Definitions.Fields.push_back(std::move(Field));
  Definitions.Indexes[kTextIndexPos] = EmptyTextIndexDefinition();
  Definitions.BlobBlockSize = Query.FBlobBlockSize;
  return Definitions;
}

TResultDefinitions SelectDefinitions(TDataQuery& Query) {
  TResultDefinitions Definitions;
  Definitions.BlobBlockSize = Query.FBlobBlockSize;
  // Each column at its result number, which is its place in the select list.
  Definitions.Fields.reserve(Query.FResultFields.size());
  for (const auto& Column : Query.FResultFields) {
    KOLVEX_DEBUG_CHECK(Column->FResultNum == Definitions.Fields.size() + 1);
    Definitions.Fields.push_back(CannedFieldDefinition(*Column));
    // BLOB values copied from a source table fit the result's blocks as
    // well as they fit the source's.
    if (Column->FSourceTable != nullptr && Column->FSourceTable->DataCursor() != nullptr)
      Definitions.BlobBlockSize =
          std::max(Definitions.BlobBlockSize, Column->FSourceTable->DataCursor()->BlobBlockSize());
  }
  AddAggregateFields(Query, Definitions);
  if (HasIntersectMerge(Query))
    AddHiddenField(Definitions, "Sys__Intersect__Mark", kDataTypeBoolean);
  AddIndexes(Query, Definitions);
  return Definitions;
}

// Puts an encryption password the session lacks in force for a scope, so
// that the new table can be opened, and takes it out of force again however
// the scope ends.
class TScopedPassword {
 public:
  TScopedPassword(TDataSession& Session, const std::string& Password) : FSession(Session) {
    if (Password.empty() || Session.CheckForPassword(Password)) return;
    Session.AddPassword(Password);
    FAdded = Password;
  }
  TScopedPassword(const TScopedPassword&) = delete;
  TScopedPassword& operator=(const TScopedPassword&) = delete;
  ~TScopedPassword() {
    if (!FAdded.empty()) FSession.DeletePassword(FAdded);
  }

 private:
  TDataSession& FSession;
  std::string FAdded;
};

// The table keeps only what its file stores: the origins of the result's
// fields go to the cursor's own copies of the definitions, which present
// the fields to the client.
void ShowFieldOrigins(TDataCursor& Cursor, const std::vector<TFieldDefinition>& Built) {
  std::vector<TFieldDefinition> Fields;
  Fields.reserve(Cursor.FieldCount());
  // The table was created from Built, a field of it each.
  KOLVEX_DEBUG_CHECK(static_cast<std::size_t>(Cursor.FieldCount()) == Built.size());
  for (int32_t Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) {
    TFieldDefinition Field = *Cursor.GetFieldDefinition(Pos);
    Field.FieldOrigin = Built[Pos - 1].FieldOrigin;
    Field.FieldDatabaseOrigin = Built[Pos - 1].FieldDatabaseOrigin;
    Fields.push_back(std::move(Field));
  }
  Cursor.SetFieldMapping(Fields);
}

}  // namespace

void OpenResultDirectory(TDataQuery& Query) {
  TDataDirectory& Own = *Query.QueryStatement().DataDirectory();
  TDataSession& Session = Own.DataSession();
  const std::string WrittenName = ToBackslashPath(Query.FResultTableName);
  std::string TableName;
  if (WrittenName.empty()) {
    // A temporary table of the session's own directory, named so that no
    // other table there has its name.
    Query.FResultDataDirectory =
        &Session.OpenDataDirectory(std::string(), Session.PrivateDirectory(), false, false);
    TableName = ExtractFileNameNoExt(Query.FResultDataDirectory->GetTempDataTableName(),
                                     GetDataEngine().FDataTempExtension);
  } else {
    if (ContainsPathInfo(WrittenName)) {
      const std::string DatabaseName =
          RemoveTrailingBackslashes(WrittenName.substr(0, WrittenName.find_last_of("\\:") + 1));
      if (IsMemoryDatabaseName(DatabaseName)) {
        std::string Path;
        Session.DoGetPath("Memory", Path);
        Query.FResultDataDirectory =
            &Session.OpenDataDirectory("Memory", Path, Own.KeepTablesOpen(), false);
      } else {
        Query.FResultDataDirectory =
            &Session.OpenDataDirectory(std::string(), DatabaseName, Own.KeepTablesOpen(), false);
      }
    } else {
      Query.FResultDataDirectory =
          &Session.OpenDataDirectory(Own.Name(), Own.Directory(), Own.KeepTablesOpen(), true);
    }
    TableName = TableNameOf(WrittenName);
  }
  auto Cursor = std::make_unique<TDataCursor>(*Query.FResultDataDirectory);
  Cursor->SetTableName(TableName);
  if (WrittenName.empty()) Cursor->SetErrorTableName("query (" + Cursor->TableName() + ")");
  Query.FCannedResultTable = std::move(Cursor);
  Query.FResultTable = Query.FCannedResultTable.get();
}

void CreateResultTable(TDataQuery& Query) {
  TResultDefinitions Definitions =
      Query.FIdentityOnly ? IdentityDefinitions(Query) : SelectDefinitions(Query);
  std::vector<TFieldDefinition*> Fields;
  Fields.reserve(Definitions.Fields.size());
  for (TFieldDefinition& Field : Definitions.Fields) Fields.push_back(&Field);
  std::array<TIndexDefinition*, kIndexSlotCount> Indexes{};
  for (int32_t Slot = 0; Slot < kIndexSlotCount; ++Slot) Indexes[Slot] = &Definitions.Indexes[Slot];
  const int32_t IndexPageSize =
      TDataCursor::GetMaxPageSize(Fields, Definitions.NumberOfIndexes, Indexes);

  TDataCursor& Cursor = *Query.FCannedResultTable;
  const bool Temporary = Query.FResultTableName.empty();
  Cursor.SetExclusive(true);
  Cursor.SetTemporary(Temporary);
  Cursor.SetResultSet(true);
  Cursor.SetSuppressTriggers(true);
  const std::string Password = Query.FEncrypted ? Query.FEncryptionPassword : std::string();
  const TScopedPassword Scoped(Cursor.DataSession(), Password);
  Cursor.CreateTable(Query.FLocaleID, Query.FUserMajorVersion, Query.FUserMinorVersion,
                     Query.FEncrypted, Password, Query.FDescription, IndexPageSize,
                     Definitions.BlobBlockSize, -1, nullptr, TCharSet{}, TCharSet{}, true, Fields,
                     Definitions.NumberOfIndexes, Indexes, true);
  ShowFieldOrigins(Cursor, Definitions.Fields);
  Query.FResultTable = &Cursor;
}

void SetLiveFieldMapping(TDataQuery& Query) {
  std::vector<TFieldDefinition> Fields;
  Fields.reserve(Query.FResultFields.size());
  for (const auto& Column : Query.FResultFields) {
    TFieldDefinition Field;
    if (Column->FIsExpression) {
      Field = TypedFieldDefinition(*Column);
      Field.FieldNum = Column->FResultNum;
      Field.ExpressionField = true;
      Field.ExpressionTokens = Column->FExpressionTokens.get();
    } else {
      // The master record's own field, under the column's name.
      Field = SourceFieldDefinition(*Column);
      if (SourceFieldNumber(*Column) > 0) Field.FieldNum = Column->FResultNum;
      Field.OriginFieldNum = Column->FFieldNum;
      SetFieldOrigin(Field, *Column);
    }
    Field.FieldName = Column->FResultName;
    Fields.push_back(std::move(Field));
  }
  Query.MasterSourceTable()->DataCursor()->SetFieldMapping(Fields);
}

}  // namespace kolvex
