#include "engine/expr/filter/filter_tree.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/core/text/sql_text.h"
#include "engine/expr/eval/evaluation_values.h"
#include "engine/expr/eval/value_operators.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {

namespace {

// Bytes of the work buffer a constant is converted in, at least: every
// fixed-size image (a BCD takes 34).
constexpr int32_t kCoercionBufferSize = 64;

// A prefix pattern split: the literal text before the trailing run of
// unescaped wildcards, escapes resolved, and the length of that run.
struct TPatternPrefix {
  std::string Prefix;
  std::size_t WildcardRun = 0;
};

// Pattern split as a prefix pattern; nothing when it is none.
std::optional<TPatternPrefix> PatternPrefix(std::string_view Pattern, char Wildcard, char Escape) {
  std::string Prefix;
  for (std::size_t i = 0; i < Pattern.size(); ++i) {
    if (Escape != '\0' && Pattern[i] == Escape) {
      if (++i == Pattern.size()) return std::nullopt;  // an escape of nothing matches nothing
      Prefix += Pattern[i];
    } else if (Pattern[i] == Wildcard) {
      if (Pattern.find_first_not_of(Wildcard, i) != std::string_view::npos) return std::nullopt;
      return TPatternPrefix{std::move(Prefix), Pattern.size() - i};
    } else {
      Prefix += Pattern[i];
    }
  }
  return std::nullopt;
}

// UPPER or LOWER, the one given.
bool HasCaseMapping(const TExpToken* Token, TExpOperator Mapping) {
  return TExpressionVerifier::IsUpperLowerExpToken(Token) && Token->FTokenOperator == Mapping;
}

// UPPER (or LOWER) of a single column against the same mapping of each other
// operand: a comparison an index on the mapped column can answer.
bool IsCaseMappedComparison(const TExpToken* Column, std::span<TExpToken* const> Others) {
  return TExpressionVerifier::IsUpperLowerFieldExpToken(Column) &&
         std::all_of(Others.begin(), Others.end(), [&](const TExpToken* Other) {
           return HasCaseMapping(Other, Column->FTokenOperator);
         });
}

// The condition and result lists under CASE are lists, not values.
bool IsCaseList(const TExpToken& Token) {
  return Token.FTokenType == etFUNC &&
         (Token.FTokenOperator == eoCASEOPTION || Token.FTokenOperator == eoCASERESULT);
}

// A node with Source's properties, no parent, operands or arguments. The copy
// is made in a plain node first: TExpToken::Copy shares Source's links, which
// the tree holder must never see.
TExpTokenHolder CopyNode(const TExpToken& Source) {
  auto Node = std::make_unique<TExpToken>();
  Node->Copy(Source);
  Node->FUpperExpToken = nullptr;
  Node->FLeftExpToken = nullptr;
  Node->FRightExpToken = nullptr;
  Node->FArgumentExpTokens.clear();
  Node->FParamExpToken = Source.FParamExpToken;
  return TExpTokenHolder(Node.release());
}

// Hangs Child under Parent in Slot, one of Parent's operand or argument
// slots; false, with nothing hung, when there is no child.
bool Attach(TExpToken& Parent, TExpToken*& Slot, TExpTokenHolder Child) {
  if (!Child) return false;
  Child->FUpperExpToken = &Parent;
  Slot = Child.release();
  return true;
}

bool AttachArgument(TExpToken& Parent, TExpTokenHolder Child) {
  if (!Child) return false;
  Parent.FArgumentExpTokens.push_back(nullptr);
  return Attach(Parent, Parent.FArgumentExpTokens.back(), std::move(Child));
}

TExpTokenHolder NewTrueConstant() {
  TExpTokenHolder Token(new TExpToken);
  const uint16_t True = 1;
  SetConstantValue(*Token, kDataTypeBoolean, &True, sizeof True);
  Token->FTokenOperator = eoCONST;
  Token->FTokenLiteral = "TRUE";
  return Token;
}

// Both operands of Compare become TRUE: = then holds for every record, <>
// for none.
void CompareTrueWithTrue(TExpToken& Compare) {
  TExpTokenHolder Left(Compare.FLeftExpToken);
  TExpTokenHolder Right(Compare.FRightExpToken);
  Compare.FLeftExpToken = nullptr;
  Compare.FRightExpToken = nullptr;
  Compare.FTokenType = etBINARY;
  Compare.FPartialLength = 0;
  Attach(Compare, Compare.FLeftExpToken, NewTrueConstant());
  Attach(Compare, Compare.FRightExpToken, NewTrueConstant());
}

// Makes the = or <> node Compare compare the leading characters of its left
// operand with Prefix, which its right operand (a String constant) now holds;
// an empty Prefix leaves nothing to compare.
void CompareLeadingCharacters(TExpToken& Compare, const std::string& Prefix) {
  if (Prefix.empty()) {
    CompareTrueWithTrue(Compare);
    return;
  }
  TExpToken& Constant = *Compare.FRightExpToken;
  const int32_t Length = static_cast<int32_t>(Prefix.size());
  Constant.SetDataSize(Length + 1);
  std::memcpy(Constant.Value(), Prefix.c_str(), Prefix.size() + 1);
  Constant.FTokenLiteral = QuotedSQLStr(Prefix);
  Compare.FPartialLength = Length;
}

void SetComparisonOperator(TExpToken& Compare, TExpOperator Operator) {
  static constexpr const char* kLiterals[] = {"=", "<>", ">", "<", ">=", "<="};
  Compare.FTokenOperator = Operator;
  Compare.FTokenLiteral = kLiterals[Operator - eoEQ];
}

// Where a value converted into a column's type lies against the value: the
// same, or below or above it with no value of the type in between (numbers
// are clamped to the type's range and truncated toward zero; a timestamp
// loses its time of day).
enum class TConversionShift { Exact, Below, Above };

bool OperatorHolds(TExpOperator Operator, const TExpToken& Left, const TExpToken& Right,
                   int32_t LocaleID) {
  TExpToken Result;
  Result.FDataType = kDataTypeBoolean;
  Result.SetDataSize(2);
  EvaluateBinaryOperator(Operator, Left, Right, LocaleID, Result);  // unchanged when incomparable
  return IsTrueValue(Result);
}

TConversionShift ConversionShift(const TExpToken& Value, const TExpToken& Converted,
                                 int32_t LocaleID) {
  if (Value.FIsNull || Converted.FIsNull || Value.FDataType == Converted.FDataType ||
      !OperatorHolds(eoNE, Converted, Value, LocaleID))
    return TConversionShift::Exact;
  return OperatorHolds(eoLT, Converted, Value, LocaleID) ? TConversionShift::Below
                                                         : TConversionShift::Above;
}

// "column Operator value" on the converted constant instead of the value:
// as no column value lies between them, = holds for no record and <> for
// every one, and the order comparisons keep their meaning with the bound
// taken on the right side of the constant.
void KeepMeaningPastConversion(TExpToken& Compare, TConversionShift Shift) {
  const bool Below = Shift == TConversionShift::Below;
  switch (Compare.FTokenOperator) {
    case eoEQ:
    case eoNE:
      SetComparisonOperator(Compare, Compare.FTokenOperator == eoEQ ? eoNE : eoEQ);
      CompareTrueWithTrue(Compare);
      return;
    case eoLT:
    case eoLE:
      SetComparisonOperator(Compare, Below ? eoLE : eoLT);
      return;
    default:  // > and >=
      SetComparisonOperator(Compare, Below ? eoGT : eoGE);
      return;
  }
}

bool IsStringConstant(const TExpToken* Token) {
  return Token != nullptr && Token->FTokenType == etCONST && Token->FDataType == kDataTypeString;
}

class TFilterTreeBuilder {
 public:
  TFilterTreeBuilder(void* ClientData, pEvaluateFieldCallback* FieldCallback, bool NoPartialMatch,
                     bool CaseInsensitive, int32_t LocaleID)
      : FClientData(ClientData),
        FFieldCallback(FieldCallback),
        FNoPartialMatch(NoPartialMatch),
        FCaseInsensitive(CaseInsensitive),
        FLocaleID(LocaleID) {}

