// New record buffers: cleared, then given the fields' defaults.
//
// Defaults are kept as the fixed, locale-independent texts of
// text_formats.h and turned into value images (field_types.h) each time a
// record is prepared, so that CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP
// and CURRENT_GUID take their values when the caller prepares the record,
// not when it is appended.
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/process/clock_random_source.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/bcd.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/text_formats.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

namespace {

// Room for the largest value image a default can have (BCD).
using TValueImage = std::array<uint8_t, kBcdSize>;

template <typename T>
void PutImage(TValueImage& Image, T Value) {
  static_assert(sizeof(T) <= sizeof(TValueImage));
  std::memcpy(Image.data(), &Value, sizeof Value);
}

bool IsWord(std::string_view Text, std::string_view Word) {
  return CompareNoCase(Text, Word) == 0;
}

int32_t IntegerInRange(std::string_view Text, int32_t Low, int32_t High) {
  const int32_t value = AnsiStrToInt(Text);
  if (value < Low || value > High) RaiseConvertError("'%s' is out of range", Text);
  return value;
}

double FloatValue(std::string_view Text) {
  const long double value = AnsiStrToFloat(Text);
  if (std::fabs(value) > DBL_MAX) RaiseConvertError("'%s' is out of range", Text);
  return static_cast<double>(value);
}

// Timestamp images: milliseconds, day number x a day's milliseconds plus
// the time of day.
double TimestampImage(int32_t Date, int32_t Time) {
  return static_cast<double>(Date) * kMSecsPerDay + Time;
}

double DefaultTimestamp(std::string_view Text, const TLocalDateTime& Now) {
  if (IsWord(Text, "CURRENT_TIMESTAMP")) return TimestampImage(Now.Date, Now.Time);
  if (IsWord(Text, "CURRENT_DATE")) return TimestampImage(Now.Date, 0);
  // The time of day on the zero date of date-time values, 1899-12-30.
  if (IsWord(Text, "CURRENT_TIME")) return TimestampImage(kDateDelta, Now.Time);
  return DateTimeToStoredTimestamp(AnsiStrToDateTime(Text));
}

}  // namespace

void TCursorCore::ClearRecord(uint8_t* RecordBuffer) const {
  std::memset(RecordBuffer, 0, FRecordSize);
}

void TCursorCore::InitRecord(uint8_t* RecordBuffer) {
  ClearRecord(RecordBuffer);
  if (!FHasDefaultValues) return;
  // One reading of the clock, so that the time defaults of a record agree.
  const TLocalDateTime now = GetDataEngine().ClockRandomSource().Now();
  try {
    for (int32_t fieldPos = 1; fieldPos <= PhysicalFieldCount(); ++fieldPos) {
      const TFieldDefinition& field = GetPhysicalFieldDefinitionByPos(fieldPos);
      if (field.Default.empty() || field.DataType == kDataTypeBlob) continue;
      StoreFieldDefault(PhysicalFieldAddress(fieldPos, field), field, RecordBuffer, now);
    }
  } catch (...) {
    ClearRecord(RecordBuffer);
    throw;
  }
}

void TCursorCore::StoreFieldDefault(int32_t FieldPos, const TFieldDefinition& Field,
                                    uint8_t* RecordBuffer, const TLocalDateTime& Now) {
  const std::string& text = Field.Default;
  TValueImage image{};
  try {
    switch (Field.DataType) {
      case kDataTypeString: {
        const std::string value = IsWord(text, "CURRENT_GUID")
                                      ? CreateGUIDStr(GetDataEngine().ClockRandomSource())
                                      : text;
        PutPhysicalField(FieldPos, RecordBuffer, value.c_str(), false);
        return;
      }
      case kDataTypeDate:
        PutImage<int32_t>(image, IsWord(text, "CURRENT_DATE")
                                     ? Now.Date
                                     : DateTimeToStoredDate(AnsiStrToDate(text)));
        break;
      case kDataTypeTime:
        PutImage<int32_t>(image, IsWord(text, "CURRENT_TIME")
                                     ? Now.Time
                                     : DateTimeToStoredTime(AnsiStrToTime(text)));
        break;
      case kDataTypeTimestamp:
        PutImage<double>(image, DefaultTimestamp(text, Now));
        break;
      case kDataTypeBoolean:
        PutImage<uint16_t>(image, AnsiStrToBoolean(text) ? 1 : 0);
        break;
      case kDataTypeSmallInt:
        PutImage(image, static_cast<int16_t>(IntegerInRange(text, INT16_MIN, INT16_MAX)));
        break;
      case kDataTypeInteger:
        PutImage<int32_t>(image, AnsiStrToInt(text));
        break;
      case kDataTypeWord:
        PutImage(image, static_cast<uint16_t>(IntegerInRange(text, 0, UINT16_MAX)));
        break;
      case kDataTypeFloat:
        PutImage<double>(image, FloatValue(text));
        break;
      case kDataTypeBcd: {
        TBcd bcd{};
        CurrToBcdValue(Field.DataDecimals, bcd, AnsiStrToCurr(text));
        image = BcdBytes(bcd);
        break;
      }
      case kDataTypeLargeInt:
        PutImage<int64_t>(image, AnsiStrToInt64(text));
        break;
      default:
        // Bytes and the types without behaviour of their own have no text
        // form to parse.
        return;
    }
  } catch (const EConvertError&) {
    RaiseCursorError(KOLVEX_INVALIDVCHKSTRUCT, Field.FieldName);
  }
  PutPhysicalField(FieldPos, RecordBuffer, image.data(), false);
}

}  // namespace kolvex
