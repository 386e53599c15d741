// Table streams (the format is drawn in table_stream.h).
//
// The loader trusts nothing in the stream: every length it reads (the
// header, a descriptor, a record header, a value, a BLOB's size and bytes) is
// checked against the bytes left before it is used, and the position always
// moves by the bytes the stream holds for the value, whatever the target
// field's size, so that a stream from another table or a damaged one ends
// in KOLVEX_LOADSTREAMERROR and never in a read past the buffer or a loop.
#include "engine/cursor/maintenance/remote_table_maintenance.h"
#include "engine/cursor/maintenance/table_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/base/md5.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/data_file.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/read/field_conversion.h"
#include "engine/cursor/maintenance/progress_steps.h"
#include "engine/cursor/read/read_operation.h"

namespace kolvex {
namespace {

// Writers below these versions wrote a one-byte DataSize / no record hash.
constexpr int64_t kVersionWideDataSize = 40200;
constexpr int64_t kVersionRecordHash = 41800;
// The signature every engine build accepts besides its own.
constexpr const char* kDefaultSignature = "KOLVEX_SIG";

void AppendBytes(std::vector<uint8_t>& Dest, const void* Bytes, std::size_t Count) {
  const auto* first = static_cast<const uint8_t*>(Bytes);
  Dest.insert(Dest.end(), first, first + Count);
}

template <typename T>
void AppendValue(std::vector<uint8_t>& Dest, T Value) {
  std::array<uint8_t, sizeof(T)> image{};
  PutLittleEndian<T>(image, 0, Value);
  AppendBytes(Dest, image.data(), image.size());
}

// ---- Writing ----

void WriteStreamHeader(const TDataCursor& Cursor, std::vector<uint8_t>& Dest) {
  const auto signature = MD5DigestBytes(GetDataEngine().FSignatureDigest);
  AppendBytes(Dest, signature.data(), signature.size());
  AppendValue<int64_t>(Dest, TTableStream::kStreamVersion);
  AppendValue<uint16_t>(Dest, Cursor.FieldCount());
  for (int32_t position = 1; position <= Cursor.FieldCount(); ++position) {
    const TFieldDefinition& field = Cursor.GetFieldDefinitionByPos(position);
    AppendValue<uint8_t>(Dest, field.DataType);
    AppendValue<uint16_t>(Dest, field.DataSize);
    AppendValue<uint8_t>(Dest, field.DataDecimals);
    const std::size_t nameLength = std::min<std::size_t>(field.FieldName.size(), 255);
    AppendValue<uint8_t>(Dest, static_cast<uint8_t>(nameLength));
    AppendBytes(Dest, field.FieldName.data(), nameLength);
  }
}

void WriteRecordHeader(const uint8_t* Record, std::vector<uint8_t>& Dest) {
  AppendValue<int32_t>(Dest, TDataCursor::GetRecordNo(Record));
  AppendValue<int32_t>(Dest, TDataCursor::GetRecordID(Record));
  const auto hash = MD5DigestBytes(TDataCursor::GetRecordHash(Record));
  AppendBytes(Dest, hash.data(), hash.size());
  AppendValue<uint8_t>(Dest, TDataCursor::GetRecordStatus(Record));
}

// The values of Record in field order; WriteBlank writes every one blank.
void WriteRecordValues(TDataCursor& Cursor, uint8_t* Record, bool WriteBlank,
                       std::vector<uint8_t>& Dest) {
  for (uint16_t position = 1; position <= Cursor.FieldCount(); ++position) {
    const TFieldDefinition& field = Cursor.GetFieldDefinitionByPos(position);
    bool blank = true;
    if (!WriteBlank) Cursor.GetField(position, Record, nullptr, blank);
    AppendValue<uint8_t>(Dest, blank ? 0 : 1);
    if (blank) continue;
    if (field.DataType != kDataTypeBlob) {
      const std::size_t at = Dest.size();
      Dest.resize(at + field.DataSize);
      Cursor.GetField(position, Record, Dest.data() + at, blank);
      continue;
    }
    int32_t size = 0;
    Cursor.OpenBlob(position, Record, TDataCursor::kBlobOpenRead, false, false, size);
    try {
      AppendValue<int32_t>(Dest, size);
      const std::size_t at = Dest.size();
      Dest.resize(at + static_cast<std::size_t>(size));
      int32_t actual = 0;
      Cursor.GetBlob(position, Record, 0, Dest.data() + at, size, actual, false);
    } catch (...) {
      Cursor.FreeBlob(position, Record, false);
      throw;
    }
    Cursor.FreeBlob(position, Record, false);
  }
}

// The visible records in the cursor's order, each stamped with its slot.
void WriteVisibleRecords(TDataCursor& Cursor, bool WithHeaders, std::vector<uint8_t>& Dest) {
  TProgressSteps progress(Cursor);
  std::vector<uint8_t> record(Cursor.RecordSize());
  Cursor.SetToBegin();
  const int32_t total = Cursor.RecordCount();
  int32_t written = 0;
  while (Cursor.GetNextRecord(record.data()) == KOLVEX_NONE) {
    TDataCursor::PutRecordNo(record.data(), Cursor.PhysicalRecordNumber());
    if (WithHeaders) WriteRecordHeader(record.data(), Dest);
    WriteRecordValues(Cursor, record.data(), false, Dest);
    progress.Report(++written, total);
  }
}

// Every slot whose status is not 0, in slot order.
void WriteChangedSlots(TDataCursor& Cursor, std::vector<uint8_t>& Dest) {
  TProgressSteps progress(Cursor);
  std::vector<uint8_t> record(Cursor.RecordSize());
  int32_t slot = 1;
  while (true) {
    Cursor.ReadLockOrDetectChanges();
    bool changed = false;
    try {
      const int32_t slots = Cursor.PhysicalRecordsUsed();
      if (slot > slots) {
        Cursor.ReadUnlockTable();
        return;
      }
      TRecordHold hold;
      if (Cursor.GetRecord(slot, true, kReadForward, hold, false)) {
        std::memcpy(record.data(), hold->Buffer(),
                    std::min(record.size(), static_cast<std::size_t>(hold->Size())));
        hold.Release();
      } else {
        changed = true;
      }
      Cursor.ReadUnlockTable();
      progress.Report(slot, slots);
    } catch (...) {
      Cursor.ReadUnlockTable();
      throw;
    }
    if (changed) {
      Cursor.CheckForChanges();
      continue;
    }
    const uint8_t status = TDataCursor::GetRecordStatus(record.data());
    if (status != kRecordLive) {
      // A cached-update copy keeps the real table's number in its records;
      // elsewhere a deleted slot's number field links the free chain.
      if (!Cursor.CachedUpdates()) TDataCursor::PutRecordNo(record.data(), slot);
      WriteRecordHeader(record.data(), Dest);
      // A deleted slot's BLOB chains may already serve other records.
      WriteRecordValues(Cursor, record.data(), status == kRecordDeleted, Dest);
    }
    ++slot;
  }
}

// ---- Reading ----

// One field of the writer, and the cursor's field of the same name.
struct TStreamField {
  uint8_t DataType = 0;
  int32_t DataSize = 0;
  uint8_t DataDecimals = 0;
  const TFieldDefinition* Target = nullptr;
  uint16_t TargetPosition = 0;
};

struct TRecordHeader {
  int32_t RecordNumber = 0;
  int32_t RecordID = 0;
  TMD5Digest Hash{};
  bool HasHash = false;
  uint8_t Status = 0;
};

class TStreamLoader {
 public:
  TStreamLoader(TDataCursor& Cursor, std::span<const uint8_t> Source, uint8_t Mode)
      : FCursor(Cursor), FSource(Source), FMode(Mode), FProgress(Cursor) {}

