/*
 * Computes a query's aggregates inside its result records. StoreAggregateValue writes one row's
 * value in the form an accumulator has, AccumulateAggregates folds such a row into the accumulator
 * record, and FinalizeAggregates turns the collected sums into averages and standard deviations.
 * Between these steps the state lies in the records themselves: the result column holds the sum
 * (of squares for a deviation), hidden columns the count and the plain sum. Finalizing overwrites
 * that sum, so it must come once, after a record's last fold. Running sums are a separate pass
 * over the result table.
 */
#include "engine/sql/execute/aggregates.h"

#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/debug_check.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/base/number_routines.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/core/text/bcd.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {

namespace {

// One column's image in a result record. The bytes past the column's own
// are not cleared: two rows' images are compared and added over their
// column's size only.
struct TColumnImage {
  std::array<uint8_t, 1024> Bytes;
  bool Blank = true;
};

// Returns a copy, so changes to the image reach the record only through WriteColumn. Callers test
// Blank before they use Bytes.
TColumnImage ReadColumn(const TDataCursor& Result, uint16_t FieldNum, const uint8_t* Record) {
  TColumnImage Image;
  // A result column holds a number, a text of at most the longest string
  // value, or a BLOB's reference.
  const TFieldDefinition* Column = Result.GetPhysicalFieldDefinition(FieldNum);
  // The buffer has a fixed size, so a wider column would not fit into it.
  KOLVEX_DEBUG_CHECK(Column == nullptr || Column->DataSize <= Image.Bytes.size());
  Result.GetPhysicalField(FieldNum, Record, Image.Bytes.data(), Image.Blank);
  return Image;
}

void WriteColumn(TDataCursor& Result, uint16_t FieldNum, uint8_t* Record, const void* Bytes) {
  Result.PutPhysicalField(FieldNum, Record, Bytes, false);
}

// Copies instead of casting the pointer, since a value in a byte buffer need not be aligned for
// its type.
template <typename T>
T Load(const uint8_t* Bytes) {
  T Value;
  std::memcpy(&Value, Bytes, sizeof Value);
  return Value;
}

template <typename T>
void Store(uint8_t* Bytes, T Value) {
  std::memcpy(Bytes, &Value, sizeof Value);
}

// A column value as a number of its type's kind: integers (dates and times
// by their day or millisecond numbers), floating point (timestamps too), or
// currency for BCD.
enum class TNumberKind { Integer, Float, Currency, None };

// None, the answer for strings and BLOBs among others, makes AddInto do nothing and CompareValues
// turn to text or byte order.
TNumberKind KindOf(uint8_t DataType) {
  switch (DataType) {
    case kDataTypeSmallInt:
    case kDataTypeWord:
    case kDataTypeBoolean:
    case kDataTypeInteger:
    case kDataTypeDate:
    case kDataTypeTime:
    case kDataTypeLargeInt:
      return TNumberKind::Integer;
    case kDataTypeFloat:
    case kDataTypeTimestamp:
      return TNumberKind::Float;
    case kDataTypeBcd:
      return TNumberKind::Currency;
    default:
      return TNumberKind::None;
  }
}

// Widens to 64 bits by the type's own width and sign: the bytes FF FF are -1 as a SMALLINT but
// 65,535 as a WORD. The default takes the 32-bit types: integers, dates and times.
int64_t LoadInteger(uint8_t DataType, const uint8_t* Bytes) {
  switch (DataType) {
    case kDataTypeSmallInt:
      return Load<int16_t>(Bytes);
    case kDataTypeWord:
    case kDataTypeBoolean:
      return Load<uint16_t>(Bytes);
    case kDataTypeLargeInt:
      return Load<int64_t>(Bytes);
    default:
      return Load<int32_t>(Bytes);
  }
}

// Must use the same widths as LoadInteger, so that a value loaded, added to and stored again keeps
// its column's form.
void StoreInteger(uint8_t DataType, uint8_t* Bytes, int64_t Value) {
  switch (DataType) {
    case kDataTypeSmallInt:
      Store(Bytes, static_cast<int16_t>(Value));
      break;
    case kDataTypeWord:
    case kDataTypeBoolean:
      Store(Bytes, static_cast<uint16_t>(Value));
      break;
    case kDataTypeLargeInt:
      Store(Bytes, Value);
      break;
    default:
      Store(Bytes, static_cast<int32_t>(Value));
  }
}

// BCD arithmetic goes through TCurrency: values are loaded with this, added or compared as
// currency, and packed again by StoreCurrency.
TCurrency LoadCurrency(const uint8_t* Bytes) {
  return BcdToCurrValue(BcdFromBytes(Bytes));
}

// Decimals is the column's scale; the BCD image is built for it and copied whole, so Bytes needs
// room for a full TBcd.
void StoreCurrency(uint8_t* Bytes, TCurrency Value, uint8_t Decimals) {
  TBcd Bcd;
  CurrToBcdValue(Decimals, Bcd, Value);
  const auto Image = BcdBytes(Bcd);
  std::memcpy(Bytes, Image.data(), Image.size());
}

// Accumulator + Value, in the column's type.
void AddInto(uint8_t DataType, uint8_t Decimals, uint8_t* Accumulator, const uint8_t* Value) {
  // Changes just the bytes passed as Accumulator, in practice a column image; the caller still has
  // to write them to the record.
  switch (KindOf(DataType)) {
    case TNumberKind::Integer:
      StoreInteger(DataType, Accumulator,
                   LoadInteger(DataType, Accumulator) + LoadInteger(DataType, Value));
      break;
    case TNumberKind::Float:
      Store(Accumulator, Load<double>(Accumulator) + Load<double>(Value));
      break;
    case TNumberKind::Currency:
      StoreCurrency(Accumulator, LoadCurrency(Accumulator) + LoadCurrency(Value), Decimals);
      break;
    case TNumberKind::None:
      break;
  }
}

// Negative, zero or positive as A sorts before, with or after B.
int CompareValues(uint8_t DataType, int32_t LocaleID, const uint8_t* A, const uint8_t* B,
                  int32_t Size) {
  switch (KindOf(DataType)) {
    case TNumberKind::Integer: {
      const int64_t X = LoadInteger(DataType, A), Y = LoadInteger(DataType, B);
      // Gives -1, 0 or 1: for 5 and 3 the first test fails and X > Y yields 1; for equal values it
      // yields 0.
      return X < Y ? -1 : X > Y;
    }
    case TNumberKind::Float: {
      const double X = Load<double>(A), Y = Load<double>(B);
      return X < Y ? -1 : X > Y;
    }
    case TNumberKind::Currency: {
      const TCurrency X = LoadCurrency(A), Y = LoadCurrency(B);
      return X < Y ? -1 : X > Y;
    }
    case TNumberKind::None:
      break;
  }
  // Strings are compared as terminated text under the query's locale, because bytes behind the
  // terminator may differ between equal texts. What remains is compared byte by byte over the
  // column's size.
  if (DataType == kDataTypeString)
    return CompareLocaleStr(LocaleID, reinterpret_cast<const char*>(A),
                            reinterpret_cast<const char*>(B), false);
  return std::memcmp(A, B, static_cast<std::size_t>(Size));
}

// Folds the non-blank value Value of a row into the accumulator's column.
void CombineAggregate(const TDataQuery& Query, TDataCursor& Result, const TResultField& Field,
                      uint8_t* Accumulator, const TColumnImage& Value) {
  // The accumulator's value so far; Blank means that no non-blank value has been folded in yet.
  TColumnImage Sum = ReadColumn(Result, Field.FResultNum, Accumulator);
  const uint8_t Type = Field.FResultDataType;
  switch (Field.FCalculationType) {
    case rcCount: {
      // A row counts 1, or 0 for a NULL value.
      const int32_t Count =
          (Sum.Blank ? 0 : Load<int32_t>(Sum.Bytes.data())) + Load<int32_t>(Value.Bytes.data());
      // Adds the count stored in the row rather than a fixed 1: with 3 collected, a row holding 1
      // makes 4 and a NULL's 0 leaves 3.
      WriteColumn(Result, Field.FResultNum, Accumulator, &Count);
      return;
    }
    case rcMin:
    case rcMax: {
      // The row's value is the first operand, so a negative order means it is the smaller one. The
      // 0 for a blank accumulator is a filler: Take is true then without it.
      const int Order = Sum.Blank ? 0
                                  : CompareValues(Type, Query.FLocaleID, Value.Bytes.data(),
                                                  Sum.Bytes.data(), Field.FResultDataSize);
      // With 5 collected and 3 in the row, MIN takes the 3 and MAX keeps the 5. On a tie the
      // earlier value stays, which shows when two texts are equal in the locale but differ in
      // their bytes.
      const bool Take = Sum.Blank || (Field.FCalculationType == rcMin ? Order < 0 : Order > 0);
      if (Take) WriteColumn(Result, Field.FResultNum, Accumulator, Value.Bytes.data());
      return;
    }
    // Sums, the sums behind averages and the sums of squares behind deviations are added up here.
    // LIST does not arrive, as AccumulateAggregates sends it to AppendListValue.
    default:
      // A blank accumulator has no number to add to, so the first value is copied as it is.
      if (Sum.Blank)
        Sum.Bytes = Value.Bytes;
      else
        AddInto(Type, Field.FResultDataDecimals, Sum.Bytes.data(), Value.Bytes.data());
      WriteColumn(Result, Field.FResultNum, Accumulator, Sum.Bytes.data());
  }
}

// Adds Row's hidden column FieldNum (a count, or a FLOAT sum) into the
// accumulator's, when Row's is not blank.
void AddHiddenColumn(TDataCursor& Result, uint16_t FieldNum, uint8_t* Row, uint8_t* Accumulator) {
  const TColumnImage Value = ReadColumn(Result, FieldNum, Row);
  if (Value.Blank) return;
  TColumnImage Sum = ReadColumn(Result, FieldNum, Accumulator);
  // The type is read from the hidden column, as it can differ from the visible result's. The 0 for
  // decimals has no effect, since integer and FLOAT additions ignore it.
  if (Sum.Blank)
    Sum.Bytes = Value.Bytes;
  else
    AddInto(Result.GetPhysicalFieldDefinition(FieldNum)->DataType, 0, Sum.Bytes.data(),
            Value.Bytes.data());
  WriteColumn(Result, FieldNum, Accumulator, Sum.Bytes.data());
}

// LIST: the row's text after the separator at the end of the accumulator's.
void AppendListValue(TDataCursor& Result, const TResultField& Field, uint8_t* Row,
                     uint8_t* Accumulator) {
  const uint16_t FieldNum = Field.FResultNum;
  int32_t Length = 0;
  // Fetches the row's whole text first. An empty text skips the read and leaves Read at 0.
  Result.GetBlobSize(FieldNum, Row, Length, true);
  std::vector<uint8_t> Text(static_cast<std::size_t>(Length));
  int32_t Read = 0;
  if (Length > 0) Result.GetBlob(FieldNum, Row, 0, Text.data(), Length, Read, true);
  // A value open in the accumulator (its first row's) holds text whatever
  // the record's null flag says until the record is written.
  int32_t Size = 0;
  if (!Result.ValidBlobHandle(FieldNum, Accumulator, true)) {
    bool Blank = false;
    Result.GetPhysicalField(FieldNum, Accumulator, nullptr, Blank);
    // A NULL accumulator takes the text as its first entry, without a separator before it.
    if (Blank) {
      WriteBlobColumn(Result, FieldNum, Accumulator, Text.data(), Read);
      return;
    }
    // The accumulator holds text that is not open yet; it must be opened for writing before
    // anything can be appended.
    Result.OpenBlob(FieldNum, Accumulator, TDataCursor::kBlobOpenWrite, true, false, Size);
  }
  // Asks for the size on both paths: with a value already open, Size would still be 0 and the
  // separator would overwrite the start of the list.
  Result.GetBlobSize(FieldNum, Accumulator, Size, true);
  const std::string& Separator = Field.FListSeparator;
  Result.PutBlob(FieldNum, Accumulator, Size, Separator.data(),
                 static_cast<int32_t>(Separator.size()), true);
  // With "ab" collected, the separator ", " goes to offset 2 and "cd" to offset 4, giving "ab,
  // cd". An empty text still adds its separator.
  if (Read > 0)
    Result.PutBlob(FieldNum, Accumulator, Size + static_cast<int32_t>(Separator.size()),
                   Text.data(), Read, true);
}

}  // namespace

