// Text export: the visible records of a cursor written as lines of a
// delimited text file, in the form the text import reads back.
//
// Lines gather in an output buffer that is written to the file before it
// would pass kMaxOutput bytes, and once more at the end; when a value
// cannot be written, the complete lines before it are written all the same.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/maintenance/remote_table_maintenance.h"
#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/core/text/text_formats.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/maintenance/progress_steps.h"
#include "engine/cursor/maintenance/table_text.h"

namespace kolvex {
namespace {

constexpr std::size_t kMaxOutput = 65535;
// Room of the text of one value.
constexpr std::size_t kValueRoom = 4097;

// Whether the text of a field of DataType is its bytes as they stand.
bool IsRawBytesField(uint8_t DataType) {
  switch (DataType) {
    case kDataTypeString:
    case kDataTypeDate:
    case kDataTypeBlob:
    case kDataTypeBoolean:
    case kDataTypeSmallInt:
    case kDataTypeInteger:
    case kDataTypeFloat:
    case kDataTypeBcd:
    case kDataTypeTime:
    case kDataTypeTimestamp:
    case kDataTypeWord:
    case kDataTypeLargeInt:
      return false;
    default:
      return true;
  }
}

[[noreturn]] void RaiseExportError(const TDataCursor& Cursor, const std::string& Message,
                                   const std::string& FieldName = {}) {
  RaiseEngineError(KOLVEX_EXPORTERROR, {.DatabaseName = Cursor.ProperDataDirectoryName(),
                                        .TableName = Cursor.ProperTableName(),
                                        .FieldName = FieldName,
                                        .Message = Message});
}

class TTextExporter {
 public:
  TTextExporter(TDataCursor& Cursor, TEngineFile& File, char Delimiter,
                const std::string& DateFormat, const std::string& TimeFormat, char DecSeparator)
      : FCursor(Cursor),
        FFile(File),
        FDelimiter(Delimiter),
        FDateFormat(DateFormat),
        FTimeFormat(TimeFormat),
        FDecSeparator(DecSeparator) {}

  void SetColumns(std::span<const TFieldDefinition* const> FieldDefinitions) {
    FColumns = CursorColumnFields(FCursor, FieldDefinitions);
  }

  int32_t Run(bool WriteHeaders) {
    try {
      return WriteLines(WriteHeaders);
    } catch (...) {
      WriteOutput();
      throw;
    }
  }

 private:
  int32_t WriteLines(bool WriteHeaders) {
    if (WriteHeaders) {
      std::string line;
      for (std::size_t i = 0; i < FColumns.size(); ++i) {
        if (i > 0) line += FDelimiter;
        if (FColumns[i] != nullptr) line += FColumns[i]->FieldName;
      }
      AddLine(line);
    }
    TProgressSteps progress(FCursor);
    std::vector<uint8_t> record(FCursor.RecordSize());
    FCursor.SetToBegin();
    const int32_t total = FCursor.RecordCount();
    int32_t written = 0;
    for (;;) {
      const uint16_t result = FCursor.GetNextRecord(record.data());
      if (result == KOLVEX_EOF) break;
      FCursor.CheckError(result, "");
      FCursor.CalculateExpressionFields(record.data());
      std::string line;
      for (std::size_t i = 0; i < FColumns.size(); ++i) {
        if (i > 0) line += FDelimiter;
        if (FColumns[i] != nullptr) line += Entry(*FColumns[i], record.data());
      }
      AddLine(line);
      progress.Report(++written, total);
    }
    WriteOutput();
    return written;
  }

  void AddLine(std::string& Line) {
    Line += "\r\n";
    if (FOutput.size() + Line.size() > kMaxOutput) WriteOutput();
    FOutput += Line;
  }

  void WriteOutput() {
    if (FOutput.empty()) return;
    FFile.Write(FOutput.data(), static_cast<int32_t>(FOutput.size()));
    FOutput.clear();
  }

