/*
 * Checks the operand types of a parsed expression tree and fills in the type, subtype, size and
 * decimals of its nodes. The walk goes bottom-up: operands and arguments come first, so a node
 * derives its result from types already settled below it, with column types supplied by the field
 * callback, which therefore has to be set before the walk. On the way, date and time texts are
 * rewritten in place to stored values, and bare boolean operands can be turned into comparisons
 * with TRUE. What may combine with what is read from rule tables that are searched in order, the
 * first match deciding. A mismatch ends in GeneralError, which raises the verifier's error code
 * with its context and a source position.
 */
#include "engine/expr/verify/expression_verifier.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/base/byte_order.h"
#include "engine/core/text/text_formats.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/expr/verify/verifier_tables.h"

namespace kolvex {

using namespace verifier_tables;

namespace {

// "a, b, or c": ", " between the names and " or " before the last of two or
// more.
std::string JoinNames(std::span<const std::string_view> Names) {
  // Three names give "a, b, or c" and two give "a, or b", because the comma is added before the
  // "or "; one name stands alone and an empty list gives an empty text.
  std::string Text;
  for (std::size_t i = 0; i < Names.size(); ++i) {
    if (i > 0) Text += ", ";
    if (i > 0 && i + 1 == Names.size()) Text += "or ";
    Text += Names[i];
  }
  return Text;
}

struct TTypeName {
  std::string_view Name;
  uint8_t DataType;
  int SubType;  // -1: any subtype
};

// Row order is the order of the names in error messages. One data type may have several rows told
// apart by subtype, so an allowed S is listed under as many names as the allowed subtypes match;
// rows with -1 ignore the subtype.
constexpr std::array kTypeNames{
    TTypeName{"FixedChar", S, kSubTypeFixedChar},
    TTypeName{"GUID", S, kSubTypeGuid},
    TTypeName{"String", S, kSubTypeNone},
    TTypeName{"Bytes", BY, -1},
    TTypeName{"VarBytes", VB, -1},
    TTypeName{"Boolean", BO, -1},
    TTypeName{"SmallInt", SI, -1},
    TTypeName{"Word", W, -1},
    TTypeName{"AutoInc", I, kSubTypeAutoInc},
    TTypeName{"Integer", I, kSubTypeNone},
    TTypeName{"LargeInt", LI, -1},
    TTypeName{"Currency", F, kSubTypeMoney},
    TTypeName{"Float", F, kSubTypeNone},
    TTypeName{"BCD", BCD, -1},
    TTypeName{"Date", D, -1},
    TTypeName{"Time", T, -1},
    TTypeName{"Timestamp", TS, -1},
    TTypeName{"Memo", B, kSubTypeMemo},
    TTypeName{"Graphic", B, kSubTypeGraphic},
    TTypeName{"BLOB", B, kSubTypeNone},
};

// Indexed by the ordinal of TExpTokenType, so the order must follow that enumeration. The empty
// entries are etNULL and etTUPLE, which TokenTypesToText does not list.
constexpr std::array<std::string_view, kExpTokenTypeCount> kTokenTypeNames{
    "",
    "unary operator",
    "binary operator",
    "compare operator",
    "extended binary operator",
    "column name",
    "constant value",
    "",
    "function name"};

bool IsStringOrBlob(uint8_t DataType) {
  return DataType == S || DataType == B;
}

// The three tests must all hold: the left data type is in the row's set, the memo condition fits
// the left subtype, and the string condition fits the right data type. A row that sets neither
// condition is decided by the left data type alone.
bool RowMatches(const TOperandRule& Row, const TExpToken& Left, const TExpToken& Right) {
  if (!Row.LeftTypes.Contains(Left.FDataType)) return false;
  const bool IsMemo = Left.FSubType == kSubTypeMemo;
  if (Row.LeftSubType == TLeftSubType::MemoOnly && !IsMemo) return false;
  if (Row.LeftSubType == TLeftSubType::NotMemo && IsMemo) return false;
  const bool RightIsString = Right.FDataType == S;
  if (Row.Right == TRightOperand::RightIsString && !RightIsString) return false;
  if (Row.Right == TRightOperand::RightIsNotString && RightIsString) return false;
  return true;
}

// Default value size of a result type; a string keeps the larger operand.
int32_t ResultSizeOf(uint8_t DataType, int32_t LeftSize, int32_t RightSize) {
  if (DataType == S) return std::max(LeftSize, RightSize);
  return ValueSize(DataType, kSubTypeNone);
}

// Converts the text of a string constant to the stored image of DataType;
// the constant is left untouched when the text does not convert.
bool ConvertDateTimeText(TExpToken& Constant, uint8_t DataType) {
  // The read is bounded by DataSize, so a value without a zero byte at its end is not overrun; a
  // negative size counts as 0 and an absent value as the empty text.
  const auto* Text = reinterpret_cast<const char*>(Constant.Value());
  const std::string View =
      Text == nullptr
          ? std::string()
          : std::string(Text,
                        strnlen(Text, static_cast<std::size_t>(std::max(Constant.DataSize(), 0))));
  // The result is built in a local buffer and copied only after the parse succeeded. That keeps
  // the constant intact on failure, which VerifyExtractArgument needs to try several types on the
  // same text.
  std::array<uint8_t, 8> Image{};
  try {
    if (DataType == D)
      PutLittleEndian(std::span(Image), 0, DateTimeToStoredDate(AnsiStrToDate(View)));
    else if (DataType == T)
      PutLittleEndian(std::span(Image), 0, DateTimeToStoredTime(AnsiStrToTime(View)));
    else
      PutLittleEndian(std::span(Image), 0, DateTimeToStoredTimestamp(AnsiStrToDateTime(View)));
  } catch (const EConvertError&) {
    return false;
  }
  const int32_t Size = ValueSize(DataType, kSubTypeNone);
  // The size goes first because the constant is still sized for its text; the new image is then
  // written into the value at its new length. Size must not exceed the 8 bytes of Image.
  Constant.SetDataSize(Size);
  std::memcpy(Constant.Value(), Image.data(), static_cast<std::size_t>(Size));
  Constant.FDataType = DataType;
  Constant.FSubType = kSubTypeNone;
  Constant.FDataDecimals = 0;
  return true;
}

}  // namespace

// A blob's size comes from SetFieldDataSize on a scratch field definition; the other types use
// their default data size.
int32_t ValueSize(uint8_t DataType, uint8_t SubType) {
  if (DataType != kDataTypeBlob) return GetDefaultDataSize(DataType, SubType);
  TFieldDefinition Field;
  Field.DataType = DataType;
  SetFieldDataSize(Field);
  return Field.DataSize;
}

namespace {

// An operand already larger than kMaxStringValueSize raises the limit to its own size, so a result
// is not declared smaller than the cap just because its source was unusually large.
int64_t StringSizeLimit(int32_t OperandSize) {
  return std::max<int64_t>(kMaxStringValueSize, OperandSize);
}

}  // namespace

// Sizes include one ending byte, hence the + 1 after the clamp. With a SourceSize of 11, a Count
// of 4 gives 5, and a Count of 0 or below gives 1, the empty string. Clamping in 64 bits comes
// before the narrowing, so a huge Count cannot wrap.
int32_t LeftRightResultSize(int32_t SourceSize, int64_t Count) {
  return static_cast<int32_t>(std::clamp<int64_t>(Count, 0, StringSizeLimit(SourceSize) - 1) + 1);
}

int32_t RepeatResultSize(int32_t PieceSize, int64_t Count) {
  // A piece of size 1 has just its ending byte, so any number of copies is still the empty string.
  if (PieceSize <= 1) return 1;
  const int64_t Limit = StringSizeLimit(PieceSize);
  // A count above the limit already passes it, so capping the count first
  // keeps the product within 64 bits.
  const int64_t Copies = std::clamp<int64_t>(Count, 0, Limit);
  // The ending byte is counted once, not per copy: a piece of size 4 repeated 5 times needs 3 * 5
  // + 1 = 16 bytes, then cut to the limit.
  return static_cast<int32_t>(
      std::min<int64_t>((static_cast<int64_t>(PieceSize) - 1) * Copies + 1, Limit));
}

// ClientData is kept as a plain pointer and handed back with each field, so it has to stay valid
// as long as expressions are verified.
void TExpressionVerifier::SetFieldCallback(void* ClientData, pVerifyFieldCallback* FieldCallback) {
  FFieldClientData = ClientData;
  FFieldCallback = FieldCallback;
}

// A null expression is accepted and does nothing. The root gets a null parent, which
// TransformBoolean reads as a place where a condition stands.
void TExpressionVerifier::VerifyExpression(TExpToken* Expression, bool TransformBooleans,
                                           bool AllowUnknownTypes) {
  if (Expression != nullptr)
    VerifyExpToken(Expression, nullptr, AllowUnknownTypes, TransformBooleans);
}

void TExpressionVerifier::VerifyExpToken(TExpToken* ExpToken, TExpToken* Parent,
                                         bool AllowUnknownTypes, bool TransformBooleans) {
  // The parent link is set before anything else because TransformBoolean reads it further down to
  // learn where the node stands.
  ExpToken->FUpperExpToken = Parent;
  // These two kinds get their parent link and nothing more: the values inside a tuple are not
  // visited, and both keep the types they came with.
  if (ExpToken->FTokenType == etCOMPARE || ExpToken->FTokenType == etTUPLE) return;
  if (ExpToken->FLeftExpToken != nullptr)
    VerifyExpToken(ExpToken->FLeftExpToken, ExpToken, AllowUnknownTypes, TransformBooleans);
  if (ExpToken->FRightExpToken != nullptr)
    VerifyExpToken(ExpToken->FRightExpToken, ExpToken, AllowUnknownTypes, TransformBooleans);
  // A child may be rewritten during its own visit, but in place, so the pointers in this list and
  // in the operand links stay valid.
  for (TExpToken* Argument : ExpToken->FArgumentExpTokens)
    if (Argument != nullptr)
      VerifyExpToken(Argument, ExpToken, AllowUnknownTypes, TransformBooleans);

  // The children are final here. A boolean operand of NOT, AND or OR may already have become a
  // comparison of type BO, and that is what the parent's type check sees.
  switch (ExpToken->FTokenType) {
    case etUNARY:
      VerifyUnary(ExpToken, AllowUnknownTypes);
      break;
    case etBINARY:
      VerifyBinary(ExpToken, AllowUnknownTypes);
      break;
    case etEXTBINARY:
      VerifyExtBinary(ExpToken, AllowUnknownTypes);
      break;
    case etFIELD:
      // The star stands for no single column, so it is neither resolved nor transformed. Without a
      // callback a field also keeps its present type and is left as it is.
      if (ExpToken->FFieldName != "*" && FFieldCallback != nullptr) {
        if (!FFieldCallback(FFieldClientData, ExpToken))
          ExpectedTokenTypesError(ExpToken, ExpTokenTypeBit(etFIELD));
        TransformBoolean(ExpToken, TransformBooleans);
      }
      break;
    case etCONST:
      TransformBoolean(ExpToken, TransformBooleans);
      break;
    case etFUNC:
      // The result of VerifyFunction decides whether the function node may be compared with TRUE
      // like a field or constant.
      if (VerifyFunction(ExpToken, AllowUnknownTypes))
        TransformBoolean(ExpToken, TransformBooleans);
      break;
    default:
      break;
  }
}

// NOT yields BO without a subtype, while plus and minus pass on the operand's type and subtype.
// Size and decimals come from the operand in both cases.
void TExpressionVerifier::VerifyUnary(TExpToken* ExpToken, bool AllowUnknownTypes) const {
  TExpToken* Operand = ExpToken->FLeftExpToken;
  CheckUnaryTypes(ExpToken->FTokenOperator, Operand, AllowUnknownTypes);
  const bool IsNot = ExpToken->FTokenOperator == eoNOT;
  ExpToken->FDataType = IsNot ? BO : Operand->FDataType;
  ExpToken->FSubType = IsNot ? kSubTypeNone : Operand->FSubType;
  ExpToken->SetDataSize(Operand->DataSize());
  ExpToken->FDataDecimals = Operand->FDataDecimals;
}

void TExpressionVerifier::VerifyBinary(TExpToken* ExpToken, bool AllowUnknownTypes) const {
  TExpToken* Left = ExpToken->FLeftExpToken;
  TExpToken* Right = ExpToken->FRightExpToken;
  const TExpOperator Operator = ExpToken->FTokenOperator;
  // Literals are converted before the type check, so a date column compared with a string constant
  // is checked as date against date. Both directions are tried, but at most one converts: once a
  // side holds a date or time, it is no longer a string.
  VerifyDateTimeLiteral(Left, Right);
  VerifyDateTimeLiteral(Right, Left);
  CheckBinaryTypes(Operator, Left, Right, AllowUnknownTypes);
  const uint8_t ResultType = GetBinaryResultType(Operator, Left->FDataType, Right->FDataType);
  ExpToken->FSubType = GetBinaryResultSubType(Operator, *Left, *Right);
  ExpToken->FDataDecimals = 0;
  // Both sizes include an ending byte and the joined text needs one, so sizes 6 and 4 give 9. An
  // untyped NULL operand does not enter here, as its type is neither string nor blob; its result
  // takes the size from ResultSizeOf below.
  if (Operator == eoADD && IsStringOrBlob(Left->FDataType) && IsStringOrBlob(Right->FDataType)) {
    ExpToken->FDataType = ResultType;
    ExpToken->SetDataSize(Left->DataSize() + Right->DataSize() - 1);
    return;
  }
  // With no result rule for the pair, the node keeps its earlier data type and size; subtype and
  // decimals have already been set.
  if (ResultType == kDataTypeUnknown) return;
  ExpToken->FDataType = ResultType;
  ExpToken->SetDataSize(ResultSizeOf(ResultType, Left->DataSize(), Right->DataSize()));
  // Other types keep the 0 set above. BCD operands with 2 and 4 decimals give 4.
  if (ResultType == BCD)
    ExpToken->FDataDecimals = std::max(Left->FDataDecimals, Right->FDataDecimals);
}

void TExpressionVerifier::VerifyExtBinary(TExpToken* ExpToken, bool AllowUnknownTypes) const {
  const std::vector<TExpToken*>& Arguments = ExpToken->FArgumentExpTokens;
  switch (ExpToken->FTokenOperator) {
    case eoLIKE:
    case eoNOTLIKE:
      for (TExpToken* Argument : Arguments)
        if (Argument != nullptr) CheckStringTypes(Argument, AllowUnknownTypes);
      break;
    case eoIN:
    case eoNOTIN:
    case eoBETWEEN:
    case eoNOTBETWEEN:
    case eoSUBIN:
    case eoNOTSUBIN:
      // Each later argument is checked against the first as if the two stood around an equals
      // sign. Converting in both directions also settles a constant in first place: in 'x' BETWEEN
      // DateCol AND 'y', the first round turns 'x' into a date because of DateCol, and the second
      // turns 'y' into a date because of 'x'.
      for (std::size_t i = 1; i < Arguments.size(); ++i) {
        if (Arguments[i] == nullptr) continue;
        VerifyDateTimeLiteral(Arguments[0], Arguments[i]);
        VerifyDateTimeLiteral(Arguments[i], Arguments[0]);
        CheckBinaryTypes(eoEQ, Arguments[0], Arguments[i], AllowUnknownTypes);
      }
      break;
    default:
      break;
  }
  // The predicate is boolean whatever its operands are; an operator that matched no case above
  // gets this result too, without an operand check.
  ExpToken->FDataType = BO;
  ExpToken->FSubType = kSubTypeNone;
  ExpToken->SetDataSize(ValueSize(BO, kSubTypeNone));
  ExpToken->FDataDecimals = 0;
}

// Rewrites a node X to X = TRUE where a condition is expected: at the root or directly under NOT,
// AND or OR. Under any other operator, such as the = in Flag = OtherFlag, the node stays a plain
// value.
void TExpressionVerifier::TransformBoolean(TExpToken* ExpToken, bool TransformBooleans) const {
  if (!TransformBooleans || !kBooleanIntegerTypes.Contains(ExpToken->FDataType)) return;
  const TExpToken* Parent = ExpToken->FUpperExpToken;
  if (Parent != nullptr && Parent->FTokenOperator != eoNOT && Parent->FTokenOperator != eoAND &&
      Parent->FTokenOperator != eoOR)
    return;
  // The node itself becomes the comparison and its old content moves to a new left operand, so
  // pointers that others hold to ExpToken remain good. The copy has to be taken before the fields
  // below are overwritten.
  auto* Operand = new TExpToken;
  Operand->Copy(*ExpToken);
  Operand->CopyValue(*ExpToken);
  Operand->FLine = ExpToken->FLine;
  Operand->FColumn = ExpToken->FColumn;
  Operand->FUpperExpToken = ExpToken;
  // Whatever hangs under the copy must point up to it, not to ExpToken, which is now one level
  // higher.
  for (TExpToken* Child : {Operand->FLeftExpToken, Operand->FRightExpToken})
    if (Child != nullptr) Child->FUpperExpToken = Operand;
  for (TExpToken* Child : Operand->FArgumentExpTokens)
    if (Child != nullptr) Child->FUpperExpToken = Operand;

  auto* True = new TExpToken;
  True->FTokenType = etCONST;
  True->FTokenOperator = eoCONST;
  True->FTokenLiteral = "TRUE";
  True->FDataType = BO;
  // The size is set before the value is filled in. The stored TRUE is the 16-bit number 1, low
  // byte first.
  True->SetDataSize(ValueSize(BO, kSubTypeNone));
  PutLittleEndian(std::span<uint8_t>(True->Value(), 2), 0, static_cast<uint16_t>(1));
  True->FLine = ExpToken->FLine;
  True->FColumn = ExpToken->FColumn;
  True->FUpperExpToken = ExpToken;

  // From here the node loses its identity as a column, constant or function: name, number, alias
  // and null flag are reset so that nothing mistakes the comparison for its former self. Line and
  // column stay, so messages still point to the same place in the source.
  ExpToken->FTokenType = etBINARY;
  ExpToken->FTokenOperator = eoEQ;
  ExpToken->FTokenLiteral = "=";
  ExpToken->FFieldName.clear();
  ExpToken->FFieldNumber = 0;
  ExpToken->FSourceAlias.clear();
  ExpToken->FIsNull = false;
  ExpToken->FDataType = BO;
  ExpToken->FSubType = kSubTypeNone;
  ExpToken->FDataDecimals = 0;
  ExpToken->SetDataSize(ValueSize(BO, kSubTypeNone));
  ExpToken->FLeftExpToken = Operand;
  ExpToken->FRightExpToken = True;
  ExpToken->FArgumentExpTokens.clear();
}

// ---- Type checks ----

void TExpressionVerifier::CheckTypes(TExpToken* ExpToken, const TDataTypeSet& ValidDataTypes,
                                     const TSubTypeSet& ValidSubTypes,
                                     bool AllowUnknownTypes) const {
  // An untyped operand passes when the caller allows it, before either set is consulted. Otherwise
  // data type and subtype must both be allowed, and a failure is reported with the names of the
  // allowed types.
  if (AllowUnknownTypes && ExpToken->FDataType == kDataTypeUnknown) return;
  if (!ValidDataTypes.Contains(ExpToken->FDataType) || !ValidSubTypes.Contains(ExpToken->FSubType))
    ExpectedTypesError(ExpToken, ValidDataTypes, ValidSubTypes);
}

// The sets are split because strings and blobs have different valid subtypes. A type that is
// neither, such as an integer, is tested against the blob set and fails there, so the message
// names what that set allows.
void TExpressionVerifier::CheckStringTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const {
  if (ExpToken->FDataType == S)
    CheckTypes(ExpToken, {S}, kStringSubTypes, AllowUnknownTypes);
  else
    CheckTypes(ExpToken, {B}, kMemoSubType, AllowUnknownTypes);
}
void TExpressionVerifier::CheckBlobTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const {
  CheckTypes(ExpToken, {B}, kBlobSubTypes, AllowUnknownTypes);
}
void TExpressionVerifier::CheckStringNumericDateTimeTypes(TExpToken* ExpToken,
                                                          bool AllowUnknownTypes) const {
  CheckTypes(ExpToken, kStringNumericDateTimeTypes, kNumericStringSubTypes, AllowUnknownTypes);
}
// Works with the same type set as TransformBoolean, whereas the operand of NOT must be BO itself.
void TExpressionVerifier::CheckBooleanTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const {
  CheckTypes(ExpToken, kBooleanIntegerTypes, kIntegerSubTypes, AllowUnknownTypes);
}
void TExpressionVerifier::CheckNumericTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const {
  CheckTypes(ExpToken, kNumericTypes, kNumericSubTypes, AllowUnknownTypes);
}
void TExpressionVerifier::CheckNumericDateTimeTypes(TExpToken* ExpToken,
                                                    bool AllowUnknownTypes) const {
  CheckTypes(ExpToken, kNumericDateTimeTypes, kNumericSubTypes, AllowUnknownTypes);
}
void TExpressionVerifier::CheckIntegerTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const {
  CheckTypes(ExpToken, kIntegerTypes, kIntegerSubTypes, AllowUnknownTypes);
}
void TExpressionVerifier::CheckDateTimeTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const {
  CheckTypes(ExpToken, kDateTimeTypes, kNoSubType, AllowUnknownTypes);
}

// Any operator other than NOT is treated as a sign and needs a numeric operand.
void TExpressionVerifier::CheckUnaryTypes(TExpOperator Operator, TExpToken* LeftExpToken,
                                          bool AllowUnknownTypes) const {
  if (Operator == eoNOT)
    CheckTypes(LeftExpToken, {BO}, kNoSubType, AllowUnknownTypes);
  else
    CheckTypes(LeftExpToken, kNumericTypes, kNumericSubTypes, AllowUnknownTypes);
}

// The first row matching Left decides Right; no row leaves Right unchecked.
static void CheckRightOperand(const TExpressionVerifier& Verifier,
                              std::span<const TOperandRule> Rows, TExpToken* Left, TExpToken* Right,
                              bool AllowUnknownTypes) {
  for (const TOperandRule& Row : Rows) {
    // Since the search stops at the first match, a narrow row, such as one for memos, has to stand
    // before a general row for the same left type.
    if (!RowMatches(Row, *Left, *Right)) continue;
    // An unchecked row still ends the search: it accepts the right operand as it is and keeps
    // later rows from applying.
    if (Row.Checked)
      Verifier.CheckTypes(Right, Row.Expect.DataTypes, Row.Expect.SubTypes, AllowUnknownTypes);
    return;
  }
}

// The first rule group that lists the operator decides, and an operator in no group passes
// unchecked. The left operand is tested first, so when both are wrong the error names the left
// one.
void TExpressionVerifier::CheckBinaryTypes(TExpOperator Operator, TExpToken* LeftExpToken,
                                           TExpToken* RightExpToken, bool AllowUnknownTypes) const {
  for (const TBinaryOperandRules& Rules : BinaryOperandRules()) {
    if (std::ranges::find(Rules.Operators, Operator) == Rules.Operators.end()) continue;
    CheckTypes(LeftExpToken, Rules.Left.DataTypes, Rules.Left.SubTypes, AllowUnknownTypes);
    CheckRightOperand(*this, Rules.Rows, LeftExpToken, RightExpToken, AllowUnknownTypes);
    return;
  }
}

// Tests two function arguments against each other: the left may have any type in kAllTypes, and
// the right must then suit it under the argument rules.
void TExpressionVerifier::CheckArgumentTypes(TExpToken* LeftExpToken, TExpToken* RightExpToken,
                                             bool AllowUnknownTypes) const {
  CheckTypes(LeftExpToken, kAllTypes, kAllSubTypes, AllowUnknownTypes);
  CheckRightOperand(*this, ArgumentRules(), LeftExpToken, RightExpToken, AllowUnknownTypes);
}

// The target is tested first, as it selects the rule for the source. The first rule that covers
// the target type decides; a target without a rule leaves the source unchecked.
void TExpressionVerifier::CheckCastTypes(TExpToken* SourceToken, TExpToken* DestToken,
                                         bool AllowUnknownTypes) const {
  CheckTypes(DestToken, kAllTypes, kAllSubTypes, AllowUnknownTypes);
  for (const TCastRule& Rule : CastRules()) {
    if (!Rule.Targets.Contains(DestToken->FDataType)) continue;
    if (Rule.Checked)
      CheckTypes(SourceToken, Rule.Sources.DataTypes, Rule.Sources.SubTypes, AllowUnknownTypes);
    return;
  }
}

// Acts just when the left side is a date, time or timestamp and the right side is a string
// constant; every other pair is left alone for the later type check. A text that does not parse as
// the left side's type raises the expected-types error.
void TExpressionVerifier::VerifyDateTimeLiteral(TExpToken* LeftToken, TExpToken* RightToken) const {
  if (!kDateTimeTypes.Contains(LeftToken->FDataType) || RightToken->FTokenType != etCONST ||
      RightToken->FDataType != S)
    return;
  if (!ConvertDateTimeText(*RightToken, LeftToken->FDataType))
    ExpectedTypesError(RightToken, kDateTimeTypes, kNoSubType);
  // The constant also takes over size and decimals, so both sides of the comparison describe their
  // values alike.
  RightToken->SetDataSize(LeftToken->DataSize());
  RightToken->FDataDecimals = LeftToken->FDataDecimals;
}

void TExpressionVerifier::VerifyExtractArgument(TExpToken* ExpToken, bool AllowUnknownTypes) const {
  if (ExpToken->FTokenType == etCONST && ExpToken->FDataType == S) {
    // A bare literal has no partner to give it a type, so date, time and timestamp are tried in
    // that order and the first that parses wins. A failed try leaves the text unchanged for the
    // next one.
    for (uint8_t DataType : {D, T, TS})
      if (ConvertDateTimeText(*ExpToken, DataType)) return;
    ExpectedTypesError(ExpToken, kDateTimeTypes, kNoSubType);
  }
  CheckDateTimeTypes(ExpToken, AllowUnknownTypes);
}

// Valid is a bit set, so several kinds can be allowed at once; the test asks whether the node's
// own bit is among them.
void TExpressionVerifier::CheckTokenTypes(TExpToken* ExpToken, TExpTokenTypeSet Valid) const {
  if ((ExpTokenTypeBit(ExpToken->FTokenType) & Valid) == 0)
    ExpectedTokenTypesError(ExpToken, Valid);
}
void TExpressionVerifier::CheckFieldTokenType(TExpToken* ExpToken) const {
  CheckTokenTypes(ExpToken, ExpTokenTypeBit(etFIELD));
}
void TExpressionVerifier::CheckConstantTokenType(TExpToken* ExpToken) const {
  CheckTokenTypes(ExpToken, ExpTokenTypeBit(etCONST));
}
void TExpressionVerifier::CheckFieldConstantTokenType(TExpToken* ExpToken) const {
  CheckTokenTypes(ExpToken, ExpTokenTypeBit(etFIELD) | ExpTokenTypeBit(etCONST));
}

// ---- Result types ----

uint8_t TExpressionVerifier::GetBinaryResultType(TExpOperator Operator, uint8_t LeftDataType,
                                                 uint8_t RightDataType) {
  auto Either = [&](uint8_t DataType) {
    return LeftDataType == DataType || RightDataType == DataType;
  };
  // Concatenating the untyped NULL reads it as the empty text, so the text
  // keeps its type: CONCAT(NULL WITH 'x') is 'x'.
  if (Operator == eoADD && LeftDataType == kDataTypeUnknown && IsStringOrBlob(RightDataType))
    return RightDataType;
  if (Operator == eoADD && RightDataType == kDataTypeUnknown && IsStringOrBlob(LeftDataType))
    return LeftDataType;
  // All rules are tried with the operands as written, then again with the two swapped, so a rule
  // for a mixed pair needs to be listed in one order.
  for (const auto& [First, Second] :
       {std::pair{LeftDataType, RightDataType}, std::pair{RightDataType, LeftDataType}}) {
    for (const TBinaryResultRule& Rule : BinaryResultRules()) {
      if (std::ranges::find(Rule.Operators, Operator) == Rule.Operators.end()) continue;
      // An empty left set marks a rule that holds for its operators whatever the operand types;
      // its right set is then not looked at.
      const bool AnyPair = Rule.LeftTypes == TDataTypeSet{};
      if (!AnyPair && (!Rule.LeftTypes.Contains(First) || !Rule.RightTypes.Contains(Second)))
        continue;
      switch (Rule.Kind) {
        case TResultKind::FixedType:
          return Rule.ResultType;
        case TResultKind::LeftType:
          // First is the operand that matched the rule's left set, which on the swapped round is
          // the right operand.
          return First;
        case TResultKind::NumericPromotion:
          // The widest type wins, from F over BCD and LI down to I: BCD with LI gives BCD, and two
          // SmallInt operands give I.
          return Either(F) ? F : Either(BCD) ? BCD : Either(LI) ? LI : I;
        case TResultKind::DivideResult:
          // Division of two integers yields F, not an integer; BCD survives unless the other side
          // is F.
          return Either(BCD) && !Either(F) ? BCD : F;
        case TResultKind::ModuloResult:
          return Either(LI) ? LI : I;
      }
    }
  }
  return kDataTypeUnknown;
}

uint8_t TExpressionVerifier::GetBinaryResultSubType(TExpOperator Operator, const TExpToken& Left,
                                                    const TExpToken& Right) {
  // Joining with a blob gives a memo when the left side is a blob, or when a string is followed by
  // one.
  if (Operator == eoADD && ((Left.FDataType == S && Right.FDataType == B) || Left.FDataType == B))
    return kSubTypeMemo;
  if (Operator == eoADD || Operator == eoSUB || Operator == eoMUL || Operator == eoDIV) {
    // One money operand is enough to make the arithmetic result money, provided the other side is
    // numeric.
    if ((Left.FSubType == kSubTypeMoney && kNumericTypes.Contains(Right.FDataType)) ||
        (Right.FSubType == kSubTypeMoney && kNumericTypes.Contains(Left.FDataType)))
      return kSubTypeMoney;
  }
  return kSubTypeNone;
}

// ---- Texts and errors ----

std::string TExpressionVerifier::DataTypesToText(const TDataTypeSet& DataTypes,
                                                 const TSubTypeSet& SubTypes) {
  // For the types D, T and TS the text becomes "NULL, Date, Time, or Timestamp expression". With
  // no matching type it is "NULL expression".
  std::vector<std::string_view> Names{"NULL"};
  for (const TTypeName& Type : kTypeNames)
    if (DataTypes.Contains(Type.DataType) &&
        (Type.SubType < 0 || SubTypes.Contains(static_cast<uint8_t>(Type.SubType))))
      Names.push_back(Type.Name);
  // NULL leads without counting as one of the names that " or " joins.
  std::string Text = "NULL";
  if (Names.size() > 1)
    Text += ", " + JoinNames(std::span<const std::string_view>(Names).subspan(1));
  return Text + " expression";
}

std::string TExpressionVerifier::TokenTypesToText(TExpTokenTypeSet TokenTypes) {
  std::vector<std::string_view> Names;
  for (const TExpTokenType Type :
       {etUNARY, etBINARY, etCOMPARE, etEXTBINARY, etFIELD, etCONST, etFUNC})
    if ((TokenTypes & ExpTokenTypeBit(Type)) != 0) Names.push_back(kTokenTypeNames[Type]);
  return JoinNames(Names);
}

// The other error methods end here. The message gets " in " and the error context appended, and
// database, table and position travel in separate fields.
void TExpressionVerifier::GeneralError(int32_t Line, int32_t Column,
                                       std::string_view ErrorMessage) const {
  TErrorContext Context;
  Context.DatabaseName = FErrorDBName;
  Context.TableName = FErrorTableName;
  Context.Message = std::string(ErrorMessage) + " in " + FErrorContext;
  Context.Line = Line;
  Context.Column = Column;
  RaiseEngineError(FErrorCode, Context);
}

// Reports at the part of the expression written last in the source, while ExpectedExpressionError
// uses the position of the token itself.
void TExpressionVerifier::GeneralError(TExpToken* ExpToken, std::string_view ErrorMessage) const {
  const TExpToken* Last = LastExpTokenByPosition(ExpToken);
  GeneralError(Last->FLine, Last->FColumn, ErrorMessage);
}

void TExpressionVerifier::ExpectedExpressionError(const TExpToken* ExpToken,
                                                  std::string_view ExpectedExpression) const {
  GeneralError(ExpToken->FLine, ExpToken->FColumn,
               "Expected " + std::string(ExpectedExpression) + " but instead found " +
                   ExpToken->FTokenLiteral);
}

void TExpressionVerifier::ExpectedTypesError(const TExpToken* ExpToken,
                                             const TDataTypeSet& ExpectedDataTypes,
                                             const TSubTypeSet& ExpectedSubTypes) const {
  ExpectedExpressionError(ExpToken, DataTypesToText(ExpectedDataTypes, ExpectedSubTypes));
}

void TExpressionVerifier::ExpectedTokenTypesError(const TExpToken* ExpToken,
                                                  TExpTokenTypeSet ExpectedTokenTypes) const {
  ExpectedExpressionError(ExpToken, TokenTypesToText(ExpectedTokenTypes));
}

// ---- Predicates ----

bool TExpressionVerifier::IsUpperLowerExpToken(const TExpToken* ExpToken) {
  return ExpToken != nullptr && ExpToken->FTokenType == etFUNC &&
         (ExpToken->FTokenOperator == eoUPPER || ExpToken->FTokenOperator == eoLOWER);
}

// True for a column directly inside UPPER or LOWER: UPPER(Name) qualifies, UPPER(A + B) does not.
// A null token or an empty argument entry gives false.
bool TExpressionVerifier::IsUpperLowerFieldExpToken(const TExpToken* ExpToken) {
  return IsUpperLowerExpToken(ExpToken) && ExpToken->ArgumentCount() == 1 &&
         ExpToken->GetArgumentExpToken(0) != nullptr &&
         ExpToken->GetArgumentExpToken(0)->FTokenType == etFIELD;
}

bool TExpressionVerifier::IsTextSearchExpToken(const TExpToken* ExpToken) {
  return ExpToken != nullptr && ExpToken->FTokenType == etFUNC &&
         ExpToken->FTokenOperator == eoTEXTSEARCH;
}

}  // namespace kolvex