// Converts in place: the result is a view of Value's own buffer, the whole of it and not just the
// converted bytes. Use it before Value changes again. A conversion that fails raises an engine
// error naming the column and the expression.
std::span<uint8_t> ConvertForColumn(TExpToken& Value, const TResultField& Field, uint8_t DataType,
                                    int32_t Size, uint8_t Decimals) {
  const std::span<uint8_t> Bytes(Value.Value(), static_cast<std::size_t>(Value.ValueBufferSize()));
  if (!ConvertFieldValue(Value.FDataType, Value.DataSize(), Value.FDataDecimals, DataType, Size,
                         Decimals, Bytes))
    RaiseEngineError(KOLVEX_SQLEXEC,
                     {.Message = "Internal error: type mismatch between column " +
                                 Field.FResultName + " and value " + Field.FExpressionLiteral});
  return Bytes;
}

void WriteBlobColumn(TDataCursor& Result, uint16_t FieldNum, uint8_t* Record, const void* Bytes,
                     int32_t Length) {
  // The value stays open in the record afterwards, the state AppendListValue looks for when it
  // adds further rows.
  int32_t Size = 0;
  Result.OpenBlob(FieldNum, Record, TDataCursor::kBlobOpenWrite, true, false, Size);
  // Drops the former content first; otherwise a shorter new value would keep the tail of a longer
  // old one. With Length 0 an empty value remains.
  Result.TruncateBlob(FieldNum, Record, 0, true);
  if (Length > 0) Result.PutBlob(FieldNum, Record, 0, Bytes, Length, true);
}

