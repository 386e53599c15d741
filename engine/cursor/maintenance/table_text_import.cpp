// Text import: the lines of a delimited text file appended to a table.
//
// The file is read in chunks of kTextChunkSize bytes into a buffer one byte
// longer, whose last byte stays 0, so that the import parser always meets
// its end. A chunk is scanned line by line; once no further complete line
// (one ending in LF, alone or after CR) is left in it, the rest is moved to the front of
// the buffer and the next chunk is read behind it. A line that fills the
// whole buffer can therefore never end, and is an error. The last chunk is
// the one for which the file gave fewer bytes than asked; its last line
// needs no line end.
//
// A record is appended only once its whole line has been read and
// converted: an error in a line leaves nothing of it in the table.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/maintenance/remote_table_maintenance.h"
#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/text/import_parser.h"
#include "engine/core/text/text_formats.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/read/field_conversion.h"
#include "engine/cursor/maintenance/progress_steps.h"
#include "engine/cursor/maintenance/table_text.h"

namespace kolvex {
namespace {

// A value's text is cut to this many characters, the longest string field.
constexpr std::size_t kMaxValueLength = 512;

class TTextImporter {
 public:
  TTextImporter(TDataCursor& Cursor, char Delimiter, const std::string& DateFormat,
                const std::string& TimeFormat, char DecSeparator, bool ReadHeaders)
      : FCursor(Cursor),
        FDateFormat(DateFormat),
        FTimeFormat(TimeFormat),
        FDecSeparator(DecSeparator),
        FHeaderPending(ReadHeaders),
        FProgress(Cursor) {
    FParser.SetFieldDelimiter(Delimiter);
    FParser.SetErrorCode(KOLVEX_IMPORTERROR);
    FParser.SetErrorDBName(Cursor.ProperDataDirectoryName());
    FParser.SetErrorTableName(Cursor.ProperTableName());
    FParser.SetErrorContext("import data");
  }

  void SetColumns(std::span<const TFieldDefinition* const> FieldDefinitions) {
    FColumns = CursorColumnFields(FCursor, FieldDefinitions);
  }

  int32_t Run(TEngineFile& File) {
    FParser.SetExpression(FBuffer.data());
    if (!IsUsableTextDelimiter(FParser.FieldDelimiter())) FParser.InvalidError("Invalid delimiter");
    if (FColumns.empty() && !FHeaderPending) FParser.InvalidError("No fields specified");
    FRecord.resize(FCursor.RecordSize());
    FCursor.InitRecord(FRecord.data());
    const int64_t fileSize = File.GetSize();
    int64_t bytesRead = 0;
    std::size_t carried = 0;
    for (;;) {
      const auto asked = static_cast<int32_t>(TTableTextImport::kTextChunkSize - carried);
      const int32_t got = File.Read(FBuffer.data() + carried, asked, true);
      bytesRead += got;
      FDataEnd = carried + static_cast<std::size_t>(got);
      std::fill(FBuffer.begin() + static_cast<std::ptrdiff_t>(FDataEnd), FBuffer.end(), '\0');
      FLastChunk = got < asked;
      const std::size_t next = ScanChunk();
      // Each chunk's records reach the files as one batch: an exclusive
      // cursor would otherwise keep them all cached until it closes, and an
      // import cut short would leave none of them.
      FCursor.FlushBuffers(true, false, false, false, false);
      FProgress.Report(bytesRead, fileSize);
      if (FLastChunk) break;
      carried = FDataEnd - next;
      std::memmove(FBuffer.data(), FBuffer.data() + next, carried);
    }
    return FAppended;
  }

 private:
  // Scans the buffer from its start; the offset of the first line left for
  // the next chunk (the end of the data in the last chunk).
  std::size_t ScanChunk() {
    FParser.SetExpression(FBuffer.data());
    for (;;) {
      const char token = FParser.NextToken();
      const char* at = FParser.TokenPtr();
      if (*at == '\0') {
        // A 0 in the data would hide the rest of the file; and before the
        // last chunk the line fills the whole buffer.
        if (Offset(at) < FDataEnd || !FLastChunk) FParser.InvalidExpressionError();
        if (FLineHasContent) EndLine();
        return FDataEnd;
      }
      if (*at == FParser.FieldDelimiter()) {
        ++FColumn;
        FLineHasContent = true;
        FColumnHasValue = false;
      } else if (token == '\r' || token == '\n') {
        // Lines end in CR LF, or in LF alone as the system's own text files do.
        if (token == '\r' && FParser.NextToken() != '\n') FParser.ExpectedTokenError('\n');
        FParser.IncLine();
        EndLine();
        const char* lineStart = FParser.TokenPtr() + 1;
        if (!FLastChunk && !CompleteLineFollows(lineStart)) return Offset(lineStart);
      } else {
        TakeValue();
      }
    }
  }

  std::size_t Offset(const char* At) const { return static_cast<std::size_t>(At - FBuffer.data()); }

  bool CompleteLineFollows(const char* From) const {
    const char* end = FBuffer.data() + FDataEnd;
    return std::find(From, end, '\n') != end;
  }