  void Load() {
    ReadHeader();
    ReadFieldDescriptors();
    if (FFields.empty() && FPosition < FSource.size())
      RaiseStreamError("Invalid field count in stream data");
    FRecord.resize(FCursor.RecordSize());
    FWork.resize(FRecord.size());
    FOldRecord.resize(FRecord.size());
    while (FPosition < FSource.size()) {
      LoadRecord();
      FProgress.Report(static_cast<int64_t>(FPosition), static_cast<int64_t>(FSource.size()));
    }
  }

 private:
  [[noreturn]] void RaiseStreamError(const std::string& Message,
                                     const std::string& FieldName = {}) const {
    RaiseEngineError(KOLVEX_LOADSTREAMERROR, {.DatabaseName = FCursor.ProperDataDirectoryName(),
                                              .TableName = FCursor.ProperTableName(),
                                              .FieldName = FieldName,
                                              .Message = Message});
  }

  std::size_t BytesLeft() const { return FSource.size() - FPosition; }
  // Count bytes from the position on, which then moves past them; null when
  // the stream holds fewer.
  const uint8_t* Take(std::size_t Count) {
    if (Count > BytesLeft()) return nullptr;
    const uint8_t* bytes = FSource.data() + FPosition;
    FPosition += Count;
    return bytes;
  }
  template <typename T>
  T TakeValue(const std::string& Message, const std::string& FieldName = {}) {
    const uint8_t* bytes = Take(sizeof(T));
    if (bytes == nullptr) RaiseStreamError(Message, FieldName);
    return GetLittleEndian<T>({bytes, sizeof(T)}, 0);
  }