// Texts and memos end at their first zero byte, or at DataSize if there is none: "abc" in a value
// of size 10 gives 3. Other BLOBs may contain zero bytes, so their full size counts. A negative
// size is taken as 0 for text.
int32_t BlobValueLength(const TExpToken& Value) {
  const bool Text = Value.FDataType == kDataTypeString ||
                    (Value.FDataType == kDataTypeBlob && Value.FSubType == kSubTypeMemo);
  return Text ? static_cast<int32_t>(
                    strnlen(reinterpret_cast<const char*>(Value.Value()),
                            static_cast<std::size_t>(std::max(Value.DataSize(), 0))))
              : Value.DataSize();
}

void StoreAggregateValue(TDataCursor& Result, const TResultField& Field, uint8_t* Record,
                         TExpToken& Value) {
  const int32_t One = 1;
  // COUNT stores 1 without looking at Value; this function makes no test for NULL.
  if (Field.FCalculationType == rcCount) {
    WriteColumn(Result, Field.FResultNum, Record, &One);
    return;
  }
  if (Field.FCalculationType == rcList) {
    // BLOB values go in directly; other types are first converted to text, whose length is then
    // found by its terminator.
    if (Value.FDataType == kDataTypeBlob) {
      WriteBlobColumn(Result, Field.FResultNum, Record, Value.Value(), BlobValueLength(Value));
      return;
    }
    const std::span<uint8_t> Text =
        ConvertForColumn(Value, Field, kDataTypeString, kMaxStringValueSize, 0);
    WriteBlobColumn(
        Result, Field.FResultNum, Record, Text.data(),
        static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(Text.data()), Text.size())));
    return;
  }
  // Seeds the three sums a deviation needs: a value of 3 stores 9 in the result column, 3 in the
  // hidden sum and 1 in the hidden count.
  if (Field.FCalculationType == rcStdDev) {
    const double Number = Load<double>(ConvertForColumn(Value, Field, kDataTypeFloat, 8, 0).data());
    const double Square = Number * Number;
    WriteColumn(Result, Field.FResultNum, Record, &Square);
    WriteColumn(Result, Field.FSumNum, Record, &Number);
    WriteColumn(Result, Field.FCountNum, Record, &One);
    return;
  }
  // The remaining aggregates start from the value itself in the result column's type; AVG also
  // needs its count of 1 for the division at the end.
  const std::span<uint8_t> Bytes = ConvertForColumn(
      Value, Field, Field.FResultDataType, Field.FResultDataSize, Field.FResultDataDecimals);
  WriteColumn(Result, Field.FResultNum, Record, Bytes.data());
  if (Field.FCalculationType == rcAvg) WriteColumn(Result, Field.FCountNum, Record, &One);
}

