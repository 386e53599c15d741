// A cursor's rows as text, for tests that compare whole results: the
// visible columns, BLOBs with their bytes, any other value as the engine
// writes it as text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex::sql_test {

// The visible columns of the cursor's rows from the first, each row as
// "a|b|c" (NULL for a blank value), rows separated by "; ".
inline std::string RowsText(TDataCursor& Cursor) {
  std::string Text;
  std::vector<uint8_t> Record(Cursor.RecordSize());
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == KOLVEX_NONE) {
    if (!Text.empty()) Text += "; ";
    bool First = true;
    for (uint16_t Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) {
      const TFieldDefinition& Field = Cursor.GetFieldDefinitionByPos(Pos);
      if (Field.Hidden) continue;
      Text += First ? "" : "|";
      First = false;
      std::array<uint8_t, 1024> Value{};
      bool Blank = false;
      Cursor.GetField(Pos, Record.data(), Value.data(), Blank);
      if (Blank) {
        Text += "NULL";
        continue;
      }
      if (Field.DataType == kDataTypeBlob) {
        std::vector<uint8_t> Image = Record;
        int32_t Size = 0, Read = 0;
        Cursor.OpenBlob(Pos, Image.data(), TDataCursor::kBlobOpenRead, false, false, Size);
        std::string Bytes(static_cast<std::size_t>(Size), '\0');
        Cursor.GetBlob(Pos, Image.data(), 0, Bytes.data(), Size, Read, false);
        Cursor.FreeBlob(Pos, Image.data(), false);
        Text += Bytes;
        continue;
      }
      ConvertFieldValue(Field.DataType, Field.DataSize, Field.DataDecimals, kDataTypeString, 513, 0,
                        std::span<uint8_t>(Value));
      Text += reinterpret_cast<const char*>(Value.data());
    }
  }
  return Text;
}

// A statement and the rows it gives, as RowsText writes them: one line of a
// table of cases.
struct TStatementRows {
  const char* Text;
  const char* Rows;
};

}  // namespace kolvex::sql_test