  void ReadHeader() {
    const uint8_t* signature = Take(kMD5DigestSize);
    if (signature == nullptr) RaiseStreamError("Invalid signature in stream data");
    const auto own = MD5DigestBytes(GetDataEngine().FSignatureDigest);
    const auto standard = MD5DigestBytes(MD5DigestOfStr(kDefaultSignature));
    if (std::memcmp(signature, own.data(), kMD5DigestSize) != 0 &&
        std::memcmp(signature, standard.data(), kMD5DigestSize) != 0)
      RaiseStreamError("Invalid signature in stream data");
    FVersion = TakeValue<int64_t>("Invalid engine version number in stream data");
    const auto count = TakeValue<uint16_t>("Invalid field count in stream data");
    if (count > TTableStream::kMaxStreamFields)
      RaiseStreamError("Invalid field count in stream data");
    FFields.resize(count);
  }

  void ReadFieldDescriptors() {
    const std::string message = "Invalid field definitions in stream data";
    for (TStreamField& field : FFields) {
      field.DataType = TakeValue<uint8_t>(message);
      field.DataSize = FVersion < kVersionWideDataSize ? TakeValue<uint8_t>(message)
                                                       : TakeValue<uint16_t>(message);
      field.DataDecimals = TakeValue<uint8_t>(message);
      const auto nameLength = TakeValue<uint8_t>(message);
      const uint8_t* name = Take(nameLength);
      if (name == nullptr) RaiseStreamError(message);
      const std::string fieldName(reinterpret_cast<const char*>(name), nameLength);
      field.Target = &FCursor.GetFieldDefinitionByName(fieldName);
      for (uint16_t position = 1; position <= FCursor.FieldCount(); ++position)
        if (&FCursor.GetFieldDefinitionByPos(position) == field.Target)
          field.TargetPosition = position;
      FConversionSize =
          std::max({FConversionSize, static_cast<std::size_t>(field.DataSize) + kConversionRoom,
                    static_cast<std::size_t>(field.Target->DataSize) + kConversionRoom});
      FProgress.Report(static_cast<int64_t>(FPosition), static_cast<int64_t>(FSource.size()));
    }
    FConversion.resize(FConversionSize);
  }

  TRecordHeader ReadRecordHeader() {
    const std::string message = "Invalid record header in stream data";
    TRecordHeader header;
    header.RecordNumber = TakeValue<int32_t>(message);
    header.RecordID = TakeValue<int32_t>(message);
    if (FVersion >= kVersionRecordHash) {
      const uint8_t* hash = Take(kMD5DigestSize);
      if (hash == nullptr) RaiseStreamError(message);
      header.Hash = MD5DigestFromBytes(hash);
      header.HasHash = true;
    }
    header.Status = TakeValue<uint8_t>(message);
    return header;
  }

  // Reads one value of Field and, unless Skip, puts it into the record.
  void ReadValue(const TStreamField& Field, bool Skip) {
    const TFieldDefinition& target = *Field.Target;
    const auto present =
        TakeValue<uint8_t>("Invalid NULL byte in stream data", target.FieldName) == 1;
    if (!present) {
      if (!Skip) FCursor.PutField(Field.TargetPosition, FRecord.data(), nullptr, false, false);
      return;
    }
    // A BLOB value is a length and bytes, any other DataSize bytes: the two
    // kinds cannot stand for each other.
    if ((target.DataType == kDataTypeBlob) != (Field.DataType == kDataTypeBlob))
      RaiseStreamError("Invalid data value in stream data", target.FieldName);
    if (target.DataType == kDataTypeBlob) {
      const auto size =
          TakeValue<int32_t>("Invalid BLOB field size in stream data", target.FieldName);
      if (size < 0) RaiseStreamError("Invalid BLOB field size in stream data", target.FieldName);
      const uint8_t* bytes = Take(static_cast<std::size_t>(size));
      if (bytes == nullptr)
        RaiseStreamError("Invalid BLOB data value in stream data", target.FieldName);
      if (!Skip) PutBlobValue(Field.TargetPosition, bytes, size);
      return;
    }
    const uint8_t* bytes = Take(static_cast<std::size_t>(Field.DataSize));
    if (bytes == nullptr) RaiseStreamError("Invalid data value in stream data", target.FieldName);
    if (Skip) return;
    if (Field.DataType == target.DataType && Field.DataSize == target.DataSize) {
      FCursor.PutField(Field.TargetPosition, FRecord.data(), bytes, false, false);
      return;
    }
    std::fill(FConversion.begin(), FConversion.end(), 0);
    std::memcpy(FConversion.data(), bytes, static_cast<std::size_t>(Field.DataSize));
    if (!ConvertToField(Field.DataType, Field.DataSize, Field.DataDecimals, target, FConversion))
      RaiseStreamError("Invalid data value in stream data", target.FieldName);
    FCursor.PutField(Field.TargetPosition, FRecord.data(), FConversion.data(), false, false);
  }