  void TakeValue() {
    FLineHasContent = true;
    // A second value in one column: text glued to a quoted value ("a"b).
    if (FColumnHasValue) FParser.InvalidExpressionError();
    FColumnHasValue = true;
    if (FHeaderPending) {
      const TFieldDefinition& field = FCursor.GetFieldDefinitionByName(FParser.TokenAsString());
      if (FColumns.size() <= FColumn) FColumns.resize(FColumn + 1, nullptr);
      FColumns[FColumn] = &field;
      FHeaderNamed = true;
      return;
    }
    if (FColumn >= FColumns.size()) FParser.InvalidError("Invalid number of fields");
    if (FColumns[FColumn] != nullptr) StoreValue(*FColumns[FColumn]);
  }

  void StoreValue(const TFieldDefinition& Field) {
    if (Field.DataType == kDataTypeBlob) {
      FCursor.PutFieldByDefinition(Field, FRecord.data(), nullptr, false, false);
      return;
    }
    const std::string text = FParser.TokenAsString().substr(0, kMaxValueLength);
    FConversion.assign(std::max<std::size_t>(Field.DataSize, kMaxValueLength) + kConversionRoom, 0);
    std::memcpy(FConversion.data(), text.data(), text.size());
    const std::span<char> chars(reinterpret_cast<char*>(FConversion.data()), FConversion.size());
    bool converted = false;
    if (Field.DataType == kDataTypeFloat || Field.DataType == kDataTypeBcd)
      converted = ImportNumberText(chars, Field.DataType, Field.DataDecimals, FDecSeparator);
    else if (IsDateTimeField(Field.DataType))
      converted = ImportDateTimeText(chars, Field.DataType, FDateFormat, FTimeFormat);
    else
      converted = ConvertToField(kDataTypeString, static_cast<int32_t>(FConversion.size()), 0,
                                 Field, FConversion);
    if (!converted) FParser.InvalidExpressionError();
    FCursor.PutFieldByDefinition(Field, FRecord.data(), FConversion.data(), false, false);
  }

  void EndLine() {
    if (FHeaderPending) {
      FHeaderPending = false;
      if (!FHeaderNamed) FParser.InvalidError("No fields specified");
    } else if (FLineHasContent) {
      FCursor.AppendRecord(FRecord.data(), true, true, false, false, false);
      ++FAppended;
    }
    FCursor.InitRecord(FRecord.data());
    FColumn = 0;
    FLineHasContent = false;
    FColumnHasValue = false;
  }

  TDataCursor& FCursor;
  std::string FDateFormat;
  std::string FTimeFormat;
  char FDecSeparator;
  // The first line names the columns; it has named at least one.
  bool FHeaderPending;
  bool FHeaderNamed = false;
  TProgressSteps FProgress;
  TImportParser FParser;
  std::vector<char> FBuffer = std::vector<char>(TTableTextImport::kTextChunkSize + 1, '\0');
  // Bytes of file data in the buffer; whether they end the file.
  std::size_t FDataEnd = 0;
  bool FLastChunk = false;
  std::vector<const TFieldDefinition*> FColumns;
  std::vector<uint8_t> FRecord;
  std::vector<uint8_t> FConversion;
  // The line being read: its column, whether it holds a delimiter or a
  // value, whether the column holds a value.
  std::size_t FColumn = 0;
  bool FLineHasContent = false;
  bool FColumnHasValue = false;
  int32_t FAppended = 0;
};

}  // namespace

int32_t TTableTextImport::ImportTable(const std::string& FileToImport, char Delimiter,
                                      std::span<const TFieldDefinition* const> FieldDefinitions,
                                      const std::string& DateFormat, const std::string& TimeFormat,
                                      char DecSeparator, bool ReadHeaders, bool SendProgress) {
  static_cast<void>(SendProgress);
  TEngineFile file;
  file.SetFileName(FileToImport);
  file.SetExclusive(true);
  file.SetReadOnly(true);
  file.OpenFile();
  int32_t appended = 0;
  try {
    TTextImporter importer(FCursor, Delimiter, DateFormat, TimeFormat, DecSeparator, ReadHeaders);
    importer.SetColumns(FieldDefinitions);
    appended = importer.Run(file);
  } catch (...) {
    FCursor.ForceRefresh();
    throw;
  }
  FCursor.ForceRefresh();
  FCursor.DoProgress(100);
  return appended;
}

int32_t TDataCursor::ImportTable(const std::string& FileToImport, char Delimiter,
                                 std::span<const TFieldDefinition* const> FieldDefinitions,
                                 const std::string& DateFormat, const std::string& TimeFormat,
                                 char DecSeparator, bool ReadHeaders, bool SendProgress) {
  // A remote table's import file is the server's.
  if (IsRemote())
    return TRemoteTableMaintenance(*this).ImportTable(FileToImport, Delimiter, FieldDefinitions,
                                                      DateFormat, TimeFormat, DecSeparator,
                                                      ReadHeaders, SendProgress);
  return TTableTextImport(*this).ImportTable(FileToImport, Delimiter, FieldDefinitions, DateFormat,
                                             TimeFormat, DecSeparator, ReadHeaders, SendProgress);
}

}  // namespace kolvex
