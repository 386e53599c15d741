// TTableWriter: appends rows to one table of the database through one
// prepared INSERT statement with a `?` marker per column of its layout.
//
// A text longer than its column is refused with EDataBuildError naming the
// table, the column and the value: the engine would cut it to the column's
// length, and a cut part number or property code is a wrong part.
//
// Lifetime: the statement is registered with the database's engine
// directory; the writer is released before the database closes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/src/table_row.h"
#include "engine/components/session/database.h"
#include "engine/sql/statement/query_statement.h"
#include "platform/dataset/field_types.h"

namespace kestrova::data {

class TTableWriter {
 public:
  TTableWriter(kolvex::TKolvexDatabase& Database, std::string Table, const TRowLayout& Layout);

  // Raises EDataBuildError for a row of another layout or an overlong text.
  void Append(const TTableRow& Row);
  int32_t RowsWritten() const { return FRowsWritten; }

 private:
  void CheckTextLengths(const TTableRow& Row) const;

  std::string FTable;
  const TRowLayout& FLayout;
  // The declared length of each string column of the layout; 0 for the
  // columns of other types.
  std::vector<uint16_t> FTextLengths;
  std::vector<kolvex::TFieldType> FNullTypes;  // per column of the layout
  std::unique_ptr<kolvex::TQueryStatement> FStatement;
  int32_t FRowsWritten = 0;
};

}  // namespace kestrova::data
