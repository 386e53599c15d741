// The functions that level 8 of the grammar knows by name: their keywords,
// separators and the order of their arguments in the node; the SQL type
// names of CAST and column definitions; the engine's custom functions.
#include <array>
#include <optional>
#include <string_view>

#include "engine/core/base/data_types.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/text/charset_1252.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/parse/grammar_nodes.h"

namespace kolvex {

// The syntax of the functions that share the plain form name(arguments);
// declared by the parser, so outside the file's private namespace.

// Level of an argument: 1 a whole expression, 5 additive, 8 a primary.
enum TArgumentLevel : int8_t { alNone = 0, alWhole = 1, alAdditive = 5, alPrimary = 8 };

// What may follow an argument: the keyword Keyword or a comma (a comma only
// when Keyword is empty), then the next argument at Level.
struct TSeparator {
  std::string_view Keyword;
  // The wording for the error message; it is not used when Keyword is empty, as the missing comma
  // is then reported by the token check.
  std::string_view Expected;
  // The default makes an entry left empty end the argument list in ParseArguments.
  TArgumentLevel Level = alNone;  // alNone: no further argument
  // When set, finding neither the keyword nor a comma ends the arguments without an error, so
  // ROUND(x) is accepted as well as ROUND(x TO 2).
  bool Optional = false;
};

// The form decides whether StartFunction demands a parenthesis and how ParseArguments goes on
// after the first argument.
enum TFunctionForm : uint8_t {
  ffArguments,    // ( first [separator argument]... )
  ffNoArguments,  // the name alone or followed by ()
  ffList,         // ( argument [, argument]... )
};

// One row of the table that drives ParseListedFunction. A function fits here when its arguments
// are stored in the order they are written and its operator follows from the name alone.
struct TFunctionSyntax {
  std::string_view Name;
  TExpOperator Operator;
  TFunctionForm Form = ffArguments;
  TArgumentLevel First = alAdditive;
  // Two entries allow three arguments at the most, unless Form is ffList.
  std::array<TSeparator, 2> Next{};
  // IF keeps the caller's options (the all-fields star included) and adds
  // the extended predicates; the others drop the star.
  bool ConditionOptions = false;
};

namespace {

constexpr TSeparator kFor{"FOR", "FOR or ,", alAdditive};
constexpr TSeparator kWith{"WITH", "WITH or ,", alAdditive};
// The argument before this IN is read at level 5. A whole expression would reach the predicates of
// level 4 and take the IN as the start of an IN list.
constexpr TSeparator kIn{"IN", "IN or ,", alAdditive};
constexpr TSeparator kComma{"", ",", alAdditive};
constexpr TSeparator kWholeComma{"", ",", alWhole};
// The argument is a primary, so ROUND(x TO a + b) stops at the + and fails on the missing closing
// parenthesis.
constexpr TSeparator kOptionalTo{"TO", "TO or ,", alPrimary, true};
constexpr TSeparator kThen{"THEN", "THEN or ,", alWhole};
constexpr TSeparator kElse{"ELSE", "ELSE or ,", alWhole};
constexpr TSeparator kColumnIn{"IN", "IN or ,", alPrimary};

// First can be changed for functions such as IDENT_CURRENT, which read a primary.
constexpr TFunctionSyntax One(std::string_view Name, TExpOperator Operator,
                              TArgumentLevel First = alAdditive) {
  return {Name, Operator, ffArguments, First, {}};
}
// The first argument is additive here; functions that start with a whole expression, such as IF,
// are written out as full rows in the table. An omitted Third stays at alNone and ends the
// arguments.
constexpr TFunctionSyntax Two(std::string_view Name, TExpOperator Operator, TSeparator Second,
                              TSeparator Third = {}) {
  return {Name, Operator, ffArguments, alAdditive, {Second, Third}};
}
constexpr TFunctionSyntax Bare(std::string_view Name, TExpOperator Operator) {
  return {Name, Operator, ffNoArguments, alNone, {}};
}

// Synonyms are rows of their own that share an operator, such as LOWER and LCASE. A new function
// of the plain form needs only a row, provided that ParseFunction does not handle its name before
// it searches this table.
constexpr std::array kFunctions{
    // Strings.
    One("LOWER", eoLOWER), One("LCASE", eoLOWER), One("UPPER", eoUPPER), One("UCASE", eoUPPER),
    Two("LEFT", eoLEFT, kFor), Two("RIGHT", eoRIGHT, kFor), Two("REPEAT", eoREPEAT, kFor),
    Two("CONCAT", eoCONCAT, kWith), One("LENGTH", eoLENGTH),
    Two("SUBSTRING", eoSUBSTRING, {"FROM", "FROM or ,", alAdditive},
        {"FOR", "FOR or ,", alAdditive, true}),
    Two("REPLACE", eoREPLACE, kWith, kIn), Two("POS", eoPOS, kIn), Two("POSITION", eoPOS, kIn),
    Two("OCCURS", eoOCCURS, kIn),
    // Dates and times.
    One("YEARSFROMMSECS", eoMSECSYEARS), One("DAYSFROMMSECS", eoMSECSDAYS),
    One("HOURSFROMMSECS", eoMSECSHOURS), One("MINSFROMMSECS", eoMSECSMINS),
    One("SECSFROMMSECS", eoMSECSSECS), One("MSECSFROMMSECS", eoMSECSMSECS),
    Bare("CURRENT_DATE", eoCURDATE), Bare("CURRENT_TIME", eoCURTIME),
    Bare("CURRENT_TIMESTAMP", eoCURTIMESTAMP), Bare("CURRENT_GUID", eoCURGUID),
    // Numbers.
    One("ABS", eoABS), Two("ROUND", eoROUND, kOptionalTo), Two("TRUNCATE", eoTRUNCATE, kOptionalTo),
    Two("TRUNC", eoTRUNCATE, kOptionalTo), Two("MOD", eoMOD, kComma), One("ACOS", eoACOS),
    One("ASIN", eoASIN), One("ATAN", eoATAN), One("COS", eoCOS), One("COT", eoCOT),
    One("DEGREES", eoDEGREES), One("EXP", eoEXP), One("LOG", eoLOG), One("LOG10", eoLOG10),
    One("RADIANS", eoRADIANS), One("SIN", eoSIN), One("SQRT", eoSQRT), One("TAN", eoTAN),
    Two("ATAN2", eoATAN2, kComma), Two("POWER", eoPOWER, {"TO", "TO or ,", alAdditive}),
    One("CEILING", eoCEILING), One("CEIL", eoCEILING), One("FLOOR", eoFLOOR), One("SIGN", eoSIGN),
    Bare("PI", eoPI),
    // Conditions.
    TFunctionSyntax{"IF", eoIF, ffArguments, alWhole, {kThen, kElse}, true},
    TFunctionSyntax{"IFNULL", eoIFNULL, ffArguments, alWhole, {kThen, kElse}},
    TFunctionSyntax{"NULLIF", eoNULLIF, ffArguments, alWhole, {kWholeComma, {}}},
    TFunctionSyntax{"COALESCE", eoCOALESCE, ffList, alWhole, {}},
    // Full text and identity.
    Two("TEXTSEARCH", eoTEXTSEARCH, kColumnIn), Two("TEXTOCCURS", eoTEXTOCCURS, kColumnIn),
    One("LASTAUTOINC", eoLASTAUTOINC, alPrimary), One("IDENT_CURRENT", eoIDENTCURRENT, alPrimary)};

// Compares whole names without regard to case. The result points into the constant table, so it
// stays valid and nobody frees it.
const TFunctionSyntax* FindFunctionSyntax(std::string_view Name) {
  for (const TFunctionSyntax& Syntax : kFunctions)
    if (SameTextNoCase(Name, Syntax.Name)) return &Syntax;
  return nullptr;
}

// The order must follow the operators from eoEXTRACTYEAR on, because ParseExtract adds the index
// to that value: DAY has index 3 and becomes eoEXTRACTYEAR + 3.
constexpr std::array<std::string_view, 10> kExtractParts{"YEAR",      "MONTH",     "WEEK", "DAY",
                                                         "DAYOFWEEK", "DAYOFYEAR", "HOUR", "MINUTE",
                                                         "SECOND",    "MSECOND"};
// This compares the number of parts only; a wrong order would still compile.
static_assert(eoEXTRACTMSECOND - eoEXTRACTYEAR + 1 == kExtractParts.size());

// Both trim arrays are indexed in step with the operators from eoTRIMLEADING on. BOTH and ALLTRIM
// are at index 2, so each becomes eoTRIMBOTH. Reordering one array alone would change what its
// names mean.
constexpr std::array<std::string_view, 3> kTrimWords{"LEADING", "TRAILING", "BOTH"};
constexpr std::array<std::string_view, 3> kTrimFunctions{"LTRIM", "RTRIM", "ALLTRIM"};
static_assert(eoTRIMBOTH - eoTRIMLEADING + 1 == kTrimWords.size());

// The index of the name in Names that the current token is, if any.
template <std::size_t N>
std::optional<std::size_t> FindKeyword(const TExpressionParser& Parser,
                                       const std::array<std::string_view, N>& Names) {
  // Only looks at the token; the caller still has to read past it. A quoted or bracketed word does
  // not match, as CheckTokenSymbol accepts plain identifiers only.
  for (std::size_t i = 0; i < N; ++i)
    if (Parser.CheckTokenSymbol(Names[i])) return i;
  return std::nullopt;
}

// ---- SQL type names ----

enum TSizeArguments : uint8_t { saNone, saLength, saPrecisionScale };

// One type name and what it sets in the node. With saLength the size in parentheses is required,
// with saPrecisionScale it may be left out.
struct TSQLTypeName {
  std::string_view Name;
  uint8_t DataType;
  // Wider than the node's 8-bit subtype and signed, so that -1 cannot be mistaken for a real
  // subtype.
  int16_t SubType;  // -1: the node's subtype is left as it is
  TSizeArguments Sizes = saNone;
};

// Names are compared whole, so INT and INTEGER do not disturb each other and the order of the rows
// does not matter. Each name must appear once.
constexpr TSQLTypeName kSQLTypeNames[]{
    {"SMALLINT", kDataTypeSmallInt, -1},
    {"WORD", kDataTypeWord, -1},
    {"INTEGER", kDataTypeInteger, -1},
    {"INT", kDataTypeInteger, -1},
    {"LARGEINT", kDataTypeLargeInt, -1},
    {"AUTOINC", kDataTypeInteger, kSubTypeAutoInc},
    {"DECIMAL", kDataTypeBcd, -1, saPrecisionScale},
    {"NUMERIC", kDataTypeBcd, -1, saPrecisionScale},
    {"FLOAT", kDataTypeFloat, -1, saPrecisionScale},
    {"MONEY", kDataTypeFloat, kSubTypeMoney},
    {"CHARACTER", kDataTypeString, kSubTypeFixedChar, saLength},
    {"CHAR", kDataTypeString, kSubTypeFixedChar, saLength},
    {"VARCHAR", kDataTypeString, kSubTypeNone, saLength},
    {"WIDECHAR", kDataTypeString, kSubTypeWideChar, saLength},
    {"GUID", kDataTypeString, kSubTypeGuid},
    {"BYTES", kDataTypeBytes, -1, saLength},
    {"BINARY", kDataTypeBytes, -1, saLength},
    {"VARBYTES", kDataTypeVarBytes, -1, saLength},
    {"VARBINARY", kDataTypeVarBytes, -1, saLength},
    {"DATE", kDataTypeDate, -1},
    {"TIME", kDataTypeTime, -1},
    {"TIMESTAMP", kDataTypeTimestamp, -1},
    {"BOOLEAN", kDataTypeBoolean, -1},
    {"BOOL", kDataTypeBoolean, -1},
    {"BIT", kDataTypeBoolean, -1},
    {"BLOB", kDataTypeBlob, kSubTypeNone},
    {"LONGVARBINARY", kDataTypeBlob, kSubTypeNone},
    {"LONGVARCHAR", kDataTypeBlob, kSubTypeMemo},
    {"MEMO", kDataTypeBlob, kSubTypeMemo},
    {"GRAPHIC", kDataTypeBlob, kSubTypeGraphic},
};

}  // namespace

// ---- Separators ----------------------------------------------------------------------

bool TExpressionParser::SkipSymbol(std::string_view Keyword) {
  // On False the token is untouched, so the caller can go on to test for something else.
  if (!CheckTokenSymbol(Keyword)) return false;
  NextToken();
  return true;
}

void TExpressionParser::SkipKeywordOrComma(std::string_view Keyword, std::string_view Expected) {
  if (Keyword.empty()) return ErrorIfNotSkipToken(',');
  // Keyword and comma are interchangeable at each place: SUBSTRING(s FROM 2 FOR 3), SUBSTRING(s,
  // 2, 3) and a mixture of both give the same arguments.
  if (!CheckTokenSymbol(Keyword) && !CheckToken(',')) ExpectedExpressionError(Expected);
  NextToken();
}

// ---- Functions -------------------------------------------------------------------------

TExpToken* TExpressionParser::ParseFunction(TParseOptions ParseOptions) {
  const std::string Name = TokenLiteralString();
  // Aggregate names are tested first. Where aggregates are not allowed the name raises an error at
  // once instead of returning nullptr, so the caller gets no chance to read it as something else.
  if (const TExpOperator Aggregate = AggregateNameToOperator(Name); Aggregate != eoNOTDEFINED) {
    if (!ParseOptions.Contains(pmAllowAggregates)) InvalidExpressionError();
    return ParseAggregate(Aggregate, ParseOptions);
  }
  // The names from here to EXTRACT have routines of their own because their syntax does not fit a
  // table row.
  if (CheckTokenSymbol("CASE")) return ParseCase(ParseOptions);
  if (CheckTokenSymbol("CAST")) return ParseCast(ParseOptions);
  if (CheckTokenSymbol("RAND")) return ParseRand(ParseOptions);
  if (CheckTokenSymbol("TRIM")) return ParseTrim(ParseOptions);
  if (CheckTokenSymbol("EXTRACT")) return ParseExtract(ParseOptions);
  // RTRIM has index 1 and so gets eoTRIMLEADING + 1, the same operator that ParseTrim gives to
  // TRAILING.
  if (const std::optional<std::size_t> Trim = FindKeyword(*this, kTrimFunctions))
    return ParseBlankTrim(static_cast<TExpOperator>(eoTRIMLEADING + *Trim), ParseOptions);
  if (const TFunctionSyntax* Syntax = FindFunctionSyntax(Name))
    return ParseListedFunction(*Syntax, ParseOptions);
  // No token has been read on this path, so the name is still current for the caller.
  return nullptr;
}

TExpTokenHolder TExpressionParser::StartFunction(TExpOperator Operator, bool Parenthesis) {
  // The mark must precede NextToken, since the node takes its text and position from the
  // function's name.
  MarkSaveToken();
  // The holder owns the node until the caller's release(), so an error in any argument frees the
  // node with what is already attached to it.
  TExpTokenHolder Node(GetNewExpToken());
  Node->FTokenType = etFUNC;
  Node->FTokenOperator = Operator;
  NextToken();
  // Without Parenthesis the caller deals with what follows: RAND and PI may stand alone, and CASE
  // has no parenthesis.
  if (Parenthesis) ErrorIfNotSkipToken('(');
  return Node;
}

TExpToken* TExpressionParser::ParseListedFunction(const TFunctionSyntax& Syntax,
                                                  TParseOptions ParseOptions) {
  TExpTokenHolder Node = StartFunction(Syntax.Operator, Syntax.Form != ffNoArguments);
  if (Syntax.Form == ffNoArguments) {  // the name alone or name()
    // Once the parenthesis is open it must be closed straight away: PI and PI() pass, PI(1) raises
    // an error.
    if (SkipToken('(')) ErrorIfNotSkipToken(')');
    return Node.release();
  }
  // The result type is set here for this operator alone among the listed functions.
  if (Syntax.Operator == eoTEXTOCCURS) Node->FDataType = kDataTypeWord;
  ParseArguments(*Node, Syntax, ParseOptions);
  ErrorIfNotSkipToken(')');
  return Node.release();
}

// RAND, RAND(), RAND(n), RAND(RANGE n)
TExpToken* TExpressionParser::ParseRand(TParseOptions ParseOptions) {
  TExpTokenHolder Node = StartFunction(eoRAND, false);
  if (!SkipToken('(')) return Node.release();
  if (!CheckToken(')')) {
    // The result is ignored because RANGE is optional: RAND(10) and RAND(RANGE 10) give the same
    // argument.
    SkipSymbol("RANGE");
    AppendArgument(*Node, ParseExpression5(ParseOptions.Without(pmAllowAllFields)));
  }
  ErrorIfNotSkipToken(')');
  return Node.release();
}

// TRIM(LEADING/TRAILING/BOTH c FROM/, s)
TExpToken* TExpressionParser::ParseTrim(TParseOptions ParseOptions) {
  const TParseOptions Argument = ParseOptions.Without(pmAllowAllFields);
  // The operator depends on the word inside the parenthesis, so it is left undefined until that
  // word has been matched.
  TExpTokenHolder Node = StartFunction(eoNOTDEFINED, true);
  const std::optional<std::size_t> Word = FindKeyword(*this, kTrimWords);
  if (!Word) ExpectedExpressionError("LEADING, TRAILING, or BOTH");
  Node->FTokenOperator = static_cast<TExpOperator>(eoTRIMLEADING + *Word);
  NextToken();
  // The text to trim off is a primary and becomes argument 0; the string to be trimmed becomes
  // argument 1.
  AppendArgument(*Node, ParseExpression8(Argument));
  SkipKeywordOrComma("FROM", "FROM or ,");
  AppendArgument(*Node, ParseExpression5(Argument));
  ErrorIfNotSkipToken(')');
  return Node.release();
}

// LTRIM(s), RTRIM(s), ALLTRIM(s): TRIM with one blank as the trimmed text.
TExpToken* TExpressionParser::ParseBlankTrim(TExpOperator Operator, TParseOptions ParseOptions) {
  TExpTokenHolder Node = StartFunction(Operator, true);
  TExpToken& Blank = *GetNewExpToken();
  // The new node is attached before it is filled in, so that the tree frees it if a later step
  // fails. It takes argument 0, where ParseTrim also puts the text to trim off.
  AppendArgument(*Node, &Blank);
  // The size 2 covers the blank and the zero that ends the literal.
  SetConstantValue(Blank, kDataTypeString, " ", 2);
  // GetNewExpToken copied the text from the function name to the scan position, which for
  // LTRIM(Name) is "LTRIM(Name", so it is replaced.
  Blank.FTokenLiteral = " ";
  AppendArgument(*Node, ParseExpression5(ParseOptions.Without(pmAllowAllFields)));
  ErrorIfNotSkipToken(')');
  return Node.release();
}

// EXTRACT(part FROM/, x)
TExpToken* TExpressionParser::ParseExtract(TParseOptions ParseOptions) {
  TExpTokenHolder Node = StartFunction(eoNOTDEFINED, true);
  const std::optional<std::size_t> Part = FindKeyword(*this, kExtractParts);
  if (!Part)
    ExpectedExpressionError(
        "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND");
  // The part is kept in the operator alone, so the value that follows is the node's only argument.
  Node->FTokenOperator = static_cast<TExpOperator>(eoEXTRACTYEAR + *Part);
  NextToken();
  SkipKeywordOrComma("FROM", "FROM or ,");
  AppendArgument(*Node, ParseExpression5(ParseOptions.Without(pmAllowAllFields)));
  ErrorIfNotSkipToken(')');
  return Node.release();
}

void TExpressionParser::ParseArguments(TExpToken& Node, const TFunctionSyntax& Syntax,
                                       TParseOptions ParseOptions) {
  const TParseOptions Argument = Syntax.ConditionOptions ? ParseOptions.With(pmAllowExtPredicates)
                                                         : ParseOptions.Without(pmAllowAllFields);
  // The first argument is read without a test for a closing parenthesis, so each function that
  // gets here needs at least one.
  AppendArgument(Node, ParseLevel(Syntax.First, Argument));
  if (Syntax.Form == ffList) {
    while (SkipToken(',')) AppendArgument(Node, ParseLevel(Syntax.First, Argument));
    return;
  }
  for (const TSeparator& Separator : Syntax.Next) {
    if (Separator.Level == alNone) return;
    // In SUBSTRING(s FROM 2) the closing parenthesis is current when the optional FOR is due, so
    // the loop ends with two arguments. The caller then checks the parenthesis, so any other token
    // there is still an error.
    if (Separator.Optional && !CheckToken(',') && !CheckTokenSymbol(Separator.Keyword)) return;
    SkipKeywordOrComma(Separator.Keyword, Separator.Expected);
    AppendArgument(Node, ParseLevel(Separator.Level, Argument));
  }
}

TExpToken* TExpressionParser::ParseAggregate(TExpOperator Operator, TParseOptions ParseOptions) {
  TExpTokenHolder Node = StartFunction(Operator, true);
  const TParseOptions Argument = ParseOptions.Without(pmAllowAllFields);
  // COUNT(*) counts rows wherever aggregates are allowed.
  AppendArgument(*Node, ParseExpression5(Operator == eoCOUNT ? ParseOptions.With(pmAllowAllFields)
                                                             : Argument));
  // Only LIST takes a second argument. After any other aggregate a comma is left current and fails
  // the check for the closing parenthesis.
  if (Operator == eoLIST && SkipToken(',')) AppendArgument(*Node, ParseExpression5(Argument));
  ErrorIfNotSkipToken(')');
  return Node.release();
}

TExpToken* TExpressionParser::ParseCustomFunction(const TFunctionDefinition& Definition,
                                                  TParseOptions ParseOptions) {
  // Read before the arguments: the verifier looks the definition up again by
  // name rather than keep it.
  const uint8_t ParamCount = Definition.ParamCount;
  const uint8_t ResultType = Definition.ResultType;
  const uint8_t ResultSubType = Definition.ResultSubType;
  // The parenthesis is required even when the function has no parameters, so such a function is
  // written name().
  TExpTokenHolder Node = StartFunction(eoCUSTOMFUNC, true);
  Node->FDataType = ResultType;
  Node->FSubType = ResultSubType;
  Node->SetDataSize(GetDefaultDataSize(ResultType, ResultSubType));
  // The definition fixes the count. With two parameters exactly one comma is read: one argument
  // too few fails on the comma, one too many on the closing parenthesis.
  for (uint8_t i = 0; i < ParamCount; ++i) {
    if (i > 0) ErrorIfNotSkipToken(',');
    AppendArgument(*Node, ParseExpression1(ParseOptions.Without(pmAllowAllFields)));
  }
  ErrorIfNotSkipToken(')');
  return Node.release();
}

// CASE [v] WHEN w THEN r ... [ELSE e] END: argument 0 holds the conditions
// (v = w for each w in the simple form), argument 1 the results, the ELSE
// result last (NULL when there is none).
TExpToken* TExpressionParser::ParseCase(TParseOptions ParseOptions) {
  const TParseOptions Argument = ParseOptions.Without(pmAllowAllFields);
  TExpTokenHolder Node = StartFunction(eoCASE, false);
  // Conditions and results sit two levels below the CASE node: under its
  // two lists, and in the simple form under a comparison.
  TDepthGuard Below(*this, FTreeDepth, kMaxExpTokenTreeDepth);
  Below.Enter();
  Below.Enter();
  TExpTokenHolder Value;
  // In the simple form this holds v only as a pattern. Each comparison gets a copy, and the holder
  // frees the original on return or on an error.
  if (!CheckTokenSymbol("WHEN")) Value.reset(ParseExpression1(Argument));
  if (!CheckTokenSymbol("WHEN")) ExpectedExpressionError("WHEN");
  // Marked at the first WHEN, so both list nodes report its position. The conditions keep its
  // text; the results get their own below.
  MarkSaveToken();
  TExpToken& Conditions = *GetNewExpToken();
  AppendArgument(*Node, &Conditions);
  TExpToken& Results = *GetNewExpToken();
  AppendArgument(*Node, &Results);
  Conditions.FTokenType = Results.FTokenType = etFUNC;
  Conditions.FTokenOperator = eoCASEOPTION;
  Results.FTokenOperator = eoCASERESULT;
  Results.FTokenLiteral = "THEN";
  // The check above ensures at least one pass. Each pass adds one condition and one result, so
  // equal indexes belong together. CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END gives the conditions
  // x = 1 and x = 2 and the results 'a', 'b' and NULL.
  while (CheckTokenSymbol("WHEN")) {
    NextToken();
    if (Value) {
      // No = stands in the text, so the comparison takes the position of the value after WHEN.
      MarkSaveToken();
      TExpToken& Equal = *GetNewExpToken();
      AppendArgument(Conditions, &Equal);
      Equal.FTokenType = etBINARY;
      Equal.FTokenOperator = eoEQ;
      Equal.FTokenLiteral = "=";
      Equal.FDataType = kDataTypeBoolean;
      // Each comparison must own its left side; sharing one tree between them would free it more
      // than once.
      Equal.FLeftExpToken = CopyExpTokenTree(Value.get());
      Equal.FRightExpToken = ParseExpression1(Argument);
    } else {
      AppendArgument(Conditions, ParseExpression1(Argument));
    }
    ErrorIfNotSymbol("THEN");
    NextToken();
    AppendArgument(Results, ParseExpression1(Argument));
  }
  if (SkipSymbol("ELSE")) {
    AppendArgument(Results, ParseExpression1(Argument));
  } else {
    // With no ELSE the NULL node takes the position of the current token, where END is expected.
    // Its text is replaced below.
    MarkSaveToken();
    TExpToken& Null = *GetNewExpToken();
    AppendArgument(Results, &Null);
    Null.FTokenType = etCONST;
    Null.FIsNull = true;
    Null.FTokenLiteral = "NULL";
  }
  ErrorIfNotSymbol("END");
  NextToken();
  return Node.release();
}

TExpToken* TExpressionParser::ParseCast(TParseOptions ParseOptions) {
  const TParseOptions Argument = ParseOptions.Without(pmAllowAllFields);
  TExpTokenHolder Node = StartFunction(eoCAST, true);
  // The value must be attached first: it becomes argument 0, while the type's sizes go to the
  // fixed places 1 and 2.
  AppendArgument(*Node, ParseExpression1(Argument));
  SkipKeywordOrComma("AS", "AS or ,");
  // The type is written into the CAST node itself. The result needs no test, because a missing
  // type raises an error when IgnoreMissing is False.
  ParseDataTypeExpression(*Node, Argument, false);
  ErrorIfNotSkipToken(')');
  return Node.release();
}

// ---- SQL type names --------------------------------------------------------------------

bool TExpressionParser::ParseDataTypeExpression(TExpToken& FieldToken, TParseOptions ParseOptions,
                                                bool IgnoreMissing) {
  const TSQLTypeName* Type = nullptr;
  for (const TSQLTypeName& Candidate : kSQLTypeNames)
    if (CheckTokenSymbol(Candidate.Name)) Type = &Candidate;
  if (Type == nullptr) {
    // Returns before the node is changed, so the caller can go on with the same token.
    if (IgnoreMissing) return false;
    ExpectedExpressionError("SQL data type");
  }
  FieldToken.FDataType = Type->DataType;
  if (Type->SubType >= 0) FieldToken.FSubType = static_cast<uint8_t>(Type->SubType);
  NextToken();
  const TParseOptions Size = ParseOptions.Without(pmAllowAllFields);
  // IDENTITY is accepted only after INTEGER and INT. AUTOINC has the same data type but sets a
  // subtype of its own, so the word is left unread there.
  if (Type->DataType == kDataTypeInteger && Type->SubType < 0 && SkipSymbol("IDENTITY"))
    FieldToken.FSubType = kSubTypeAutoInc;
  // VARCHAR without a parenthesis is an error, while DECIMAL alone passes and leaves arguments 1
  // and 2 unset.
  if (Type->Sizes == saLength || (Type->Sizes == saPrecisionScale && CheckToken('('))) {
    ErrorIfNotSkipToken('(');
    FieldToken.SetArgumentExpToken(1, ParseExpression8(Size));
    if (Type->Sizes == saPrecisionScale) {
      // Precision and scale come together: DECIMAL(10, 2) puts 10 at argument 1 and 2 at argument
      // 2, while DECIMAL(10) fails on the missing comma.
      ErrorIfNotSkipToken(',');
      FieldToken.SetArgumentExpToken(2, ParseExpression8(Size));
    }
    ErrorIfNotSkipToken(')');
  }
  return true;
}

}  // namespace kolvex
