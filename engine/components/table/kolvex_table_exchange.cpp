// TKolvexTable: a table exchanged with delimited text files and with
// streams in the engine's stream format.
//
// Every call holds the database through the table-operation use flag and
// runs on the own cursor while the table is open, else on a cursor opened
// shared for the call. The cursor reports progress to the matching event
// for the length of the call only.
#include <functional>
#include <memory>
#include <vector>

#include "engine/components/table/kolvex_table.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {

// Progress of one exchange: the cursor's progress callback fires Event with
// the table as sender; removed again when the call ends.
class TExchangeProgress {
 public:
  TExchangeProgress(TDataCursor& Cursor, TKolvexTable& Table,
                    const TKolvexTable::TProgressEvent& Event)
      : FCursor(Cursor), FTable(Table), FEvent(Event) {
    FCursor.SetProgressCallback(this, &Report);
  }
  ~TExchangeProgress() { FCursor.SetProgressCallback(nullptr, nullptr); }
  TExchangeProgress(const TExchangeProgress&) = delete;
  TExchangeProgress& operator=(const TExchangeProgress&) = delete;

 private:
  static bool Report(void* ClientData, uint16_t PercentDone) {
    auto& progress = *static_cast<TExchangeProgress*>(ClientData);
    if (progress.FEvent) progress.FEvent(&progress.FTable, PercentDone);
    return true;
  }

  TDataCursor& FCursor;
  TKolvexTable& FTable;
  const TKolvexTable::TProgressEvent& FEvent;
};

// The columns of a text exchange: private copies of the cursor's field
// definitions, in column order, with a null pointer for a skipped column.
struct TExchangeColumns {
  std::vector<std::unique_ptr<TFieldDefinition>> Definitions;
  std::vector<const TFieldDefinition*> Slots;

  void Add(const TFieldDefinition* Definition) {
    if (Definition == nullptr) {
      Slots.push_back(nullptr);
      return;
    }
    Definitions.push_back(std::make_unique<TFieldDefinition>(*Definition));
    Slots.push_back(Definitions.back().get());
  }
};

// Runs Exchange on an open table's cursor or a temporary one; the open
// table then reads its position again, also after a failure (records
// appended before it stay), which passes on as it was.
void ExchangeThenResync(TKolvexTable& Table, bool Open, const std::function<void()>& Exchange) {
  try {
    Exchange();
  } catch (...) {
    if (Open) {
      try {
        Table.CursorPosChanged();
        Table.UpdateCursorPos();
        Table.Resync(0);
      } catch (...) {
        // The exchange's own failure is the one to report.
      }
    }
    throw;
  }
  if (!Open) return;
  Table.CursorPosChanged();
  Table.UpdateCursorPos();
  Table.Resync(0);
}

// Every field of Cursor in order.
TExchangeColumns AllFieldColumns(const TDataCursor& Cursor) {
  TExchangeColumns columns;
  for (int32_t i = 1; i <= Cursor.FieldCount(); ++i)
    columns.Add(&Cursor.GetFieldDefinitionByPos(i));
  return columns;
}

}  // namespace

void TKolvexTable::ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders,
                               const TStringList* FieldsToImport, const std::string& DateFormat,
                               const std::string& TimeFormat, char DecSeparator) {
  ReadThroughCursor(kDBFlagTableOperation, /*OpenTemp=*/true, [&](TDataCursor& Cursor) {
    const bool open = Active();
    if (open) CheckBrowseMode();
    // With ReadHeaders the header line names the columns.
    TExchangeColumns columns;
    if (!ReadHeaders && FieldsToImport == nullptr) {
      columns = AllFieldColumns(Cursor);
    } else if (!ReadHeaders) {
      for (int i = 0; i < FieldsToImport->Count(); ++i) {
        const std::string& name = FieldsToImport->Strings(i);
        columns.Add(Cursor.FieldExists(name) ? &Cursor.GetFieldDefinitionByName(name) : nullptr);
      }
    }
    ExchangeThenResync(*this, open, [&] {
      TExchangeProgress progress(Cursor, *this, OnImportProgress);
      Cursor.ImportTable(FileToImport, Delimiter, columns.Slots, DateFormat, TimeFormat,
                         DecSeparator, ReadHeaders, /*SendProgress=*/bool(OnImportProgress));
    });
  });
}

void TKolvexTable::ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders,
                               const TStringList* FieldsToExport, const std::string& DateFormat,
                               const std::string& TimeFormat, char DecSeparator) {
  ReadThroughCursor(kDBFlagTableOperation, /*OpenTemp=*/true, [&](TDataCursor& Cursor) {
    const bool open = Active();
    if (open) CheckBrowseMode();
    TExchangeColumns columns;
    if (FieldsToExport == nullptr) {
      columns = AllFieldColumns(Cursor);
    } else {
      // A name the table lacks raises the engine's error.
      for (int i = 0; i < FieldsToExport->Count(); ++i)
        columns.Add(&Cursor.GetFieldDefinitionByName(FieldsToExport->Strings(i)));
    }
    TExchangeProgress progress(Cursor, *this, OnExportProgress);
    Cursor.ExportTable(ExportToFile, Delimiter, columns.Slots, DateFormat, TimeFormat, DecSeparator,
                       WriteHeaders, /*SendProgress=*/bool(OnExportProgress));
    if (open) {
      CursorPosChanged();
      UpdateCursorPos();
    }
  });
}

void TKolvexTable::LoadFromStream(TStream& SourceStream) {
  ReadThroughCursor(kDBFlagTableOperation, /*OpenTemp=*/true, [&](TDataCursor& Cursor) {
    const bool open = Active();
    if (open) CheckBrowseMode();
    ExchangeThenResync(*this, open, [&] {
      TExchangeProgress progress(Cursor, *this, OnLoadFromStreamProgress);
      std::vector<uint8_t> buffer(static_cast<size_t>(SourceStream.Size()));
      SourceStream.SetPosition(0);
      SourceStream.ReadBuffer(buffer.data(), static_cast<int64_t>(buffer.size()));
      Cursor.LoadFromStream(buffer, TDataCursor::kStreamRecords);
    });
  });
}

void TKolvexTable::SaveToStream(TStream& DestStream) {
  ReadThroughCursor(kDBFlagTableOperation, /*OpenTemp=*/true, [&](TDataCursor& Cursor) {
    const bool open = Active();
    if (open) CheckBrowseMode();
    std::vector<uint8_t> buffer;
    {
      TExchangeProgress progress(Cursor, *this, OnSaveToStreamProgress);
      Cursor.SaveToStream(buffer, TDataCursor::kStreamRecords);
    }
    DestStream.SetSize(0);
    DestStream.SetPosition(0);
    DestStream.WriteBuffer(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (open) {
      CursorPosChanged();
      UpdateCursorPos();
    }
  });
}

}  // namespace kolvex