  // The rewritten copy of Token; empty when Token or a part of it that must
  // be rewritten is missing or of a kind the rewrite does not know.
  TExpTokenHolder Rewrite(const TExpToken* Token) const {
    if (Token == nullptr) return nullptr;
    switch (Token->FTokenType) {
      case etUNARY:
        return RewriteUnary(*Token);
      case etBINARY:
        return IsComparisonOperator(Token->FTokenOperator) ? RewriteComparison(*Token)
                                                           : RewriteBinary(*Token);
      case etEXTBINARY:
        return RewriteExtendedPredicate(*Token);
      case etFIELD:
      case etCONST:
        return CopyNode(*Token);
      case etFUNC:
        return RewriteFunction(*Token);
      default:
        return nullptr;
    }
  }

 private:
  TExpTokenHolder Fold(const TExpToken& TypeToken, const TExpToken& ValueToken) const {
    return FoldConstantExpToken(TypeToken, ValueToken, nullptr, FLocaleID, FFieldCallback,
                                FClientData);
  }

  // Token rewritten when it reads a column, else folded into TypeToken's type.
  TExpTokenHolder RewriteOrFold(const TExpToken* Token, const TExpToken& TypeToken) const {
    if (Token == nullptr) return nullptr;
    return ExpTokenContainsField(Token) ? Rewrite(Token) : Fold(TypeToken, *Token);
  }