// Row and Accumulator must both be records of the query's result table, as the same column numbers
// are used on both.
void AccumulateAggregates(const TDataQuery& Query, uint8_t* Row, uint8_t* Accumulator) {
  TDataCursor& Result = *Query.FResultTable;
  for (const auto& Field : Query.FResultFields) {
    // Columns without an aggregate keep what the accumulator record already holds.
    if (Field->FCalculationType == rcNone) continue;
    const TColumnImage Value = ReadColumn(Result, Field->FResultNum, Row);
    // A NULL value does not take part, so it neither becomes a minimum nor turns a sum into NULL.
    if (!Value.Blank) {
      if (Field->FCalculationType == rcList)
        AppendListValue(Result, *Field, Row, Accumulator);
      else
        CombineAggregate(Query, Result, *Field, Accumulator, Value);
    }
    // Hidden columns are folded outside the test above, because AddHiddenColumn checks their own
    // blank state.
    if (Field->FCalculationType == rcStdDev)
      AddHiddenColumn(Result, Field->FSumNum, Row, Accumulator);
    if (Field->FCalculationType == rcAvg || Field->FCalculationType == rcStdDev)
      AddHiddenColumn(Result, Field->FCountNum, Row, Accumulator);
  }
}

void FinalizeAggregates(const TDataQuery& Query, uint8_t* Record) {
  TDataCursor& Result = *Query.FResultTable;
  for (const auto& Field : Query.FResultFields) {
    // The other aggregates are complete after the last fold and need no closing step.
    if (Field->FCalculationType != rcAvg && Field->FCalculationType != rcStdDev) continue;
    TColumnImage Sum = ReadColumn(Result, Field->FResultNum, Record);
    // No value was collected, so the result stays NULL.
    if (Sum.Blank) continue;
    const TColumnImage CountImage = ReadColumn(Result, Field->FCountNum, Record);
    const int64_t Count = CountImage.Blank ? 0 : Load<int32_t>(CountImage.Bytes.data());
    uint8_t* Bytes = Sum.Bytes.data();
    const uint8_t Type = Field->FResultDataType;
    if (Field->FCalculationType == rcStdDev) {
      const TColumnImage SumImage = ReadColumn(Result, Field->FSumNum, Record);
      const double S = SumImage.Blank ? 0 : Load<double>(SumImage.Bytes.data());
      const double N = static_cast<double>(Count);
      // The sum of squared distances from the mean, without a second pass over the rows: 2, 4 and
      // 6 have squares adding up to 56 and S = 12, so T = 56 - 144 / 3 = 8.
      const double T = Load<double>(Bytes) - (Count == 0 ? 0 : S * S / N);
      // Divides by N - 1, the sample deviation: the 8 above gives the root of 8 / 2, which is 2. A
      // single value yields 0 instead of a division by zero, and the max keeps a T that rounding
      // pushed just below zero from making the root NaN.
      Store(Bytes, Count <= 1 ? 0.0 : std::sqrt(std::max(T, 0.0) / (N - 1)));
    } else if (Count == 0) {
      // Without a count there is nothing to divide by, so the average becomes 0. Zero bytes are 0
      // for integers and floating point, while BCD gets a proper image with its decimals.
      std::memset(Bytes, 0, Sum.Bytes.size());
      if (KindOf(Type) == TNumberKind::Currency)
        StoreCurrency(Bytes, 0, Field->FResultDataDecimals);
    } else {
      switch (KindOf(Type)) {
        case TNumberKind::Integer:
          // Integer division drops the fraction toward zero: 7 over 2 rows gives 3, and -7 gives
          // -3.
          StoreInteger(Type, Bytes, LoadInteger(Type, Bytes) / Count);
          break;
        case TNumberKind::Float:
          Store(Bytes, Load<double>(Bytes) / static_cast<double>(Count));
          break;
        case TNumberKind::Currency: {
          // Currency keeps four decimals: the quotient rounds to them,
          // halves away from zero.
          const TCurrency Sum4 = LoadCurrency(Bytes);
          // Half the count is added away from zero before the truncating division. In units of the
          // fourth decimal, 10 over 4 gives (10 + 2) / 4 = 3 and -10 gives -3.
          const TCurrency Quotient = (Sum4 + (Sum4 >= 0 ? Count / 2 : -Count / 2)) / Count;
          StoreCurrency(Bytes, Quotient, Field->FResultDataDecimals);
          break;
        }
        case TNumberKind::None:
          break;
      }
    }
    WriteColumn(Result, Field->FResultNum, Record, Bytes);
  }
}

