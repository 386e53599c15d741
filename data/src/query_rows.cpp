/*
 * Runs one statement and copies its whole result into memory as optional strings. The list of
 * visible positions built from the field definitions drives both the column names and the values,
 * so value i of a row belongs to Columns[i]. The record buffer is shared by the fetch, GetField
 * and the BLOB reads, so each row is converted completely before the next fetch overwrites it.
 */
#include "data/src/query_rows.h"

#include <array>
#include <span>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/sql/statement/query_statement.h"

namespace kestrova::data {

namespace {

// 512 characters and the terminating zero: the longest text the engine
// converts a value to.
constexpr uint16_t kValueTextSize = 513;

// The BLOB calls get a copy of the record, so whatever they write there leaves the caller's row
// untouched. OpenBlob reports the size that the buffer needs, and the bytes are cut afterwards to
// the count GetBlob really delivered.
std::string BlobBytes(kolvex::TDataCursor& Cursor, uint16_t Pos, const std::vector<uint8_t>& Record) {
  std::vector<uint8_t> image = Record;
  int32_t size = 0, read = 0;
  Cursor.OpenBlob(Pos, image.data(), kolvex::TDataCursor::kBlobOpenRead, false, false, size);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  Cursor.GetBlob(Pos, image.data(), 0, bytes.data(), size, read, false);
  Cursor.FreeBlob(Pos, image.data(), false);
  bytes.resize(static_cast<std::size_t>(read));
  return bytes;
}

}  // namespace

TSelectedRows SelectRows(kolvex::TKolvexDatabase& Database, const std::string& Sql) {
  Database.Open();
  kolvex::TQueryStatement statement(*Database.Handle());
  statement.PrepareStatement(Sql, 1, 1);
  kolvex::TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, {}, nullptr, /*GenPlan=*/false, plan);
  TSelectedRows selected;
  // A statement that yields no cursor returns no columns and no rows.
  if (result == nullptr) return selected;
  kolvex::TDataCursor& cursor = *result;
  std::vector<uint16_t> visible;
  // Field positions count from 1, so the last one equals FieldCount().
  for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos)
    if (!cursor.GetFieldDefinitionByPos(pos).Hidden) {
      visible.push_back(pos);
      selected.Columns.push_back(cursor.GetFieldDefinitionByPos(pos).FieldName);
    }
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == kolvex::KOLVEX_NONE) {
    TSelectedRow& row = selected.Rows.emplace_back();
    for (const uint16_t pos : visible) {
      const kolvex::TFieldDefinition& field = cursor.GetFieldDefinitionByPos(pos);
      std::array<uint8_t, 1024> value{};
      bool blank = false;
      cursor.GetField(pos, record.data(), value.data(), blank);
      if (blank) {
        row.emplace_back();
      } else if (field.DataType == kolvex::kDataTypeBlob) {
        row.emplace_back(BlobBytes(cursor, pos, record));
      } else {
        // The conversion works in place: value holds the engine's own form before the call and
        // zero-terminated text after it.
        kolvex::ConvertFieldValue(field.DataType, field.DataSize, field.DataDecimals,
                                  kolvex::kDataTypeString, kValueTextSize, 0, std::span<uint8_t>(value));
        row.emplace_back(reinterpret_cast<const char*>(value.data()));
      }
    }
  }
  return selected;
}

}  // namespace kestrova::data
