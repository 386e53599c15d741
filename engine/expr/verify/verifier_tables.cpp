/*
 * Holds the typing rules of operators, arguments, casts and functions as constant tables and hands
 * them out through five functions. Small operator groups and shared operand rows come first and
 * are then combined into the larger tables, so changing a shared row changes each table that names
 * it. A binary operator is described twice, by the operand types it accepts and by the type of its
 * result, so a new pair of types needs an entry in both places. Nothing here is written at run
 * time.
 */
#include "engine/expr/verify/verifier_tables.h"

#include <array>

namespace kolvex::verifier_tables {
namespace {

using enum TRightOperand;
using enum TLeftSubType;

constexpr TTypeSets kNothing{};

// The rows that string and BLOB left operands of =, <, > and + share.
constexpr TOperandRule kStringWithString{
    {S}, AnySubType, RightIsString, true, {{S}, kStringSubTypes}};
// Mirrors kStringWithOther, so a memo and a string can meet in either order.
constexpr TOperandRule kMemoWithString{{B}, MemoOnly, RightIsString, true, {{S}, kStringSubTypes}};
// Strings on the right are taken by kStringWithString, so of the types listed here it is a memo
// that this row lets through.
constexpr TOperandRule kStringWithOther{
    {S}, AnySubType, RightIsNotString, true, {kStringBlobTypes, kStringMemoSubTypes}};
constexpr TOperandRule kMemoWithOther{
    {B}, MemoOnly, RightIsNotString, true, {kStringBlobTypes, kStringMemoSubTypes}};
// Pairs a B that is not a memo with an empty set, so no right-hand data type is listed for it. It
// is a row of its own so that such an operand does not fall under the memo rows.
constexpr TOperandRule kOtherBlob{{B}, NotMemo, AnyRight, true, kNothing};

// Either type of the set accepts both, so D and TS may be mixed. T is kept out and has kTimeRow,
// which lists T alone.
constexpr TOperandRule kDateTimestampRow{
    kDateTimestampTypes, AnySubType, AnyRight, true, {kDateTimestampTypes, kNoSubType}};
constexpr TOperandRule kTimeRow{{T}, AnySubType, AnyRight, true, {{T}, kNoSubType}};

constexpr std::array kEqualRows{
    kDateTimestampRow,
    kStringWithString,
    kMemoWithString,
    kStringWithOther,
    kMemoWithOther,
    kOtherBlob,
    TOperandRule{{BO}, AnySubType, AnyRight, true, {kBooleanIntegerTypes, kIntegerSubTypes}},
    TOperandRule{
        kIntegerTypes, AnySubType, AnyRight, true, {kBooleanNumericTypes, kNumericSubTypes}},
    TOperandRule{{F, BCD}, AnySubType, AnyRight, true, {kNumericTypes, kNumericSubTypes}},
    TOperandRule{kBytesTypes, AnySubType, AnyRight, true, {kBytesTypes, kNoSubType}},
    kTimeRow,
};

// There is no row for BO, because kBinaryOperandRules keeps Booleans off the left side of these
// operators, and numeric operands share one row since none of them may meet a Boolean.
constexpr std::array kOrderRows{
    kDateTimestampRow,
    kStringWithString,
    kMemoWithString,
    kStringWithOther,
    kMemoWithOther,
    kOtherBlob,
    kTimeRow,
    TOperandRule{kNumericTypes, AnySubType, AnyRight, true, {kNumericTypes, kNumericSubTypes}},
    TOperandRule{kBytesTypes, AnySubType, AnyRight, false, kNothing},
};

// BO is the sole type on both sides, unlike in kEqualRows, where it may also meet integers.
constexpr std::array kAndOrRows{
    TOperandRule{{BO}, AnySubType, AnyRight, true, {{BO}, kNoSubType}},
};

constexpr std::array kAddRows{
    TOperandRule{kDateTimeTypes, AnySubType, AnyRight, true, {kIntegerTypes, kIntegerSubTypes}},
    kStringWithString,
    kMemoWithString,
    kStringWithOther,
    kMemoWithOther,
    kOtherBlob,
    TOperandRule{
        kIntegerTypes, AnySubType, AnyRight, true, {kNumericDateTimeTypes, kNumericSubTypes}},
    TOperandRule{{F, BCD}, AnySubType, AnyRight, true, {kNumericTypes, kNumericSubTypes}},
};

// Each date-time type has its own row because they differ in what may be taken from them: D
// accepts D, T accepts T, and TS accepts all three. Integers are accepted by each.
// kBinaryResultRules has a result for every pair these rows allow, which a new type on the right
// must preserve.
constexpr std::array kSubtractRows{
    TOperandRule{{D}, AnySubType, AnyRight, true, {{D, SI, I, W, LI}, kIntegerSubTypes}},
    TOperandRule{{T}, AnySubType, AnyRight, true, {{T, SI, I, W, LI}, kIntegerSubTypes}},
    TOperandRule{{TS}, AnySubType, AnyRight, true, {{D, T, TS, SI, I, W, LI}, kIntegerSubTypes}},
    TOperandRule{kNumericTypes, AnySubType, AnyRight, true, {kNumericTypes, kNumericSubTypes}},
};

constexpr std::array kMultiplyRows{
    TOperandRule{kNumericTypes, AnySubType, AnyRight, true, {kNumericTypes, kNumericSubTypes}},
};

// Narrower than kMultiplyRows: F and BCD are accepted on neither side.
constexpr std::array kModuloRows{
    TOperandRule{kIntegerTypes, AnySubType, AnyRight, true, {kIntegerTypes, kIntegerSubTypes}},
};

constexpr std::array kEqualOperators{eoEQ, eoNE};
constexpr std::array kOrderOperators{eoGT, eoLT, eoGE, eoLE};
constexpr std::array kAndOrOperators{eoAND, eoOR};
constexpr std::array kAddOperators{eoADD};
constexpr std::array kSubtractOperators{eoSUB};
constexpr std::array kMultiplyOperators{eoMUL, eoDIV};
constexpr std::array kModuloOperators{eoMOD};

// Each entry joins an operator group, the sets its left operand must be in, and the rows that then
// choose the sets for the right one. A type admitted on the left needs a row that covers it; the
// left set of eoADD, for instance, leaves out BO and the byte types, and kAddRows has no row for
// them.
constexpr std::array kBinaryOperandRules{
    TBinaryOperandRules{kEqualOperators, {kAllTypes, kAllSubTypes}, kEqualRows},
    TBinaryOperandRules{kOrderOperators, {kAllButBooleanTypes, kAllButGraphicSubTypes}, kOrderRows},
    TBinaryOperandRules{kAndOrOperators, {{BO}, kNoSubType}, kAndOrRows},
    TBinaryOperandRules{
        kAddOperators, {{S, D, B, SI, I, F, BCD, W, LI, T, TS}, kAllButGraphicSubTypes}, kAddRows},
    TBinaryOperandRules{
        kSubtractOperators, {kNumericDateTimeTypes, kNumericSubTypes}, kSubtractRows},
    TBinaryOperandRules{kMultiplyOperators, {kNumericTypes, kNumericSubTypes}, kMultiplyRows},
    TBinaryOperandRules{kModuloOperators, {kIntegerTypes, kIntegerSubTypes}, kModuloRows},
};

// Close to kEqualRows but stricter for memos and wider for other BLOBs: a memo accepts a string or
// a memo, and a B that is not a memo accepts B with the BLOB subtypes, where kOtherBlob lists
// nothing. That lets two graphic branches of an IF pass, although they cannot be compared.
constexpr std::array kArgumentRules{
    TOperandRule{{S}, AnySubType, RightIsString, true, {{S}, kStringSubTypes}},
    TOperandRule{{S}, AnySubType, RightIsNotString, true, {kStringBlobTypes, kStringMemoSubTypes}},
    kDateTimestampRow,
    TOperandRule{{B}, MemoOnly, RightIsString, true, {{S}, kStringSubTypes}},
    TOperandRule{{B}, MemoOnly, RightIsNotString, true, {{B}, kMemoSubType}},
    TOperandRule{{B}, NotMemo, AnyRight, true, {{B}, kBlobSubTypes}},
    TOperandRule{{BO}, AnySubType, AnyRight, true, {kBooleanIntegerTypes, kIntegerSubTypes}},
    TOperandRule{
        kIntegerTypes, AnySubType, AnyRight, true, {kBooleanNumericTypes, kNumericSubTypes}},
    TOperandRule{{F, BCD}, AnySubType, AnyRight, true, {kNumericTypes, kNumericSubTypes}},
    TOperandRule{kBytesTypes, AnySubType, AnyRight, true, {kBytesTypes, kNoSubType}},
    kTimeRow,
};

constexpr std::array kComparisonAndLogicOperators{eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoAND, eoOR};
// Results are grouped differently from operands: eoMUL shares its operand rows with eoDIV but its
// result rule with eoSUB, because division has a result kind of its own.
constexpr std::array kSubtractMultiplyOperators{eoSUB, eoMUL};
constexpr std::array kDivideOperators{eoDIV};

constexpr std::array kBinaryResultRules{
    TBinaryResultRule{kComparisonAndLogicOperators, {}, {}, TResultKind::FixedType, BO},
    TBinaryResultRule{kAddOperators, {S}, {S}, TResultKind::FixedType, S},
    TBinaryResultRule{kAddOperators, {S, B}, {B}, TResultKind::FixedType, B},
    TBinaryResultRule{kAddOperators, kDateTimeTypes, kIntegerTypes, TResultKind::LeftType, 0},
    TBinaryResultRule{kAddOperators, kNumericTypes, kNumericTypes, TResultKind::NumericPromotion,
                      0},
    TBinaryResultRule{kSubtractOperators, {D}, {D}, TResultKind::FixedType, I},
    TBinaryResultRule{kSubtractOperators, {T}, {T}, TResultKind::FixedType, I},
    TBinaryResultRule{kSubtractOperators, kDateTimeTypes, kIntegerTypes, TResultKind::LeftType, 0},
    TBinaryResultRule{kSubtractOperators, {TS}, kDateTimeTypes, TResultKind::FixedType, F},
    TBinaryResultRule{kSubtractMultiplyOperators, kNumericTypes, kNumericTypes,
                      TResultKind::NumericPromotion, 0},
    TBinaryResultRule{kDivideOperators, kNumericTypes, kNumericTypes, TResultKind::DivideResult, 0},
    TBinaryResultRule{kModuloOperators, kIntegerTypes, kIntegerTypes, TResultKind::ModuloResult, 0},
};

// D and T are missing from each other's rows while TS is in both, so a date and a time are not
// cast directly into one another. Numbers and Booleans share a row without any date-time type, and
// the date-time rows list no numbers in turn. A literal NULL does not get this far, because
// VerifyCast skips the check for it.
constexpr std::array kCastRules{
    TCastRule{{D}, true, {{S, D, BY, TS, VB}, kStringFixedSubTypes}},
    TCastRule{
        kBooleanNumericTypes, true, {{S, BO, SI, I, F, BCD, W, LI, BY, VB}, kNumericFixedSubTypes}},
    TCastRule{{T}, true, {{S, BY, T, TS, VB}, kStringFixedSubTypes}},
    TCastRule{{TS}, true, {{S, D, BY, T, TS, VB}, kStringFixedSubTypes}},
    TCastRule{{S, B, BY, VB}, false, kNothing},
};

// ---- Functions ----
using enum TArgumentCheck;
using enum TFunctionResult;

// The element type is spelled out because it cannot be deduced from an empty list.
constexpr std::array kNoArguments = std::array<TArgumentCheck, 0>{};
constexpr std::array kString{String};
// A check applies just when its argument is present, so this list also serves LOWER and UPPER,
// which are grouped with LEFT and RIGHT.
constexpr std::array kStringInteger{String, Integer};
constexpr std::array kStringString{String, String};
constexpr std::array kStringIntegerInteger{String, Integer, Integer};
constexpr std::array kStringStringString{String, String, String};
constexpr std::array kExtract{ExtractDateTime};
constexpr std::array kNumeric{Numeric};
constexpr std::array kNumericInteger{Numeric, Integer};
constexpr std::array kNumericNumeric{Numeric, Numeric};
constexpr std::array kInteger{Integer};
constexpr std::array kIntegerInteger{Integer, Integer};
constexpr std::array kNumericDateTime{NumericDateTime};
// Leaves the argument of COUNT free to be of any type.
constexpr std::array kUnchecked{None};
constexpr std::array kMinMaxArgument{StringNumericDateTime};
// The second argument must be a column node of a string type, not merely a string expression.
constexpr std::array kTextSearch{String, Column};
// Requires a string constant, so the name is known when the expression is verified.
constexpr std::array kTableName{Constant};

constexpr std::array kCaseAndSideFunctions{eoLOWER, eoUPPER, eoLEFT, eoRIGHT};
constexpr std::array kSubstring{eoSUBSTRING};
constexpr std::array kRepeat{eoREPEAT};
constexpr std::array kConcat{eoCONCAT};
constexpr std::array kLength{eoLENGTH};
constexpr std::array kReplace{eoREPLACE};
constexpr std::array kPositions{eoPOS, eoOCCURS};
constexpr std::array kTrims{eoTRIMLEADING, eoTRIMTRAILING, eoTRIMBOTH};
constexpr std::array kExtracts{
    eoEXTRACTYEAR,      eoEXTRACTMONTH, eoEXTRACTWEEK,   eoEXTRACTDAY,    eoEXTRACTDAYOFWEEK,
    eoEXTRACTDAYOFYEAR, eoEXTRACTHOUR,  eoEXTRACTMINUTE, eoEXTRACTSECOND, eoEXTRACTMSECOND};
constexpr std::array kMsecs{eoMSECSYEARS, eoMSECSDAYS, eoMSECSHOURS,
                            eoMSECSMINS,  eoMSECSSECS, eoMSECSMSECS};
constexpr std::array kCurDate{eoCURDATE};
constexpr std::array kCurTime{eoCURTIME};
constexpr std::array kCurTimestamp{eoCURTIMESTAMP};
constexpr std::array kCurGuid{eoCURGUID};
constexpr std::array kAbsRound{eoABS, eoROUND, eoTRUNCATE};
// The same eoMOD is also a binary operator in kModuloOperators. Both tables demand integers, so a
// change to the accepted types belongs in both.
constexpr std::array kMod{eoMOD};
constexpr std::array kFloatOfOne{eoACOS, eoASIN,  eoATAN,    eoCOS, eoCOT,  eoDEGREES, eoEXP,
                                 eoLOG,  eoLOG10, eoRADIANS, eoSIN, eoSQRT, eoTAN,     eoSTDDEV};
constexpr std::array kFloatOfTwo{eoATAN2, eoPOWER};
constexpr std::array kCeilingFloor{eoCEILING, eoFLOOR};
constexpr std::array kSign{eoSIGN};
constexpr std::array kPi{eoPI};
constexpr std::array kRand{eoRAND};
constexpr std::array kTextSearchOperator{eoTEXTSEARCH};
constexpr std::array kTextOccurs{eoTEXTOCCURS};
constexpr std::array kLastAutoInc{eoLASTAUTOINC, eoIDENTCURRENT};
constexpr std::array kSum{eoSUM, eoRUNSUM};
constexpr std::array kAvg{eoAVG};
constexpr std::array kCount{eoCOUNT};
constexpr std::array kMinMaxOperators{eoMIN, eoMAX};
constexpr std::array kList{eoLIST};

// After the operators, checks and result kind come the result type, its subtype, the index of the
// argument to copy, and whether the result is compared with TRUE. Fixed uses the type and subtype,
// LikeArgument the index, and the other kinds work the result out in VerifyFunction. REPLACE has
// index 2, so its result takes the size of its third argument, the trims index 1. eoTEXTSEARCH is
// the one entry with the last field true, as its result is a Boolean that may stand bare in a
// filter.
constexpr std::array kFunctionRules{
    TFunctionRule{kCaseAndSideFunctions, kStringInteger, LikeArgument, 0, 0, 0, false},
    TFunctionRule{kSubstring, kStringIntegerInteger, LikeArgument, 0, 0, 0, false},
    TFunctionRule{kRepeat, kStringInteger, Repeat, 0, 0, 0, false},
    TFunctionRule{kConcat, kStringString, Concat, 0, 0, 0, false},
    TFunctionRule{kLength, kString, Fixed, I, 0, 0, false},
    TFunctionRule{kReplace, kStringStringString, LikeArgument, 0, 0, 2, false},
    TFunctionRule{kPositions, kStringString, Fixed, I, 0, 0, false},
    TFunctionRule{kTrims, kStringString, LikeArgument, 0, 0, 1, false},
    TFunctionRule{kExtracts, kExtract, Fixed, I, 0, 0, false},
    TFunctionRule{kMsecs, kNumeric, Fixed, I, 0, 0, false},
    TFunctionRule{kCurDate, kNoArguments, Fixed, D, 0, 0, false},
    TFunctionRule{kCurTime, kNoArguments, Fixed, T, 0, 0, false},
    TFunctionRule{kCurTimestamp, kNoArguments, Fixed, TS, 0, 0, false},
    TFunctionRule{kCurGuid, kNoArguments, Fixed, S, kSubTypeGuid, 0, false},
    TFunctionRule{kAbsRound, kNumericInteger, SameAsArgument, 0, 0, 0, false},
    TFunctionRule{kMod, kIntegerInteger, Modulo, 0, 0, 0, false},
    TFunctionRule{kFloatOfOne, kNumeric, Fixed, F, 0, 0, false},
    TFunctionRule{kFloatOfTwo, kNumericNumeric, Fixed, F, 0, 0, false},
    TFunctionRule{kCeilingFloor, kNumeric, Fixed, LI, 0, 0, false},
    TFunctionRule{kSign, kNumeric, Fixed, I, 0, 0, false},
    TFunctionRule{kPi, kNoArguments, Fixed, F, 0, 0, false},
    TFunctionRule{kRand, kInteger, Fixed, F, 0, 0, false},
    TFunctionRule{kTextSearchOperator, kTextSearch, Fixed, BO, 0, 0, true},
    TFunctionRule{kTextOccurs, kTextSearch, Fixed, I, 0, 0, false},
    TFunctionRule{kLastAutoInc, kTableName, Fixed, I, 0, 0, false},
    TFunctionRule{kSum, kNumeric, Sum, 0, 0, 0, false},
    TFunctionRule{kAvg, kNumericDateTime, Sum, 0, 0, 0, false},
    TFunctionRule{kCount, kUnchecked, Fixed, I, 0, 0, false},
    TFunctionRule{kMinMaxOperators, kMinMaxArgument, MinMax, 0, 0, 0, false},
    TFunctionRule{kList, kStringString, Fixed, B, kSubTypeMemo, 0, false},
};

}  // namespace

// This span and those below view constant arrays that live as long as the program, so callers may
// keep them and free nothing.
std::span<const TBinaryOperandRules> BinaryOperandRules() {
  return kBinaryOperandRules;
}
std::span<const TOperandRule> ArgumentRules() {
  return kArgumentRules;
}
std::span<const TBinaryResultRule> BinaryResultRules() {
  return kBinaryResultRules;
}
std::span<const TCastRule> CastRules() {
  return kCastRules;
}

// Returns a pointer into the constant table, not to be freed, or null for an operator outside it.
// CAST, custom functions and the conditional forms are not in the table; VerifyFunction deals with
// them before it asks.
const TFunctionRule* FindFunctionRule(TExpOperator Operator) {
  // The first group that holds the operator wins, so an operator listed in a second group would
  // never reach that rule.
  for (const TFunctionRule& Rule : kFunctionRules)
    for (TExpOperator Member : Rule.Operators)
      if (Member == Operator) return &Rule;
  return nullptr;
}

}  // namespace kolvex::verifier_tables