  // The entry of Field's value in Record: empty for a blank value or a BLOB.
  std::string Entry(const TFieldDefinition& Field, const uint8_t* Record) {
    if (Field.DataType == kDataTypeBlob) return {};
    FValue.assign(std::max<std::size_t>(kValueRoom, Field.DataSize + std::size_t{1}), 0);
    bool blank = true;
    TDataCursor::GetFieldByDefinition(Field, Record, FValue.data(), blank);
    if (blank) return {};
    const std::span<char> chars(reinterpret_cast<char*>(FValue.data()), FValue.size());
    bool converted = true;
    if (Field.DataType == kDataTypeFloat || Field.DataType == kDataTypeBcd)
      converted = ExportNumberText(chars, Field.DataType, FDecSeparator);
    else if (IsDateTimeField(Field.DataType))
      converted = ExportDateTimeText(chars, Field.DataType, FDateFormat, FTimeFormat);
    else if (Field.DataType != kDataTypeString)
      converted =
          ConvertFieldValue(Field.DataType, Field.DataSize, Field.DataDecimals, kDataTypeString,
                            static_cast<int32_t>(FValue.size()), 0, FValue);
    if (!converted) RaiseExportError(FCursor, "Error exporting data value", Field.FieldName);
    const std::string text(chars.data(), strnlen(chars.data(), chars.size() - 1));
    if (!ReadsBack(Field, text))
      RaiseExportError(FCursor, "Error exporting data value", Field.FieldName);
    return Field.DataType == kDataTypeString ? DoubleQuoted(text) : text;
  }

  // Whether the import gives Field's value back from its entry with Text.
  bool ReadsBack(const TFieldDefinition& Field, const std::string& Text) const {
    if (Text.find_first_of("\r\n") != std::string::npos) return false;
    if (Field.DataType == kDataTypeString) return true;
    // Outside quotes: a delimiter would split the value, a quote open it or
    // be undoubled, a leading blank be passed.
    if (Text.find(FDelimiter) != std::string::npos ||
        Text.find_first_of("'\"") != std::string::npos || Text.starts_with(' '))
      return false;
    // Raw bytes: the text ends at the first 0, so only zeros may follow.
    if (!IsRawBytesField(Field.DataType)) return true;
    const uint8_t* rest = FValue.data() + Text.size();
    return std::all_of(rest, FValue.data() + Field.DataSize,
                       [](uint8_t Byte) { return Byte == 0; });
  }

  static std::string DoubleQuoted(const std::string& Text) {
    std::string quoted = "\"";
    for (char ch : Text) {
      if (ch == '"') quoted += '"';
      quoted += ch;
    }
    return quoted + '"';
  }

  TDataCursor& FCursor;
  TEngineFile& FFile;
  char FDelimiter;
  std::string FDateFormat;
  std::string FTimeFormat;
  char FDecSeparator;
  std::vector<const TFieldDefinition*> FColumns;
  std::string FOutput;
  std::vector<uint8_t> FValue;
};

}  // namespace

int32_t TTableTextExport::ExportTable(const std::string& ExportToFile, char Delimiter,
                                      std::span<const TFieldDefinition* const> FieldDefinitions,
                                      const std::string& DateFormat, const std::string& TimeFormat,
                                      char DecSeparator, bool WriteHeaders, bool SendProgress) {
  static_cast<void>(SendProgress);
  if (FieldDefinitions.empty()) RaiseExportError(FCursor, "No fields specified for export data");
  if (!IsUsableTextDelimiter(Delimiter))
    RaiseExportError(FCursor, "Invalid delimiter for export data");
  TEngineFile file;
  file.SetFileName(ExportToFile);
  file.SetExclusive(true);
  TTextExporter exporter(FCursor, file, Delimiter, DateFormat, TimeFormat, DecSeparator);
  exporter.SetColumns(FieldDefinitions);
  file.CreateFile();
  const int32_t written = exporter.Run(WriteHeaders);
  file.CloseFile();
  FCursor.DoProgress(100);
  return written;
}

int32_t TDataCursor::ExportTable(const std::string& ExportToFile, char Delimiter,
                                 std::span<const TFieldDefinition* const> FieldDefinitions,
                                 const std::string& DateFormat, const std::string& TimeFormat,
                                 char DecSeparator, bool WriteHeaders, bool SendProgress) {
  // A remote table's export file is the server's.
  if (IsRemote())
    return TRemoteTableMaintenance(*this).ExportTable(ExportToFile, Delimiter, FieldDefinitions,
                                                      DateFormat, TimeFormat, DecSeparator,
                                                      WriteHeaders, SendProgress);
  return TTableTextExport(*this).ExportTable(ExportToFile, Delimiter, FieldDefinitions, DateFormat,
                                             TimeFormat, DecSeparator, WriteHeaders, SendProgress);
}

}  // namespace kolvex