// Replaces the column's values in the stored rows by the totals so far, so a second run would add
// up totals. Rows holding 5, NULL and 3 become 5, 5 and 8.
void AddRunningSums(const TDataQuery& Query) {
  TDataCursor& Result = *Query.FResultTable;
  std::vector<uint8_t> Record(Result.RecordSize());
  // A scratch record that carries the totals from row to row, one per running-sum column; it is
  // never stored in the table.
  std::vector<uint8_t> Running(Result.RecordSize());
  // The totals depend on the order of the rows, so the index and the starting point are set before
  // the first read.
  Result.SetIndexPos(0);
  Result.SetToBegin();
  bool First = true;
  while (Result.GetNextRecord(nullptr) == KOLVEX_NONE) {
    Result.GetCurrentRecord(Record.data(), true);
    for (const auto& Field : Query.FResultFields) {
      if (Field->FCalculationType != rcRunSum) continue;
      TColumnImage Value = ReadColumn(Result, Field->FResultNum, Record.data());
      const TColumnImage Sum = ReadColumn(Result, Field->FResultNum, Running.data());
      // Until there is a total, a value just starts it; the row already shows the right number and
      // is left alone.
      if (First || Sum.Blank) {
        if (!Value.Blank)
          WriteColumn(Result, Field->FResultNum, Running.data(), Value.Bytes.data());
        continue;
      }
      if (!Value.Blank) {
        // Adds the old total into the row's image, which then serves as both the new total and the
        // row's result.
        AddInto(Field->FResultDataType, Field->FResultDataDecimals, Value.Bytes.data(),
                Sum.Bytes.data());
        WriteColumn(Result, Field->FResultNum, Running.data(), Value.Bytes.data());
        WriteColumn(Result, Field->FResultNum, Record.data(), Value.Bytes.data());
      } else {
        // A NULL row shows the total reached so far and leaves it unchanged for the next row.
        WriteColumn(Result, Field->FResultNum, Record.data(), Sum.Bytes.data());
      }
    }
    // Cleared after the field loop, so that every running-sum column of the first row is treated
    // as a start.
    First = false;
    Result.ModifyRecord(Record.data(), true, true, true);
  }
}

}  // namespace kolvex
