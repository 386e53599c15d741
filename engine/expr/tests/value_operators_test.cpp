/*
 * Checks how the expression operators compute values on tokens, through tables of hand-written
 * cases and a randomised comparison with a separate 128-bit decimal model. A case describes its
 * operands as plain values, which are turned into operand tokens. A result token must already
 * carry its data type and size before the evaluator runs, since the evaluator writes into that
 * token instead of returning a value. The tests then read back the null flag and the raw bytes.
 * Decimal results that don't fit a 64-bit Currency are expected to raise an engine error, while
 * integer results wrap.
 */
#include "engine/expr/eval/value_operators.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "engine/core/base/engine_error.h"
#include "engine/core/tests/environment_size.h"
#include "engine/core/text/text_formats.h"
#include "engine/expr/tests/value_test_support.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex::value_test {
namespace {

// Milliseconds in a day: 24 * 60 * 60 * 1000. It is a double because timestamps are stored as one,
// and day number n corresponds to the timestamp n * kDay, so Date(2) equals Timestamp(2 * kDay).
constexpr double kDay = 86400000.0;

// Reads the whole 16-bit Boolean instead of testing it for non-zero, so comparing with 1 also
// requires the operator to write exactly 1 for true. The null flag isn't looked at; callers that
// care about it check it themselves.
int BooleanOf(const TExpToken& Result) {
  return GetLittleEndian<uint16_t>(std::span<const uint8_t>(Result.Value(), 2), 0);
}

// ---- Comparisons ----

struct TComparisonCase {
  const char* Name;
  TValue Left;
  TExpOperator Operator;
  TValue Right;
  int Expected;  // 1 true, 0 false, -1 the result is left as it was
};

TEST(ValueOperatorsTest, ComparisonsByTypePairAndNullRule) {
  // Two NULLs count as equal, so =, <= and >= give 1. With one NULL, non-text operands give 0 for
  // any ordering tried here, in either position, whereas a NULL text orders like the empty text
  // yet is still not equal to "abc". Several rows fix the precision used: 2^53 + 1 and 2^53 would
  // become equal as doubles, and the largest Currency, 922337203685477.5807, must stay below
  // 922337203685478 although that integer times 10000 no longer fits in 64 bits.
  const TComparisonCase Cases[] = {
      {"equal texts", Text("abc"), eoEQ, Text("abc"), 1},
      {"texts compare case-sensitively", Text("abc"), eoNE, Text("ABC"), 1},
      {"text order", Text("abc"), eoLT, Text("abd"), 1},
      {"longer text after its prefix", Text("abc"), eoGT, Text("ab"), 1},
      {"text against a memo", Text("b"), eoGT, Text("abc", kDataTypeBlob), 1},
      {"NULL text orders as empty", Null(kDataTypeString), eoLT, Text("abc"), 1},
      {"NULL text is not equal to a text", Null(kDataTypeString), eoEQ, Text("abc"), 0},
      {"text after NULL text", Text("abc"), eoGT, Null(kDataTypeString), 1},
      {"NULL text not after a text", Null(kDataTypeString), eoGT, Text("abc"), 0},
      {"text >= the NULL constant", Text("abc"), eoGE, Null(kDataTypeUnknown), 1},
      {"NULL text <= the NULL constant", Null(kDataTypeString), eoLE, Null(kDataTypeUnknown), 1},
      {"dates", Date(100), eoLT, Date(101), 1},
      {"date and timestamp at midnight", Date(2), eoEQ, Timestamp(2 * kDay), 1},
      {"timestamp after its day", Timestamp(2 * kDay + 1), eoGT, Date(2), 1},
      {"timestamps", Timestamp(5.5), eoLE, Timestamp(5.5), 1},
      {"times", Time(5), eoGE, Time(5), 1},
      {"TRUE = 5", Bool(true), eoEQ, Int(5), 1},
      {"TRUE = 0", Bool(true), eoEQ, Int(0), 0},
      {"FALSE <> 0", Int(0), eoNE, Bool(false), 0},
      {"large integer against TRUE", LargeInt(7), eoEQ, Bool(true), 1},
      {"Booleans have no order", Bool(true), eoGT, Bool(false), -1},
      {"word is unsigned", Word(65535), eoGT, SmallInt(-1), 1},
      {"large integers exactly", LargeInt((int64_t{1} << 53) + 1), eoNE, LargeInt(int64_t{1} << 53),
       1},
      {"float against integer", Float(1.5), eoGT, Int(1), 1},
      {"BCD against float", Bcd(15000), eoEQ, Float(1.5), 1},
      {"float against BCD", Float(1.25), eoLT, Bcd(15000), 1},
      {"BCD against integer", Bcd(20000), eoEQ, Int(2), 1},
      {"BCD against a large integer past the Currency range",
       Bcd(std::numeric_limits<int64_t>::max()), eoLT, LargeInt(922337203685478), 1},
      {"BCDs", Bcd(12345), eoLT, Bcd(12346), 1},
      {"BCDs of different scales", Bcd(15000, 2), eoEQ, Bcd(15000, 4), 1},
      {"equal bytes", Bytes({1, 2, 3}), eoEQ, Bytes({1, 2, 3}), 1},
      {"different bytes", Bytes({1, 2, 3}), eoNE, Bytes({1, 2, 4}), 1},
      {"bytes have no order", Bytes({1}), eoLT, Bytes({2}), -1},
      {"NULL = NULL", Null(kDataTypeInteger), eoEQ, Null(kDataTypeInteger), 1},
      {"NULL <> NULL", Null(kDataTypeInteger), eoNE, Null(kDataTypeInteger), 0},
      {"NULL < NULL", Null(kDataTypeInteger), eoLT, Null(kDataTypeInteger), 0},
      {"NULL > NULL", Null(kDataTypeInteger), eoGT, Null(kDataTypeInteger), 0},
      {"NULL <= NULL", Null(kDataTypeInteger), eoLE, Null(kDataTypeInteger), 1},
      {"NULL >= NULL", Null(kDataTypeInteger), eoGE, Null(kDataTypeInteger), 1},
      {"NULL = 1", Null(kDataTypeInteger), eoEQ, Int(1), 0},
      {"NULL <> 1", Null(kDataTypeInteger), eoNE, Int(1), 1},
      {"NULL < 1", Null(kDataTypeInteger), eoLT, Int(1), 0},
      {"1 >= NULL", Int(1), eoGE, Null(kDataTypeInteger), 0},
      {"IS NULL of a date", Null(kDataTypeDate), eoEQ, Null(kDataTypeUnknown), 1},
      {"IS NOT NULL of a BCD", Bcd(0), eoNE, Null(kDataTypeUnknown), 1},
      {"NULL = 0 for a BCD", Null(kDataTypeBcd), eoEQ, Bcd(0), 0},
  };
  for (const TComparisonCase& Case : Cases) {
    const auto Left = Token(Case.Left);
    const auto Right = Token(Case.Right);
    const auto Result = ResultToken(kDataTypeBoolean);
    Result->FIsNull = true;  // marks "not written"
    EvaluateBinaryOperator(Case.Operator, *Left, *Right, 0, *Result);
    // An operator that the type pair does not support, such as > on Booleans or < on bytes, raises
    // nothing and leaves the result alone. The null flag set beforehand shows this, because a
    // comparison that is carried out clears it even when both operands are NULL.
    if (Case.Expected < 0) {
      EXPECT_TRUE(Result->FIsNull) << Case.Name;
      continue;
    }
    EXPECT_FALSE(Result->FIsNull) << Case.Name;
    EXPECT_EQ(BooleanOf(*Result), Case.Expected) << Case.Name;
  }
}

// ---- Arithmetic ----

struct TArithmeticCase {
  const char* Name;
  TValue Left;
  TExpOperator Operator;
  TValue Right;
  // Supplies both the type given to the result token before evaluation and the bytes expected in
  // it afterwards. A row therefore has to name the type the operator produces for that pair:
  // Integer / Integer needs a Float, and two SmallInts need an Integer.
  TValue Expected;  // its type is the result's
};

// Compares bytes, not numbers, so a BCD must match in its stored scale as well as in its value,
// and a text must match up to and including its terminator. Only as many bytes as the expected
// image holds are compared; what follows them in a larger result is ignored.
void ExpectResult(const TValue& Expected, const TExpToken& Result, const char* Name) {
  EXPECT_EQ(Result.FIsNull, Expected.IsNull) << Name;
  if (Expected.IsNull) {
    // A NULL result has to be zero over its full data size, so code that reads the value without
    // checking the flag finds zeros and not leftovers of an earlier evaluation.
    for (int32_t I = 0; I < Result.DataSize(); ++I)
      ASSERT_EQ(Result.Value()[I], 0) << Name << ": a NULL result is zero-filled";
    return;
  }
  EXPECT_EQ(Describe(Result, Expected.Image.size()), Describe(Expected)) << Name;
}

TEST(ValueOperatorsTest, ArithmeticByTypePair) {
  // 2024 is a leap year, so 1 March minus 28 February is 2 days, and 28 days before 28 February is
  // 31 January.
  const int32_t Feb28 = Day("2024-02-28");
  // BCD operands are written as Currency, in units of 1/10000. So 1.5 x 2.25 is 15000 * 22500 /
  // 10000 = 33750, and 2 / 3 is 20000 * 10000 / 30000 = 6666.67, stored as 6667. Exact halves go
  // to the even neighbour: 1 * 5000 / 10000 = 0.5 gives 0, and 3 * 5000 / 10000 = 1.5 gives 2.
  // Division and MOD by zero give NULL of the result type, not an error. Concatenation is the
  // exception to NULL propagation: it reads NULL as an empty text.
  const TArithmeticCase Cases[] = {
      {"leap day follows 28 February", Date(Feb28), eoADD, Int(1), Date(Feb28 + 1)},
      {"integer + date", SmallInt(2), eoADD, Date(Feb28), Date(Feb28 + 2)},
      {"date - integer", Date(Feb28), eoSUB, Int(28), Date(Day("2024-01-31"))},
      {"a large integer counts days by its low 32 bits", Date(Feb28), eoADD,
       LargeInt((int64_t{1} << 32) + 1), Date(Feb28 + 1)},
      {"date - date is a day count", Date(Day("2024-03-01")), eoSUB, Date(Feb28), Int(2)},
      {"an hour later", Time(0), eoADD, Int(3600000), Time(3600000)},
      {"a time is not reduced modulo a day", Time(86000000), eoADD, Int(3600000), Time(89600000)},
      {"time - integer", Time(1000), eoSUB, Int(1), Time(999)},
      {"time - time", Time(1000), eoSUB, Time(4000), Int(-3000)},
      {"a millisecond later", Timestamp(10 * kDay), eoADD, Int(1), Timestamp(10 * kDay + 1)},
      {"timestamp - integer", Timestamp(10 * kDay), eoSUB, LargeInt(1), Timestamp(10 * kDay - 1)},
      {"timestamp - timestamp", Timestamp(10 * kDay), eoSUB, Timestamp(kDay), Float(9 * kDay)},
      {"timestamp - date", Timestamp(10 * kDay + 5), eoSUB, Date(10), Float(5)},
      {"timestamp - time", Timestamp(10 * kDay + 5), eoSUB, Time(5), Float(10 * kDay)},
      {"small integers give an Integer", SmallInt(30000), eoADD, SmallInt(30000), Int(60000)},
      {"Integer sums wrap", Int(std::numeric_limits<int32_t>::max()), eoADD, Int(1),
       Int(std::numeric_limits<int32_t>::min())},
      {"word + small integer", Word(65535), eoSUB, SmallInt(-1), Int(65536)},
      {"Integer products wrap", Int(65536), eoMUL, Int(65536), Int(0)},
      {"LargeInt sums wrap", LargeInt(std::numeric_limits<int64_t>::max()), eoADD, Int(1),
       LargeInt(std::numeric_limits<int64_t>::min())},
      {"integer x LargeInt", Int(2), eoMUL, LargeInt(3), LargeInt(6)},
      {"7 / 2 is a float", Int(7), eoDIV, Int(2), Float(3.5)},
      {"7 MOD -2", Int(7), eoMOD, Int(-2), Int(1)},
      {"-7 MOD 2", Int(-7), eoMOD, Int(2), Int(-1)},
      {"LargeInt MOD", LargeInt(-7), eoMOD, SmallInt(2), LargeInt(-1)},
      {"smallest LargeInt MOD -1", LargeInt(std::numeric_limits<int64_t>::min()), eoMOD,
       LargeInt(-1), LargeInt(0)},
      {"5 / 0 is NULL", Int(5), eoDIV, Int(0), Null(kDataTypeFloat)},
      {"5 MOD 0 is NULL", Int(5), eoMOD, Int(0), Null(kDataTypeInteger)},
      {"5.0 / 0 is NULL", Float(5), eoDIV, Int(0), Null(kDataTypeFloat)},
      {"float + integer", Float(1.5), eoADD, Int(2), Float(3.5)},
      {"BCD + float", Bcd(15000), eoADD, Float(0.25), Float(1.75)},
      {"float - BCD", Float(0.25), eoSUB, Bcd(15000), Float(-1.25)},
      {"BCD x float", Bcd(15000), eoMUL, Float(2), Float(3)},
      {"float / BCD", Float(3), eoDIV, Bcd(15000), Float(2)},
      {"BCD / float", Bcd(30000), eoDIV, Float(2), Float(1.5)},
      {"float / zero BCD is NULL", Float(3), eoDIV, Bcd(0), Null(kDataTypeFloat)},
      {"1.5 x 2.25", Bcd(15000), eoMUL, Bcd(22500), Bcd(33750)},
      {"10 / 3", Bcd(100000), eoDIV, Int(3), Bcd(33333)},
      {"1 / 3", Bcd(10000), eoDIV, Bcd(30000), Bcd(3333)},
      {"2 / 3 rounds up", Bcd(20000), eoDIV, Bcd(30000), Bcd(6667)},
      {"integer / BCD", Int(1), eoDIV, Bcd(30000), Bcd(3333)},
      {"half a unit rounds to even, down", Bcd(1), eoMUL, Bcd(5000), Bcd(0)},
      {"half a unit rounds to even, up", Bcd(3), eoMUL, Bcd(5000), Bcd(2)},
      {"negative half rounds to even", Bcd(-3), eoMUL, Bcd(5000), Bcd(-2)},
      {"BCD / zero BCD is NULL", Bcd(10000), eoDIV, Bcd(0), Null(kDataTypeBcd)},
      {"BCD / 0 is NULL", Bcd(10000), eoDIV, Int(0), Null(kDataTypeBcd)},
      {"BCD + integer", Bcd(15000), eoADD, Int(2), Bcd(35000)},
      {"integer - BCD takes the BCD's scale", Int(2), eoSUB, Bcd(5000, 2), Bcd(15000, 2)},
      {"BCD - BCD takes the left scale", Bcd(15000, 1), eoSUB, Bcd(2500, 4), Bcd(12500, 1)},
      {"BCD x integer", Bcd(15000), eoMUL, Int(3), Bcd(45000)},
      {"NULL + 1 is NULL", Null(kDataTypeInteger), eoADD, Int(1), Null(kDataTypeInteger)},
      {"date - NULL is NULL", Date(5), eoSUB, Null(kDataTypeInteger), Null(kDataTypeDate)},
      {"BCD x NULL is NULL", Bcd(5), eoMUL, Null(kDataTypeBcd), Null(kDataTypeBcd)},
      {"concatenation", Text("ab"), eoADD, Text("cd"), Text("abcd")},
      {"concatenation reads NULL as empty", Text("ab"), eoADD, Null(kDataTypeString), Text("ab")},
      {"NULL + NULL text is the empty text", Null(kDataTypeString), eoADD, Null(kDataTypeString),
       Text("")},
      {"memo concatenation", Text("ab", kDataTypeBlob), eoADD, Text("cd"),
       Text("abcd", kDataTypeBlob)},
  };
  for (const TArithmeticCase& Case : Cases) {
    const auto Left = Token(Case.Left);
    const auto Right = Token(Case.Right);
    const bool Texts =
        Case.Expected.DataType == kDataTypeString || Case.Expected.DataType == kDataTypeBlob;
    // Only text results depend on the operands' sizes: "ab" and "cd" take 3 bytes each with their
    // terminators, and the joined text needs 5. For other types, -1 makes ResultToken use the
    // type's default size.
    const auto Result = ResultToken(
        Case.Expected.DataType,
        Texts ? ConcatenationResultSize(Case.Expected.DataType, Left->DataSize(), Right->DataSize())
              : -1);
    // Fills the buffer with a non-zero pattern so that bytes the operator fails to write show up.
    // Without it, the zero-fill check on NULL results could pass merely because the buffer started
    // out as zeros.
    std::memset(Result->Value(), 0xEE, static_cast<std::size_t>(Result->DataSize()));
    EvaluateBinaryOperator(Case.Operator, *Left, *Right, 0, *Result);
    ExpectResult(Case.Expected, *Result, Case.Name);
  }
}

TEST(ValueOperatorsTest, UnaryOperators) {
  // NOT treats any non-zero word as true and NULL as false, so NOT of NULL is true and never NULL,
  // while minus and plus pass NULL on. Negation keeps the operand's type and wraps within it: Word
  // 1 becomes 65535, and the smallest LargeInt stays itself because its positive counterpart
  // doesn't exist in 64 bits.
  const TArithmeticCase Cases[] = {
      // Right is unused.
      {"NOT TRUE", Bool(true), eoNOT, {}, Bool(false)},
      {"NOT of NULL is true", Null(kDataTypeBoolean), eoNOT, {}, Bool(true)},
      {"NOT of a non-zero word", Of<uint16_t>(kDataTypeBoolean, 2), eoNOT, {}, Bool(false)},
      {"-Integer", Int(5), eoMINUS, {}, Int(-5)},
      {"-SmallInt", SmallInt(5), eoMINUS, {}, SmallInt(-5)},
      {"-Word wraps", Word(1), eoMINUS, {}, Word(65535)},
      {"-Date", Date(3), eoMINUS, {}, Date(-3)},
      {"-Float", Float(2.5), eoMINUS, {}, Float(-2.5)},
      {"-Timestamp", Timestamp(2.5), eoMINUS, {}, Timestamp(-2.5)},
      {"-BCD keeps its scale", Bcd(15000, 2), eoMINUS, {}, Bcd(-15000, 2)},
      {"-smallest LargeInt wraps",
       LargeInt(std::numeric_limits<int64_t>::min()),
       eoMINUS,
       {},
       LargeInt(std::numeric_limits<int64_t>::min())},
      {"-NULL is NULL", Null(kDataTypeInteger), eoMINUS, {}, Null(kDataTypeInteger)},
      {"+BCD", Bcd(12345, 3), eoPLUS, {}, Bcd(12345, 3)},
      {"+Time", Time(77), eoPLUS, {}, Time(77)},
      {"+NULL is NULL", Null(kDataTypeFloat), eoPLUS, {}, Null(kDataTypeFloat)},
  };
  for (const TArithmeticCase& Case : Cases) {
    const auto Operand = Token(Case.Left);
    const auto Result = ResultToken(Case.Expected.DataType);
    EvaluateUnaryOperator(Case.Operator, *Operand, *Result);
    ExpectResult(Case.Expected, *Result, Case.Name);
  }
}

// There is no three-valued logic here: TRUE AND NULL must give a plain 0, where SQL's usual rule
// would give NULL.
TEST(ValueOperatorsTest, AndOrReadNullAsFalse) {
  const auto True = Token(Bool(true));
  const auto False = Token(Bool(false));
  // The call has to be qualified. The variable's own name is already in scope inside its
  // initialiser and hides the helper function of the same name.
  const auto Null = Token(value_test::Null(kDataTypeBoolean));
  const auto Result = ResultToken(kDataTypeBoolean);
  EvaluateBinaryOperator(eoAND, *True, *Null, 0, *Result);
  EXPECT_EQ(BooleanOf(*Result), 0);
  EvaluateBinaryOperator(eoOR, *False, *True, 0, *Result);
  EXPECT_EQ(BooleanOf(*Result), 1);
  EvaluateBinaryOperator(eoAND, *True, *True, 0, *Result);
  EXPECT_EQ(BooleanOf(*Result), 1);
}

// ---- Partial, case-insensitive string equality ----

TEST(ValueOperatorsTest, StringCompareWithPartialLengthAndCase) {
  struct TCase {
    const char* Name;
    TValue Left;
    TExpOperator Operator;
    // Number of leading characters to compare; 0 compares the whole texts. With 3, "ABCdef" and
    // "abcXYZ" are equal once case is ignored. A text shorter than the length does not match a
    // longer one: "ab" and "abc" differ at length 3.
    int32_t PartialLength;
    bool CaseInsensitive;
    TValue Right;
    int Expected;  // -1: left as it was
  };
  const TCase Cases[] = {
      {"prefix, case ignored", Text("ABCdef"), eoEQ, 3, true, Text("abcXYZ"), 1},
      {"prefix, case kept", Text("ABCdef"), eoEQ, 3, false, Text("abcXYZ"), 0},
      {"prefix <>, case ignored", Text("ABCdef"), eoNE, 3, true, Text("abcXYZ"), 0},
      {"whole texts, case ignored", Text("abc"), eoEQ, 0, true, Text("ABC"), 1},
      {"whole texts differ", Text("abc"), eoEQ, 0, true, Text("ABCD"), 0},
      {"prefix longer than a text", Text("ab"), eoEQ, 3, false, Text("abc"), 0},
      {"memo against text", Text("Hello", kDataTypeBlob), eoEQ, 4, true, Text("HELLO WORLD"), 1},
      {"NULL = NULL", Null(kDataTypeString), eoEQ, 3, true, Null(kDataTypeString), 1},
      {"NULL <> text", Null(kDataTypeString), eoNE, 3, true, Text("a"), 1},
      {"other operators leave the result", Text("a"), eoLT, 0, false, Text("b"), -1},
  };
  for (const TCase& Case : Cases) {
    const auto Left = Token(Case.Left);
    const auto Right = Token(Case.Right);
    const auto Result = ResultToken(kDataTypeBoolean);
    Result->FIsNull = true;
    // The argument order differs from EvaluateBinaryOperator: the result comes before the
    // operands, and the right operand before the left. Only = and <> are carried out; with < the
    // result stays as it was, which the preset null flag reveals.
    EvaluateStringCompare(Case.Operator, Case.PartialLength, Case.CaseInsensitive, 0, *Result,
                          *Right, *Left);
    if (Case.Expected < 0) {
      EXPECT_TRUE(Result->FIsNull) << Case.Name;
      continue;
    }
    EXPECT_FALSE(Result->FIsNull) << Case.Name;
    EXPECT_EQ(BooleanOf(*Result), Case.Expected) << Case.Name;
  }
}

// ---- Concatenation stays inside its result ----

TEST(ValueOperatorsTest, ConcatenationSizeIsBoundedAndNeverOverflows) {
  // Both sizes include a terminator and the result needs just one: 3 + 4 - 1 = 6.
  EXPECT_EQ(ConcatenationResultSize(kDataTypeString, 3, 4), 6);
  EXPECT_EQ(ConcatenationResultSize(kDataTypeString, 400, 400), kMaxStringValueSize);
  EXPECT_EQ(ConcatenationResultSize(kDataTypeString, std::numeric_limits<int32_t>::max(),
                                    std::numeric_limits<int32_t>::max()),
            kMaxStringValueSize);
  // The String limit does not apply to a BLOB, so 400 + 400 - 1 = 799 stands. The next check needs
  // the sum to stop at the largest int32_t, since adding two such sizes in 32 bits would overflow.
  EXPECT_EQ(ConcatenationResultSize(kDataTypeBlob, 400, 400), 799);
  EXPECT_EQ(ConcatenationResultSize(kDataTypeBlob, std::numeric_limits<int32_t>::max(),
                                    std::numeric_limits<int32_t>::max()),
            std::numeric_limits<int32_t>::max());
  // Zero or negative sizes still leave one byte, the room for the terminator of an empty text.
  EXPECT_EQ(ConcatenationResultSize(kDataTypeString, 0, -5), 1);
}

TEST(ValueOperatorsTest, ConcatenationCutsTextsToTheResultSize) {
  const auto Left = Token(Text(std::string(1500, 'a')));
  const auto Right = Token(Text(std::string(1500, 'b')));
  // A result smaller than the texts, as the bounded size makes it, and one
  // whose size was given without regard to the operands.
  for (const int32_t Size :
       {ConcatenationResultSize(kDataTypeString, Left->DataSize(), Right->DataSize()), 1600, 1}) {
    const auto Result = ResultToken(kDataTypeString, Size);
    // The buffer may be larger than the data size. The bytes between the two act as a guard area:
    // they are filled with 0x55 and must still hold it after the concatenation.
    const int32_t Buffer = Result->ValueBufferSize();
    std::memset(Result->Value(), 0x55, static_cast<std::size_t>(Buffer));
    EvaluateBinaryOperator(eoADD, *Left, *Right, 0, *Result);
    const std::string Joined(reinterpret_cast<const char*>(Result->Value()));
    // Joined ends at the first zero byte, so its length also shows where the terminator was put:
    // in the last byte of the result. Size 1600 keeps all 1500 'a' and 99 'b'; size 1 leaves only
    // the terminator.
    ASSERT_EQ(Joined.size(), static_cast<std::size_t>(Size - 1)) << Size;
    EXPECT_EQ(Joined, (std::string(1500, 'a') + std::string(1500, 'b')).substr(0, Size - 1));
    for (int32_t I = Size; I < Buffer; ++I)
      ASSERT_EQ(Result->Value()[I], 0x55) << "written past the result at " << I;
  }
}

// ---- BCD arithmetic against an exact decimal model ----

// Round half to even of N / D, worked out from the floor quotient.
__int128 ModelRound(__int128 N, __int128 D) {
  // Moves the sign to N, so that the remainder tests below can assume a positive D.
  if (D < 0) N = -N, D = -D;
  __int128 Q = N / D;
  __int128 R = N - Q * D;
  // C++ division truncates toward zero, which leaves a negative remainder for a negative N. For
  // -15000 / 10000, Q = -1 and R = -5000 become Q = -2 and R = 5000, with R now in the range 0 to
  // D - 1.
  if (R < 0) R += D, Q -= 1;  // floor
  // After flooring, rounding can only go up by one. On an exact half, an odd Q moves to the even
  // number above it: 15000 / 10000 goes from 1 to 2, while -15000 / 10000 stays at -2. Testing
  // against != 0 matters because a negative odd Q gives a remainder of -1.
  if (2 * R > D || (2 * R == D && (Q % 2 != 0))) Q += 1;
  return Q;
}

// The Currency result an operation must give, or nothing for a division by
// zero; out of the int64 range when it must raise.
std::optional<__int128> ModelCurrency(TExpOperator Operator, bool BcdLeft, __int128 L,
                                      bool BcdRight, __int128 R) {
  const __int128 Scale = 10000;
  // Brings an integer operand to Currency units, so 2 becomes 20000; a BCD operand is already in
  // them. Addition, subtraction and division need both sides in the same unit.
  const __int128 LC = BcdLeft ? L : L * Scale;
  const __int128 RC = BcdRight ? R : R * Scale;
  switch (Operator) {
    case eoADD:
      return LC + RC;
    case eoSUB:
      return LC - RC;
    case eoMUL:
      // C x other for an integer; two Currencies carry the scale twice.
      return BcdLeft && BcdRight ? ModelRound(L * R, Scale) : L * R;
    default:
      // Reached for division. The quotient of two Currencies has lost its scale, so the dividend
      // is scaled once more first: 1 / 3 is 10000 * 10000 / 30000, which rounds to 3333. With the
      // operands the test generates, at most 10^18 in size, the dividend stays near 10^26 and well
      // inside 128 bits.
      if (RC == 0) return std::nullopt;
      return ModelRound(LC * Scale, RC);
  }
}

int64_t RandomCurrency(std::mt19937_64& Random) {
  // Magnitudes spread over every digit count, so that products and
  // quotients overflow now and then.
  const int Digits = std::uniform_int_distribution<int>(0, 18)(Random);
  // The limit runs from 1 to 10^18, which still fits int64_t. At zero digits the draw is from -1,
  // 0 and 1, so zero divisors turn up regularly and the NULL result of a division is exercised
  // too.
  int64_t Limit = 1;
  for (int I = 0; I < Digits; ++I) Limit *= 10;
  return std::uniform_int_distribution<int64_t>(-Limit, Limit)(Random);
}

TEST(ValueOperatorsTest, BcdArithmeticMatchesAnExactDecimalModel) {
  const int Cases = testing::SizeFromEnvironment("KOLVEX_BCD_MODEL_CASES", 20000);
  // The fixed seed makes a run repeatable with the same standard library, so a failing case comes
  // back at the same index.
  std::mt19937_64 Random(20261212);
  const TExpOperator Operators[] = {eoADD, eoSUB, eoMUL, eoDIV};
  int Overflows = 0;
  for (int I = 0; I < Cases; ++I) {
    // The operator changes at every step and the operand pair at every fourth, so 12 cases go
    // through each combination once. The scale below has a cycle of five, which shares no factor
    // with 12, so 60 cases cover every combination at every scale from 4 to 8.
    const TExpOperator Operator = Operators[I % 4];
    // Pairs: BCD with BCD, BCD with an integer, an integer with BCD.
    const int Pair = (I / 4) % 3;
    const bool BcdLeft = Pair != 2;
    const bool BcdRight = Pair != 1;
    const uint8_t Decimals = static_cast<uint8_t>(4 + (I % 5));
    const int64_t L = RandomCurrency(Random);
    const int64_t R = RandomCurrency(Random);
    // The same random number means different things on the two paths: 15000 is 1.5 as a BCD but
    // fifteen thousand as a LargeInt. The model receives the same two flags to tell them apart.
    const auto Left = Token(BcdLeft ? Bcd(L, Decimals) : LargeInt(L));
    const auto Right = Token(BcdRight ? Bcd(R, Decimals) : LargeInt(R));
    const auto Result = ResultToken(kDataTypeBcd);
    const std::optional<__int128> Expected = ModelCurrency(Operator, BcdLeft, L, BcdRight, R);
    const std::string Name = std::to_string(L) + " op " + std::to_string(Operator) + " " +
                             std::to_string(R) + " pair " + std::to_string(Pair);
    // An empty Expected means division by zero, which must yield NULL and not raise, so it skips
    // this branch and is checked after the evaluation below.
    if (Expected && (*Expected < std::numeric_limits<int64_t>::min() ||
                     *Expected > std::numeric_limits<int64_t>::max())) {
      ++Overflows;
      try {
        EvaluateBinaryOperator(Operator, *Left, *Right, 0, *Result);
        // Reached only if the call returned normally. It records the failure without throwing, so
        // the loop goes on to the next case.
        ADD_FAILURE() << Name << ": no overflow raised";
      } catch (const EKolvexEngineError& E) {
        ASSERT_EQ(E.ErrorCode, KOLVEX_SQLEXEC) << Name;
      }
      continue;
    }
    EvaluateBinaryOperator(Operator, *Left, *Right, 0, *Result);
    if (!Expected) {
      ASSERT_TRUE(Result->FIsNull) << Name;
      continue;
    }
    ASSERT_FALSE(Result->FIsNull) << Name;
    // The cast loses nothing, as values outside the int64_t range were dealt with above.
    // Converting the result back to Currency checks its value but not its scale.
    ASSERT_EQ(static_cast<int64_t>(*Expected), BcdToCurrValue(BcdFromBytes(Result->Value())))
        << Name;
  }
  // The sizes are spread so that both outcomes are exercised.
  if (Cases >= 1000) {
    // Guards the random data itself: at 20000 cases, more than 200 and fewer than 10000 must
    // overflow. Short runs skip this because their share of overflows varies too much.
    EXPECT_GT(Overflows, Cases / 100);
    EXPECT_LT(Overflows, Cases / 2);
  }
}

TEST(ValueOperatorsTest, CurrencyOverflowRaisesOneEngineError) {
  // Each row leaves the 64-bit range in a different step. The product is 9 * 10^18 * 20000 / 10000
  // = 1.8 * 10^19, above the limit of about 9.22 * 10^18. In the quotient, 1000 stands for 0.1, so
  // dividing by it multiplies by ten. Negating the smallest Currency gives 2^63, one more than the
  // largest value. The expected value is left empty, as only the error is checked.
  const TArithmeticCase Cases[] = {
      {"sum", Bcd(std::numeric_limits<int64_t>::max()), eoADD, Bcd(1), {}},
      {"integer to the Currency scale",
       Bcd(0),
       eoADD,
       LargeInt(std::numeric_limits<int64_t>::max()),
       {}},
      {"product", Bcd(9000000000000000000), eoMUL, Bcd(20000), {}},
      {"quotient", Bcd(9000000000000000000), eoDIV, Bcd(1000), {}},
      {"negation of the smallest Currency",
       Bcd(std::numeric_limits<int64_t>::min()),
       eoMINUS,
       {},
       {}},
  };
  for (const TArithmeticCase& Case : Cases) {
    const auto Left = Token(Case.Left);
    const auto Result = ResultToken(kDataTypeBcd);
    try {
      // eoMINUS is the unary sign, distinct from the binary eoSUB, so it is enough to choose the
      // evaluator.
      if (Case.Operator == eoMINUS)
        EvaluateUnaryOperator(Case.Operator, *Left, *Result);
      else
        EvaluateBinaryOperator(Case.Operator, *Left, *Token(Case.Right), 0, *Result);
      ADD_FAILURE() << Case.Name << ": no error";
    } catch (const EKolvexEngineError& E) {
      EXPECT_EQ(E.ErrorCode, KOLVEX_SQLEXEC) << Case.Name;
      // Searches for the phrase inside the message, so other text around it does not make the test
      // fail.
      EXPECT_NE(std::string(E.what()).find("Numeric overflow in decimal arithmetic"),
                std::string::npos)
          << Case.Name << ": " << E.what();
    }
  }
}

}  // namespace
}  // namespace kolvex::value_test