  TExpTokenHolder RewriteUnary(const TExpToken& Token) const {
    if (!ExpTokenContainsField(Token.FLeftExpToken)) return Fold(Token, Token);
    TExpTokenHolder Copy = CopyNode(Token);
    if (!Attach(*Copy, Copy->FLeftExpToken, Rewrite(Token.FLeftExpToken))) return nullptr;
    return Copy;
  }

  // AND, OR and arithmetic: each operand on its own.
  TExpTokenHolder RewriteBinary(const TExpToken& Token) const {
    const TExpToken* Left = Token.FLeftExpToken;
    const TExpToken* Right = Token.FRightExpToken;
    if (Left == nullptr || Right == nullptr) return nullptr;
    TExpTokenHolder Copy = CopyNode(Token);
    if (!Attach(*Copy, Copy->FLeftExpToken, RewriteOrFold(Left, *Left)) ||
        !Attach(*Copy, Copy->FRightExpToken, RewriteOrFold(Right, *Right)))
      return nullptr;
    return Copy;
  }

  // Operand, which reads no column, as a constant in TypeToken's type, and
  // where the conversion moved it; Value keeps it in its own type. Operand is
  // evaluated once.
  struct TFoldedOperand {
    TExpTokenHolder Constant;
    TExpTokenHolder Value;
    TConversionShift Shift;
  };
  TFoldedOperand FoldInto(const TExpToken& TypeToken, const TExpToken& Operand) const {
    TFoldedOperand Folded;
    Folded.Value = Fold(Operand, Operand);
    Folded.Constant = Fold(TypeToken, *Folded.Value);
    Folded.Shift = ConversionShift(*Folded.Value, *Folded.Constant, FLocaleID);
    return Folded;
  }

  TExpTokenHolder RewriteComparison(const TExpToken& Token) const {
    const TExpToken* Left = Token.FLeftExpToken;
    TExpToken* const Right = Token.FRightExpToken;
    if (Left == nullptr || Right == nullptr) return nullptr;
    TExpTokenHolder Copy = CopyNode(Token);
    if (IsCaseMappedComparison(Left, std::span(&Right, 1))) Copy->FCaseInsensitive = true;
    if (!Attach(*Copy, Copy->FLeftExpToken, Rewrite(Left))) return nullptr;
    if (ExpTokenContainsField(Right)) {
      if (!Attach(*Copy, Copy->FRightExpToken, Rewrite(Right))) return nullptr;
      return Copy;
    }
    TFoldedOperand Folded = FoldInto(*Left, *Right);
    Attach(*Copy, Copy->FRightExpToken, std::move(Folded.Constant));
    if (Folded.Shift != TConversionShift::Exact)
      KeepMeaningPastConversion(*Copy, Folded.Shift);
    else if ((Copy->FTokenOperator == eoEQ || Copy->FTokenOperator == eoNE) &&
             IsStringConstant(Copy->FRightExpToken))
      ApplyTextOptions(*Copy);
    return Copy;
  }

  // = or <> against a text: the filter's case option, and "*" patterns.
  void ApplyTextOptions(TExpToken& Compare) const {
    const std::optional<TPatternPrefix> Prefix =
        PatternPrefix(TextValue(*Compare.FRightExpToken), '*', '\0');
    if (FCaseInsensitive || Prefix) {
      Compare.FTokenType = etCOMPARE;
      Compare.FCaseInsensitive = FCaseInsensitive;
    }
    if (Prefix && !FNoPartialMatch)
      CompareLeadingCharacters(Compare, Prefix->Prefix);
    else
      Compare.FPartialLength = 0;
  }

