// The functions' argument and result rules, CAST with its type names, the
// conditional forms and custom functions.
#include <algorithm>
#include <string>

#include "engine/core/base/byte_order.h"
#include "engine/core/process/data_engine.h"
#include "engine/expr/verify/expression_verifier.h"
#include "engine/expr/verify/verifier_tables.h"

namespace kolvex {

using namespace verifier_tables;

namespace {

// Longest string or byte length a type name takes, in characters (bytes for
// the byte types and WIDECHAR).
const int64_t kMaxTypeLength = kMaxStringValueSize - 1;
constexpr int64_t kMaxTypeScale = 4;
// Takes the place of the operand's size in VerifyDataTypeToken when the node has no argument 0, so
// a string or byte type given neither a length nor an operand gets a data size of 10.
constexpr int32_t kLengthWhenNone = 10;

const std::string kLengthMessage =
    "Length argument must be greater than 0 and less than or equal to " +
    std::to_string(kMaxTypeLength);
// Spells the limits out as text, so it has to change together with kMaxTypeScale. kLengthMessage
// builds its limit from kMaxTypeLength and follows by itself.
constexpr std::string_view kScaleMessage =
    "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0";

// Tests the node kind as well as FIsNull, so that a column or a computed node whose null flag is
// set is not taken for a literal NULL.
bool IsNullConstant(const TExpToken* ExpToken) {
  return ExpToken->FTokenType == etCONST && ExpToken->FIsNull;
}

// The value of a node of an integer type, read from its value buffer.
int64_t IntegerValue(const TExpToken& ExpToken) {
  // A node without a value buffer counts as 0. VerifyDataTypeToken then refuses it as a length,
  // which must be at least 1, but accepts it as a scale.
  if (ExpToken.Value() == nullptr) return 0;
  const std::span<const uint8_t> Image(ExpToken.Value(), 8);
  // The buffer is read at the width and signedness of the type: a kDataTypeWord of 40000 read as
  // int16_t would come out as -25536.
  switch (ExpToken.FDataType) {
    case kDataTypeSmallInt:
      return GetLittleEndian<int16_t>(Image, 0);
    case kDataTypeWord:
      return GetLittleEndian<uint16_t>(Image, 0);
    case kDataTypeLargeInt:
      return GetLittleEndian<int64_t>(Image, 0);
    default:
      return GetLittleEndian<int32_t>(Image, 0);
  }
}

void SetResult(TExpToken& Result, uint8_t DataType, uint8_t SubType, int32_t Size,
               uint8_t Decimals) {
  Result.FDataType = DataType;
  Result.FSubType = SubType;
  Result.SetDataSize(Size);
  Result.FDataDecimals = Decimals;
}

// For results whose size follows from the type alone, whatever the arguments are; decimals are
// reset to 0.
void SetFixedResult(TExpToken& Result, uint8_t DataType, uint8_t SubType = kSubTypeNone) {
  SetResult(Result, DataType, SubType, ValueSize(DataType, SubType), 0);
}

// Data type, subtype and size of Argument; a BLOB is a memo; decimals 0.
void SetResultLike(TExpToken& Result, const TExpToken& Argument) {
  SetResult(Result, Argument.FDataType,
            Argument.FDataType == kDataTypeBlob ? kSubTypeMemo : Argument.FSubType,
            Argument.DataSize(), 0);
}

// Unlike SetResultLike it keeps the decimals and a BLOB's own subtype, so the scale of a BCD
// argument survives functions such as ROUND and SUM.
void SetResultSameAs(TExpToken& Result, const TExpToken& Argument) {
  SetResult(Result, Argument.FDataType, Argument.FSubType, Argument.DataSize(),
            Argument.FDataDecimals);
}

}  // namespace

// CAST, custom functions and the conditional forms are handled in the first switch; other
// operators are driven by their TFunctionRule, arguments first and result second. Types and sizes
// are read from the argument nodes, so those must be verified before this call.
bool TExpressionVerifier::VerifyFunction(TExpToken* ExpToken, bool AllowUnknownTypes) {
  std::vector<TExpToken*>& Arguments = ExpToken->FArgumentExpTokens;
  switch (ExpToken->FTokenOperator) {
    case eoCAST:
      VerifyCast(ExpToken, AllowUnknownTypes);
      return true;
    case eoCUSTOMFUNC:
      VerifyCustomFunction(ExpToken, AllowUnknownTypes);
      return true;
    case eoIF:
      // Argument 0 is the condition and has no part in the result; the two branches behind it
      // decide that. With any other argument count nothing is checked and the result fields stay
      // as they were.
      if (Arguments.size() == 3) {
        CheckBooleanTypes(Arguments[0], AllowUnknownTypes);
        VerifyResultArguments("IF", std::span(Arguments).subspan(1), ExpToken);
      }
      return true;
    case eoIFNULL:
      // Argument 0 is not checked here and does not shape the result; arguments 1 and 2 do.
      if (Arguments.size() == 3)
        VerifyResultArguments("IFNULL", std::span(Arguments).subspan(1), ExpToken);
      return true;
    case eoNULLIF:
      if (Arguments.size() >= 2) {
        VerifyResultArguments("NULLIF", std::span(Arguments).first(2), ExpToken);
        // A tree that is verified again arrives with three arguments, so the extra node is added
        // once. It is added after VerifyResultArguments has finished, because push_back may
        // reallocate the vector its span points into.
        if (Arguments.size() == 2) {
          // The evaluator keeps the outcome of the comparison here.
          auto* Compare = new TExpToken;
          SetFixedResult(*Compare, kDataTypeBoolean);
          Compare->FUpperExpToken = ExpToken;
          Arguments.push_back(Compare);
        }
      }
      return true;
    case eoCOALESCE:
      if (!Arguments.empty()) VerifyResultArguments("COALESCE", Arguments, ExpToken);
      return true;
    case eoCASEOPTION:
      for (TExpToken* Condition : Arguments)
        if (Condition != nullptr) CheckBooleanTypes(Condition, AllowUnknownTypes);
      // The parts of a CASE are not transformed themselves; the enclosing eoCASE node returns true
      // for the whole.
      return false;
    case eoCASERESULT:
      if (!Arguments.empty()) VerifyResultArguments("CASE..THEN", Arguments, ExpToken);
      return false;
    case eoCASE:
      // The CASE node copies the type, size and decimals of argument 1, so that node's result must
      // be set before this one is reached.
      if (const TExpToken* Results = ExpToken->GetArgumentExpToken(1)) {
        SetResultSameAs(*ExpToken, *Results);
        return true;
      }
      return false;
    default:
      break;
  }

  const TFunctionRule* Rule = FindFunctionRule(ExpToken->FTokenOperator);
  // An operator without a rule is no error: the node keeps the result fields it came with.
  if (Rule == nullptr) return false;
  // Runs over the shorter of the two lists, so omitted and surplus arguments are not reported
  // here. ROUND with one argument meets just the Numeric check, with two the Integer check as
  // well.
  for (std::size_t i = 0; i < Rule->Arguments.size() && i < Arguments.size(); ++i) {
    TExpToken* Argument = Arguments[i];
    if (Argument == nullptr) continue;
    switch (Rule->Arguments[i]) {
      case TArgumentCheck::None:
        break;
      case TArgumentCheck::String:
        CheckStringTypes(Argument, AllowUnknownTypes);
        break;
      case TArgumentCheck::Integer:
        CheckIntegerTypes(Argument, AllowUnknownTypes);
        break;
      case TArgumentCheck::Numeric:
        CheckNumericTypes(Argument, AllowUnknownTypes);
        break;
      case TArgumentCheck::BooleanInteger:
        CheckBooleanTypes(Argument, AllowUnknownTypes);
        break;
      case TArgumentCheck::NumericDateTime:
        CheckNumericDateTimeTypes(Argument, AllowUnknownTypes);
        break;
      case TArgumentCheck::StringNumericDateTime:
        CheckStringNumericDateTimeTypes(Argument, AllowUnknownTypes);
        break;
      case TArgumentCheck::ExtractDateTime:
        VerifyExtractArgument(Argument, AllowUnknownTypes);
        break;
      case TArgumentCheck::Column:
        // The node kind is tested before the type, so an expression that is not a column is
        // reported as such even when its type is wrong too.
        CheckFieldTokenType(Argument);
        CheckStringTypes(Argument, AllowUnknownTypes);
        break;
      case TArgumentCheck::Constant:
        CheckStringTypes(Argument, AllowUnknownTypes);
        CheckConstantTokenType(Argument);
        break;
    }
  }

  const TExpToken* First = ExpToken->GetArgumentExpToken(0);
  switch (Rule->Result) {
    case TFunctionResult::Fixed:
      SetFixedResult(*ExpToken, Rule->ResultType, Rule->ResultSubType);
      break;
    case TFunctionResult::LikeArgument:
      // Rule->Argument names the operand to copy, which is not the first for every function:
      // REPLACE uses argument 2 and the trims argument 1.
      if (const TExpToken* Like = ExpToken->GetArgumentExpToken(Rule->Argument))
        SetResultLike(*ExpToken, *Like);
      break;
    case TFunctionResult::SameAsArgument:
      if (First != nullptr) SetResultSameAs(*ExpToken, *First);
      break;
    case TFunctionResult::Repeat:
      if (First != nullptr) {
        SetResultLike(*ExpToken, *First);
        const TExpToken* Count = ExpToken->GetArgumentExpToken(1);
        // The count can be used here when it is a non-NULL integer constant: a piece of size 4
        // repeated 5 times gives 3 x 5 + 1 = 16. In other cases the size of the first argument,
        // set just above, stays.
        if (First->FDataType == kDataTypeString && Count != nullptr &&
            Count->FTokenType == etCONST && !Count->FIsNull &&
            kIntegerTypes.Contains(Count->FDataType))
          ExpToken->SetDataSize(RepeatResultSize(First->DataSize(), IntegerValue(*Count)));
      }
      break;
    case TFunctionResult::Concat:
      if (First != nullptr && ExpToken->GetArgumentExpToken(1) != nullptr) {
        const TExpToken& Second = *ExpToken->GetArgumentExpToken(1);
        // Both sizes include a terminator and the result needs one, so sizes 6 and 4 give 9. The
        // maximum matters when one size is 0: 6 + 0 - 1 is 5, which would cut the other operand
        // short.
        SetResult(*ExpToken, GetBinaryResultType(eoADD, First->FDataType, Second.FDataType),
                  GetBinaryResultSubType(eoADD, *First, Second),
                  std::max({First->DataSize() + Second.DataSize() - 1, First->DataSize(),
                            Second.DataSize()}),
                  0);
      }
      break;
    case TFunctionResult::Modulo: {
      const TExpToken* Second = ExpToken->GetArgumentExpToken(1);
      // One LARGEINT argument on either side is enough to make the result a LARGEINT.
      const bool Large = (First != nullptr && First->FDataType == kDataTypeLargeInt) ||
                         (Second != nullptr && Second->FDataType == kDataTypeLargeInt);
      SetFixedResult(*ExpToken, Large ? kDataTypeLargeInt : kDataTypeInteger);
      break;
    }
    case TFunctionResult::Sum:
      // A total can outgrow the type of its operand, so the 16-bit types widen to INTEGER and
      // INTEGER to LARGEINT, while the rest keep their type and decimals. An argument of unknown
      // type gives a float. AVG uses this branch too, so a date-time argument keeps its type.
      if (First == nullptr || First->FDataType == kDataTypeUnknown)
        SetFixedResult(*ExpToken, kDataTypeFloat);
      else if (First->FDataType == kDataTypeSmallInt || First->FDataType == kDataTypeWord)
        SetFixedResult(*ExpToken, kDataTypeInteger);
      else if (First->FDataType == kDataTypeInteger)
        SetFixedResult(*ExpToken, kDataTypeLargeInt);
      else
        SetResultSameAs(*ExpToken, *First);
      break;
    case TFunctionResult::MinMax:
      if (First == nullptr || First->FDataType == kDataTypeUnknown) {
        SetFixedResult(*ExpToken, kDataTypeFloat);
      } else {
        SetResultSameAs(*ExpToken, *First);
        // The smallest or largest value of an auto-increment column is a plain number, so the
        // subtype is dropped while type and size stay.
        if (ExpToken->FSubType == kSubTypeAutoInc) ExpToken->FSubType = kSubTypeNone;
      }
      break;
  }
  return Rule->TransformResult;
}

void TExpressionVerifier::VerifyResultArguments(std::string_view Name,
                                                std::span<TExpToken* const> Arguments,
                                                TExpToken* Result) const {
  // With nothing but NULLs there is no type to give the result. The test also holds for an empty
  // span, where Arguments[0] would be out of range, so callers must pass at least one argument.
  if (std::ranges::all_of(Arguments, [](const TExpToken* A) { return IsNullConstant(A); }))
    GeneralError(Arguments[0], "At least one of the " + std::string(Name) +
                                   " expression arguments must be a non-NULL value");
  // Compares neighbours, so four arguments take three checks.
  for (std::size_t i = 0; i + 1 < Arguments.size(); ++i) {
    // The string constant may stand on either side of the date, hence both calls. They come before
    // CheckArgumentTypes, which would otherwise see a date next to a string.
    VerifyDateTimeLiteral(Arguments[i], Arguments[i + 1]);
    VerifyDateTimeLiteral(Arguments[i + 1], Arguments[i]);
    // Unknown types are let through here whatever the caller allows, so that a NULL may be one of
    // the arguments.
    CheckArgumentTypes(Arguments[i], Arguments[i + 1], true);
  }
  SetResultSameAs(*Result, *Arguments[0]);
  // A larger size or more decimals replaces the whole result, data type included, and a tie keeps
  // the earlier argument: sizes 6, 11 and 11 end with the second one.
  for (const TExpToken* Argument : Arguments.subspan(1))
    if (Argument->DataSize() > Result->DataSize() ||
        Argument->FDataDecimals > Result->FDataDecimals)
      SetResultSameAs(*Result, *Argument);
}

void TExpressionVerifier::VerifyCast(TExpToken* ExpToken, bool AllowUnknownTypes) const {
  TExpToken* Source = ExpToken->GetArgumentExpToken(0);
  // A literal NULL may be cast to any target, so its type is not checked. The check precedes
  // VerifyDataTypeToken, so a forbidden pair is reported before a bad length.
  if (Source != nullptr && !IsNullConstant(Source))
    CheckCastTypes(Source, ExpToken, AllowUnknownTypes);
  VerifyDataTypeToken(ExpToken);
}

// FDataType and FSubType must already hold the named type; just the size and decimals are written.
// Argument 0 is the value being cast and may be absent.
void TExpressionVerifier::VerifyDataTypeToken(TExpToken* ExpToken) const {
  TExpToken* Operand = ExpToken->GetArgumentExpToken(0);
  TExpToken* Length = ExpToken->GetArgumentExpToken(1);
  TExpToken* Scale = ExpToken->GetArgumentExpToken(2);
  auto ReadLength = [&](TExpToken* Argument) {
    // Passing false refuses an untyped argument as a length or scale, even where the surrounding
    // expression allows unknown types.
    CheckIntegerTypes(Argument, false);
    return IntegerValue(*Argument);
  };
  const int32_t OperandSize = Operand != nullptr ? Operand->DataSize() : kLengthWhenNone;
  // Cleared first, so that no type but a BCD with a scale ends up with decimals.
  ExpToken->FDataDecimals = 0;
  switch (ExpToken->FDataType) {
    case kDataTypeString:
      // The size of a GUID is fixed, so a length argument is ignored.
      if (ExpToken->FSubType == kSubTypeGuid) {
        ExpToken->SetDataSize(GetDefaultDataSize(kDataTypeString, kSubTypeGuid));
      } else if (Length != nullptr) {
        const int64_t N = ReadLength(Length);
        const int64_t Units = ExpToken->FSubType == kSubTypeWideChar ? 2 * N : N;
        // The 64-bit length is tested before it is narrowed below; 4294967297 would otherwise be
        // cut to a size of 2.
        if (Units < 1 || Units > kMaxTypeLength) GeneralError(Length, kLengthMessage);
        ExpToken->SetDataSize(static_cast<int32_t>(N + 1));
      } else {
        ExpToken->SetDataSize(OperandSize);
      }
      break;
    case kDataTypeBlob:
      if (Operand != nullptr) ExpToken->SetDataSize(Operand->DataSize());
      break;
    case kDataTypeBcd:
      ExpToken->SetDataSize(ValueSize(kDataTypeBcd, kSubTypeNone));
      if (Length != nullptr && Scale != nullptr) {
        // Called for its type check. The precision itself is dropped, because the size of a BCD
        // does not depend on it.
        ReadLength(Length);
        const int64_t Decimals = ReadLength(Scale);
        if (Decimals < 0 || Decimals > kMaxTypeScale) GeneralError(Scale, kScaleMessage);
        ExpToken->FDataDecimals = static_cast<uint8_t>(Decimals);
      }
      break;
    case kDataTypeBytes:
    case kDataTypeVarBytes: {
      // Byte values have no terminator, so BYTES of 16 gets size 16. Without a length the
      // operand's size is used and has to pass the same range test.
      const int64_t N = Length != nullptr ? ReadLength(Length) : OperandSize;
      if (N < 1 || N > kMaxTypeLength)
        GeneralError(Length != nullptr ? Length : ExpToken, kLengthMessage);
      ExpToken->SetDataSize(static_cast<int32_t>(N));
      break;
    }
    default:
      // A size of 0 means the type alone does not give one, and the node's present size is kept.
      if (const int32_t Size = ValueSize(ExpToken->FDataType, ExpToken->FSubType))
        ExpToken->SetDataSize(Size);
      break;
  }
}

void TExpressionVerifier::VerifyCustomFunction(TExpToken* ExpToken, bool AllowUnknownTypes) const {
  const TFunctionDefinition* Definition =
      GetDataEngine().GetFunctionDefinitionByName(ExpToken->FTokenLiteral);
  // A name the engine does not know passes without any check and without an error here.
  if (Definition == nullptr) return;
  const std::size_t Count =
      std::min<std::size_t>(Definition->ParamCount, ExpToken->ArgumentCount());
  for (std::size_t i = 0; i < Count; ++i) {
    TExpToken* Argument = ExpToken->GetArgumentExpToken(i);
    if (Argument == nullptr) continue;
    // A temporary node holding the declared type plays the left operand, so parameters follow the
    // same compatibility table as the branches of IF and CASE.
    TExpToken Parameter;
    Parameter.FDataType = Definition->ParamDefinitions[i][0];
    Parameter.FSubType = Definition->ParamDefinitions[i][1];
    CheckArgumentTypes(&Parameter, Argument, AllowUnknownTypes);
  }
}

}  // namespace kolvex
