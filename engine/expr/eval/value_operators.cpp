/*
 * Evaluates the unary and binary operators on expression tokens and writes the outcome into a
 * result token. Operands are read through small typed readers that show a NULL as zeros;
 * comparisons then reduce to a sign that the operator interprets, while arithmetic is routed by
 * the data type the caller has already set on the result. Operand and type combinations without a
 * rule return without writing, so the result keeps what it held. The public entry points finish by
 * bringing a Boolean result to 0 or 1.
 */
#include "engine/expr/eval/value_operators.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/table_file/key_images.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/text_formats.h"
#include "engine/core/table_file/value_images.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {

namespace {

// The image a NULL operand, or one without a buffer, reads as: 0, false, an
// empty BCD (precision 0 reads as 0).
constexpr uint8_t kZeroImage[kBcdSize] = {};

const uint8_t* ImageOf(const TExpToken& Token) {
  // The null flag outranks the buffer, so bytes left over in a NULL operand are not read.
  return Token.FIsNull || Token.Value() == nullptr ? kZeroImage : Token.Value();
}

uint16_t WordOf(const TExpToken& Token) {
  return ReadImage<uint16_t>(ImageOf(Token));
}
int64_t IntegerOf(const TExpToken& Token) {
  // Widens to 64 bits by the token's own type, so the same reader serves the integer types and
  // Boolean.
  return ReadIntegerImage(Token.FDataType, ImageOf(Token));
}
// The low 32 bits of an integer operand: a LargeInt counts days or
// milliseconds with them.
int32_t Low32Of(const TExpToken& Token) {
  return static_cast<int32_t>(IntegerOf(Token));
}
int32_t Int32Of(const TExpToken& Token) {
  // Reads four bytes without looking at the type; callers use it for Date, Time and Integer
  // operands.
  return ReadImage<int32_t>(ImageOf(Token));
}
double DoubleOf(const TExpToken& Token) {
  return ReadImage<double>(ImageOf(Token));
}
long double FloatOf(const TExpToken& Token) {
  return ReadFloatImage(Token.FDataType, ImageOf(Token));
}
TCurrency CurrencyOf(const TExpToken& Token) {
  return ReadCurrencyImage(ImageOf(Token));
}

// The text of a String or BLOB operand, zero-terminated: at most its
// FDataSize bytes up to the first zero; the empty text when it is NULL. Points
// into the token's buffer when the text ends there, else holds a copy.
class TOperandText {
 public:
  explicit TOperandText(const TExpToken& Token) {
    if (Token.FIsNull || Token.Value() == nullptr || Token.DataSize() <= 0) return;
    const auto Text = reinterpret_cast<const char*>(Token.Value());
    const std::size_t Limit =
        static_cast<std::size_t>(std::min(Token.DataSize(), Token.ValueBufferSize()));
    // The limit keeps the scan inside the buffer when no zero byte is found.
    FLength = strnlen(Text, Limit);
    if (FLength < static_cast<std::size_t>(Token.ValueBufferSize())) {
      FText = Text;
    } else {
      // The text fills the buffer to its last byte, leaving no room for a terminator; the copy
      // supplies one.
      FCopy.assign(Text, FLength);
      FText = FCopy.c_str();
    }
  }
  // Not copyable, because FText may point into this object's own FCopy. The pointer also depends
  // on the token's buffer, which must stay in place while the text is in use.
  TOperandText(const TOperandText&) = delete;
  TOperandText& operator=(const TOperandText&) = delete;

  const char* Text() const { return FText; }
  std::size_t Length() const { return FLength; }

