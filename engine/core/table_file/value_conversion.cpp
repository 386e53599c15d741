/*
 * Converts a value image from one field type to another inside a single buffer, and folds
 * constants into a column's type under stricter range rules. ConvertFieldValue picks a converter
 * by source type; the converter takes the source value into a local before a store helper writes
 * the target over the same bytes. Conversion errors from the text and BCD routines are caught on
 * the way out and become a zeroed target and a false result. CoerceConstantValue reads and writes
 * separate memory, and limits numbers where ConvertFieldValue keeps their low bits.
 */
#include "engine/core/table_file/value_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "engine/core/base/engine_error.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/text/text_formats.h"
#include "engine/core/table_file/value_images.h"

namespace kolvex {

namespace {

// Runs ahead of the reads and writes that need a fixed width, so a short buffer raises before its
// bytes are touched.
void RequireBytes(std::span<uint8_t> Buffer, std::size_t Bytes) {
  if (Buffer.size() < Bytes) RaiseEngineError(KOLVEX_INTERNALLIMIT);
}

template <class T>
void StoreImage(std::span<uint8_t> Buffer, T Value) {
  RequireBytes(Buffer, sizeof(T));
  WriteImage<T>(Buffer.data(), Value);
}

// A negative size counts as 0 and a large one stops at the buffer's end. The max must come before
// the cast, which would turn -1 into a huge size.
void ZeroFill(std::span<uint8_t> Buffer, int32_t Size) {
  std::memset(Buffer.data(), 0,
              std::min(Buffer.size(), static_cast<std::size_t>(std::max(Size, 0))));
}

// The whole text, cut only where the buffer ends.
bool StoreText(std::span<uint8_t> Buffer, std::string_view Text) {
  // Room for the terminator; with an empty buffer the size() - 1 below would wrap around.
  RequireBytes(Buffer, 1);
  // A buffer of 513 bytes takes up to 512 characters and the terminator. Text must not lie inside
  // Buffer, since memcpy does not allow overlap.
  const std::size_t Length = std::min(Text.size(), Buffer.size() - 1);
  std::memcpy(Buffer.data(), Text.data(), Length);
  Buffer[Length] = 0;
  return true;
}

// Returns false in every case, so that a converter can zero the target and report the failure in
// one statement.
bool Fail(std::span<uint8_t> Buffer, int32_t TargetSize) {
  ZeroFill(Buffer, TargetSize);
  return false;
}

// The zero a text that does not parse leaves: the date-time value 0
// (1899-12-30 00:00) for dates and timestamps, zero bytes for the rest.
bool FailParse(std::span<uint8_t> Buffer, uint8_t TargetType, int32_t TargetSize) {
  // The zero bytes go in first; for the two types below the image of 1899-12-30 then replaces
  // them, because zero bytes would stand for day number 0.
  ZeroFill(Buffer, TargetSize);
  if (TargetType == kDataTypeDate) StoreImage<int32_t>(Buffer, kDateDelta);
  if (TargetType == kDataTypeTimestamp)
    StoreImage<double>(Buffer, static_cast<double>(int64_t{kDateDelta} * kMSecsPerDay64));
  return false;
}

// Raw bytes into a Bytes or VarBytes target: TargetSize bytes of the image,
// or SourceSize when it is shorter, the rest zero.
bool KeepRawBytes(std::span<uint8_t> Buffer, int32_t SourceSize, int32_t TargetSize) {
  // With SourceSize 4 and TargetSize 10, bytes 0 to 3 stay and bytes 4 to 9 are cleared. A target
  // no longer than the source needs no write at all. Both ends stop at the buffer's end, so To -
  // From cannot go below zero.
  if (SourceSize < TargetSize) {
    const std::size_t From =
        std::min(Buffer.size(), static_cast<std::size_t>(std::max(SourceSize, 0)));
    const std::size_t To = std::min(Buffer.size(), static_cast<std::size_t>(TargetSize));
    std::memset(Buffer.data() + From, 0, To - From);
  }
  return true;
}

// The decimal separator of the engine's current regional formats.
char CurrentDecimalSeparator() {
  return GetDataEngine().GetLocaleSettings().DecimalSeparator;
}

// Currency text under the current separator, which alone it accepts: "12.5"
// is no number where the separator is a comma.
TCurrency CurrencyFromText(std::string_view Text) {
  const char Separator = CurrentDecimalSeparator();
  // A "." anywhere in the text is refused up front when the separator is another character.
  if (Separator != '.' && Text.find('.') != std::string_view::npos)
    RaiseConvertError("'%s' is not a valid floating point value", Text);
  return CurrFromTextWithSeparator(Text, Separator);
}

// C with exactly Digits decimals (rounded half away from zero when fewer
// than four) and Separator before them.
std::string FixedCurrencyText(TCurrency C, int32_t Digits, char Separator) {
  Digits = std::clamp(Digits, 0, 64);
  // Negated in unsigned 128-bit arithmetic, because the smallest TCurrency has no positive
  // counterpart in 64 bits.
  unsigned __int128 Magnitude =
      C < 0 ? 0 - static_cast<unsigned __int128>(C) : static_cast<unsigned __int128>(C);
  // Rounded once: rounding digit by digit would carry 0.4567 up to 1.
  const int32_t Places = std::min(Digits, 4);
  // The number of ten-thousandths in one unit of the last decimal kept. For 1.2350 with two
  // decimals Unit is 100: (12,350 + 50) / 100 gives 124, which becomes "1.24".
  unsigned __int128 Unit = 1;
  for (int32_t Place = Places; Place < 4; ++Place) Unit *= 10;
  Magnitude = (Magnitude + Unit / 2) / Unit;
  std::string Fraction;
  // Takes the decimals off the low end, last one first, and leaves the whole part in Magnitude:
  // 124 gives "4", then "24", and 1 remains.
  for (int32_t Place = 0; Place < Places; ++Place) {
    Fraction.insert(Fraction.begin(), static_cast<char>('0' + static_cast<int>(Magnitude % 10)));
    Magnitude /= 10;
  }
  // The sign is settled after rounding, so -0.0040 with two decimals reads "0.00" and not "-0.00".
  const bool Negative =
      C < 0 && (Magnitude != 0 || Fraction.find_first_not_of('0') != std::string::npos);
  std::string Text = (Negative ? "-" : "") + std::to_string(static_cast<uint64_t>(Magnitude));
  // Currency has four decimals, so further places are padded with zeros: 1.2345 with six decimals
  // is "1.234500".
  if (Digits > 0)
    Text += Separator + Fraction + std::string(static_cast<std::size_t>(Digits - Places), '0');
  return Text;
}

// StoreBcdImage may throw EConvertError when the value does not fit the scale; the converters'
// callers up to ConvertFieldValue catch it and report false.
bool StoreCurrency(std::span<uint8_t> Buffer, int32_t Decimals, TCurrency C) {
  RequireBytes(Buffer, kBcdSize);
  StoreBcdImage(Buffer.data(), Decimals, C);
  return true;
}

// A value of the integer group (or a truncated float or BCD) into an integer
// group target, a Boolean, a Float or a BCD: narrowing keeps the low bits.
bool StoreInteger(std::span<uint8_t> Buffer, uint8_t TargetType, int32_t TargetDecimals,
                  int64_t Value, uint16_t BooleanTrue) {
  switch (TargetType) {
    case kDataTypeBoolean:
      // BooleanTrue is the word stored for any nonzero value; the integer converter passes 0xFFFF,
      // the others 1.
      StoreImage<uint16_t>(Buffer, Value != 0 ? BooleanTrue : 0);
      return true;
    case kDataTypeSmallInt:
    case kDataTypeWord:
      // One case serves both types, as the low 16 bits are the same signed or unsigned: -1 is
      // stored as FF FF for either.
      StoreImage<uint16_t>(Buffer, static_cast<uint16_t>(Value));
      return true;
    case kDataTypeInteger:
      StoreImage<int32_t>(Buffer, static_cast<int32_t>(Value));
      return true;
    case kDataTypeLargeInt:
      StoreImage<int64_t>(Buffer, Value);
      return true;
    case kDataTypeFloat:
      StoreImage<double>(Buffer, static_cast<double>(Value));
      return true;
    case kDataTypeBcd: {
      // Multiplied in 128 bits, since a LargeInt beyond about 922 trillion leaves the 64-bit range
      // once scaled by 10,000. Such a value returns false with Buffer unwritten, and zeroing it is
      // left to the caller.
      const __int128 C = __int128{Value} * kCurrencyScale;
      if (C < std::numeric_limits<TCurrency>::min() || C > std::numeric_limits<TCurrency>::max())
        return false;
      return StoreCurrency(Buffer, TargetDecimals, static_cast<TCurrency>(C));
    }
    default:
      return false;
  }
}

// F truncated toward zero, when an int64 holds it.
std::optional<int64_t> TruncatedFloat(long double F) {
  const long double Truncated = std::trunc(F);
  // 2^63 is exact in long double; NaN fails both tests.
  if (!(Truncated >= -9223372036854775808.0L && Truncated < 9223372036854775808.0L))
    return std::nullopt;
  // The range test has to come before this cast, because converting a float that int64 cannot hold
  // is undefined in C++.
  return static_cast<int64_t>(Truncated);
}

// F x 10,000 rounded to the nearest Currency unit, halves to even.
std::optional<TCurrency> FloatToCurrency(long double F) {
  // nearbyint follows the current rounding mode, by default halves to even: 0.03125 scales to
  // 312.5 and gives 312, while 0.09375 scales to 937.5 and gives 938.
  const long double Scaled = std::nearbyint(F * kCurrencyScale);
  if (!(Scaled >= -9223372036854775808.0L && Scaled < 9223372036854775808.0L)) return std::nullopt;
  return static_cast<TCurrency>(Scaled);
}

// A timestamp's milliseconds, rounded, split into day number and time.
std::optional<std::pair<int32_t, int32_t>> SplitTimestamp(double Timestamp) {
  // Rounding before the split lets 86,399,999.6 ms become midnight of the next day; rounding the
  // time part afterwards would yield a time of 24:00.
  const long double Rounded = std::nearbyint(static_cast<long double>(Timestamp));
  // Keeps the cast below within int64; infinities and NaN fail the test too.
  if (!(std::fabs(Rounded) < 1e17L)) return std::nullopt;
  const auto MSecs = static_cast<int64_t>(Rounded);
  int64_t Day = MSecs / kMSecsPerDay64;
  int64_t Time = MSecs % kMSecsPerDay64;
  // C++ division truncates toward zero, so a negative timestamp leaves a negative time. For -1 ms,
  // day 0 and time -1 become day -1 and time 86,399,999.
  if (Time < 0) {
    Time += kMSecsPerDay64;
    --Day;
  }
  if (Day < std::numeric_limits<int32_t>::min() || Day > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return std::pair{static_cast<int32_t>(Day), static_cast<int32_t>(Time)};
}

bool ConvertFromString(std::span<uint8_t> Buffer, int32_t SourceSize, uint8_t TargetType,
                       int32_t TargetSize, int32_t TargetDecimals) {
  // SourceSize counts the terminator, so a String of size 21 gives at most 20 characters, and a
  // size of 0 or less gives an empty text.
  const std::size_t Limit =
      std::min(Buffer.size(), static_cast<std::size_t>(std::max(SourceSize - 1, 0)));
  // A copy is needed because the target image goes over the characters in the same buffer.
  const std::string Text(reinterpret_cast<const char*>(Buffer.data()),
                         strnlen(reinterpret_cast<const char*>(Buffer.data()), Limit));
  // The error is caught here and not left to ConvertFieldValue, whose Fail would write plain zero
  // bytes where FailParse writes 1899-12-30.
  try {
    switch (TargetType) {
      case kDataTypeDate:
        StoreImage<int32_t>(Buffer, DateTimeToStoredDate(AnsiStrToDate(Text)));
        return true;
      case kDataTypeBoolean:
        StoreImage<uint16_t>(Buffer, AnsiStrToBoolean(Text) ? 1 : 0);
        return true;
      case kDataTypeSmallInt:
      case kDataTypeWord:
      case kDataTypeInteger:
        // A number that AnsiStrToInt accepts but 16 bits cannot hold keeps its low bits, so
        // "70000" becomes 4,464 in a Word.
        return StoreInteger(Buffer, TargetType, 0, AnsiStrToInt(Text), 1);
      case kDataTypeLargeInt:
        StoreImage<int64_t>(Buffer, AnsiStrToInt64(Text));
        return true;
      case kDataTypeFloat: {
        const double Value = static_cast<double>(AnsiStrToFloat(Text));
        // A text may name a number beyond the range of a double; the infinity it turns into is
        // treated like a text that does not parse.
        if (!std::isfinite(Value)) return FailParse(Buffer, TargetType, TargetSize);
        StoreImage<double>(Buffer, Value);
        return true;
      }
      case kDataTypeBcd:
        return StoreCurrency(Buffer, TargetDecimals, CurrencyFromText(Text));
      case kDataTypeBytes:
      case kDataTypeVarBytes:
        // Works on the characters still in Buffer, not on the copy. Bytes between the terminator
        // and SourceSize therefore stay as they were.
        return KeepRawBytes(Buffer, SourceSize, TargetSize);
      case kDataTypeTime:
        StoreImage<int32_t>(Buffer, DateTimeToStoredTime(AnsiStrToTime(Text)));
        return true;
      case kDataTypeTimestamp:
        StoreImage<double>(Buffer, DateTimeToStoredTimestamp(AnsiStrToDateTime(Text)));
        return true;
      default:
        return Fail(Buffer, TargetSize);
    }
  } catch (const EConvertError&) {
    return FailParse(Buffer, TargetType, TargetSize);
  }
}

bool ConvertFromDate(std::span<uint8_t> Buffer, int32_t SourceSize, uint8_t TargetType,
                     int32_t TargetSize) {
  const int32_t Date = ReadImage<int32_t>(Buffer.data());
  switch (TargetType) {
    case kDataTypeString:
      // A day number that has no text form throws here, and ConvertFieldValue turns that into a
      // zeroed target and false.
      return StoreText(Buffer, DateToAnsiStr(StoredDateToDateTime(Date)));
    case kDataTypeTimestamp:
      // Day number times milliseconds per day, in 64 bits: day 2 becomes 172,800,000.
      StoreImage<double>(Buffer, static_cast<double>(int64_t{Date} * kMSecsPerDay64));
      return true;
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      return KeepRawBytes(Buffer, SourceSize, TargetSize);
    // Numbers, Boolean and Time have no rule for a date and fail.
    default:
      return Fail(Buffer, TargetSize);
  }
}

bool ConvertFromBoolean(std::span<uint8_t> Buffer, int32_t SourceSize, uint8_t TargetType,
                        int32_t TargetSize, int32_t TargetDecimals) {
  // Any nonzero word counts as true, so both 1 and 0xFFFF come out as 1 in a number or as the true
  // text.
  const bool Value = ReadImage<uint16_t>(Buffer.data()) != 0;
  switch (TargetType) {
    case kDataTypeString:
      return StoreText(Buffer, BooleanToAnsiStr(Value));
    case kDataTypeSmallInt:
    case kDataTypeInteger:
    case kDataTypeWord:
    case kDataTypeLargeInt:
    case kDataTypeFloat:
    case kDataTypeBcd:
      return StoreInteger(Buffer, TargetType, TargetDecimals, Value ? 1 : 0, 1);
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      return KeepRawBytes(Buffer, SourceSize, TargetSize);
    default:
      return Fail(Buffer, TargetSize);
  }
}

bool ConvertFromInteger(uint8_t SourceType, std::span<uint8_t> Buffer, int32_t SourceSize,
                        uint8_t TargetType, int32_t TargetSize, int32_t TargetDecimals) {
  // The width depends on SourceType, so this converter checks the buffer itself, where
  // ConvertFieldValue does so for the fixed-width sources.
  RequireBytes(Buffer, static_cast<std::size_t>(GetDefaultDataSize(SourceType, 0)));
  const int64_t Value = ReadIntegerImage(SourceType, Buffer.data());
  switch (TargetType) {
    case kDataTypeString:
      return StoreText(Buffer, Int64ToAnsiStr(Value));
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      return KeepRawBytes(Buffer, SourceSize, TargetSize);
    // StoreInteger returns false without writing, either for a target outside its list or for a
    // BCD out of range; only then does Fail clear the target.
    default:
      // A Boolean gets the 16-bit -1 that a Boolean token normalises to 1.
      return StoreInteger(Buffer, TargetType, TargetDecimals, Value, 0xFFFF) ||
             Fail(Buffer, TargetSize);
  }
}

bool ConvertFromFloat(std::span<uint8_t> Buffer, int32_t SourceSize, uint8_t TargetType,
                      int32_t TargetSize, int32_t TargetDecimals) {
  const double Value = ReadImage<double>(Buffer.data());
  switch (TargetType) {
    case kDataTypeString:
      return StoreText(Buffer, FloatToAnsiStr(Value));
    case kDataTypeBoolean:
      // NaN compares unequal to 0 and therefore counts as true.
      StoreImage<uint16_t>(Buffer, Value != 0 ? 1 : 0);
      return true;
    case kDataTypeSmallInt:
    case kDataTypeInteger:
    case kDataTypeWord:
    case kDataTypeLargeInt: {
      // Only a value outside int64 fails. One that fits is narrowed afterwards, so 70,000.9 to
      // SmallInt truncates to 70,000 and is stored as 4,464.
      const std::optional<int64_t> Truncated = TruncatedFloat(Value);
      if (!Truncated) return Fail(Buffer, TargetSize);
      return StoreInteger(Buffer, TargetType, 0, *Truncated, 1);
    }
    case kDataTypeBcd: {
      // NaN, infinities and amounts beyond Currency's range fail here.
      const std::optional<TCurrency> C = FloatToCurrency(Value);
      if (!C) return Fail(Buffer, TargetSize);
      return StoreCurrency(Buffer, TargetDecimals, *C);
    }
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      return KeepRawBytes(Buffer, SourceSize, TargetSize);
    default:
      return Fail(Buffer, TargetSize);
  }
}

bool ConvertFromBcd(std::span<uint8_t> Buffer, int32_t SourceSize, int32_t SourceDecimals,
                    uint8_t TargetType, int32_t TargetSize) {
  RequireBytes(Buffer, kBcdSize);
  // Read ahead of the switch, so a BCD record that does not read fails for every target, Bytes and
  // VarBytes included.
  const TCurrency C = BcdToCurrValue(BcdFromBytes(Buffer.data()));
  switch (TargetType) {
    case kDataTypeString:
      return StoreText(Buffer,
                       FixedCurrencyText(C, SourceDecimals,
                                         GetDataEngine().GetLocaleSettings().DecimalSeparator));
    case kDataTypeBoolean:
      StoreImage<uint16_t>(Buffer, C != 0 ? 1 : 0);
      return true;
    case kDataTypeSmallInt:
    case kDataTypeInteger:
    case kDataTypeWord:
    case kDataTypeLargeInt:
      // Integer division drops the decimals toward zero: -1.9999 is held as -19,999 and gives -1.
      return StoreInteger(Buffer, TargetType, 0, C / kCurrencyScale, 1);
    case kDataTypeFloat:
      // Divided as long double and narrowed last; a double holds whole numbers exactly only up to
      // 2^53, less than Currency can reach.
      StoreImage<double>(Buffer, static_cast<double>(static_cast<long double>(C) / kCurrencyScale));
      return true;
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      return KeepRawBytes(Buffer, SourceSize, TargetSize);
    default:
      return Fail(Buffer, TargetSize);
  }
}

bool ConvertFromTime(std::span<uint8_t> Buffer, int32_t SourceSize, uint8_t TargetType,
                     int32_t TargetSize) {
  const int32_t Time = ReadImage<int32_t>(Buffer.data());
  switch (TargetType) {
    case kDataTypeString:
      return StoreText(Buffer, TimeToAnsiStr(true, StoredTimeToDateTime(Time)));
    case kDataTypeTimestamp: {
      // Today by the engine's clock, which tests can fix.
      const int32_t Today = GetDataEngine().ClockRandomSource().Now().Date;
      // The result depends on the day of the call, so the same Time converted on two days gives
      // two different timestamps.
      StoreImage<double>(Buffer, static_cast<double>(int64_t{Today} * kMSecsPerDay64 + Time));
      return true;
    }
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      return KeepRawBytes(Buffer, SourceSize, TargetSize);
    // A Time has no rule for Date, Boolean or the numeric types.
    default:
      return Fail(Buffer, TargetSize);
  }
}

bool ConvertFromTimestamp(std::span<uint8_t> Buffer, int32_t SourceSize, uint8_t TargetType,
                          int32_t TargetSize) {
  const double Timestamp = ReadImage<double>(Buffer.data());
  switch (TargetType) {
    case kDataTypeString:
      return StoreText(Buffer, DateTimeToAnsiStr(true, StoredTimestampToDateTime(Timestamp)));
    case kDataTypeDate:
    case kDataTypeTime: {
      // Both targets go through the same split, so the date and the time taken from one timestamp
      // belong together even when rounding passes midnight.
      const auto Parts = SplitTimestamp(Timestamp);
      if (!Parts) return Fail(Buffer, TargetSize);
      StoreImage<int32_t>(Buffer, TargetType == kDataTypeDate ? Parts->first : Parts->second);
      return true;
    }
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      return KeepRawBytes(Buffer, SourceSize, TargetSize);
    default:
      return Fail(Buffer, TargetSize);
  }
}

bool ConvertFromBytes(std::span<uint8_t> Buffer, int32_t SourceSize, uint8_t TargetType,
                      int32_t TargetSize) {
  if (TargetType == kDataTypeBlob) return Fail(Buffer, TargetSize);
  // A shorter target gets a zero in its last byte: from 10 bytes to TargetSize 5, Buffer[4] is
  // cleared and four data bytes remain. With an equal or longer target nothing is written.
  if (TargetSize < SourceSize && TargetSize >= 1 &&
      static_cast<std::size_t>(TargetSize) <= Buffer.size())
    Buffer[static_cast<std::size_t>(TargetSize) - 1] = 0;
  return true;
}

}  // namespace

bool ConvertFieldValue(uint8_t SourceType, int32_t SourceSize, int32_t SourceDecimals,
                       uint8_t TargetType, int32_t TargetSize, int32_t TargetDecimals,
                       std::span<uint8_t> Buffer) {
  // Returns ahead of the buffer checks and ignores the decimals: a BCD keeps its stored scale even
  // when TargetDecimals differs from SourceDecimals.
  if (SourceType == TargetType) {
    // From a String of size 20 to one of size 10, Buffer[9] becomes the terminator and nine
    // characters remain. The last test keeps the write inside Buffer.
    if (SourceType == kDataTypeString && TargetSize < SourceSize && TargetSize >= 1 &&
        static_cast<std::size_t>(TargetSize) <= Buffer.size())
      Buffer[static_cast<std::size_t>(TargetSize) - 1] = 0;
    return true;
  }
  RequireBytes(Buffer, 1);
  try {
    switch (SourceType) {
      case kDataTypeString:
        return ConvertFromString(Buffer, SourceSize, TargetType, TargetSize, TargetDecimals);
      case kDataTypeDate:
        // The date, Boolean, float, time and timestamp converters read their image without a check
        // of their own, so the check has to stand before the call.
        RequireBytes(Buffer, 4);
        return ConvertFromDate(Buffer, SourceSize, TargetType, TargetSize);
      case kDataTypeBoolean:
        RequireBytes(Buffer, 2);
        return ConvertFromBoolean(Buffer, SourceSize, TargetType, TargetSize, TargetDecimals);
      case kDataTypeSmallInt:
      case kDataTypeInteger:
      case kDataTypeWord:
      case kDataTypeLargeInt:
        return ConvertFromInteger(SourceType, Buffer, SourceSize, TargetType, TargetSize,
                                  TargetDecimals);
      case kDataTypeFloat:
        RequireBytes(Buffer, 8);
        return ConvertFromFloat(Buffer, SourceSize, TargetType, TargetSize, TargetDecimals);
      case kDataTypeBcd:
        return ConvertFromBcd(Buffer, SourceSize, SourceDecimals, TargetType, TargetSize);
      case kDataTypeBytes:
      case kDataTypeVarBytes:
        return ConvertFromBytes(Buffer, SourceSize, TargetType, TargetSize);
      case kDataTypeTime:
        RequireBytes(Buffer, 4);
        return ConvertFromTime(Buffer, SourceSize, TargetType, TargetSize);
      case kDataTypeTimestamp:
        RequireBytes(Buffer, 8);
        return ConvertFromTimestamp(Buffer, SourceSize, TargetType, TargetSize);
      // BLOB sources end here; Buffer is unchanged and the result is true.
      default:
        return true;
    }
  } catch (const EConvertError&) {
    // A value without a text form (a day number beyond 9999-12-31) or a BCD
    // record that does not read.
    return Fail(Buffer, TargetSize);
  }
}

namespace {

int64_t Limited(long double Value, int64_t Min, int64_t Max, bool& Clamped) {
  // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(Value)) {
    Clamped = true;
    return 0;
  }
  // The fraction goes before the limits are tested, so 32,767.9 to SmallInt gives 32,767 without
  // setting Clamped.
  const long double Truncated = std::trunc(Value);
  if (Truncated < static_cast<long double>(Min)) {
    Clamped = true;
    return Min;
  }
  if (Truncated > static_cast<long double>(Max)) {
    Clamped = true;
    return Max;
  }
  return static_cast<int64_t>(Truncated);
}

// Picked by overload for int64 values, so large integers are compared exactly. Clamped is only
// ever set here, never cleared, which leaves the reset to the caller.
int64_t Limited(int64_t Value, int64_t Min, int64_t Max, bool& Clamped) {
  if (Value < Min || Value > Max) Clamped = true;
  return std::clamp(Value, Min, Max);
}

// The source constant as a number of the target's rules: an integer value
// (Float and BCD truncated) or a float.
struct TConstantNumber {
  // True for a Float source alone; LimitedNumber then reads Float, otherwise Integer.
  bool IsFloat = false;
  long double Float = 0;
  int64_t Integer = 0;
  TCurrency Currency = 0;  // of a BCD source
};

int64_t LimitedNumber(const TConstantNumber& Number, int64_t Min, int64_t Max, bool& Clamped) {
  return Number.IsFloat ? Limited(Number.Float, Min, Max, Clamped)
                        : Limited(Number.Integer, Min, Max, Clamped);
}

}  // namespace

void CoerceConstantValue(uint8_t SourceType, const uint8_t* Source, uint8_t TargetType,
                         bool& Clamped, uint8_t* Target, int32_t TargetDecimals) {
  // Reset before any early return, so a pair without a rule also reports false.
  Clamped = false;
  const bool Integer = IsIntegerType(SourceType);
  const bool Numeric = IsNumericType(SourceType);
  TConstantNumber Number;
  if (SourceType == kDataTypeFloat) {
    Number.IsFloat = true;
    Number.Float = ReadImage<double>(Source);
  } else if (SourceType == kDataTypeBcd) {
    try {
      Number.Currency = BcdToCurrValue(BcdFromBytes(Source));
      // Truncated toward zero for the integer targets; a Float target uses Currency instead and
      // keeps the decimals.
      Number.Integer = Number.Currency / kCurrencyScale;
    } catch (const EConvertError&) {
      return;  // no value to fold
    }
  } else {
    // A Boolean counts as 0 or 1 whatever its word holds.
    Number.Integer = ReadIntegerImage(SourceType, Source);
    if (SourceType == kDataTypeBoolean) Number.Integer = Number.Integer != 0 ? 1 : 0;
  }
  // IsNumericType leaves Boolean out, so the integer targets ask for it separately. Types without
  // an integer reading, such as String, have left 0 in Number, and the source tests below keep
  // that 0 out of Target.
  const bool FromBoolean = SourceType == kDataTypeBoolean;
  switch (TargetType) {
    case kDataTypeDate:
      if (SourceType == kDataTypeTimestamp) {
        if (const auto Parts = SplitTimestamp(ReadImage<double>(Source)))
          WriteImage<int32_t>(Target, Parts->first);
      }
      return;
    case kDataTypeBoolean:
      // Takes integer sources only; a Float, a BCD or a Boolean leaves Target as it was.
      if (Integer) WriteImage<uint16_t>(Target, Number.Integer != 0 ? 1 : 0);
      return;
    case kDataTypeSmallInt:
      // 70,000 gives 32,767 with Clamped set, where ConvertFieldValue would give 4,464.
      if (FromBoolean || Numeric)
        WriteImage<int16_t>(
            Target, static_cast<int16_t>(LimitedNumber(Number, INT16_MIN, INT16_MAX, Clamped)));
      return;
    case kDataTypeInteger:
      if (FromBoolean || Numeric)
        WriteImage<int32_t>(
            Target, static_cast<int32_t>(LimitedNumber(Number, INT32_MIN, INT32_MAX, Clamped)));
      return;
    case kDataTypeWord:
      // A SmallInt keeps its bits, so -1 becomes 65,535 with Clamped false, while an Integer of -1
      // is limited to 0 and sets Clamped.
      if (SourceType == kDataTypeSmallInt)
        WriteImage<uint16_t>(Target, static_cast<uint16_t>(Number.Integer));
      else if (FromBoolean || Numeric)
        WriteImage<uint16_t>(Target,
                             static_cast<uint16_t>(LimitedNumber(Number, 0, UINT16_MAX, Clamped)));
      return;
    case kDataTypeLargeInt:
      // Integer and BCD sources fit as they are; only a Float can be limited here.
      if (FromBoolean || Numeric)
        WriteImage<int64_t>(Target, LimitedNumber(Number, INT64_MIN, INT64_MAX, Clamped));
      return;
    case kDataTypeFloat:
      if (Integer) WriteImage<double>(Target, static_cast<double>(Number.Integer));
      if (SourceType == kDataTypeBcd)
        WriteImage<double>(Target, static_cast<double>(static_cast<long double>(Number.Currency) /
                                                       kCurrencyScale));
      return;
    case kDataTypeBcd: {
      if (!Integer && SourceType != kDataTypeFloat) return;
      // An integer is scaled in long double, so the product may pass Currency's range and be
      // limited below: 10^15 scales to 10^19, above the maximum of about 9.22 x 10^18, and is
      // stored as that maximum.
      const long double Scaled = Integer ? static_cast<long double>(Number.Integer) * kCurrencyScale
                                         : std::nearbyint(Number.Float * kCurrencyScale);
      const int64_t C = Limited(Scaled, std::numeric_limits<TCurrency>::min(),
                                std::numeric_limits<TCurrency>::max(), Clamped);
      try {
        StoreBcdImage(Target, TargetDecimals, C);
      } catch (const EConvertError&) {
        // A scale with no room for the value: nothing to fold.
      }
      return;
    }
    case kDataTypeTimestamp:
      if (SourceType == kDataTypeDate)
        WriteImage<double>(
            Target, static_cast<double>(int64_t{ReadImage<int32_t>(Source)} * kMSecsPerDay64));
      return;
    default:
      return;
  }
}

}  // namespace kolvex