  void PutBlobValue(uint16_t Position, const uint8_t* Bytes, int32_t Size) {
    int32_t oldSize = 0;
    FCursor.OpenBlob(Position, FRecord.data(), TDataCursor::kBlobOpenWrite, false, false, oldSize);
    FCursor.TruncateBlob(Position, FRecord.data(), 0, false);
    if (Size > 0) FCursor.PutBlob(Position, FRecord.data(), 0, Bytes, Size, false);
  }

  void ReadValues(bool Skip) {
    for (const TStreamField& field : FFields) ReadValue(field, Skip);
  }

  void LoadRecord() {
    const bool withHeader = FMode != TDataCursor::kStreamRecords;
    const TRecordHeader header = withHeader ? ReadRecordHeader() : TRecordHeader{};
    if (FMode == TDataCursor::kStreamChanges) {
      ReplayChange(header);
      return;
    }
    const bool deleted = header.Status == kRecordDeleted;
    try {
      FCursor.InitRecord(FRecord.data());
      ReadValues(deleted);
      if (withHeader) PutHeader(header);
      if (!deleted)
        FCursor.AppendRecord(FRecord.data(), true, !withHeader, false, false,
                             FMode == TDataCursor::kStreamWithHeaders);
    } catch (...) {
      FCursor.CancelAllBlobs(FRecord.data());
      throw;
    }
    FCursor.CancelAllBlobs(FRecord.data());
  }

  void PutHeader(const TRecordHeader& Header) {
    TDataCursor::PutRecordNo(FRecord.data(), Header.RecordNumber);
    TDataCursor::PutRecordID(FRecord.data(), Header.RecordID);
    TDataCursor::PutRecordHash(
        FRecord.data(), Header.HasHash ? Header.Hash : FCursor.CalcRecordHash(FRecord.data()));
  }

  // One change of a cached-updates copy: a slot of the table is deleted
  // (status 1) or takes the values, a record without a slot is appended
  // (unless deleted again). A change that fails asks the cursor's
  // cache-error callback whether to fail, abort, retry with the record as
  // the callback left it, or skip the record.
  void ReplayChange(const TRecordHeader& Header) {
    const bool deleted = Header.Status == kRecordDeleted;
    if (deleted && Header.RecordNumber == 0) {
      ReadValues(true);
      return;
    }
    const uint8_t operation = Header.RecordNumber == 0 ? TDataCursor::kCacheInsert
                              : deleted                ? TDataCursor::kCacheDelete
                                                       : TDataCursor::kCacheUpdate;
    // The open BLOB values go with the record the change wrote, else with
    // the new record.
    uint8_t* blobHolder = FRecord.data();
    try {
      FCursor.InitRecord(FRecord.data());
      ReadValues(deleted);
      PutHeader(Header);
      for (bool retrying = false;; retrying = true) {
        try {
          ApplyChange(Header.RecordNumber, operation);
          blobHolder = FWork.data();
          break;
        } catch (const EKolvexEngineError& E) {
          FCursor.GetCurrentRecord(FOldRecord.data(), false);
          uint8_t response = TDataCursor::kCacheResponseFail;
          FCursor.CacheError(Header.RecordNumber, FRecord.data(), FOldRecord.data(), E, operation,
                             retrying, response);
          if (response == TDataCursor::kCacheResponseFail) throw;
          if (response == TDataCursor::kCacheResponseAbort) throw EKolvexAbort();
          if (response != TDataCursor::kCacheResponseRetry) break;
        }
      }
    } catch (...) {
      FCursor.CancelAllBlobs(blobHolder);
      throw;
    }
    FCursor.CancelAllBlobs(blobHolder);
  }