 private:
  std::string FCopy;
  const char* FText = "";
  std::size_t FLength = 0;
};

// The result's buffer, holding at least Bytes, with the null flag cleared.
uint8_t* ResultImage(TExpToken& Result, int32_t Bytes) {
  if (Result.ValueBufferSize() < Bytes) Result.SetValueBufferSize(Bytes);
  Result.FIsNull = false;
  return Result.Value();
}

template <class T>
void WriteResult(TExpToken& Result, T Value) {
  // Value is already computed when the buffer is prepared and the null flag cleared, so the result
  // may be the same token as an operand.
  WriteImage<T>(ResultImage(Result, sizeof(T)), Value);
}

void WriteBooleanResult(TExpToken& Result, bool Value) {
  WriteResult<uint16_t>(Result, Value ? 1 : 0);
}

void WriteCurrencyResult(TExpToken& Result, int32_t Decimals, __int128 C) {
  // The 128-bit amount passes the range check before the result's buffer and null flag are
  // touched.
  const TCurrency Checked = CheckedCurrency(C);
  WriteCurrencyImage(ResultImage(Result, kBcdSize), Decimals, Checked);
}

void SetNullResult(TExpToken& Result) {
  Result.FIsNull = true;
  // The value bytes are zeroed along with the flag, bounded by both the declared size and the
  // buffer, so a NULL result carries no earlier value.
  if (Result.Value() != nullptr)
    std::memset(Result.Value(), 0,
                static_cast<std::size_t>(
                    std::max(0, std::min(Result.DataSize(), Result.ValueBufferSize()))));
}

void NormalizeBooleanResult(TExpToken& Result) {
  if (Result.FDataType != kDataTypeBoolean || Result.Value() == nullptr) return;
  WriteImage<uint16_t>(Result.Value(), NormalizeBooleanWord(ReadImage<uint16_t>(Result.Value())));
}

// ---- Comparisons ----

bool ComparisonHolds(TExpOperator Operator, int Sign) {
  switch (Operator) {
    case eoEQ:
      return Sign == 0;
    case eoNE:
      return Sign != 0;
    case eoGT:
      return Sign > 0;
    case eoLT:
      return Sign < 0;
    case eoGE:
      return Sign >= 0;
    // Reached for eoLE, the one comparison operator without a case of its own.
    default:
      return Sign <= 0;
  }
}

// The outcome of a comparison that has a NULL side; nothing when neither is.
std::optional<bool> NullRuleResult(TExpOperator Operator, bool LeftNull, bool RightNull) {
  // The answer is a plain true or false, not SQL's unknown: NULL = NULL and NULL >= NULL hold,
  // NULL <> 5 holds, and NULL > 5 does not.
  if (!LeftNull && !RightNull) return std::nullopt;
  const bool BothNull = LeftNull && RightNull;
  switch (Operator) {
    case eoEQ:
      return BothNull;
    case eoNE:
      return !BothNull;
    case eoGE:
    case eoLE:
      return BothNull;
    default:
      return false;
  }
}

// EqualityOnly marks pairs whose Sign tells equal (0) from different (1) but carries no order;
// NotComparable marks pairs without a rule.
enum class TCompareKind { NotComparable, Ordered, EqualityOnly };

struct TComparison {
  TCompareKind Kind = TCompareKind::NotComparable;
  int Sign = 0;
};

template <class T>
TComparison Ordered(T Left, T Right) {
  return {TCompareKind::Ordered, Left < Right ? -1 : Left > Right ? 1 : 0};
}

TComparison CompareStrings(const TExpToken& Left, const TExpToken& Right, int32_t LocaleID,
                           bool CaseInsensitive, int32_t Count) {
  // A NULL operand reads as the empty text here. Count is handed on to the locale comparison;
  // CompareOperands passes 0, and EvaluateStringCompare passes its partial length.
  const TOperandText LeftText(Left);
  const TOperandText RightText(Right);
  return {TCompareKind::Ordered,
          NormalizeCompareResult(CompareLocaleStr(LocaleID, LeftText.Text(), RightText.Text(),
                                                  CaseInsensitive, Count))};
}

// Compares two operands of a pair the comparison table lists.
TComparison CompareOperands(const TExpToken& Left, const TExpToken& Right, int32_t LocaleID) {
  const uint8_t L = Left.FDataType;
  const uint8_t R = Right.FDataType;
  // As a long double this makes the products below floating-point: day 700,000 is about 6 x 10^13
  // milliseconds, far beyond 32 bits.
  constexpr long double kDayMSecs = kMSecsPerDay;
  if (IsStringOrBlobType(L) && (IsStringOrBlobType(R) || R == kDataTypeUnknown))
    return CompareStrings(Left, Right, LocaleID, false, 0);
  if ((L == kDataTypeDate && R == kDataTypeDate) || (L == kDataTypeTime && R == kDataTypeTime))
    return Ordered(Int32Of(Left), Int32Of(Right));
  // A date stands for its first millisecond, so it equals a timestamp only at midnight of that
  // day.
  if (L == kDataTypeDate && R == kDataTypeTimestamp)
    return Ordered(Int32Of(Left) * kDayMSecs, static_cast<long double>(DoubleOf(Right)));
  if (L == kDataTypeTimestamp && R == kDataTypeDate)
    return Ordered(static_cast<long double>(DoubleOf(Left)), Int32Of(Right) * kDayMSecs);
  if (L == kDataTypeTimestamp && R == kDataTypeTimestamp)
    return Ordered(DoubleOf(Left), DoubleOf(Right));
  // Both sides are reduced to zero or non-zero, so the integer 5 equals true. The sign 1 says
  // different, not greater.
  if ((L == kDataTypeBoolean && (R == kDataTypeBoolean || IsIntegerType(R))) ||
      (IsIntegerType(L) && R == kDataTypeBoolean))
    return {TCompareKind::EqualityOnly, (IntegerOf(Left) != 0) == (IntegerOf(Right) != 0) ? 0 : 1};
  if (IsIntegerType(L) && IsIntegerType(R)) return Ordered(IntegerOf(Left), IntegerOf(Right));
  if (IsNumericType(L) && IsNumericType(R) && (L == kDataTypeFloat || R == kDataTypeFloat)) {
    // Against a BCD the float is taken to the Currency scale, not the
    // Currency down to the float's.
    if (L == kDataTypeBcd)
      return Ordered(static_cast<long double>(CurrencyOf(Left)),
                     static_cast<long double>(DoubleOf(Right)) * kCurrencyScale);
    // The float is scaled up: 2.5 against a BCD of 2.5 compares 25,000 with 25,000.
    if (R == kDataTypeBcd)
      return Ordered(static_cast<long double>(DoubleOf(Left)) * kCurrencyScale,
                     static_cast<long double>(CurrencyOf(Right)));
    return Ordered(FloatOf(Left), FloatOf(Right));
  }
  // Pairs with a Float have been answered above, so both sides here have an exact Currency or
  // integer value.
  if ((L == kDataTypeBcd && (IsIntegerType(R) || R == kDataTypeBcd)) ||
      (IsIntegerType(L) && R == kDataTypeBcd)) {
    // Exact in 128 bits: an integer times 10,000 may pass the int64 range.
    const __int128 LeftC =
        L == kDataTypeBcd ? __int128{CurrencyOf(Left)} : __int128{IntegerOf(Left)} * kCurrencyScale;
    const __int128 RightC = R == kDataTypeBcd ? __int128{CurrencyOf(Right)}
                                              : __int128{IntegerOf(Right)} * kCurrencyScale;
    return Ordered(LeftC, RightC);
  }
  // The left operand's size sets how many bytes are compared, cut to what both buffers hold. NULL
  // operands do not get here, since EvaluateComparison settles them first; the shared zero image
  // is too short for an arbitrary Count.
  if (IsBytesType(L) && IsBytesType(R)) {
    const int32_t Count =
        std::max(0, std::min({Left.DataSize(), Left.ValueBufferSize(), Right.ValueBufferSize()}));
    return {TCompareKind::EqualityOnly,
            CompareBuffers(ImageOf(Left), ImageOf(Right), Count, false) == 0 ? 0 : 1};
  }
  return {};
}

void EvaluateComparison(TExpOperator Operator, const TExpToken& Left, const TExpToken& Right,
                        int32_t LocaleID, TExpToken& Result) {
  // For a string or BLOB on the left, the ordering operators skip the NULL rules and compare a
  // NULL as the empty text, so NULL < 'a' holds. Equality and inequality apply the NULL rules to
  // every type.
  const bool NullRules =
      Operator == eoEQ || Operator == eoNE || !IsStringOrBlobType(Left.FDataType);
  if (NullRules) {
    if (const std::optional<bool> Outcome = NullRuleResult(Operator, Left.FIsNull, Right.FIsNull)) {
      WriteBooleanResult(Result, *Outcome);
      return;
    }
  }
  const TComparison Comparison = CompareOperands(Left, Right, LocaleID);
  if (Comparison.Kind == TCompareKind::NotComparable) return;
  // Asking whether one Boolean is greater than another has no rule, so the result is left as it
  // was.
  if (Comparison.Kind == TCompareKind::EqualityOnly && Operator != eoEQ && Operator != eoNE) return;
  WriteBooleanResult(Result, ComparisonHolds(Operator, Comparison.Sign));
}

// ---- Arithmetic ----

void Concatenate(const TExpToken& Left, const TExpToken& Right, TExpToken& Result) {
  // Both texts are taken before ResultImage clears the null flag, because the result may be the
  // left operand and a NULL there must still read as empty.
  const TOperandText LeftText(Left);
  const TOperandText RightText(Right);
  // Capacity is never above the current buffer size, so ResultImage does not have to enlarge the
  // buffer and the text pointers into it stay valid.
  const int32_t Capacity = std::min(Result.DataSize(), Result.ValueBufferSize());
  if (Capacity <= 0) return;
  // The result may be shorter than the texts (its size is bounded): the
  // texts are cut so that the terminator stays inside it.
  const std::size_t Room = static_cast<std::size_t>(Capacity) - 1;
  // The left text has first claim on the room. With a Capacity of 6, "abcd" and "xyz" have Room 5:
  // four characters, then one, give "abcdx" and the terminator in the sixth byte.
  const std::size_t LeftLength = std::min(LeftText.Length(), Room);
  const std::size_t RightLength = std::min(RightText.Length(), Room - LeftLength);
  // Moved, not copied: the result may be the left operand itself.
  uint8_t* Image = ResultImage(Result, Capacity);
  std::memmove(Image, LeftText.Text(), LeftLength);
  std::memmove(Image + LeftLength, RightText.Text(), RightLength);
  Image[LeftLength + RightLength] = 0;
}

// Date, Time or Timestamp (the operand of type Moment) shifted by the
// integer operand: days for dates, milliseconds for the others.
void ShiftMoment(TExpOperator Operator, uint8_t Moment, const TExpToken& Left,
                 const TExpToken& Right, TExpToken& Result) {
  // Addition accepts the operands in either order, so the moment is located by its type.
  const bool MomentLeft = Left.FDataType == Moment;
  const TExpToken& MomentOperand = MomentLeft ? Left : Right;
  const TExpToken& Count = MomentLeft ? Right : Left;
  // A number minus a date or time has no meaning; the result stays untouched.
  if (Operator == eoSUB && !MomentLeft) return;
  const bool Add = Operator == eoADD;
  if (Moment == kDataTypeTimestamp) {
    // Timestamps are doubles, so the count takes part with its full 64-bit range, unlike the
    // 32-bit shift for dates and times below.
    const double Shift = static_cast<double>(IntegerOf(Count));
    WriteResult<double>(Result, DoubleOf(MomentOperand) + (Add ? Shift : -Shift));
    return;
  }
  const int32_t Shift = Low32Of(Count);
  WriteResult<int32_t>(Result,
                       AddWrapping(Int32Of(MomentOperand), Add ? Shift : NegateInteger(Shift)));
}

// An Integer or LargeInt result of two integer operands, wrapping at Bits.
template <class TSigned, class TUnsigned>
void IntegerArithmetic(TExpOperator Operator, int64_t L, int64_t R, TExpToken& Result) {
  // The work is done on unsigned values because signed overflow is undefined in C++, while
  // unsigned arithmetic wraps. As Integer, 2,147,483,647 + 1 becomes -2,147,483,648.
  const auto UL = static_cast<TUnsigned>(L);
  const auto UR = static_cast<TUnsigned>(R);
  switch (Operator) {
    case eoADD:
      WriteResult<TSigned>(Result, static_cast<TSigned>(static_cast<TUnsigned>(UL + UR)));
      return;
    case eoSUB:
      WriteResult<TSigned>(Result, static_cast<TSigned>(static_cast<TUnsigned>(UL - UR)));
      return;
    case eoMUL:
      WriteResult<TSigned>(Result, static_cast<TSigned>(static_cast<TUnsigned>(UL * UR)));
      return;
    // The remainder is taken from the signed 64-bit operands, not the wrapped ones, and has the
    // sign of the dividend: -7 MOD 3 is -1. A zero divisor gives NULL.
    case eoMOD:
      if (R == 0) {
        SetNullResult(Result);
        return;
      }
      // The smallest int64 MOD -1 is 0; the division itself would trap.
      WriteResult<TSigned>(Result, static_cast<TSigned>(R == -1 ? 0 : L % R));
      return;
    // Division ends here without a result; a quotient of two integers is computed in
    // FloatArithmetic.
    default:
      return;
  }
}

void DifferenceArithmetic(const TExpToken& Left, const TExpToken& Right, TExpToken& Result) {
  // The difference of two dates is a count of days, that of two times a count of milliseconds.
  WriteResult<int32_t>(Result, AddWrapping(Int32Of(Left), NegateInteger(Int32Of(Right))));
}

// Float results: mixed numeric operands, integer division, and timestamp
// differences in milliseconds.
void FloatArithmetic(TExpOperator Operator, const TExpToken& Left, const TExpToken& Right,
                     TExpToken& Result) {
  const uint8_t L = Left.FDataType;
  const uint8_t R = Right.FDataType;
  // The right operand is brought to milliseconds first. One second into day 2 minus the date 1 is
  // 172,801,000 - 86,400,000 = 86,401,000. A right type other than these three writes nothing.
  if (Operator == eoSUB && L == kDataTypeTimestamp) {
    const long double Minuend = DoubleOf(Left);
    if (R == kDataTypeTimestamp) WriteResult<double>(Result, DoubleOf(Left) - DoubleOf(Right));
    if (R == kDataTypeDate)
      WriteResult<double>(
          Result,
          static_cast<double>(Minuend - static_cast<long double>(Int32Of(Right)) * kMSecsPerDay));
    if (R == kDataTypeTime)
      WriteResult<double>(Result, static_cast<double>(Minuend - Int32Of(Right)));
    return;
  }
  constexpr long double kScale = kCurrencyScale;
  long double Value = 0;
  // The BCD takes part as its scaled integer C, and the formulas put the factor 10,000 where it
  // cancels. With a BCD of 2.5 (C = 25,000) and a float of 2, the product is 25,000 x 2 / 10,000 =
  // 5.
  if ((L == kDataTypeBcd && R == kDataTypeFloat) || (L == kDataTypeFloat && R == kDataTypeBcd)) {
    const bool BcdLeft = L == kDataTypeBcd;
    const long double C = static_cast<long double>(CurrencyOf(BcdLeft ? Left : Right));
    const long double F = DoubleOf(BcdLeft ? Right : Left);
    switch (Operator) {
      case eoADD:
        Value = (F * kScale + C) / kScale;
        break;
      case eoSUB:
        Value = BcdLeft ? (C - F * kScale) / kScale : (F * kScale - C) / kScale;
        break;
      case eoMUL:
        Value = C * F / kScale;
        break;
      case eoDIV:
        if ((BcdLeft ? F : C) == 0) return SetNullResult(Result);
        // The scale goes opposite ways for the two orders: 2.5 / 2 is 25,000 / 2 / 10,000 = 1.25,
        // and 2 / 2.5 is 2 / 25,000 x 10,000 = 0.8.
        Value = BcdLeft ? C / F / kScale : F / C * kScale;
        break;
      default:
        return;
    }
  } else {
    // Integer operands are read as extended floats, so 7 / 2 gives 3.5 and not 3.
    const long double A = FloatOf(Left);
    const long double B = FloatOf(Right);
    switch (Operator) {
      case eoADD:
        Value = A + B;
        break;
      case eoSUB:
        Value = A - B;
        break;
      case eoMUL:
        Value = A * B;
        break;
      case eoDIV:
        if (B == 0) return SetNullResult(Result);
        Value = A / B;
        break;
      default:
        return;
    }
  }
  // The value is computed in long double and narrowed to double once, here.
  WriteResult<double>(Result, static_cast<double>(Value));
}

// BCD results on the Currency scale: C = value x 10,000 for a BCD operand,
// the plain value for an integer one.
void CurrencyArithmetic(TExpOperator Operator, const TExpToken& Left, const TExpToken& Right,
                        TExpToken& Result) {
  const bool BcdLeft = Left.FDataType == kDataTypeBcd;
  const bool BcdRight = Right.FDataType == kDataTypeBcd;
  // The left operand's decimal places win when both are BCD.
  const int32_t Decimals = BcdLeft ? Left.FDataDecimals : Right.FDataDecimals;
  const __int128 L = BcdLeft ? CurrencyOf(Left) : IntegerOf(Left);
  const __int128 R = BcdRight ? CurrencyOf(Right) : IntegerOf(Right);
  // Sums and differences need both sides on the same scale, so an integer is multiplied by 10,000
  // here. Products and quotients start from the unscaled L and R instead.
  const __int128 LeftC = BcdLeft ? L : L * kCurrencyScale;
  const __int128 RightC = BcdRight ? R : R * kCurrencyScale;
  switch (Operator) {
    case eoADD:
      return WriteCurrencyResult(Result, Decimals, LeftC + RightC);
    case eoSUB:
      return WriteCurrencyResult(Result, Decimals, LeftC - RightC);
    case eoMUL:
      // Two scaled factors carry the scale twice, so one is divided out: 1.5 x 2.25 is 15,000 x
      // 22,500 / 10,000 = 33,750, that is 3.375. A BCD times an integer already has the scale
      // once. The product of two 64-bit values fits in 128 bits.
      return WriteCurrencyResult(
          Result, Decimals, BcdLeft && BcdRight ? RoundedQuotient(L * R, kCurrencyScale) : L * R);
    case eoDIV:
      if (R == 0) return SetNullResult(Result);
      // The scales of dividend and divisor cancel, so one is put back before dividing: 1 / 4 is
      // 10,000 x 10,000 / 40,000 = 2,500, that is 0.25.
      if (BcdLeft && BcdRight)
        return WriteCurrencyResult(Result, Decimals, RoundedQuotient(L * kCurrencyScale, R));
      // The integer dividend has no scale: one factor offsets the divisor's, the other scales the
      // result. 1 / 4 is 100,000,000 / 40,000 = 2,500.
      if (BcdRight)
        return WriteCurrencyResult(Result, Decimals,
                                   RoundedQuotient(L * kCurrencyScale * kCurrencyScale, R));
      // A scaled dividend over a plain integer keeps its scale: 10,000 / 4 = 2,500.
      return WriteCurrencyResult(Result, Decimals, RoundedQuotient(L, R));
    default:
      return;
  }
}

void EvaluateArithmetic(TExpOperator Operator, const TExpToken& Left, const TExpToken& Right,
                        TExpToken& Result) {
  const uint8_t L = Left.FDataType;
  const uint8_t R = Right.FDataType;
  const bool Concatenation = Operator == eoADD && (IsStringOrBlobType(L) || IsStringOrBlobType(R));
  // A NULL operand makes the result NULL except in a concatenation, where it joins as the empty
  // text: 'ab' + NULL is 'ab'.
  if (!Concatenation && (Left.FIsNull || Right.FIsNull)) return SetNullResult(Result);
  // The result type must be set beforehand, as it chooses the routine: a date minus a date reaches
  // DifferenceArithmetic when the result is Integer, and an integer quotient needs a Float result.
  switch (Result.FDataType) {
    case kDataTypeString:
    case kDataTypeBlob:
      if (Concatenation) Concatenate(Left, Right, Result);
      return;
    case kDataTypeDate:
    case kDataTypeTime:
    case kDataTypeTimestamp:
      if (Operator == eoADD || Operator == eoSUB)
        ShiftMoment(Operator, Result.FDataType, Left, Right, Result);
      return;
    case kDataTypeInteger:
      if (Operator == eoSUB && L == R && (L == kDataTypeDate || L == kDataTypeTime))
        return DifferenceArithmetic(Left, Right, Result);
      if (IsIntegerType(L) && IsIntegerType(R))
        IntegerArithmetic<int32_t, uint32_t>(Operator, IntegerOf(Left), IntegerOf(Right), Result);
      return;
    case kDataTypeLargeInt:
      if (IsIntegerType(L) && IsIntegerType(R))
        IntegerArithmetic<int64_t, uint64_t>(Operator, IntegerOf(Left), IntegerOf(Right), Result);
      return;
    case kDataTypeFloat:
      if (Operator != eoMOD) FloatArithmetic(Operator, Left, Right, Result);
      return;
    case kDataTypeBcd:
      if ((L == kDataTypeBcd || IsIntegerType(L)) && (R == kDataTypeBcd || IsIntegerType(R)))
        CurrencyArithmetic(Operator, Left, Right, Result);
      return;
    default:
      return;
  }
}

void EvaluateBinary(TExpOperator Operator, const TExpToken& Left, const TExpToken& Right,
                    int32_t LocaleID, TExpToken& Result) {
  if (IsComparisonOperator(Operator))
    return EvaluateComparison(Operator, Left, Right, LocaleID, Result);
  switch (Operator) {
    // NULL reads as the word 0, so it counts as false and the outcome is never NULL: NULL OR true
    // is true, NULL AND true is false.
    case eoAND:
      return WriteBooleanResult(Result, WordOf(Left) != 0 && WordOf(Right) != 0);
    case eoOR:
      return WriteBooleanResult(Result, WordOf(Left) != 0 || WordOf(Right) != 0);
    case eoADD:
    case eoSUB:
    case eoMUL:
    case eoDIV:
    case eoMOD:
      return EvaluateArithmetic(Operator, Left, Right, Result);
    default:
      return;
  }
}

void Negate(const TExpToken& Operand, TExpToken& Result) {
  switch (Operand.FDataType) {
    case kDataTypeDate:
    case kDataTypeTime:
    case kDataTypeInteger:
      return WriteResult<int32_t>(Result, NegateInteger(Int32Of(Operand)));
    case kDataTypeSmallInt:
    case kDataTypeWord:
      // Both types share the 16-bit pattern and wrap: 5 becomes 65,531, which read as SmallInt is
      // -5.
      return WriteResult<uint16_t>(Result, static_cast<uint16_t>(0u - WordOf(Operand)));
    case kDataTypeFloat:
    case kDataTypeTimestamp:
      return WriteResult<double>(Result, -DoubleOf(Operand));
    case kDataTypeBcd:
      // Negated in 128 bits, so the most negative Currency does not overflow here and its positive
      // counterpart reaches the range check.
      return WriteCurrencyResult(Result, Operand.FDataDecimals, -__int128{CurrencyOf(Operand)});
    case kDataTypeLargeInt:
      // Subtracting in unsigned arithmetic avoids signed overflow; the smallest LargeInt comes out
      // as itself.
      return WriteResult<int64_t>(
          Result, static_cast<int64_t>(0ull - static_cast<uint64_t>(IntegerOf(Operand))));
    default:
      return;
  }
}

void CopyOperand(const TExpToken& Operand, TExpToken& Result) {
  // A BCD is rewritten through its Currency instead of copied byte by byte, so the result has the
  // same form as the other BCD results here and carries at most four decimals.
  if (Operand.FDataType == kDataTypeBcd)
    return WriteCurrencyResult(Result, Operand.FDataDecimals, CurrencyOf(Operand));
  const int32_t Bytes = std::max(0, std::min(Operand.DataSize(), Operand.ValueBufferSize()));
  uint8_t* Image = ResultImage(Result, Bytes);
  // The result may be the operand itself, hence memmove. Its buffer already holds Bytes in that
  // case, so it is not resized beneath the copy.
  if (Bytes > 0) std::memmove(Image, Operand.Value(), static_cast<std::size_t>(Bytes));
}

void EvaluateUnary(TExpOperator Operator, const TExpToken& Operand, TExpToken& Result) {
  switch (Operator) {
    case eoNOT:
      // NOT of NULL is true, since a NULL reads as 0.
      return WriteBooleanResult(Result, WordOf(Operand) == 0);
    case eoMINUS:
      return Operand.FIsNull ? SetNullResult(Result) : Negate(Operand, Result);
    case eoPLUS:
      return Operand.FIsNull ? SetNullResult(Result) : CopyOperand(Operand, Result);
    default:
      return;
  }
}

}  // namespace

