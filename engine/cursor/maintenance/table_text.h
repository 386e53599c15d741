// Text import and export: a table's records read from and written to
// delimited text files.
//
// Delimited text files: lines end in CR LF (or LF), values are separated by the
// Delimiter and may be enclosed in single or double quotes, in which a
// doubled quote stands for one. A column's definition names one of the
// cursor's fields (by name, ignoring case: KOLVEX_OUTOFRANGE for none);
// a null entry skips that column. Floats and BCD values are written and
// read with DecSeparator, dates, times and timestamps with DateFormat and
// TimeFormat (a timestamp: date, blank, time); other values in the
// engine's text forms. BLOB values are neither imported nor exported.
// The Delimiter may be no line end, blank, quote character or 0. Progress
// goes to the progress callback in the session's steps, 100 last;
// SendProgress matters only to a remote session.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

// Appends the lines of a delimited text file to the cursor's table. Errors
// are engine errors naming the cursor's table and database. The object only
// refers to the cursor, which must outlive it, and is used on the cursor's
// thread.
class TTableTextImport {
 public:
  static constexpr int32_t kTextChunkSize = 65536;

  explicit TTableTextImport(TDataCursor& Cursor) : FCursor(Cursor) {}

  // Appends each line that holds a delimiter or a value as a new record
  // through AppendRecord, the record first initialised with the defaults;
  // blank lines are passed. With ReadHeaders the first line names the
  // fields of its columns. The file is read in chunks of kTextChunkSize
  // bytes, so no line may be longer. Malformed text raises
  // KOLVEX_IMPORTERROR with a message ending in " in import data" and the
  // line (counted from 1 in each chunk) and column; records appended
  // before stay, and no record is half appended. The records appended.
  int32_t ImportTable(const std::string& FileToImport, char Delimiter,
                      std::span<const TFieldDefinition* const> FieldDefinitions,
                      const std::string& DateFormat, const std::string& TimeFormat,
                      char DecSeparator, bool ReadHeaders, bool SendProgress);

 private:
  TDataCursor& FCursor;
};

// Writes the cursor's visible records to a delimited text file. Errors are
// engine errors naming the cursor's table and database. The object only
// refers to the cursor, which must outlive it, and is used on the cursor's
// thread.
class TTableTextExport {
 public:
  explicit TTableTextExport(TDataCursor& Cursor) : FCursor(Cursor) {}

  // Writes the visible records in the cursor's order, with a line of the
  // field names first when WriteHeaders, to the new file ExportToFile.
  // String values are enclosed in double quotes with each one inside
  // doubled; a blank value is an empty entry. A value whose text the import
  // would not read back (a line end in it; outside quotes a delimiter, a
  // quote character or a leading blank; bytes after a 0) raises
  // KOLVEX_EXPORTERROR "Error exporting data value" naming the field; the
  // lines before it stay in the file. The records written.
  int32_t ExportTable(const std::string& ExportToFile, char Delimiter,
                      std::span<const TFieldDefinition* const> FieldDefinitions,
                      const std::string& DateFormat, const std::string& TimeFormat,
                      char DecSeparator, bool WriteHeaders, bool SendProgress);

 private:
  TDataCursor& FCursor;
};

// ---- What the import and the export share ----

// Whether Delimiter can separate values in a delimited text file. A line
// end or 0 would end the value, a blank is passed before each value and a
// quote character opens a quoted value, so none of them can separate.
inline bool IsUsableTextDelimiter(char Delimiter) {
  return Delimiter != 0 && Delimiter != '\r' && Delimiter != '\n' && Delimiter != ' ' &&
         Delimiter != '\'' && Delimiter != '"';
}

// Whether a field of DataType is written and read with the date and time
// formats.
inline bool IsDateTimeField(uint8_t DataType) {
  return DataType == kDataTypeDate || DataType == kDataTypeTime || DataType == kDataTypeTimestamp;
}

// The cursor's own definition of each given column's field; null where the
// column is skipped.
inline std::vector<const TFieldDefinition*> CursorColumnFields(
    const TDataCursor& Cursor, std::span<const TFieldDefinition* const> FieldDefinitions) {
  std::vector<const TFieldDefinition*> columns;
  for (const TFieldDefinition* field : FieldDefinitions)
    columns.push_back(field == nullptr ? nullptr
                                       : &Cursor.GetFieldDefinitionByName(field->FieldName));
  return columns;
}

}  // namespace kolvex
