// The mirror of a remote SELECT's result: a cursor opened without requests
// on the result the server keeps, described by the prepare's reply (its
// database, the server's cursor, the table, the fields a live result maps)
// and brought to the server's state by each execution's reply.
//
// Reply blocks after the prepare's own values, for a SELECT:
//   live result only: the result's database name; from servers of 4.24 on
//                     its server id (4 bytes)
//   the server's cursor: id, table name, Exclusive, Temporary, ResultSet,
//                     SourceTable
//   the table's static information (when the server sends it with an open)
//   live result without "*" only: the field count (2 bytes), then per field
//                     its values in the order of the stored definition
//                     (field_definition.h), each a block, ExpressionTokens
//                     left out; a computed field's packed expression follows
//                     its values as one block (the token numbering of 4.05
//                     and older renumbered)
// and after an execution's own values: the cursor state and the index slot.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/sql/statement/query_statement.h"

namespace kolvex {
namespace {

// Servers from 4.24 on name a live result's database by its server id too.
constexpr int64_t kResultDatabaseIDVersion = 42400;
// The database a canned result lives in.
constexpr const char* kRemoteQueryDatabase = "Remote_Query";

[[noreturn]] void RaiseBadResultFields(const char* What) {
  RaiseEngineError(KOLVEX_UNCOMPRESS, {.Message = What});
}

std::string UnpackResultFieldText(TRemoteUnpacker& Reply, std::size_t Room) {
  std::string text = Reply.UnpackString();
  if (text.size() > Room) RaiseBadResultFields("result field text longer than its room");
  return text;
}

// One field's values, in the order of the stored definition.
TFieldDefinition UnpackResultFieldValues(TRemoteUnpacker& Reply) {
  TFieldDefinition field;
  field.FieldNum = Reply.UnpackWord();
  field.FieldName = UnpackResultFieldText(Reply, kMaxFieldNameLength);
  field.Description = UnpackResultFieldText(Reply, kMaxFieldTextLength);
  field.DataType = Reply.UnpackByte();
  field.SubType = Reply.UnpackByte();
  field.Length = Reply.UnpackWord();
  field.Decimals = Reply.UnpackByte();
  field.DataSize = Reply.UnpackWord();
  field.DataDecimals = Reply.UnpackByte();
  field.Offset = Reply.UnpackWord();
  field.Required = Reply.UnpackBoolean();
  field.CharCase = Reply.UnpackByte();
  field.Minimum = UnpackResultFieldText(Reply, kMaxFieldTextLength);
  field.Maximum = UnpackResultFieldText(Reply, kMaxFieldTextLength);
  field.Default = UnpackResultFieldText(Reply, kMaxFieldTextLength);
  field.Compression = Reply.UnpackByte();
  field.ExpressionField = Reply.UnpackBoolean();
  field.Hidden = Reply.UnpackBoolean();
  field.FieldOrigin = UnpackResultFieldText(Reply, kMaxFieldTextLength);
  field.OriginFieldNum = Reply.UnpackWord();
  field.FieldPos = Reply.UnpackWord();
  field.FieldDatabaseOrigin = UnpackResultFieldText(Reply, kMaxFieldTextLength);
  return field;
}

}  // namespace

void TQueryStatement::OpenRemoteResult(TRemoteUnpacker& Reply) {
  CloseRemoteResult();
  try {
    std::string databaseName = kRemoteQueryDatabase;
    int32_t databaseID = 0;
    if (FIsLiveResult) {
      databaseName = Reply.UnpackString();
      if (DataSession().RemoteChannel().RemoteEngineVersion() >= kResultDatabaseIDVersion)
        databaseID = Reply.UnpackInteger();
    }
    FRemoteResultDataDirectory = &DataSession().OpenResultDataDirectory(databaseName, databaseID);
    FRemoteResultTable =
        std::make_unique<TDataCursor>(*FRemoteResultDataDirectory, /*NoRemoteCall=*/true);
    FRemoteResultTable->UnpackResultSetInfo(Reply);
    FRemoteResultTable->OpenRemoteResultSet(Reply);
    if (!FIsLiveResult) return;
    if (FSelectAllColumns)
      FRemoteResultTable->SetDefaultFieldMapping();
    else
      FRemoteResultTable->SetRemoteFieldMapping(UnpackResultSetFields(Reply));
  } catch (...) {
    CloseRemoteResult();
    throw;
  }
}

std::vector<TFieldDefinition> TQueryStatement::UnpackResultSetFields(TRemoteUnpacker& Reply) {
  const uint16_t count = Reply.UnpackWord();
  if (count > kMaxFieldCount) RaiseBadResultFields("too many result fields");
  const bool oldTokenTypes =
      DataSession().RemoteChannel().RemoteEngineVersion() <= kOldExpTokenTypesEngineVersion;
  std::vector<TFieldDefinition> fields;
  for (uint16_t i = 0; i < count; ++i) {
    TFieldDefinition field = UnpackResultFieldValues(Reply);
    if (field.ExpressionField) {
      std::vector<uint8_t> packed(static_cast<std::size_t>(std::max(Reply.NextBlockLength(), 0)));
      Reply.Unpack(packed);
      TExpToken* root = nullptr;
      UnpackExpTokenTree(packed, root,
                         {.DatabaseName = ProperDataDirectoryName(), .FieldName = field.FieldName});
      if (oldTokenTypes) ConvertFromOldExpTokenTypes(root);
      FRemoteResultTokens.emplace_back(root);
      field.ExpressionTokens = root;
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

void TQueryStatement::CloseRemoteResult() noexcept {
  // The cursor goes before its tokens and its database.
  FRemoteResultTable.reset();
  FRemoteResultTokens.clear();
  if (FRemoteResultDataDirectory == nullptr) return;
  // Closing a database the client did not open on the server sends
  // nothing; one it did is closed whatever the server says.
  try {
    DataSession().CloseDataDirectory(*std::exchange(FRemoteResultDataDirectory, nullptr));
  } catch (const std::exception&) {
  }
}

void TQueryStatement::SaveRemoteResult(const std::string& NewDataDirectoryName,
                                       const std::string& NewTableName) {
  if (FRemoteResultTable == nullptr) FContext.ExecuteError("No query result to save");
  RemoteExchange(REQUEST_SAVERESULT, [&](TRemotePacker& Request) {
    Request.PackString(NewDataDirectoryName);
    Request.PackString(NewTableName);
    Request.PackBoolean(FContext.FProgress.Callback != nullptr);
  });
}

}  // namespace kolvex