  // One attempt of a change with FRecord, which it leaves as it is. A
  // record of the table that changed or went since the copy was filled
  // (its hash differs from the copy's) raises KOLVEX_KEYORRECDELETED.
  void ApplyChange(int32_t RecordNumber, uint8_t Operation) {
    std::memcpy(FWork.data(), FRecord.data(), FRecord.size());
    if (Operation == TDataCursor::kCacheInsert) {
      // The copy numbered its new records on its own: the table's RecordIDs
      // may have moved past that meanwhile, and a repeated one would be a
      // key violation. The record takes the table's next one.
      FCursor.SetSuppressRecordIDs(false);
      try {
        FCursor.AppendRecord(FWork.data(), true, true, false, false, false);
      } catch (...) {
        FCursor.SetSuppressRecordIDs(true);
        throw;
      }
      FCursor.SetSuppressRecordIDs(true);
      return;
    }
    FCursor.ReadLockOrDetectChanges();
    FCursor.SetCurrentRecord(RecordNumber);
    if (Operation == TDataCursor::kCacheDelete) {
      FCursor.DeleteRecord(FWork.data(), true);
      return;
    }
    FCursor.CheckError(FCursor.GetCurrentRecord(FWork.data(), true), "");
    std::memcpy(FWork.data() + kRecordHeaderSize, FRecord.data() + kRecordHeaderSize,
                FRecord.size() - kRecordHeaderSize);
    try {
      FCursor.ModifyRecord(FWork.data(), true, true, false);
    } catch (...) {
      FCursor.CancelRecord();
      throw;
    }
  }

  TDataCursor& FCursor;
  std::span<const uint8_t> FSource;
  uint8_t FMode;
  TProgressSteps FProgress;
  std::size_t FPosition = 0;
  int64_t FVersion = 0;
  std::vector<TStreamField> FFields;
  std::vector<uint8_t> FRecord;
  // A change's copy of FRecord, and the table's record a failed change
  // shows the cache-error callback.
  std::vector<uint8_t> FWork;
  std::vector<uint8_t> FOldRecord;
  // Work room of the conversions, for the largest field of either side.
  std::vector<uint8_t> FConversion;
  std::size_t FConversionSize = kConversionRoom;
};

}  // namespace

void TTableStream::SaveToStream(std::vector<uint8_t>& DestBuffer, uint8_t Mode) {
  DestBuffer.clear();
  WriteStreamHeader(FCursor, DestBuffer);
  if (Mode == TDataCursor::kStreamChanges)
    WriteChangedSlots(FCursor, DestBuffer);
  else
    WriteVisibleRecords(FCursor, Mode == TDataCursor::kStreamWithHeaders, DestBuffer);
  FCursor.DoProgress(100);
}

void TTableStream::LoadFromStream(std::span<const uint8_t> SourceBuffer, uint8_t Mode) {
  if (SourceBuffer.empty()) {
    FCursor.DoProgress(100);
    return;
  }
  const uint8_t indexPos = FCursor.IndexPos();
  const bool suppressed = FCursor.SuppressRecordIDs();
  FCursor.SetSuppressRecordIDs(Mode != TDataCursor::kStreamRecords);
  // Slots are named by number: physical order, where no range applies.
  if (Mode == TDataCursor::kStreamChanges) FCursor.SelectIndex(kPhysicalOrderSlot);
  // The cursor's index, RecordID rule and view as they were, however the
  // load ends.
  const auto restoreCursor = [&] {
    FCursor.SetSuppressRecordIDs(suppressed);
    if (Mode == TDataCursor::kStreamChanges) FCursor.SelectIndex(indexPos);
    if (Mode != TDataCursor::kStreamWithHeaders) FCursor.ForceRefresh();
  };
  TStreamLoader loader(FCursor, SourceBuffer, Mode);
  try {
    loader.Load();
  } catch (...) {
    restoreCursor();
    throw;
  }
  restoreCursor();
  FCursor.DoProgress(100);
}

void TDataCursor::SaveToStream(std::vector<uint8_t>& DestBuffer, uint8_t Mode, bool SendProgress) {
  if (IsRemote()) {
    TRemoteTableMaintenance(*this).SaveToStream(DestBuffer, Mode, SendProgress);
    return;
  }
  TTableStream(*this).SaveToStream(DestBuffer, Mode);
}

void TDataCursor::LoadFromStream(std::span<const uint8_t> SourceBuffer, uint8_t Mode,
                                 bool SendProgress, bool SendErrors) {
  if (IsRemote()) {
    TRemoteTableMaintenance(*this).LoadFromStream(SourceBuffer, Mode, SendProgress, SendErrors);
    return;
  }
  TTableStream(*this).LoadFromStream(SourceBuffer, Mode);
}

}  // namespace kolvex
