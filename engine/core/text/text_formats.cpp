// The conversion error, boolean texts, the validators and the conversions
// in place on field buffers.
#include "engine/core/text/text_formats.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/core/text/charset_1252.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/data_types.h"

namespace kolvex {
namespace {

constexpr std::string_view kBooleanPattern = "'%s' is not a valid boolean";

// True when Convert returns without a conversion error.
template <typename TConvert>
bool Converts(TConvert Convert) {
  // Only conversion errors mean "not valid"; other exceptions pass through to the caller.
  try {
    Convert();
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

// AnsiStrToInt reads the wider int32 range, so "70000" is first read and then refused by the
// bounds. Text beyond int32 raises the error and is refused as well.
bool IsIntegerInRange(std::string_view S, int32_t Min, int32_t Max) {
  try {
    const int32_t Value = AnsiStrToInt(S);
    return Value >= Min && Value <= Max;
  } catch (const EConvertError&) {
    return false;
  }
}

// ---- Field buffers -------------------------------------------------------------

// The zero-terminated text at the start of Buffer, never reaching past it.
std::string BufferText(std::span<const char> Buffer) {
  // strnlen stops at the end of Buffer, so a text that fills it without a terminator is still read
  // whole.
  return std::string(Buffer.data(), strnlen(Buffer.data(), Buffer.size()));
}

// Writes Text and its terminator; false (and an empty text) when it does not
// fit.
bool StoreText(std::span<char> Buffer, std::string_view Text) {
  if (Buffer.empty()) return false;
  // Equality fails too, since the terminator needs a byte: a Buffer of 4 holds at most 3
  // characters. A text that is too long is not cut but replaced by an empty one.
  if (Text.size() >= Buffer.size()) {
    Buffer[0] = '\0';
    return false;
  }
  std::memcpy(Buffer.data(), Text.data(), Text.size());
  Buffer[Text.size()] = '\0';
  return true;
}

void RequireSize(std::span<const char> Buffer, std::size_t Size) {
  // Raises before a byte is read or written, so a short Buffer stays as it was.
  if (Buffer.size() < Size) RaiseEngineError(KOLVEX_INTERNALLIMIT);
}

void StoreLittleEndian(std::span<char> Buffer, uint64_t Bits, std::size_t Size) {
  RequireSize(Buffer, Size);
  // Shifting, unlike copying memory, gives the same bytes on every processor: 0x01020304 is stored
  // as 04 03 02 01.
  for (std::size_t I = 0; I < Size; ++I) Buffer[I] = static_cast<char>(Bits >> (8 * I));
}

uint64_t LoadLittleEndian(std::span<const char> Buffer, std::size_t Size) {
  RequireSize(Buffer, Size);
  uint64_t Bits = 0;
  for (std::size_t I = 0; I < Size; ++I) {
    // Going through uint8_t prevents sign extension; a negative char would otherwise set all the
    // higher bits.
    Bits |= uint64_t{static_cast<uint8_t>(Buffer[I])} << (8 * I);
  }
  return Bits;
}

void StoreInt32(std::span<char> Buffer, int32_t Value) {
  StoreLittleEndian(Buffer, static_cast<uint32_t>(Value), sizeof(Value));
}
void StoreDouble(std::span<char> Buffer, double Value) {
  StoreLittleEndian(Buffer, std::bit_cast<uint64_t>(Value), sizeof(Value));
}
int32_t LoadInt32(std::span<const char> Buffer) {
  return static_cast<int32_t>(static_cast<uint32_t>(LoadLittleEndian(Buffer, sizeof(int32_t))));
}
double LoadDouble(std::span<const char> Buffer) {
  return std::bit_cast<double>(LoadLittleEndian(Buffer, sizeof(double)));
}

void StoreBcd(std::span<char> Buffer, const TBcd& Bcd) {
  RequireSize(Buffer, kBcdSize);
  const std::array<uint8_t, kBcdSize> Bytes = BcdBytes(Bcd);
  std::memcpy(Buffer.data(), Bytes.data(), kBcdSize);
}

bool IsDateTimeType(uint8_t DataType) {
  return DataType == kDataTypeDate || DataType == kDataTypeTime || DataType == kDataTypeTimestamp;
}

// Stores Value in the stored form of DataType (a date, time or timestamp).
void StoreDateTime(std::span<char> Buffer, uint8_t DataType, TDateTime Value) {
  switch (DataType) {
    case kDataTypeDate:
      StoreInt32(Buffer, DateTimeToStoredDate(Value));
      break;
    case kDataTypeTime:
      StoreInt32(Buffer, DateTimeToStoredTime(Value));
      break;
    // Stands for timestamps; ImportDateTime, which calls this, has already turned away types that
    // are not dates or times.
    default:
      StoreDouble(Buffer, DateTimeToStoredTimestamp(Value));
      break;
  }
}

// Parses the text in Buffer with Parse and stores the value; on a
// conversion error stores date-time value 0 and returns false.
template <typename TParse>
bool ImportDateTime(std::span<char> Buffer, uint8_t DataType, TParse Parse) {
  // Other types count as done: the text stays in Buffer and the result is true.
  if (!IsDateTimeType(DataType)) return true;
  // The text is copied out first because the stored value overwrites the same bytes.
  const std::string Text = BufferText(Buffer);
  TDateTime Value = 0;
  bool Converted = true;
  try {
    Value = Parse(Text);
  } catch (const EConvertError&) {
    Converted = false;
  }
  // Stores a value even after a failed conversion, so that Buffer does not keep text where a date
  // or time is expected. A Buffer too small for the value raises the engine error from
  // RequireSize.
  StoreDateTime(Buffer, DataType, Converted ? Value : 0);
  return Converted;
}

// Runs Format and writes its text over Buffer; an empty text and false when
// it raises a conversion error or the text does not fit.
template <typename TFormat>
bool ExportText(std::span<char> Buffer, TFormat Format) {
  std::string Text;
  try {
    // Format finishes before Buffer is written. Callers must have read the stored value out
    // already, because the text goes over it.
    Text = Format();
  } catch (const EConvertError&) {
    StoreText(Buffer, "");
    return false;
  }
  return StoreText(Buffer, Text);
}

}  // namespace

void RaiseConvertError(std::string_view Pattern, std::string_view Text) {
  std::string Message(Pattern);
  const std::size_t Pos = Message.find("%s");
  // Only the first %s is replaced, and the inserted text is not searched again, so a %s inside the
  // user's text stays as it is.
  if (Pos != std::string::npos) Message.replace(Pos, 2, Text);
  throw EConvertError(Message);
}

std::string BooleanToAnsiStr(bool Value) {
  return Value ? "True" : "False";
}

bool AnsiStrToBoolean(std::string_view S) {
  if (SameTextNoCase(S, "TRUE")) return true;
  if (SameTextNoCase(S, "FALSE")) return false;
  // This call throws, so the function never runs off its end without a value.
  RaiseConvertError(kBooleanPattern, S);
}

// Each validator runs the conversion itself and discards the value, so it accepts exactly the
// texts that the conversion accepts.
bool IsValidIntStr(std::string_view S) {
  return Converts([S] { AnsiStrToInt(S); });
}
bool IsValidSmallIntStr(std::string_view S) {
  return IsIntegerInRange(S, -32768, 32767);
}
bool IsValidWordStr(std::string_view S) {
  // "-1" and "65536" are both readable as int32 and are refused only by the bounds.
  return IsIntegerInRange(S, 0, 65535);
}
bool IsValidInt64Str(std::string_view S) {
  return Converts([S] { AnsiStrToInt64(S); });
}
bool IsValidBooleanStr(std::string_view S) {
  return Converts([S] { AnsiStrToBoolean(S); });
}
bool IsValidFloatStr(std::string_view S) {
  return Converts([S] { AnsiStrToFloat(S); });
}
bool IsValidCurrStr(std::string_view S) {
  return Converts([S] { AnsiStrToCurr(S); });
}
bool IsValidAnsiDateStr(std::string_view S) {
  return Converts([S] { AnsiStrToDate(S); });
}
bool IsValidAnsiTimeStr(std::string_view S) {
  return Converts([S] { AnsiStrToTime(S); });
}
bool IsValidAnsiDateTimeStr(std::string_view S) {
  return Converts([S] { AnsiStrToDateTime(S); });
}

bool ConvertSQLDateTimeLiteral(std::span<char> Buffer, uint8_t DataType) {
  // The parser is chosen inside the callback, so that its conversion errors are caught by
  // ImportDateTime and become a stored zero and false.
  return ImportDateTime(Buffer, DataType, [DataType](const std::string& Text) {
    switch (DataType) {
      case kDataTypeDate:
        return AnsiStrToDate(Text);
      case kDataTypeTime:
        return AnsiStrToTime(Text);
      default:
        return AnsiStrToDateTime(Text);
    }
  });
}

bool ImportDateTimeText(std::span<char> Buffer, uint8_t DataType, std::string_view DateFormat,
                        std::string_view TimeFormat) {
  // The lambda copies the two format views but not their characters. That is enough, because it
  // runs before this function returns.
  return ImportDateTime(Buffer, DataType, [=](const std::string& Text) {
    switch (DataType) {
      case kDataTypeDate:
        return DateTextByFormat(Text, DateFormat);
      case kDataTypeTime:
        return TimeTextByFormat(Text, TimeFormat);
      default:
        return DateTimeTextByFormat(Text, DateFormat, TimeFormat);
    }
  });
}

bool ExportDateTimeText(std::span<char> Buffer, uint8_t DataType, std::string_view DateFormat,
                        std::string_view TimeFormat) {
  if (!IsDateTimeType(DataType)) return true;
  // The stored value is loaded before ExportText writes over it. Buffer must have room for the
  // text too: a date of ten characters needs eleven bytes although its stored form is an int32.
  TDateTime Value = 0;
  std::string Format;
  switch (DataType) {
    case kDataTypeDate:
      Value = StoredDateToDateTime(LoadInt32(Buffer));
      Format = DateFormat;
      break;
    case kDataTypeTime: {
      const int32_t Time = LoadInt32(Buffer);
      // A stored time must lie within one day, so kMSecsPerDay itself is already outside. Such a
      // value is exported as an empty text with the result false.
      if (Time < 0 || Time >= kMSecsPerDay) {
        StoreText(Buffer, "");
        return false;
      }
      Value = StoredTimeToDateTime(Time);
      Format = TimeFormat;
      break;
    }
    default:
      // The stored timestamp is rounded to a whole number first, so a fraction left by
      // floating-point arithmetic does not reach the conversion.
      Value = StoredTimestampToDateTime(std::round(LoadDouble(Buffer)));
      Format = std::string(DateFormat) + " " + std::string(TimeFormat);
      break;
  }
  return ExportText(Buffer, [&] { return FormatDateTimeText(Format, Value); });
}

bool ImportNumberText(std::span<char> Buffer, uint8_t DataType, int32_t DataDecimals,
                      char DecSeparator) {
  // Copied before anything is stored, since the number takes the place of its own text.
  const std::string Text = BufferText(Buffer);
  if (DataType == kDataTypeFloat) {
    std::optional<double> Value;
    try {
      const auto Parsed = static_cast<double>(FloatFromTextWithSeparator(Text, DecSeparator));
      // A value beyond the range of a float64 does not convert either.
      if (std::isfinite(Parsed)) Value = Parsed;
    } catch (const EConvertError&) {
    }
    // Value is empty after a conversion error or an infinite result; Buffer then receives 0.0 and
    // the caller gets false.
    StoreDouble(Buffer, Value.value_or(0.0));
    return Value.has_value();
  }
  if (DataType == kDataTypeBcd) {
    TBcd Bcd{};
    bool Converted = true;
    try {
      // The text passes through currency, so digits beyond the fourth decimal are rounded away
      // before DataDecimals is applied.
      CurrToBcdValue(DataDecimals, Bcd, CurrFromTextWithSeparator(Text, DecSeparator));
    } catch (const EConvertError&) {
      Converted = false;
      // Cleared again so that zero is stored whichever of the two nested calls raised the error.
      Bcd = TBcd{};
    }
    StoreBcd(Buffer, Bcd);
    return Converted;
  }
  return true;
}

bool ExportNumberText(std::span<char> Buffer, uint8_t DataType, char DecSeparator) {
  if (DataType == kDataTypeFloat) {
    // Loaded into a local first, because ExportText writes the text over the same bytes.
    const double Value = LoadDouble(Buffer);
    return ExportText(Buffer, [&] { return FloatTextWithSeparator(Value, DecSeparator); });
  }
  if (DataType == kDataTypeBcd) {
    // BcdFromBytes gets a bare pointer without a length, so the size has to be checked here.
    RequireSize(Buffer, kBcdSize);
    const TBcd Bcd = BcdFromBytes(reinterpret_cast<const uint8_t*>(Buffer.data()));
    // The conversion to currency runs inside the callback, so a conversion error raised there also
    // ends in an empty text and false.
    return ExportText(Buffer,
                      [&] { return CurrTextWithSeparator(BcdToCurrValue(Bcd), DecSeparator); });
  }
  return true;
}

}  // namespace kolvex
