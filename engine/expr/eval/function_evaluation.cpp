/*
 * Evaluates one function node of an expression tree. EvaluateFunction picks a helper by operator,
 * the helper evaluates the arguments it needs through Argument, which goes back into the
 * evaluator, and the result lands in the node's own value buffer. Argument nodes hold their own
 * results, so helpers keep references to them while they compute. A text result needs its size set
 * before its bytes are written. The choice functions evaluate just the branch they take, while the
 * numeric ones evaluate their arguments first and test for NULL afterwards.
 */
#include "engine/expr/eval/function_evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "engine/core/base/data_types.h"
#include "engine/core/base/debug_check.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/bcd.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/expr/eval/clock_random_source.h"
#include "engine/expr/eval/date_time_functions.h"
#include "engine/expr/eval/evaluation_services.h"
#include "engine/expr/eval/evaluation_values.h"
#include "engine/expr/eval/numeric_functions.h"
#include "engine/expr/eval/string_functions.h"
#include "engine/expr/eval/value_operators.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {

namespace {

// Evaluates argument Index and returns it. The function's syntax gave it
// every argument read here; optional ones are looked at before.
TExpToken& Argument(TExpToken& Token, std::size_t Index, const TEvaluationContext& Context) {
  // The node returned is the argument itself, not a copy, so its value lasts until that argument
  // is evaluated again.
  TExpToken* Arg = Token.GetArgumentExpToken(Index);
  KOLVEX_DEBUG_CHECK(Arg != nullptr);
  Context.Evaluate(Arg);
  return *Arg;
}

// An integer argument (a count, a start, decimals, a range); NULL reads as 0.
int32_t IntegerArgument(const TExpToken& Arg) {
  return Arg.FIsNull ? 0 : ValueAsInteger(Arg.FDataType, Arg.Value());
}

// NULL reads as 0 here, which would pass for a real number, so the helpers that use this test
// FIsNull first.
long double FloatArgument(const TExpToken& Arg) {
  return Arg.FIsNull ? 0 : ValueAsFloat(Arg.FDataType, Arg.Value());
}

// Spans the whole value buffer, terminator byte included. A negative size is raised to 0, since
// the cast to size_t would otherwise turn it into a huge length.
std::span<char> ResultText(TExpToken& Token) {
  return {TextBuffer(Token), static_cast<std::size_t>(std::max(Token.DataSize(), 0))};
}

void WriteDouble(TExpToken& Token, double Value) {
  WriteImage<double>(Token.Value(), Value);
}

// ---- Strings ----

void EvaluateCase(TExpToken& Token, const TEvaluationContext& Context, bool Upper) {
  const TExpToken& Text = Argument(Token, 0, Context);
  // The text is copied and then changed in place, so the argument node keeps its own spelling.
  Token.CopyValue(Text);
  if (Token.FIsNull) return;
  if (Upper)
    LocaleUpperCase(Context.LocaleID, TextBuffer(Token));
  else
    LocaleLowerCase(Context.LocaleID, TextBuffer(Token));
}

// Start counts from 1, and a NULL or smaller start is taken as 1. For 'abcdef' with start 3 the
// rest is 6 - 3 + 1 = 4 characters, and a count of 2 cuts this to 'cd'. A start of 9 gives -2,
// which the clamp turns into 0, so no bytes are copied.
void EvaluateSubstring(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& Text = Argument(Token, 0, Context);
  const TExpToken& StartArg = Argument(Token, 1, Context);
  const std::string_view Value = TextValue(Text);
  const int64_t Start = std::max(IntegerArgument(StartArg), 1);
  int64_t Count = static_cast<int64_t>(Value.size()) - Start + 1;
  // The count is optional, so its node is looked up before Argument, which requires it to exist. A
  // NULL count reads as 0 and leaves an empty result.
  if (Token.GetArgumentExpToken(2) != nullptr)
    Count = std::min<int64_t>(Count, IntegerArgument(Argument(Token, 2, Context)));
  Count = std::max<int64_t>(Count, 0);
  // The extra byte holds the terminator, so even an empty result has one byte to write to.
  Token.SetDataSize(static_cast<int32_t>(Count + 1));
  if (Count > 0)
    std::memcpy(TextBuffer(Token), Value.data() + Start - 1, static_cast<std::size_t>(Count));
  TextBuffer(Token)[Count] = '\0';
  NullWhenEmpty(Token);
}

// The arguments are search text, replacement and source text, in that order. ReplaceResultSize
// gets the same three strings as ReplaceSubStr, so the buffer is sized for exactly the replacement
// that follows; a change to one call has to be made in the other.
void EvaluateReplace(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& Text = Argument(Token, 2, Context);
  const TExpToken& Replacement = Argument(Token, 1, Context);
  const TExpToken& Search = Argument(Token, 0, Context);
  Token.SetDataSize(
      ReplaceResultSize(TextPointer(Search), TextPointer(Replacement), TextPointer(Text)));
  ReplaceSubStr(TextPointer(Search), TextPointer(Replacement), TextPointer(Text),
                ResultText(Token));
  NullWhenEmpty(Token);
}

// Argument 0 is the text looked for and argument 1 the text looked through. A NULL in the latter
// gives 0, not NULL.
void EvaluateSearch(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& Sub = Argument(Token, 0, Context);
  const TExpToken& Text = Argument(Token, 1, Context);
  int32_t Result = 0;
  if (!Text.FIsNull)
    Result = Token.FTokenOperator == eoPOS ? SubStrPos(TextPointer(Sub), TextPointer(Text))
                                           : SubStrOccurs(TextPointer(Sub), TextPointer(Text));
  WriteImage<int32_t>(Token.Value(), Result);
}

// Argument 0 is the trim character and argument 1 the text, which is copied into this node and
// trimmed there. If nothing remains, NullWhenEmpty has the last word on the result.
void EvaluateTrim(TExpToken& Token, const TEvaluationContext& Context) {
  Token.CopyValue(Argument(Token, 1, Context));
  if (Token.FIsNull) return;
  // The trim character is a constant, never evaluated.
  const char Ch = TextPointer(*Token.GetArgumentExpToken(0))[0];
  char* Text = TextBuffer(Token);
  if (Token.FTokenOperator == eoTRIMLEADING)
    TrimLeadingChar(Text, Ch);
  else if (Token.FTokenOperator == eoTRIMTRAILING)
    TrimTrailingChar(Text, Ch);
  else
    TrimBothChar(Text, Ch);
  NullWhenEmpty(Token);
}

void EvaluateLeftRight(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& Text = Argument(Token, 0, Context);
  // A NULL or negative count becomes 0, so the size calculation and the copy both see a count that
  // is not negative.
  const int64_t N = std::max(IntegerArgument(Argument(Token, 1, Context)), 0);
  Token.SetDataSize(LeftRightResultSize(Text.DataSize(), N));
  if (Token.FTokenOperator == eoLEFT)
    LeftChars(TextPointer(Text), N, ResultText(Token));
  else
    RightChars(TextPointer(Text), N, ResultText(Token));
  NullWhenEmpty(Token);
}

void EvaluateRepeat(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& Text = Argument(Token, 0, Context);
  const int64_t N = std::max(IntegerArgument(Argument(Token, 1, Context)), 0);
  // The size must be set from the same N that RepeatString gets, because ResultText spans just the
  // buffer allotted here.
  Token.SetDataSize(RepeatResultSize(Text.DataSize(), N));
  RepeatString(TextPointer(Text), N, ResultText(Token));
  NullWhenEmpty(Token);
}

// Sizes the node for both texts and leaves the joining to the eoADD operator, so CONCAT takes its
// handling of NULL and locale from there instead of having its own.
void EvaluateConcat(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& Left = Argument(Token, 0, Context);
  const TExpToken& Right = Argument(Token, 1, Context);
  Token.SetDataSize(ConcatenationResultSize(Token.FDataType, Left.DataSize(), Right.DataSize()));
  Token.FDataDecimals = 0;
  EvaluateBinaryOperator(eoADD, Left, Right, Context.LocaleID, Token);
}

// ---- Dates and times ----

int64_t MSecsPart(TExpOperator Operator, int64_t M) {
  switch (Operator) {
    case eoMSECSYEARS:
      return YearsFromMSecs(M);
    case eoMSECSDAYS:
      return DaysFromMSecs(M);
    case eoMSECSHOURS:
      return HoursFromMSecs(M);
    case eoMSECSMINS:
      return MinutesFromMSecs(M);
    case eoMSECSSECS:
      return SecondsFromMSecs(M);
    // Serves eoMSECSMSECS, which has no case of its own.
    default:
      return MSecsFromMSecs(M);
  }
}

void EvaluateMSecs(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& Source = Argument(Token, 0, Context);
  if (Source.FIsNull) {
    SetNullValue(Token);
    return;
  }
  // The fraction is cut off toward zero, so 1500.9 becomes 1500. A value outside the 64-bit range
  // raises a domain error here.
  const int64_t M = TruncateToLargeInt(FloatArgument(Source));
  WriteImage<int32_t>(Token.Value(), static_cast<int32_t>(MSecsPart(Token.FTokenOperator, M)));
}

// ---- Choices ----

void EvaluateIf(TExpToken& Token, const TEvaluationContext& Context) {
  // The branch not taken is never evaluated, so IF can guard an expression that would raise: with
  // a false condition, a SQRT of a negative number in argument 1 does no harm.
  const bool Condition = IsTrueValue(Argument(Token, 0, Context));
  AssignConvertedValue(Token, Argument(Token, Condition ? 1 : 2, Context));
}

// Stops at the first argument that is not NULL. Later ones are not evaluated, and their nodes keep
// whatever they held before, so nothing may rely on them afterwards.
void EvaluateCoalesce(TExpToken& Token, const TEvaluationContext& Context) {
  for (std::size_t i = 0; i < Token.ArgumentCount(); ++i) {
    const TExpToken& Arg = Argument(Token, i, Context);
    if (!Arg.FIsNull) {
      AssignConvertedValue(Token, Arg);
      return;
    }
  }
  SetNullValue(Token);
}

// Argument 0 is only tested and never returned: the result is argument 1 when it is NULL and
// argument 2 when it is not. Just one of those two is evaluated.
void EvaluateIfNull(TExpToken& Token, const TEvaluationContext& Context) {
  const bool IsNull = Argument(Token, 0, Context).FIsNull;
  AssignConvertedValue(Token, Argument(Token, IsNull ? 1 : 2, Context));
}

void EvaluateNullIf(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& First = Argument(Token, 0, Context);
  const TExpToken& Second = Argument(Token, 1, Context);
  // The verifier appends a Boolean scratch node for the comparison.
  TExpToken* Scratch = Token.GetArgumentExpToken(2);
  KOLVEX_DEBUG_CHECK(Scratch != nullptr && Scratch->FDataType == kDataTypeBoolean);
  TExpToken& Equal = *Scratch;
  // The outcome is a Boolean, so it goes into the scratch node; this node's buffer is laid out for
  // the type of the function's result.
  EvaluateBinaryOperator(eoEQ, First, Second, Context.LocaleID, Equal);
  // The node keeps the type the verifier chose from both arguments (FLOAT for
  // an INTEGER and a FLOAT), in which the operators above read it.
  if (ReadImage<uint16_t>(Equal.Value()) != 0)
    SetNullValue(Token);
  else
    AssignConvertedValue(Token, First);
}

// Conditions are tested in order and the first true one wins, so later conditions and the results
// not chosen stay unevaluated. With two conditions there are three results: Chosen starts at 2,
// the ELSE result, and becomes 0 or 1 when a condition holds.
void EvaluateCaseChoice(TExpToken& Token, const TEvaluationContext& Context) {
  TExpToken& Options = *Token.GetArgumentExpToken(0);
  TExpToken& Results = *Token.GetArgumentExpToken(1);
  // A result per condition and the ELSE result (NULL when none is written).
  KOLVEX_DEBUG_CHECK(Results.ArgumentCount() == Options.ArgumentCount() + 1);
  std::size_t Chosen = Options.ArgumentCount();  // the ELSE result
  for (std::size_t i = 0; i < Options.ArgumentCount(); ++i) {
    if (IsTrueValue(Argument(Options, i, Context))) {
      Chosen = i;
      break;
    }
  }
  AssignConvertedValue(Token, Argument(Results, Chosen, Context));
}

// For an option or result list that is evaluated as a node of its own. EvaluateCaseChoice does not
// come through here: it reaches into both lists and evaluates only what it needs.
void EvaluateEveryArgument(TExpToken& Token, const TEvaluationContext& Context) {
  for (std::size_t i = 0; i < Token.ArgumentCount(); ++i) Argument(Token, i, Context);
}

// ---- Numbers ----

void WriteBcd(TExpToken& Token, const TBcd& Value) {
  const auto Bytes = BcdBytes(Value);
  std::memcpy(Token.Value(), Bytes.data(), Bytes.size());
}

// Reads and writes in the argument's type, so the node's buffer has to be laid out for that same
// type.
void EvaluateAbs(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& Arg = Argument(Token, 0, Context);
  if (Arg.FIsNull) {
    SetNullValue(Token);
    return;
  }
  const uint8_t* Value = Arg.Value();
  switch (Arg.FDataType) {
    case kDataTypeSmallInt:
      WriteImage<int16_t>(Token.Value(), AbsInteger(ReadImage<int16_t>(Value)));
      break;
    case kDataTypeInteger:
      WriteImage<int32_t>(Token.Value(), AbsInteger(ReadImage<int32_t>(Value)));
      break;
    case kDataTypeLargeInt:
      WriteImage<int64_t>(Token.Value(), AbsInteger(ReadImage<int64_t>(Value)));
      break;
    // Unsigned, so the value is its own absolute value.
    case kDataTypeWord:
      WriteImage<uint16_t>(Token.Value(), ReadImage<uint16_t>(Value));
      break;
    case kDataTypeFloat:
      WriteDouble(Token, std::fabs(ReadImage<double>(Value)));
      break;
    case kDataTypeBcd:
      WriteBcd(Token, AbsBcdValue(BcdFromBytes(Value), Arg.FDataDecimals));
      break;
    // Other types leave the node's value bytes as they were.
    default:
      break;
  }
}

void EvaluateRoundTruncate(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& Arg = Argument(Token, 0, Context);
  // Stays 0 when the argument is missing, and a NULL count reads as 0 too, so both forms work to
  // whole numbers.
  int32_t Decimals = 0;
  if (Token.GetArgumentExpToken(1) != nullptr)
    Decimals = IntegerArgument(Argument(Token, 1, Context));
  if (Arg.FIsNull) {
    SetNullValue(Token);
    return;
  }
  const bool Round = Token.FTokenOperator == eoROUND;
  const uint8_t N = DecimalsCount(Decimals);
  if (Arg.FDataType == kDataTypeFloat) {
    const long double X = ReadImage<double>(Arg.Value());
    WriteDouble(
        Token, static_cast<double>(Round ? RoundFloatDecimals(N, X) : TruncateFloatDecimals(N, X)));
  } else if (Arg.FDataType == kDataTypeBcd) {
    const TBcd Value = BcdFromBytes(Arg.Value());
    WriteBcd(Token, Round ? RoundBcdValue(Value, N, Token.FDataDecimals)
                          : TruncateBcdValue(Value, N, Arg.FDataDecimals));
  } else {
    // Integers are whole already.
    std::memcpy(Token.Value(), Arg.Value(),
                static_cast<std::size_t>(std::max(Token.DataSize(), 0)));
  }
}

void EvaluateMathFunction(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& Arg = Argument(Token, 0, Context);
  // A NULL argument and a result that MathFunctionValue leaves empty, such as the LOG of 0, both
  // end as NULL. Some failures raise a domain error there instead, such as SQRT of a negative
  // number.
  const std::optional<double> Value =
      Arg.FIsNull ? std::nullopt : MathFunctionValue(Token.FTokenOperator, FloatArgument(Arg));
  if (Value)
    WriteDouble(Token, *Value);
  else
    SetNullValue(Token);
}

// NULL in either argument gives NULL. For ATAN2 the first argument is Y and the second X, the
// order of std::atan2.
void EvaluateTwoArgumentMath(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& First = Argument(Token, 0, Context);
  const TExpToken& Second = Argument(Token, 1, Context);
  if (First.FIsNull || Second.FIsNull) {
    SetNullValue(Token);
    return;
  }
  WriteDouble(Token, Token.FTokenOperator == eoPOWER
                         ? PowerValue(FloatArgument(First), FloatArgument(Second))
                         : ArcTangent2Value(FloatArgument(First), FloatArgument(Second)));
}

// A numeric function of one argument with its integer result.
template <class TResult, class TFunction>
void EvaluateIntegerOf(TExpToken& Token, const TEvaluationContext& Context, TFunction Function) {
  const TExpToken& Arg = Argument(Token, 0, Context);
  if (Arg.FIsNull) {
    SetNullValue(Token);
    return;
  }
  // TResult sets the width of the image and must agree with the node's type: four bytes for SIGN,
  // eight for CEILING and FLOOR, whose 32-bit results are widened by the cast.
  WriteImage<TResult>(Token.Value(), static_cast<TResult>(Function(FloatArgument(Arg))));
}

void EvaluateRandom(TExpToken& Token, const TEvaluationContext& Context) {
  TClockRandomSource& Source = GetDataEngine().ClockRandomSource();
  // Points to the same node that Argument evaluates below, so it holds the current value by the
  // time it is read. A missing or NULL range takes the form without a range.
  const TExpToken* Range = Token.GetArgumentExpToken(0);
  if (Range != nullptr && !Argument(Token, 0, Context).FIsNull)
    WriteDouble(Token, RandomValue(Source, IntegerArgument(*Range)));
  else
    WriteDouble(Token, RandomValue(Source));
}

// ---- Data sources ----

TReadCursor* DataSourceCursor(const TExpToken& Token, const TEvaluationServices* Services) {
  // The answer is null without services, without a cursor callback or for a node with no data
  // source, so the caller has to test it.
  const auto Cursor = Services != nullptr ? Services->DataSourceCursor : nullptr;
  return Token.FDataSource != nullptr && Cursor != nullptr ? Cursor(Token.FDataSource) : nullptr;
}

void EvaluateTextSearch(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpToken& Search = Argument(Token, 0, Context);
  const TExpToken& Field = Argument(Token, 1, Context);
  TReadCursor* Cursor = DataSourceCursor(Field, Context.Services);
  // The cursor works on copies, not on the nodes' buffers. The sizes taken from them leave out the
  // terminator that std::string adds.
  const std::string SearchText(TextValue(Search));
  const std::string ValueText(TextValue(Field));
  const auto SearchSize = static_cast<int32_t>(SearchText.size());
  const auto ValueSize = static_cast<int32_t>(ValueText.size());
  if (Token.FTokenOperator == eoTEXTSEARCH) {
    // Without a cursor TEXTSEARCH answers false and TEXTOCCURS 0; neither gives NULL.
    const bool Found = Cursor != nullptr &&
                       Cursor->TextSearch(Field.FFieldNumber, Field.FFieldName, SearchText.data(),
                                          SearchSize, ValueText.data(), ValueSize);
    WriteImage<uint16_t>(Token.Value(), NormalizeBooleanWord(Found ? 1 : 0));
  } else {
    WriteImage<int32_t>(Token.Value(),
                        Cursor != nullptr ? Cursor->TextOccurs(Field.FFieldNumber, Field.FFieldName,
                                                               SearchText.data(), SearchSize,
                                                               ValueText.data(), ValueSize)
                                          : 0);
  }
}

void EvaluateLastAutoInc(TExpToken& Token, const TEvaluationServices* Services) {
  const auto LastID = Services != nullptr ? Services->DataSourceLastAutoIncID : nullptr;
  int32_t Value = 0;
  // Value is set to 0 again because a lookup that fails may already have written to it.
  if (Token.FDataSource == nullptr || LastID == nullptr || !LastID(Token.FDataSource, Value))
    Value = 0;
  WriteImage<int32_t>(Token.Value(), Value);
}

void EvaluateCurrentGuid(TExpToken& Token) {
  const std::string Guid = CreateGUIDStr(GetDataEngine().ClockRandomSource());
  std::span<char> Dest = ResultText(Token);
  // With an empty buffer the size less one below would wrap around to a huge length.
  if (Dest.empty()) return;
  // One byte is kept for the terminator, and a longer GUID is cut: a node of 11 bytes takes its
  // first 10 characters.
  const std::size_t Length = std::min(Guid.size(), Dest.size() - 1);
  std::memcpy(Dest.data(), Guid.data(), Length);
  Dest[Length] = '\0';
}

}  // namespace

