// The eight precedence levels of the expression grammar and the primaries of
// level 8 other than the functions known by name (function_syntax.cpp).
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/charset_1252.h"
#include "engine/core/text/string_routines.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/parse/grammar_nodes.h"

namespace kolvex {

// The size is set before the copy because Value() must have room for Size bytes. FIsNull is left
// alone, so a caller whose value stands for NULL sets it afterwards.
void SetConstantValue(TExpToken& Node, uint8_t DataType, const void* Data, int32_t Size) {
  Node.FTokenType = etCONST;
  Node.FDataType = DataType;
  Node.SetDataSize(Size);
  if (Size > 0) std::memcpy(Node.Value(), Data, static_cast<std::size_t>(Size));
}

void TExpressionParser::NestingTooDeepError(int32_t Limit) const {
  RaiseAt(FCurLine, GetCurColumn(),
          "Expression nested deeper than " + std::to_string(Limit) + " levels at " +
              TokenLiteralString() + " in " + FErrorContext);
}

// Called once an operator has been seen after an operand. Both "*" and "T.*" carry the field name
// "*", so "* + 1" and "T.* = 3" are both refused here.
void TExpressionParser::CheckNotAllFields(const TExpToken* Operand) const {
  // The saved token is still the star's: nothing was saved since its primary.
  if (Operand->FTokenType == etFIELD && Operand->FFieldName == "*") InvalidExpressionError(true);
}

TExpToken* TExpressionParser::ParseLevel(int Level, TParseOptions ParseOptions) {
  switch (Level) {
    case 1:
      return ParseExpression1(ParseOptions);
    case 2:
      return ParseExpression2(ParseOptions);
    case 3:
      return ParseExpression3(ParseOptions);
    case 4:
      return ParseExpression4(ParseOptions);
    case 5:
      return ParseExpression5(ParseOptions);
    case 6:
      return ParseExpression6(ParseOptions);
    case 7:
      return ParseExpression7(ParseOptions);
    default:
      return ParseExpression8(ParseOptions);
  }
}

// ---- Left-associative chains: levels 1, 2, 5 and 6 ---------------------------------

TExpOperator TExpressionParser::ChainOperator(int Level) const {
  // This only looks at the current token and consumes nothing; eoNOTDEFINED ends the chain and
  // leaves the token to the caller.
  switch (Level) {
    case 1:
      return CheckTokenSymbol("OR") ? eoOR : eoNOTDEFINED;
    case 2:
      return CheckTokenSymbol("AND") ? eoAND : eoNOTDEFINED;
    case 5:
      // One "|" is enough to choose the operator here; ParseChain then insists on the second.
      if (CheckToken('+') || CheckToken('|')) return eoADD;  // || concatenates
      return CheckToken('-') ? eoSUB : eoNOTDEFINED;
    default:
      if (CheckToken('*')) return eoMUL;
      if (CheckToken('/')) return eoDIV;
      return CheckTokenSymbol("MOD") ? eoMOD : eoNOTDEFINED;
  }
}

// Parses operands of the next higher level and folds them to the left as operators follow, so "a -
// b - c" becomes ((a - b) - c). With no operator the single operand is returned as it is, without
// a node of this level.
TExpToken* TExpressionParser::ParseChain(int Level, TParseOptions ParseOptions) {
  // Each link goes above the chain so far: it adds to the height of the tree,
  // not to the descent.
  TPeakScope Chain(*this);
  TExpTokenHolder Left(ParseLevel(Level + 1, ParseOptions));
  for (TExpOperator Operator; (Operator = ChainOperator(Level)) != eoNOTDEFINED;) {
    // This check must come before MarkSaveToken, since its error is reported at the saved token,
    // which still has to be the star's.
    CheckNotAllFields(Left.get());
    Chain.AddNodeAbove();
    MarkSaveToken();
    // For "||" this steps onto the second bar, which the NextToken below then skips like any
    // one-token operator.
    if (CheckToken('|')) {
      NextToken();
      ErrorIfNotToken('|');
    }
    TExpTokenHolder Node(GetNewExpToken());
    NextToken();
    Node->FTokenType = etBINARY;
    Node->FTokenOperator = Operator;
    // For arithmetic the type is only provisional: it is copied from the left operand, and a
    // column has been given no type by this parser.
    Node->FDataType = Level <= 2 ? kDataTypeBoolean : Left->FDataType;
    // The chain so far is handed to the node before the right operand is parsed, so an error there
    // frees both through Node.
    Node->FLeftExpToken = Left.release();
    // The guard lives for one pass of the loop, so the right operands of a long chain do not add
    // up: each is counted one level below its own operator.
    TDepthGuard Below(*this, FTreeDepth, kMaxExpTokenTreeDepth);
    Below.Enter();
    // A star is permitted at most as the leftmost operand, and there CheckNotAllFields rejects it
    // as soon as an operator follows.
    Node->FRightExpToken = ParseLevel(Level + 1, ParseOptions.Without(pmAllowAllFields));
    Left = std::move(Node);
  }
  return Left.release();
}

TExpToken* TExpressionParser::ParseExpression1(TParseOptions ParseOptions) {
  return ParseChain(1, ParseOptions);
}

TExpToken* TExpressionParser::ParseExpression2(TParseOptions ParseOptions) {
  return ParseChain(2, ParseOptions);
}

TExpToken* TExpressionParser::ParseExpression5(TParseOptions ParseOptions) {
  return ParseChain(5, ParseOptions);
}

TExpToken* TExpressionParser::ParseExpression6(TParseOptions ParseOptions) {
  return ParseChain(6, ParseOptions);
}

// ---- Level 3: NOT ------------------------------------------------------------------

TExpToken* TExpressionParser::ParseExpression3(TParseOptions ParseOptions) {
  if (!CheckTokenSymbol("NOT")) return ParseExpression4(ParseOptions);
  MarkSaveToken();
  TExpTokenHolder Node(GetNewExpToken());
  NextToken();
  Node->FTokenType = etUNARY;
  Node->FTokenOperator = eoNOT;
  Node->FDataType = kDataTypeBoolean;
  TDepthGuard Below(*this, FTreeDepth, kMaxExpTokenTreeDepth);
  Below.Enter();
  // The operand is a whole comparison or predicate but not an AND, so "NOT a = b AND c" reads as
  // (NOT (a = b)) AND c.
  Node->FLeftExpToken = ParseExpression4(ParseOptions);
  return Node.release();
}

// ---- Level 4: comparisons and predicates -------------------------------------------

TExpToken* TExpressionParser::ParseExpression4(TParseOptions ParseOptions) {
  // The scope is opened before the left operand is read, so that the operand's height is known if
  // a node has to go above it.
  TPeakScope Operand(*this);
  TExpTokenHolder Left(ParseExpression5(ParseOptions));
  const bool Comparison = CheckToken('=') || CheckToken('<') || CheckToken('>');
  const bool IsNull = CheckTokenSymbol("IS");
  // NOT at this point follows an operand, as in "x NOT IN (1, 2)"; a leading NOT has already been
  // taken by level 3.
  const bool Predicate = CheckTokenSymbol("NOT") || CheckTokenSymbol("BETWEEN") ||
                         CheckTokenSymbol("LIKE") || CheckTokenSymbol("IN");
  // There is no loop at this level: in "a < b < c" the second "<" is left to the caller and does
  // not extend the comparison.
  if (!Comparison && !IsNull && !Predicate) return Left.release();
  // The node goes above the operand already read; the others go below it.
  Operand.AddNodeAbove();
  TDepthGuard Below(*this, FTreeDepth, kMaxExpTokenTreeDepth);
  Below.Enter();
  // The operand is released to the called method, which puts it in a holder of its own before
  // doing anything that can raise.
  if (Comparison) return ParseComparison(Left.release(), ParseOptions);
  if (IsNull) return ParseIsNull(Left.release(), ParseOptions);
  return ParsePredicate(Left.release(), ParseOptions);
}

TExpToken* TExpressionParser::ParseComparison(TExpToken* LeftOperand, TParseOptions ParseOptions) {
  TExpTokenHolder Left(LeftOperand);
  CheckNotAllFields(Left.get());
  MarkSaveToken();
  // The character is kept because NextToken moves past it, and the operator depends on it together
  // with the token that follows.
  const char First = Token();
  TExpTokenHolder Node(GetNewExpToken());
  NextToken();
  TExpOperator Operator = First == '=' ? eoEQ : First == '<' ? eoLT : eoGT;
  // The two characters of <>, <=, >< and >= are separate tokens.
  if (First != '=' && (CheckToken(First == '<' ? '>' : '<') || CheckToken('='))) {
    // With "<" first, a following "=" gives eoLE and a following ">" gives eoNE; with ">" first,
    // "=" gives eoGE and "<" gives eoNE. After "=" no second character is looked for.
    Operator = CheckToken('=') ? (First == '<' ? eoLE : eoGE) : eoNE;
    Node->FTokenLiteral = SaveTokenLiteralString();
    NextToken();
  }
  Node->FTokenType = etBINARY;
  Node->FTokenOperator = Operator;
  Node->FDataType = kDataTypeBoolean;
  Node->FLeftExpToken = Left.release();
  Node->FRightExpToken = ParseExpression5(ParseOptions.Without(pmAllowAllFields));
  return Node.release();
}

// IS NULL has no operator of its own: "x IS NULL" becomes eoEQ and "x IS NOT NULL" becomes eoNE,
// each against an untyped constant with FIsNull set. Later stages must therefore tell it from an
// ordinary comparison by that constant.
TExpToken* TExpressionParser::ParseIsNull(TExpToken* LeftOperand, TParseOptions ParseOptions) {
  TExpTokenHolder Left(LeftOperand);
  CheckNotAllFields(Left.get());
  if (!ParseOptions.Contains(pmAllowExtPredicates)) InvalidExpressionError();
  MarkSaveToken();
  NextToken();
  TExpOperator Operator = eoEQ;
  if (CheckTokenSymbol("NOT")) {
    NextToken();
    if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL");
    Operator = eoNE;
  } else if (!CheckTokenSymbol("NULL")) {
    ExpectedExpressionError("NULL or NOT");
  }
  TExpTokenHolder Node(GetNewExpToken());
  NextToken();
  Node->FTokenType = etBINARY;
  Node->FTokenOperator = Operator;
  Node->FDataType = kDataTypeBoolean;
  Node->FLeftExpToken = Left.release();
  Node->FRightExpToken = GetNewExpToken();
  Node->FRightExpToken->FTokenType = etCONST;
  Node->FRightExpToken->FIsNull = true;
  Node->FRightExpToken->FTokenLiteral.clear();
  return Node.release();
}

// The node keeps its operands as a list with the tested operand first: BETWEEN adds the lower and
// upper bounds, LIKE the pattern and an optional escape, IN its items or the sub-select.
TExpToken* TExpressionParser::ParsePredicate(TExpToken* LeftOperand, TParseOptions ParseOptions) {
  TExpTokenHolder Left(LeftOperand);
  CheckNotAllFields(Left.get());
  MarkSaveToken();
  const bool Negated = CheckTokenSymbol("NOT");
  if (Negated) {
    NextToken();
    if (!CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("LIKE") && !CheckTokenSymbol("IN"))
      ExpectedExpressionError("expression");
  }
  // Passing true reports the error at the saved token, which is the NOT of a negated predicate
  // even though the current token has moved past it.
  if (!ParseOptions.Contains(pmAllowExtPredicates)) InvalidExpressionError(true);
  TExpTokenHolder Node(GetNewExpToken());
  Node->FTokenType = etEXTBINARY;
  Node->FDataType = kDataTypeBoolean;
  AppendArgument(*Node, Left.release());
  const TParseOptions Operand = ParseOptions.Without(pmAllowAllFields);
  if (CheckTokenSymbol("BETWEEN")) {
    Node->FTokenOperator = Negated ? eoNOTBETWEEN : eoBETWEEN;
    NextToken();
    // Bounds are parsed at level 5, which stops at AND. In "x BETWEEN 1 AND 5 AND y" the first AND
    // therefore separates the bounds, and the second is left for level 2 to join with y.
    AppendArgument(*Node, ParseExpression5(Operand));
    ErrorIfNotSymbol("AND");
    NextToken();
    AppendArgument(*Node, ParseExpression5(Operand));
  } else if (CheckTokenSymbol("LIKE")) {
    Node->FTokenOperator = Negated ? eoNOTLIKE : eoLIKE;
    NextToken();
    AppendArgument(*Node, ParseExpression5(Operand));
    // The escape is a single primary, and its presence shows only in the number of arguments:
    // three with it, two without.
    if (SkipSymbol("ESCAPE")) AppendArgument(*Node, ParseExpression8(Operand));
  } else {
    NextToken();
    ParseInList(*Node, Negated, ParseOptions);
  }
  return Node.release();
}

void TExpressionParser::ParseInList(TExpToken& Node, bool Negated, TParseOptions ParseOptions) {
  ErrorIfNotSkipToken('(');
  // The first token after the parenthesis decides between the two forms. An empty list is an
  // error, because the loop below requires an expression before it looks for a comma.
  if (CheckTokenSymbol("SELECT")) {
    Node.FTokenOperator = Negated ? eoNOTSUBIN : eoSUBIN;
    ParseSubSelect(Node, ParseOptions);
  } else {
    Node.FTokenOperator = Negated ? eoNOTIN : eoIN;
    do {
      AppendArgument(Node, ParseExpression5(ParseOptions.Without(pmAllowAllFields)));
    } while (SkipToken(','));
  }
  ErrorIfNotSkipToken(')');
}

void TExpressionParser::ParseSubSelect(TExpToken& Node, TParseOptions ParseOptions) {
  if (!ParseOptions.Contains(pmAllowSubSelects)) InvalidExpressionError();
  // Both callbacks are checked before either is used, so no sub-query object is created that could
  // not then be parsed.
  if (FStatementServices.CreateSubQuery == nullptr || FStatementServices.ParseSubQuery == nullptr)
    RaiseAt(FCurLine, GetCurColumn(),
            "Sub-select SELECT found without a statement to hold it in " + FErrorContext);
  MarkSaveToken();
  TExpTokenHolder SubSelect(GetNewExpToken());
  SubSelect->FTokenType = etFIELD;
  // The sub-query is created in the context of the enclosing statement and then becomes the
  // context while its own text is parsed, so nested sub-selects attach to it. The calling context
  // is put back on success and on failure alike.
  void* SubQuery = FStatementServices.CreateSubQuery(FStatementServices.ClientData, FObjectContext);
  void* const CallingContext = FObjectContext;
  FObjectContext = SubQuery;
  std::string StatementText;
  try {
    StatementText =
        FStatementServices.ParseSubQuery(FStatementServices.ClientData, SubQuery, *this);
  } catch (...) {
    FObjectContext = CallingContext;
    throw;
  }
  FObjectContext = CallingContext;
  // The node only refers to the sub-query object and does not own it; the statement text serves as
  // its literal.
  SubSelect->FSourceObject = SubQuery;
  SubSelect->FTokenLiteral = StatementText;
  AppendArgument(Node, SubSelect.release());
}

// ---- Levels 7 and 8: signs and primaries -------------------------------------------

TExpToken* TExpressionParser::ParseExpression7(TParseOptions ParseOptions) {
  // A sign becomes a unary node above its operand and is not folded into the number. In
  // "-2147483648" the digits are thus read first as 2147483648, which does not fit 32 bits, and
  // the constant under the minus is a LargeInt.
  if (!CheckToken('+') && !CheckToken('-')) return ParseExpression8(ParseOptions);
  MarkSaveToken();
  TExpTokenHolder Node(GetNewExpToken());
  Node->FTokenType = etUNARY;
  Node->FTokenOperator = CheckToken('-') ? eoMINUS : eoPLUS;
  NextToken();
  TDepthGuard Below(*this, FTreeDepth, kMaxExpTokenTreeDepth);
  Below.Enter();
  Node->FLeftExpToken = ParseExpression8(ParseOptions);
  // Type and literal can be completed only once the operand is parsed: "-5" takes the type of 5
  // and the literal "-" followed by "5".
  Node->FDataType = Node->FLeftExpToken->FDataType;
  Node->FTokenLiteral += Node->FLeftExpToken->FTokenLiteral;
  return Node.release();
}

TExpToken* TExpressionParser::ParseExpression8(TParseOptions ParseOptions) {
  // Every recursion of the grammar passes through a primary.
  TDepthGuard Nesting(*this, FNesting, kMaxExpressionNesting);
  Nesting.Enter();
  TDepthGuard Height(*this, FTreeDepth, kMaxExpTokenTreeDepth);
  Height.Enter();
  switch (Token()) {
    case kTokenIdentifier: {
      // The order settles what a plain identifier means: a function known by name, then TRUE,
      // FALSE or NULL, then a registered custom function, and a column only when none of these
      // fits. Bracketed and quoted names skip the lookups, so they can name a column that shares a
      // function's name.
      if (TExpToken* Function = ParseFunction(ParseOptions)) return Function;
      if (CheckTokenSymbol("TRUE") || CheckTokenSymbol("FALSE") || CheckTokenSymbol("NULL"))
        return ParseConstant();
      const TFunctionDefinition* Definition =
          GetDataEngine().GetFunctionDefinitionByName(TokenAsString());
      if (Definition) return ParseCustomFunction(*Definition, ParseOptions);
      return ParseColumn(ParseOptions);
    }
    case kTokenBracketedName:
    case kTokenQuotedName:
      return ParseColumn(ParseOptions);
    case kTokenString:
    case kTokenCharConstant:
    case kTokenInteger:
    case kTokenFloat:
      return ParseConstant();
    case '(': {
      NextToken();
      // Parsing starts again at level 1 and the inner tree is returned without a node for the
      // parentheses; the grouping survives only in the tree's shape.
      TExpTokenHolder Inner(ParseExpression1(ParseOptions.Without(pmAllowAllFields)));
      ErrorIfNotSkipToken(')');
      return Inner.release();
    }
    case '*': {
      if (!ParseOptions.Contains(pmAllowAllFields)) InvalidExpressionError();
      MarkSaveToken();
      TExpTokenHolder Star(GetNewExpToken());
      Star->FTokenType = etFIELD;
      Star->FFieldName = "*";
      NextToken();  // may raise: the lexer checks the next token's delimiters
      return Star.release();
    }
    case '?':
      return ParseParameter(ParseOptions);
    default:
      ExpectedExpressionError("expression");
  }
}

// Reads "name", "alias.name" or "alias.*". The name is only recorded here, not looked up, so a
// missing column is not noticed at this point.
TExpToken* TExpressionParser::ParseColumn(TParseOptions ParseOptions) {
  MarkSaveToken();
  TExpTokenHolder Node(GetNewExpToken());
  Node->FTokenType = etFIELD;
  Node->FFieldName = TrimStr(TokenAsString());
  NextToken();
  if (!CheckToken('.')) return Node.release();
  if (!ParseOptions.Contains(pmAllowTableQualifier)) InvalidExpressionError();
  NextToken();
  // The default stands for "alias.*"; a name after the dot replaces it.
  std::string FieldName = "*";
  if (CheckToken('*')) {
    if (!ParseOptions.Contains(pmAllowAllFields)) InvalidExpressionError();
  } else if (TokenIsSymbol()) {
    FieldName = TrimStr(TokenAsString());
  } else {
    ExpectedExpressionError("identifier");
  }
  Node->FTokenLiteral = SaveTokenLiteralString();
  // The first name turned out to be the alias, so it moves from FFieldName to FSourceAlias and
  // makes room for the real field name.
  std::string Alias = std::move(Node->FFieldName);
  const std::string& Extension = GetDataEngine().FDataExtension;
  // A table written with its file extension is known by the bare name: if the extension were
  // ".dat", "Orders.dat" would become "Orders". An alias that consists of the extension alone is
  // kept, so stripping never leaves it empty.
  if (!Extension.empty() && Alias.size() > Extension.size() &&
      SameTextNoCase(std::string_view(Alias).substr(Alias.size() - Extension.size()), Extension))
    Alias.resize(Alias.size() - Extension.size());
  Node->FSourceAlias = std::move(Alias);
  Node->FFieldName = std::move(FieldName);
  NextToken();
  return Node.release();
}

namespace {

// True only when the entire text is one number that T can hold. Both "12x" and a value out of
// range give false, which is what lets ParseConstant go on to a wider type.
template <typename T>
bool ConvertWhole(const std::string& Text, T& Value) {
  const char* const End = Text.data() + Text.size();
  const auto [Ptr, Error] = std::from_chars(Text.data(), End, Value);
  return Error == std::errc() && Ptr == End;
}

}  // namespace

TExpToken* TExpressionParser::ParseConstant() {
  MarkSaveToken();
  TExpTokenHolder Node(GetNewExpToken());
  const std::string Literal = TokenLiteralString();
  switch (Token()) {
    case kTokenIdentifier:
      if (CheckTokenSymbol("TRUE") || CheckTokenSymbol("FALSE")) {
        const uint16_t Value = CheckTokenSymbol("TRUE") ? 1 : 0;
        SetConstantValue(*Node, kDataTypeBoolean, &Value, sizeof Value);
      } else {  // NULL
        // NULL gets neither a type nor a value here; FIsNull alone marks it.
        Node->FTokenType = etCONST;
        Node->FIsNull = true;
      }
      break;
    case kTokenString: {
      const std::string Value = TokenAsString();
      // The stored size includes the terminating zero, so 'abc' takes 4 bytes.
      SetConstantValue(*Node, kDataTypeString, Value.c_str(),
                       static_cast<int32_t>(Value.size() + 1));
      Node->FIsNull = Value.empty();  // '' and NULL are one value
      break;
    }
    case kTokenCharConstant: {
      int32_t Code = 0;
      // The literal's first character is its prefix and is dropped; the rest must be a whole
      // number from 0 to 255, so 65 gives "A" and 256 is an error.
      if (!ConvertWhole(Literal.substr(1), Code) || Code < 0 || Code > 255)
        ExpectedExpressionError("character constant");
      const char Value[3] = {static_cast<char>(Code), 0, 0};
      SetConstantValue(*Node, kDataTypeString, Value, sizeof Value);
      break;
    }
    case kTokenInteger: {
      int32_t Integer = 0;
      int64_t LargeInt = 0;
      double Float = 0;
      // The narrowest type that holds the number wins: 2147483647 is an Integer, 2147483648 a
      // LargeInt, and 9223372036854775808, one past the 64-bit range, a Float.
      if (ConvertWhole(Literal, Integer))
        SetConstantValue(*Node, kDataTypeInteger, &Integer, sizeof Integer);
      else if (ConvertWhole(Literal, LargeInt))
        SetConstantValue(*Node, kDataTypeLargeInt, &LargeInt, sizeof LargeInt);
      else if (ConvertWhole(Literal, Float))
        SetConstantValue(*Node, kDataTypeFloat, &Float, sizeof Float);
      else
        ExpectedExpressionError("numeric expression");
      break;
    }
    default: {  // a number with a fraction or an exponent
      double Float = 0;
      // A number outside the range of a double, such as 1e999, also fails to convert and is
      // reported as an error rather than becoming infinity.
      if (!ConvertWhole(Literal, Float)) ExpectedExpressionError("numeric expression");
      SetConstantValue(*Node, kDataTypeFloat, &Float, sizeof Float);
      break;
    }
  }
  NextToken();
  return Node.release();
}

TExpToken* TExpressionParser::ParseParameter(TParseOptions ParseOptions) {
  if (!ParseOptions.Contains(pmAllowParameters)) InvalidExpressionError();
  MarkSaveToken();
  TExpTokenHolder Node(GetNewExpToken());
  // Until a value is supplied the parameter is a NULL constant without a type.
  Node->FTokenType = etCONST;
  Node->FIsNull = true;
  NextToken();
  // The statement is given the node's address while the tree keeps ownership, so the pointer is
  // good only as long as the tree is. Registering after NextToken, which may raise, avoids leaving
  // the statement with a pointer to a freed node.
  if (FStatementServices.AddConstantParameter)
    FStatementServices.AddConstantParameter(FStatementServices.ClientData, Node.get());
  return Node.release();
}

}  // namespace kolvex
