/*
 * Reads the column definitions of a table once, then sends each row through a prepared INSERT. The
 * constructor fills FTextLengths and FNullTypes in layout order, the same order as the markers and
 * the cells of a row, so one index serves all of them. Append checks the row, binds its cells by
 * position and executes the statement.
 */
#include "data/src/table_writer.h"

#include "data/src/data_build_error.h"
#include "engine/components/params/param_images.h"
#include "engine/core/base/data_types.h"
#include "platform/dataset/params.h"

namespace kestrova::data {

namespace {

// Table "Parts" with columns CompId and CompProps gives "INSERT INTO Parts (CompId, CompProps)
// VALUES (?, ?)".
std::string InsertText(const std::string& Table, const std::vector<std::string>& Columns) {
  std::string names, markers;
  for (const std::string& Column : Columns) {
    names += (names.empty() ? "" : ", ") + Column;
    markers += markers.empty() ? "?" : ", ?";
  }
  return "INSERT INTO " + Table + " (" + names + ") VALUES (" + markers + ")";
}

// The parameter type of the column's values: a NULL is sent as a NULL of
// that type, since a marker takes the type of its value.
kolvex::TFieldType ParamTypeOf(const kolvex::TFieldDefinition& Field) {
  switch (Field.DataType) {
    case kolvex::kDataTypeString: return kolvex::ftString;
    case kolvex::kDataTypeSmallInt: return kolvex::ftSmallint;
    case kolvex::kDataTypeInteger: return kolvex::ftInteger;
    case kolvex::kDataTypeFloat: return kolvex::ftFloat;
    case kolvex::kDataTypeBlob:
      return Field.SubType == kolvex::kSubTypeMemo ? kolvex::ftMemo : kolvex::ftBlob;
    default: throw EDataBuildError("Column " + Field.FieldName + " is of a type the build never writes");
  }
}

// Parameters are matched to markers by position, so this must run once per cell in layout order,
// also for a Null cell.
void AddParam(kolvex::TParams& Params, const TCell& Cell, kolvex::TFieldType NullType) {
  kolvex::TParam& param = *Params.AddParam();
  switch (Cell.Kind) {
    case TCellKind::Null: param.SetDataType(NullType); break;
    case TCellKind::Integer: param.SetAsInteger(static_cast<int32_t>(Cell.Number)); break;
    case TCellKind::Float: param.SetAsFloat(Cell.Number); break;
    case TCellKind::Text: param.SetAsString(Cell.Text); break;
    case TCellKind::Memo: param.SetAsMemo(Cell.Text); break;
    case TCellKind::Blob: param.SetAsBlob(Cell.Text); break;
  }
}

}  // namespace

// The writer keeps a reference to Layout, not a copy, so the layout must outlive it. The inner
// block ends the cursor's life before the INSERT is prepared.
TTableWriter::TTableWriter(kolvex::TKolvexDatabase& Database, std::string Table,
                           const TRowLayout& Layout)
    : FTable(std::move(Table)), FLayout(Layout) {
  Database.Open();
  {
    kolvex::TDataCursor cursor(*Database.Handle());
    cursor.SetTableName(FTable);
    cursor.SetReadOnly(true);
    cursor.OpenCursor();
    for (const std::string& Column : FLayout.Columns()) {
      const kolvex::TFieldDefinition& field = cursor.GetFieldDefinitionByName(Column);
      FTextLengths.push_back(field.DataType == kolvex::kDataTypeString ? field.Length : 0);
      FNullTypes.push_back(ParamTypeOf(field));
    }
    cursor.CloseCursor();
  }
  FStatement = std::make_unique<kolvex::TQueryStatement>(*Database.Handle());
  FStatement->PrepareStatement(InsertText(FTable, FLayout.Columns()), 1, 1);
}

// Only Text cells bound for string columns are compared, by their size in bytes. A text of exactly
// the declared length passes.
void TTableWriter::CheckTextLengths(const TTableRow& Row) const {
  const std::vector<TCell>& cells = Row.Cells();
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (FTextLengths[i] != 0 && cells[i].Kind == TCellKind::Text &&
        cells[i].Text.size() > FTextLengths[i])
      throw EDataBuildError(FTable + "." + FLayout.Columns()[i] + " holds at most " +
                            std::to_string(FTextLengths[i]) + " characters: '" + cells[i].Text +
                            "' is refused, not cut");
}

void TTableWriter::Append(const TTableRow& Row) {
  // Layouts are compared by address, so a second layout with the same columns is refused too.
  // Cells carry no column names, and a different order would put values under the wrong markers.
  if (&Row.Layout() != &FLayout) throw EDataBuildError("A row of another layout for " + FTable);
  CheckTextLengths(Row);
  kolvex::TParams params;
  const std::vector<TCell>& cells = Row.Cells();
  for (std::size_t i = 0; i < cells.size(); ++i) AddParam(params, cells[i], FNullTypes[i]);
  // The statement receives a raw pointer into images.ValueBuffer, so images has to stay alive
  // until ExecuteStatement returns.
  const kolvex::TParamImages images = kolvex::BuildParamImages(params);
  const std::vector<const kolvex::TFieldDefinition*> definitions = images.DefinitionList();
  kolvex::TDataCursor* result = nullptr;
  std::string plan;
  FStatement->ExecuteStatement(result, definitions, images.ValueBuffer.data(), /*GenPlan=*/false,
                               plan);
  // Reached only when nothing above threw, so a refused row is not counted.
  ++FRowsWritten;
}

}  // namespace kestrova::data