// Dispatches on the operator alone and trusts that the node already has the argument count, type
// and size its function needs. An operator without a case leaves the node unchanged.
void EvaluateFunction(TExpToken& Token, const TEvaluationContext& Context) {
  const TExpOperator Operator = Token.FTokenOperator;
  // This range test and the next rely on the order of the enumerators. An operator inserted
  // between the two ends of a range would be taken here and never reach the switch.
  if (Operator >= eoEXTRACTYEAR && Operator <= eoEXTRACTMSECOND) {
    EvaluateExtract(Argument(Token, 0, Context), Token);
    return;
  }
  if (Operator >= eoMSECSYEARS && Operator <= eoMSECSMSECS) {
    EvaluateMSecs(Token, Context);
    return;
  }
  switch (Operator) {
    case eoSUM:
    case eoRUNSUM:
    case eoCOUNT:
    case eoMIN:
    case eoMAX:
    case eoAVG:
    case eoSTDDEV:
    case eoLIST:
      // The row's value; accumulating it is the statement's work.
      Token.CopyValue(Argument(Token, 0, Context));
      // LIST's second argument is evaluated just to bring its own node up to date; it has no part
      // in this node's value.
      if (Operator == eoLIST && Token.GetArgumentExpToken(1) != nullptr)
        Argument(Token, 1, Context);
      break;
    case eoUPPER:
    case eoLOWER:
      EvaluateCase(Token, Context, Operator == eoUPPER);
      break;
    case eoSUBSTRING:
      EvaluateSubstring(Token, Context);
      break;
    case eoREPLACE:
      EvaluateReplace(Token, Context);
      break;
    case eoPOS:
    case eoOCCURS:
      EvaluateSearch(Token, Context);
      break;
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
      EvaluateTrim(Token, Context);
      break;
    case eoLENGTH:
      // Counts char units, so a multi-byte character counts once for each of its bytes.
      WriteImage<int32_t>(Token.Value(),
                          static_cast<int32_t>(TextValue(Argument(Token, 0, Context)).size()));
      break;
    case eoLEFT:
    case eoRIGHT:
      EvaluateLeftRight(Token, Context);
      break;
    case eoREPEAT:
      EvaluateRepeat(Token, Context);
      break;
    case eoCONCAT:
      EvaluateConcat(Token, Context);
      break;
    case eoCAST:
      // The target type is the one this node already carries, so CAST needs no argument for it.
      AssignConvertedValue(Token, Argument(Token, 0, Context));
      break;
    case eoIF:
      EvaluateIf(Token, Context);
      break;
    case eoCOALESCE:
      EvaluateCoalesce(Token, Context);
      break;
    case eoIFNULL:
      EvaluateIfNull(Token, Context);
      break;
    case eoNULLIF:
      EvaluateNullIf(Token, Context);
      break;
    case eoCASE:
      EvaluateCaseChoice(Token, Context);
      break;
    case eoCASEOPTION:
    case eoCASERESULT:
      EvaluateEveryArgument(Token, Context);
      break;
    case eoABS:
      EvaluateAbs(Token, Context);
      break;
    case eoROUND:
    case eoTRUNCATE:
      EvaluateRoundTruncate(Token, Context);
      break;
    case eoMOD:
      // Handed to the binary operator of the same code, so both arguments are evaluated here but
      // NULL and a zero divisor are dealt with there.
      EvaluateBinaryOperator(eoMOD, Argument(Token, 0, Context), Argument(Token, 1, Context),
                             Context.LocaleID, Token);
      break;
    case eoACOS:
    case eoASIN:
    case eoATAN:
    case eoCOS:
    case eoCOT:
    case eoDEGREES:
    case eoEXP:
    case eoLOG:
    case eoLOG10:
    case eoRADIANS:
    case eoSIN:
    case eoSQRT:
    case eoTAN:
      EvaluateMathFunction(Token, Context);
      break;
    case eoPOWER:
    case eoATAN2:
      EvaluateTwoArgumentMath(Token, Context);
      break;
    case eoSIGN:
      EvaluateIntegerOf<int32_t>(Token, Context, SignOfValue);
      break;
    case eoCEILING:
      EvaluateIntegerOf<int64_t>(Token, Context, CeilingToInteger);
      break;
    case eoFLOOR:
      EvaluateIntegerOf<int64_t>(Token, Context, FloorToInteger);
      break;
    case eoPI:
      WriteDouble(Token, kPiValue);
      break;
    case eoRAND:
      EvaluateRandom(Token, Context);
      break;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
      EvaluateTextSearch(Token, Context);
      break;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
      EvaluateLastAutoInc(Token, Context.Services);
      break;
    case eoCUSTOMFUNC:
      // The arguments are not evaluated here. The node goes on with every part of the context,
      // which is what evaluating them takes.
      EvaluateCustomFunction(&Token, Context.RecordBuffer, Context.ClientData, Context.LocaleID,
                             Context.FieldCallback, Context.Services);
      break;
    case eoCURDATE:
      WriteImage<int32_t>(Token.Value(), CurrentDateValue(GetDataEngine().ClockRandomSource()));
      break;
    case eoCURTIME:
      WriteImage<int32_t>(Token.Value(), CurrentTimeValue(GetDataEngine().ClockRandomSource()));
      break;
    case eoCURTIMESTAMP:
      WriteDouble(Token, CurrentTimestampValue(GetDataEngine().ClockRandomSource()));
      break;
    case eoCURGUID:
      EvaluateCurrentGuid(Token);
      break;
    default:
      break;
  }
}

}  // namespace kolvex
