// Copying an open table: a new table made like it, filled with its records,
// to another name or database.
#include "engine/cursor/maintenance/remote_table_maintenance.h"
#include "engine/cursor/maintenance/table_copy.h"

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/field_types.h"
#include "engine/cursor/read/blob_copy.h"
#include "engine/cursor/maintenance/table_create.h"

namespace kolvex {

namespace {

// The database a copy goes to, closed again when the copy ends unless it is
// the source's own.
class TCopyTarget {
 public:
  // Trailing backslashes go before the empty test, so a name made of nothing but backslashes also
  // means the source's own database. A name such as "data\" is opened as "data" with the path
  // "data/"; "Memory" is opened with an empty path.
  TCopyTarget(TDataDirectory& Source, std::string Name) {
    while (!Name.empty() && Name.back() == '\\') Name.pop_back();
    if (Name.empty()) {
      FDirectory = &Source;
      return;
    }
    TDataSession& session = Source.DataSession();
    if (Name == "Memory")
      FDirectory = &session.OpenDataDirectory(Name, "", false, false);
    else
      FDirectory = &session.OpenDataDirectory(Name, Name + "/", false, false);
    // Set only after the open has returned: a failing open throws out of the constructor, the
    // destructor does not run, and nothing is closed that was not opened.
    FOpened = true;
  }
  // The source's own directory is left open, because the source cursor still works in it.
  ~TCopyTarget() {
    if (FOpened) FDirectory->DataSession().CloseDataDirectory(*FDirectory);
  }
  // A second object holding the same directory would close it twice.
  TCopyTarget(const TCopyTarget&) = delete;
  TCopyTarget& operator=(const TCopyTarget&) = delete;
  TDataDirectory& Directory() const { return *FDirectory; }