uint16_t NormalizeBooleanWord(uint16_t W) {
  return W == 0 ? 0 : 1;
}

int32_t NormalizeCompareResult(int64_t N) {
  return N < 0 ? -1 : N > 0 ? 1 : 0;
}

void EvaluateUnaryOperator(TExpOperator Operator, const TExpToken& Operand, TExpToken& Result) {
  EvaluateUnary(Operator, Operand, Result);
  // Unary plus copies a Boolean word unchanged, so a true stored as another non-zero word still
  // has to be brought to 1.
  NormalizeBooleanResult(Result);
}

void EvaluateBinaryOperator(TExpOperator Operator, const TExpToken& Left, const TExpToken& Right,
                            int32_t LocaleID, TExpToken& Result) {
  EvaluateBinary(Operator, Left, Right, LocaleID, Result);
  NormalizeBooleanResult(Result);
}

bool FloatComparisonHolds(TExpOperator Operator, double Left, double Right) {
  // Two doubles order alike in the extended precision CompareOperands takes.
  return ComparisonHolds(Operator, Ordered(Left, Right).Sign);
}

// Right comes before Left in the parameter list, the reverse of EvaluateBinaryOperator.
void EvaluateStringCompare(TExpOperator Operator, int32_t PartialLength, bool CaseInsensitive,
                           int32_t LocaleID, TExpToken& Result, const TExpToken& Right,
                           const TExpToken& Left) {
  // Orderings are not handled here; with such an operator the result is not even normalised.
  if (Operator != eoEQ && Operator != eoNE) return;
  if (const std::optional<bool> Outcome = NullRuleResult(Operator, Left.FIsNull, Right.FIsNull)) {
    WriteBooleanResult(Result, *Outcome);
  } else if (IsStringOrBlobType(Left.FDataType) && IsStringOrBlobType(Right.FDataType)) {
    // A negative PartialLength is taken as 0, the same Count the plain comparison passes.
    const TComparison Comparison =
        CompareStrings(Left, Right, LocaleID, CaseInsensitive, std::max(0, PartialLength));
    WriteBooleanResult(Result, ComparisonHolds(Operator, Comparison.Sign));
  }
  NormalizeBooleanResult(Result);
}

int32_t ConcatenationResultSize(uint8_t ResultType, int32_t LeftSize, int32_t RightSize) {
  // Each size counts its terminator, which the joined text needs once; an
  // untyped NULL operand has no size at all.
  const int64_t Left = std::max(LeftSize, 0);
  const int64_t Right = std::max(RightSize, 0);
  // Sizes 5 and 4 give 8: four characters, three characters and one terminator. Without a right
  // size, 5 + 0 - 1 would lose a byte, so the result is never smaller than either operand, and at
  // least 1 for the terminator. The sum is taken in 64 bits, so two large BLOB sizes cannot
  // overflow before the limit applies.
  const int64_t Joined = std::max({int64_t{1}, Left + Right - 1, Left, Right});
  const int64_t Limit =
      ResultType == kDataTypeBlob ? std::numeric_limits<int32_t>::max() : kMaxStringValueSize;
  return static_cast<int32_t>(std::min(Joined, Limit));
}

}  // namespace kolvex
