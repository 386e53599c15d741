/*
 * Columns and values are walked in step: entry i of FUpdateValues goes into entry i of
 * FUpdateFields, so the lists must match in length. BLOBs go through the cursor and other NULLs
 * are blanked, while the remaining values pass through ConvertForTarget into one buffer reused
 * from column to column.
 */
#include "engine/sql/execute/target_values.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/execute/aggregates.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

// Value's image converted to Field's type in a buffer of its own: the
// tree's buffer keeps the value in the tree's type, which a constant is not
// evaluated into again for the next row.
void ConvertForTarget(const TDataQuery& Query, const TUpdateField& Field, const TUpdateValue& Value,
                      std::vector<uint8_t>& Bytes) {
  const TExpToken& Tree = *Value.FExpressionTokens;
  // Zeroes what the previous column left and keeps at least the minimum size, since the conversion
  // works in this buffer and the target type may need more room than the source.
  Bytes.assign(std::max<std::size_t>(static_cast<std::size_t>(Tree.ValueBufferSize()),
                                     TExpToken::kMinValueBufferSize),
               0);
  std::memcpy(Bytes.data(), Tree.Value(), static_cast<std::size_t>(Tree.ValueBufferSize()));
  if (!ConvertFieldValue(Tree.FDataType, Tree.DataSize(), Tree.FDataDecimals, Field.FDataType,
                         Field.FDataSize, Field.FDataDecimals, Bytes))
    Query.QueryStatement().ExecuteError(
        "Internal error: type mismatch between column " + Field.FFieldName +
        " and constant value " + Value.FExpressionLiteral + " in " +
        std::string(QueryTypeName(Query.QueryType())) + " statement");
}

}  // namespace

void StoreTargetValues(const TDataQuery& Query, uint8_t* Record) {
  TDataCursor& Target = *Query.MasterSourceTable()->DataCursor();
  const bool Update = Query.QueryType() == kQueryUpdate;
  std::vector<uint8_t> Bytes;
  for (std::size_t i = 0; i < Query.FUpdateFields.size(); ++i) {
    const TUpdateField& Field = *Query.FUpdateFields[i];
    const TUpdateValue& Value = *Query.FUpdateValues[i];
    TExpToken& Tree = *Value.FExpressionTokens;
    // Tested before the general NULL case, because a NULL BLOB in an UPDATE needs its old value
    // emptied through the cursor, not just a blank field.
    if (Field.FDataType == kDataTypeBlob) {
      if (!Tree.FIsNull)
        WriteBlobColumn(Target, Field.FFieldNum, Record, Tree.Value(), BlobValueLength(Tree));
      else if (Update)
        WriteBlobColumn(Target, Field.FFieldNum, Record, nullptr, 0);
      else
        Target.PutPhysicalField(Field.FFieldNum, Record, nullptr, false);
      continue;
    }
    if (Tree.FIsNull) {
      Target.PutPhysicalField(Field.FFieldNum, Record, nullptr, false);
      continue;
    }
    ConvertForTarget(Query, Field, Value, Bytes);
    Target.PutPhysicalField(Field.FFieldNum, Record, Bytes.data(), false);
  }
}

}  // namespace kolvex