 private:
  TDataDirectory* FDirectory = nullptr;
  bool FOpened = false;
};

}  // namespace

void TTableCopy::Run(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                     bool CopyIndexes, bool SendProgress, bool CopyData) {
  static_cast<void>(SendProgress);
  FCursor.CheckTransaction();
  // Declared before the copy's cursor, so it is destroyed after it: the cursor is gone before the
  // database it works in is closed, also when an error unwinds.
  TCopyTarget target(FCursor.DataDirectory(), NewDataDirectoryName);

  // Hidden fields stand after the visible ones: the visible ones are the
  // copy's fields, computed ones stored.
  std::vector<TFieldDefinition> fields;
  // Runs parallel to fields: entry i holds the source position of the copy's field i + 1. With
  // four fields of which the second is hidden it is {1, 3, 4}, and source field 3 becomes field 2
  // of the copy.
  std::vector<uint16_t> sourcePositions;
  for (int32_t pos = 1; pos <= FCursor.FieldCount(); ++pos) {
    TFieldDefinition field = FCursor.GetFieldDefinitionByPos(pos);
    if (field.Hidden) continue;
    // The creation validates with expression fields disallowed, so a field still marked as
    // computed would raise KOLVEX_INVALIDFLDTYPE.
    field.ExpressionField = false;
    field.ExpressionTokens = nullptr;
    fields.push_back(field);
    sourcePositions.push_back(static_cast<uint16_t>(pos));
  }
  TDataCursor copy(target.Directory());
  TTableCopier copier(FCursor);
  copier.CreateTableLike(copy, NewTableName, fields, CopyIndexes);
  // The copy's layout may differ from the source's (hidden or computed
  // fields): each record gets the hash of its own image.
  if (CopyData) copier.FillTableLike(copy, sourcePositions, false);
}

void TTableCopier::CreateTableLike(TDataCursor& Target, const std::string& TargetTableName,
                                   std::vector<TFieldDefinition>& Fields, bool CopyIndexes) {
  // The validation normalises the definitions through these pointers, so the caller's Fields
  // change (names, sizes, offsets). Fields must not grow or shrink while the pointers are in use.
  std::vector<TFieldDefinition*> fieldPointers;
  for (TFieldDefinition& field : Fields) fieldPointers.push_back(&field);
  // Slots left untouched count as not given: an empty primary slot is completed to the automatic
  // RecordID index, and an empty text slot makes no text index.
  std::array<TIndexDefinition, kIndexSlotCount> indexes{};
  uint8_t numberOfIndexes = 0;
  if (CopyIndexes) {
    TDataTable& table = FSource.Table();
    const auto namesCopiedField = [&](const TIndexDefinition& Index) {
      for (int32_t i = 0; i < Index.KeyFieldCount && Index.KeyFields[i] != 0; ++i)
        if (Index.KeyFields[i] > FSource.FieldCount() && Index.KeyFields[i] != kRecordIDFieldNum &&
            Index.KeyFields[i] != kRecordHashFieldNum)
          return false;
      return true;
    };
    // The automatic primary index is made anew by the validation.
    if (!table.AutoPrimaryIndex()) indexes[kPrimaryIndexPos] = table.GetIndexDefinition(0);
    // Indexes that are left out leave no hole, since the validation expects a named index in each
    // slot from 1 to the count. If slot 2 of three is skipped, the source's slots 1 and 3 become
    // slots 1 and 2 of the copy.
    for (int32_t slot = 1; slot <= table.IndexCount(); ++slot) {
      const TIndexDefinition& index = table.GetIndexDefinition(static_cast<uint8_t>(slot));
      if (namesCopiedField(index)) indexes[++numberOfIndexes] = index;
    }
    indexes[kTextIndexPos] = table.GetIndexDefinition(kTextIndexPos);
  }
  std::array<TIndexDefinition*, kIndexSlotCount> indexPointers{};
  for (int32_t slot = 0; slot < kIndexSlotCount; ++slot) indexPointers[slot] = &indexes[slot];

  FSource.GetTextIndexParams();
  const std::vector<std::string>& stopWords = FSource.TextStopWords().Strings();
  Target.SetTableName(TargetTableName);
  Target.SetErrorTableName(FSource.ProperTableName());
  // TTableCreate::Run checks for an exclusive cursor before it does anything else.
  Target.SetExclusive(true);
  // The literal true lets the new table replace an existing one of that name; the closing false
  // leaves Target closed, so that FillTableLike can set its options before opening it.
  TTableCreate(Target).Run(
      FSource.LocaleID(), FSource.UserMajorVersion(), FSource.UserMinorVersion(),
      FSource.Encrypted(), FSource.Password(), FSource.Description(), FSource.IndexPageSize(),
      FSource.BlobBlockSize(), FSource.LastAutoIncID(), &stopWords, FSource.TextSpaceChars(),
      FSource.TextIncludeChars(), true, fieldPointers, numberOfIndexes, indexPointers, false);
}

int32_t TTableCopier::FillTableLike(TDataCursor& Target, std::span<const uint16_t> SourcePositions,
                                    bool KeepRecords) {
  // Both are set before the open, so that the appended images keep the RecordIDs taken from the
  // source and the copying fires no triggers.
  Target.SetSuppressRecordIDs(true);
  Target.SetSuppressTriggers(true);
  Target.OpenCursor();
  Target.SelectIndex(kPhysicalOrderSlot);
  FSource.SetToBegin();
  const int32_t copied = AppendRecordsTo(Target, SourcePositions, KeepRecords);
  // Ids handed out before are never handed out again.
  Target.SetLastAutoIncID(FSource.LastAutoIncID());
  // The records alone would not give this value: if the source's last RecordID is 10 and records 9
  // and 10 were deleted, the highest copied one is 8, yet the copy must go on from 10.
  Target.SetLastRecordID(FSource.LastRecordID());
  Target.CloseCursor();
  return copied;
}

// One source buffer and one image serve all records, so each turn initialises the image anew and
// gives up its BLOBs at the end, whether the append succeeded or threw.
int32_t TTableCopier::AppendRecordsTo(TDataCursor& Target,
                                      std::span<const uint16_t> SourcePositions, bool KeepRecords) {
  // Used only as the divisor for the progress, and only once a record has been copied, so an empty
  // table does not divide by zero.
  const int32_t total = FSource.RecordCount();
  const uint16_t step = FSource.ProgressPercent();
  std::vector<uint8_t> source(FSource.RecordSize());
  std::vector<uint8_t> image(Target.RecordSize());
  std::vector<uint8_t> value;
  int32_t copied = 0;
  int32_t reported = -1;
  for (;;) {
    const uint16_t result = FSource.GetNextRecord(source.data());
    if (result == KOLVEX_EOF) break;
    FSource.CheckError(result, "");
    if (TDataCursor::GetRecordStatus(source.data()) == kRecordDeleted) continue;
    // Computed fields become stored ones in the copy, so their values must be in the source buffer
    // before the fields are read.
    FSource.CalculateExpressionFields(source.data());
    Target.InitRecord(image.data());
    try {
      for (std::size_t i = 0; i < SourcePositions.size(); ++i) {
        const uint16_t from = SourcePositions[i];
        const auto to = static_cast<uint16_t>(i + 1);
        const TFieldDefinition& field = Target.GetFieldDefinitionByPos(to);
        bool blank = false;
        // Without a value buffer the call tells only whether the field is blank.
        FSource.GetField(from, source.data(), nullptr, blank);
        if (blank) {
          Target.PutField(to, image.data(), nullptr, false, false);
        } else if (field.DataType == kDataTypeBlob) {
          // A BLOB's content is not in the record buffer and needs its own copy.
          CopyBlobValue(FSource, from, source.data(), Target, to, image.data());
        } else {
          // Sized by the target field and zeroed, so that no bytes of the previous field's value
          // are carried into this one.
          value.assign(field.DataSize, 0);
          FSource.GetField(from, source.data(), value.data(), blank);
          Target.PutField(to, image.data(), value.data(), false, false);
        }
      }
      TDataCursor::PutRecordID(image.data(), TDataCursor::GetRecordID(source.data()));
      if (KeepRecords)
        TDataCursor::PutRecordHash(image.data(), TDataCursor::GetRecordHash(source.data()));
      // KeepRecords turns two of the flags in opposite directions: either the hash just put into
      // the image stays, or the append computes one from the new image.
      Target.AppendRecord(image.data(), false, !KeepRecords, false, KeepRecords, false);
    } catch (...) {
      // The image may already hold copied BLOBs when a later field or the append fails; they are
      // given up before the error goes on.
      Target.CancelAllBlobs(image.data());
      throw;
    }
    Target.CancelAllBlobs(image.data());
    ++copied;
    const auto percent =
        static_cast<int32_t>(std::lround(static_cast<double>(copied) / total * 100.0));
    // The first report comes at step, each later one at least step after the last. With 300
    // records and a step of 10, record 29 (9.67, rounded to 10) gives the first report and record
    // 59 the next, at 20.
    if (reported < 0 ? percent >= step : percent >= reported + step) {
      FSource.DoProgress(static_cast<uint16_t>(percent));
      reported = percent;
    }
  }
  // An empty source, or a last report below 100, still ends with 100; a 100 already reported is
  // not repeated.
  if (reported != 100) FSource.DoProgress(100);
  return copied;
}

void TDataCursor::CopyTable(const std::string& NewDataDirectoryName,
                            const std::string& NewTableName, bool CopyIndexes, bool SendProgress,
                            bool CopyData) {
  // A remote table is copied through the remote session instead; none of the local copying runs on
  // this side.
  if (IsRemote()) {
    TRemoteTableMaintenance(*this).CopyTable(NewDataDirectoryName, NewTableName, CopyIndexes,
                                             SendProgress, CopyData);
    return;
  }
  TTableCopy(*this).Run(NewDataDirectoryName, NewTableName, CopyIndexes, SendProgress, CopyData);
}

}  // namespace kolvex
