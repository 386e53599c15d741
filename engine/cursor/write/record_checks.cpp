// What a record must satisfy before it is written, and what it takes from
// the table's counters: the validity checks (Required, Minimum, Maximum),
// the auto-increment values, the RecordID and the record hash.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/base/md5.h"
#include "engine/core/base/number_routines.h"
#include "engine/core/database/data_session.h"
#include "engine/core/text/bcd.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/text_formats.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {

// -1, 0 or 1 for A below, equal to or above B.
template <class T>
int Compare(T A, T B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

template <class T>
T ValueAt(const uint8_t* Value) {
  return GetLittleEndian<T>({Value, sizeof(T)}, 0);
}

}  // namespace

bool TDataCursor::CheckFieldLimit(const std::string& Limit, uint8_t Kind,
                                  const TFieldDefinition& Field, const uint8_t* Value) const {
  int order = 0;
  switch (Field.DataType) {
    case kDataTypeString: {
      const std::string text(reinterpret_cast<const char*>(Value),
                             strnlen(reinterpret_cast<const char*>(Value), Field.DataSize));
      order = CompareLocaleStr(FLocaleID, text.c_str(), Limit.c_str(), false);
      break;
    }
    case kDataTypeDate:
      order = Compare(StoredDateToDateTime(ValueAt<int32_t>(Value)), AnsiStrToDate(Limit));
      break;
    case kDataTypeTime:
      order = Compare(StoredTimeToDateTime(ValueAt<int32_t>(Value)), AnsiStrToTime(Limit));
      break;
    case kDataTypeTimestamp:
      order = Compare(StoredTimestampToDateTime(ValueAt<double>(Value)), AnsiStrToDateTime(Limit));
      break;
    case kDataTypeSmallInt:
      order = Compare<int32_t>(ValueAt<int16_t>(Value), AnsiStrToInt(Limit));
      break;
    case kDataTypeInteger:
      order = Compare(ValueAt<int32_t>(Value), AnsiStrToInt(Limit));
      break;
    case kDataTypeWord:
      order = Compare<int64_t>(ValueAt<uint16_t>(Value), AnsiStrToInt64(Limit));
      break;
    case kDataTypeLargeInt:
      order = Compare(ValueAt<int64_t>(Value), AnsiStrToInt64(Limit));
      break;
    case kDataTypeFloat:
      order = Compare<long double>(ValueAt<double>(Value), AnsiStrToFloat(Limit));
      break;
    case kDataTypeBcd:
      order = Compare(BcdToCurrValue(BcdFromBytes(Value)), AnsiStrToCurr(Limit));
      break;
    case kDataTypeBoolean:
      order = Compare<int>(ValueAt<uint16_t>(Value) != 0, AnsiStrToBoolean(Limit));
      break;
    default:
      return true;
  }
  return Kind == kLimitMinimum ? order >= 0 : order <= 0;
}

void TDataCursor::CheckRecordValidity(const uint8_t* RecordBuffer) const {
  const uint16_t fields = PhysicalFieldCount();
  for (uint16_t position = 1; position <= fields; ++position) {
    const TFieldDefinition& field = GetPhysicalFieldDefinitionByPos(position);
    if (!field.Required && field.Minimum.empty() && field.Maximum.empty()) continue;
    std::vector<uint8_t> value(field.DataSize + 1u, 0);
    bool blank = true;
    GetPhysicalField(PhysicalFieldAddress(position, field), RecordBuffer, value.data(), blank);
    if (field.Required && blank) RaiseCursorError(KOLVEX_REQDERR, field.FieldName);
    // A blank string is the empty string; other blank values have no order.
    if (blank && field.DataType != kDataTypeString) continue;
    if (blank) std::fill(value.begin(), value.end(), 0);
    if (!field.Minimum.empty() &&
        !CheckFieldLimit(field.Minimum, kLimitMinimum, field, value.data()))
      RaiseCursorError(KOLVEX_MINVALERR, field.FieldName);
    if (!field.Maximum.empty() &&
        !CheckFieldLimit(field.Maximum, kLimitMaximum, field, value.data()))
      RaiseCursorError(KOLVEX_MAXVALERR, field.FieldName);
  }
}