  TExpTokenHolder RewriteExtendedPredicate(const TExpToken& Token) const {
    switch (Token.FTokenOperator) {
      case eoLIKE:
      case eoNOTLIKE:
        return RewriteLike(Token);
      case eoIN:
      case eoNOTIN:
      case eoBETWEEN:
      case eoNOTBETWEEN:
        return RewriteValueList(Token);
      case eoSUBIN:
      case eoNOTSUBIN:
        return RewriteSubSelectIn(Token);
      default:
        return nullptr;
    }
  }

  TExpTokenHolder RewriteLike(const TExpToken& Token) const {
    const TExpToken* Value = Token.GetArgumentExpToken(0);
    TExpToken* const Pattern = Token.GetArgumentExpToken(1);
    if (Value == nullptr || Pattern == nullptr) return nullptr;
    TExpTokenHolder Copy = CopyNode(Token);
    if (IsCaseMappedComparison(Value, std::span(&Pattern, 1))) Copy->FCaseInsensitive = true;
    if (!AttachArgument(*Copy, Rewrite(Value)) ||
        !AttachArgument(*Copy, RewriteOrFold(Pattern, *Value)))
      return nullptr;
    char Escape = '\0';
    if (Token.ArgumentCount() > 2) {
      if (!AttachArgument(*Copy, Rewrite(Token.GetArgumentExpToken(2)))) return nullptr;
      const std::string_view EscapeText = TextValue(*Copy->GetArgumentExpToken(2));
      if (!EscapeText.empty()) Escape = EscapeText[0];
    }
    const TExpToken* NewPattern = Copy->GetArgumentExpToken(1);
    if (!IsStringConstant(NewPattern) || NewPattern->FIsNull) return Copy;
    const std::string_view Text = TextValue(*NewPattern);
    const std::optional<TPatternPrefix> Prefix =
        Text.find('_') == std::string_view::npos ? PatternPrefix(Text, '%', Escape) : std::nullopt;
    // Only a pattern ending in one "%" means "starts with the prefix": a
    // longer run asks for a character after the prefix as well, which a
    // comparison of leading characters cannot ask, so it stays LIKE.
    if (Prefix && Prefix->WildcardRun == 1) {
      LikeToCompare(*Copy);
      CompareLeadingCharacters(*Copy, Prefix->Prefix);
    }
    return Copy;
  }

  // LIKE becomes =, NOT LIKE <>: the value left, the pattern right, the
  // escape gone.
  static void LikeToCompare(TExpToken& Like) {
    std::vector<TExpToken*>& Arguments = Like.FArgumentExpTokens;
    for (std::size_t i = 2; i < Arguments.size(); ++i) FreeExpTokenTree(Arguments[i]);
    Like.FLeftExpToken = Arguments[0];
    Like.FRightExpToken = Arguments[1];
    Arguments.clear();
    Like.FTokenType = etCOMPARE;
    const bool Negated = Like.FTokenOperator == eoNOTLIKE;
    Like.FTokenOperator = Negated ? eoNE : eoEQ;
    Like.FTokenLiteral = Negated ? "<>" : "=";
  }

  // IN and BETWEEN with their forms under NOT: the items in the value's type.
  // An item that type cannot hold exactly equals no column value, so IN
  // drops it; a bound of BETWEEN keeps its own type instead.
  TExpTokenHolder RewriteValueList(const TExpToken& Token) const {
    const TExpToken* Value = Token.GetArgumentExpToken(0);
    if (Value == nullptr) return nullptr;
    const std::span<TExpToken* const> Items = std::span(Token.FArgumentExpTokens).subspan(1);
    const bool IsIn = Token.FTokenOperator == eoIN || Token.FTokenOperator == eoNOTIN;
    TExpTokenHolder Copy = CopyNode(Token);
    if (IsCaseMappedComparison(Value, Items)) Copy->FCaseInsensitive = true;
    if (!AttachArgument(*Copy, Rewrite(Value))) return nullptr;
    for (const TExpToken* Item : Items) {
      if (Item == nullptr) return nullptr;
      if (ExpTokenContainsField(Item)) {
        if (!AttachArgument(*Copy, Rewrite(Item))) return nullptr;
        continue;
      }
      TFoldedOperand Folded = FoldInto(*Value, *Item);
      if (Folded.Shift == TConversionShift::Exact)
        AttachArgument(*Copy, std::move(Folded.Constant));
      else if (!IsIn)
        AttachArgument(*Copy, std::move(Folded.Value));
    }
    return Copy;
  }