void TDataCursor::SetAutoIncFields(uint8_t* RecordBuffer, bool Increment) {
  const uint16_t fields = PhysicalFieldCount();
  for (uint16_t position = 1; position <= fields; ++position) {
    const TFieldDefinition& field = GetPhysicalFieldDefinitionByPos(position);
    if (field.DataType != kDataTypeInteger || field.SubType != kSubTypeAutoInc) continue;
    int32_t value = 0;
    bool blank = true;
    const int32_t address = PhysicalFieldAddress(position, field);
    GetPhysicalField(address, RecordBuffer, &value, blank);
    if (!Increment) {
      if (!blank) continue;
      value = IncrementWithWrap(LastAutoIncID());
      PutPhysicalField(address, RecordBuffer, &value, false);
      continue;
    }
    // A counter at the largest value has wrapped: it restarts from the
    // value the record took.
    const int32_t last = LastAutoIncID();
    SetLastAutoIncID(last == std::numeric_limits<int32_t>::max() ? value : std::max(last, value));
    DataSession().SetSessionLastAutoInc(LastAutoIncID());
  }
}

void TDataCursor::SetRecordID(uint8_t* RecordBuffer, bool Increment) {
  if (Increment) {
    SetLastRecordID(std::max(LastRecordID(), GetRecordID(RecordBuffer)));
    return;
  }
  if (FSuppressRecordIDs) return;
  // A RecordID that started again from 1 would repeat the keys of the
  // non-unique indexes, which end in it.
  if (LastRecordID() == std::numeric_limits<int32_t>::max()) RaiseCursorError(KOLVEX_TABLEFULL);
  PutRecordID(RecordBuffer, LastRecordID() + 1);
}

// Where the fields end when they lie one after the other from the header
// on, none of them a BLOB or hidden; 0 otherwise.
std::size_t TDataCursor::HashedFieldsEnd() const {
  std::size_t next = kRecordHeaderSize;
  for (uint16_t position = 1; position <= FFieldCount; ++position) {
    const TFieldDefinition& field = FFieldDefinitions[position - 1u];
    if (field.DataType == kDataTypeBlob || field.Hidden || field.Offset != next) return 0;
    next += field.DataSize + 1u;
  }
  return next <= FRecordSize ? next : 0;
}

TMD5Digest TDataCursor::CalcRecordHash(const uint8_t* RecordBuffer) {
  const std::size_t hashed = FRecordSize - kRecordHeaderSize;
  if (BlobFieldCount() == 0 && !FResultSet)
    return MD5DigestOfBuffer(RecordBuffer + kRecordHeaderSize, hashed);
  return HashOfUserFields(RecordBuffer, HashedFieldsEnd());
}

TMD5Digest TDataCursor::HashOfUserFields(const uint8_t* RecordBuffer, std::size_t FieldsEnd) {
  const std::size_t hashed = FRecordSize - kRecordHeaderSize;
  // BLOB images change with every write of their chains and hidden fields
  // are the engine's: neither says whether a user changed the record. The
  // digest is of a copy holding only the other fields' images.
  if (FieldsEnd != 0)
    // Those images are the record's bytes up to the end of the fields, and
    // the copy's zeros after them (the bytes that round the record's length
    // up): digested where they stand, without the copy.
    return MD5DigestOfZeroExtended(RecordBuffer + kRecordHeaderSize, FieldsEnd - kRecordHeaderSize,
                                   hashed);
  FHashRecord->SetSize(FRecordSize);
  uint8_t* copy = FHashRecord->Buffer();
  std::memset(copy, 0, FRecordSize);
  for (uint16_t position = 1; position <= FFieldCount; ++position) {
    const TFieldDefinition& field = FFieldDefinitions[position - 1u];
    if (field.DataType == kDataTypeBlob || field.Hidden) continue;
    std::memcpy(copy + field.Offset, RecordBuffer + field.Offset, field.DataSize + 1u);
  }
  return MD5DigestOfBuffer(copy + kRecordHeaderSize, hashed);
}

bool TDataCursor::OptimisticLocking() const {
  return DataSession().LockProtocol() == lpOptimistic;
}

}  // namespace kolvex