  TExpTokenHolder RewriteSubSelectIn(const TExpToken& Token) const {
    TExpTokenHolder Copy = CopyNode(Token);
    for (const TExpToken* Argument : Token.FArgumentExpTokens)
      if (!AttachArgument(*Copy, Rewrite(Argument))) return nullptr;
    return Copy;
  }

  TExpTokenHolder RewriteFunction(const TExpToken& Token) const {
    TExpTokenHolder Copy = CopyNode(Token);
    for (const TExpToken* Argument : Token.FArgumentExpTokens) {
      // CASE reads its lists item by item; a list folded into one value
      // would leave it nothing to read.
      TExpTokenHolder NewArgument = Argument != nullptr && IsCaseList(*Argument)
                                        ? Rewrite(Argument)
                                        : RewriteOrFold(Argument, *Argument);
      if (!AttachArgument(*Copy, std::move(NewArgument))) return nullptr;
    }
    return Copy;
  }

  void* FClientData;
  pEvaluateFieldCallback* FFieldCallback;
  bool FNoPartialMatch;
  bool FCaseInsensitive;
  int32_t FLocaleID;
};

}  // namespace

TExpTokenHolder BuildFilterExpTokenTree(const TExpToken* ExpToken, void* ClientData,
                                        pEvaluateFieldCallback* FieldCallback, bool NoPartialMatch,
                                        bool CaseInsensitive, int32_t LocaleID) {
  return TFilterTreeBuilder(ClientData, FieldCallback, NoPartialMatch, CaseInsensitive, LocaleID)
      .Rewrite(ExpToken);
}

TExpTokenHolder FoldConstantExpToken(const TExpToken& TypeToken, const TExpToken& ValueToken,
                                     const uint8_t* RecordBuffer, int32_t LocaleID,
                                     pEvaluateFieldCallback* FieldCallback, void* ClientData) {
  // A constant (a literal, a parameter, NULL) evaluates to its own value
  // with its clamp mark cleared: only another tree is evaluated, on a copy.
  const bool SelfValued = ValueToken.FTokenType == etCONST || ValueToken.FTokenType == etNULL ||
                          ValueToken.FTokenType == etTUPLE;
  TExpTokenHolder Evaluated;
  if (!SelfValued) {
    Evaluated.reset(CopyExpTokenTree(&ValueToken));
    EvaluateExpToken(Evaluated.get(), RecordBuffer, ClientData, LocaleID, FieldCallback);
  }
  TExpTokenHolder Constant(new TExpToken);
  Constant->FTokenType = etCONST;
  Constant->FTokenOperator = eoCONST;
  ExpTokenToSQLText(&ValueToken, Constant->FTokenLiteral);
  if (ValueToken.FTokenType == etCONST) Constant->FParamExpToken = ValueToken.FParamExpToken;
  Constant->CopyValue(Evaluated ? *Evaluated : ValueToken);
  if (SelfValued) Constant->FInvalidValue = false;
  const uint8_t TargetType = TypeToken.FDataType;
  if (Constant->FDataType == kDataTypeString || Constant->FDataType == TargetType ||
      TargetType == kDataTypeUnknown)
    return Constant;

  const int32_t TargetSize = TypeToken.DataSize();
  std::vector<uint8_t> Image(static_cast<std::size_t>(std::max(TargetSize, kCoercionBufferSize)));
  bool Clamped = false;
  if (!Constant->FIsNull)
    CoerceConstantValue(Constant->FDataType, Constant->Value(), TargetType, Clamped, Image.data(),
                        TypeToken.FDataDecimals);
  Constant->FDataType = TargetType;
  Constant->FSubType = TypeToken.FSubType;
  Constant->FDataDecimals = TypeToken.FDataDecimals;
  Constant->SetDataSize(TargetSize);
  if (TargetSize > 0)
    std::memcpy(Constant->Value(), Image.data(), static_cast<std::size_t>(TargetSize));
  Constant->FInvalidValue = Clamped;
  return Constant;
}

bool IsPrefixPattern(std::string_view Pattern, char Wildcard, char Escape) {
  return PatternPrefix(Pattern, Wildcard, Escape).has_value();
}

}  // namespace kolvex
