// The functions known by name: one row per form with the node it gives (SQL
// text, operator, argument count), one row per missing keyword or separator
// with the exact message, the SQL type names, and the engine's custom
// functions.
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/process/data_engine.h"
#include "engine/expr/tests/grammar_test_support.h"

namespace kolvex::grammar_test {
namespace {

// One row feeds both the parse and the four checks made on its result, so a new function form
// needs a new row and no new code. The fields are filled by position in the braces, which makes
// their order part of the table's format.
struct TFunctionCase {
  std::string Text;
  // Text rebuilt from the node, not a copy of the input: keyword separators come back as commas,
  // so LEFT(Name FOR 2) gives LEFT(Name,2). The function name keeps the spelling that was typed,
  // as lcase shows, while the EXTRACT part is put in capitals, month becoming MONTH.
  std::string SQLText;
  TExpOperator Operator;
  // Counts the node's argument expressions, which can be fewer than the items printed in SQLText.
  // EXTRACT(YEAR,d) has 1 because the part is held by the operator eoEXTRACTYEAR, and
  // CAST(x,INTEGER) has 1 because the type is not an argument.
  std::size_t Arguments;
};

TEST_F(GrammarTest, EachFunctionFormGivesItsNode) {
  // Keyword and comma forms of one function stand as separate rows that must agree in text,
  // operator and count. LTRIM, RTRIM and ALLTRIM share the TRIM operators and gain an implicit
  // blank, printed without quotes, hence the two spaces before the comma. CASE has 2 arguments
  // however many branches it holds: one node groups the conditions and the other the results, with
  // NULL added when ELSE is left out.
  const std::vector<TFunctionCase> Cases{
      {"LOWER(Name)", "LOWER(Name)", eoLOWER, 1},
      {"lcase(Name)", "lcase(Name)", eoLOWER, 1},
      {"UPPER(Name)", "UPPER(Name)", eoUPPER, 1},
      {"UCASE(Name)", "UCASE(Name)", eoUPPER, 1},
      {"LEFT(Name FOR 2)", "LEFT(Name,2)", eoLEFT, 2},
      {"LEFT(Name, 2)", "LEFT(Name,2)", eoLEFT, 2},
      {"RIGHT(Name FOR 1 + 1)", "RIGHT(Name,1 + 1)", eoRIGHT, 2},
      {"REPEAT('ab', 3)", "REPEAT('ab',3)", eoREPEAT, 2},
      {"CONCAT(a WITH b)", "CONCAT(a,b)", eoCONCAT, 2},
      {"LENGTH(Name)", "LENGTH(Name)", eoLENGTH, 1},
      {"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING(Name,2,3)", eoSUBSTRING, 3},
      {"SUBSTRING(Name, 2, 3)", "SUBSTRING(Name,2,3)", eoSUBSTRING, 3},
      {"SUBSTRING(Name FROM 2)", "SUBSTRING(Name,2)", eoSUBSTRING, 2},
      {"REPLACE('a' WITH 'b' IN Name)", "REPLACE('a','b',Name)", eoREPLACE, 3},
      {"REPLACE('a', 'b', Name)", "REPLACE('a','b',Name)", eoREPLACE, 3},
      {"POS('a' IN Name)", "POS('a',Name)", eoPOS, 2},
      {"POSITION('a', Name)", "POSITION('a',Name)", eoPOS, 2},
      {"OCCURS('a' IN Name)", "OCCURS('a',Name)", eoOCCURS, 2},
      {"TRIM(LEADING '*' FROM Name)", "TRIM(LEADING '*',Name)", eoTRIMLEADING, 2},
      {"TRIM(TRAILING '*', Name)", "TRIM(TRAILING '*',Name)", eoTRIMTRAILING, 2},
      {"TRIM(BOTH '*' FROM Name)", "TRIM(BOTH '*',Name)", eoTRIMBOTH, 2},
      {"LTRIM(Name)", "LTRIM(LEADING  ,Name)", eoTRIMLEADING, 2},
      {"RTRIM(Name)", "RTRIM(TRAILING  ,Name)", eoTRIMTRAILING, 2},
      {"ALLTRIM(Name)", "ALLTRIM(BOTH  ,Name)", eoTRIMBOTH, 2},
      {"EXTRACT(YEAR FROM d)", "EXTRACT(YEAR,d)", eoEXTRACTYEAR, 1},
      {"EXTRACT(month, d)", "EXTRACT(MONTH,d)", eoEXTRACTMONTH, 1},
      {"EXTRACT(WEEK FROM d)", "EXTRACT(WEEK,d)", eoEXTRACTWEEK, 1},
      {"EXTRACT(DAY FROM d)", "EXTRACT(DAY,d)", eoEXTRACTDAY, 1},
      {"EXTRACT(DAYOFWEEK FROM d)", "EXTRACT(DAYOFWEEK,d)", eoEXTRACTDAYOFWEEK, 1},
      {"EXTRACT(DAYOFYEAR FROM d)", "EXTRACT(DAYOFYEAR,d)", eoEXTRACTDAYOFYEAR, 1},
      {"EXTRACT(HOUR FROM t)", "EXTRACT(HOUR,t)", eoEXTRACTHOUR, 1},
      {"EXTRACT(MINUTE FROM t)", "EXTRACT(MINUTE,t)", eoEXTRACTMINUTE, 1},
      {"EXTRACT(SECOND FROM t)", "EXTRACT(SECOND,t)", eoEXTRACTSECOND, 1},
      {"EXTRACT(MSECOND FROM t)", "EXTRACT(MSECOND,t)", eoEXTRACTMSECOND, 1},
      {"YEARSFROMMSECS(n)", "YEARSFROMMSECS(n)", eoMSECSYEARS, 1},
      {"DAYSFROMMSECS(n)", "DAYSFROMMSECS(n)", eoMSECSDAYS, 1},
      {"HOURSFROMMSECS(n)", "HOURSFROMMSECS(n)", eoMSECSHOURS, 1},
      {"MINSFROMMSECS(n)", "MINSFROMMSECS(n)", eoMSECSMINS, 1},
      {"SECSFROMMSECS(n)", "SECSFROMMSECS(n)", eoMSECSSECS, 1},
      {"MSECSFROMMSECS(n)", "MSECSFROMMSECS(n)", eoMSECSMSECS, 1},
      {"CURRENT_DATE", "CURRENT_DATE()", eoCURDATE, 0},
      {"CURRENT_TIME()", "CURRENT_TIME()", eoCURTIME, 0},
      {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP()", eoCURTIMESTAMP, 0},
      {"CURRENT_GUID", "CURRENT_GUID()", eoCURGUID, 0},
      {"ABS(x)", "ABS(x)", eoABS, 1},
      {"ROUND(x)", "ROUND(x)", eoROUND, 1},
      {"ROUND(x TO 2)", "ROUND(x,2)", eoROUND, 2},
      {"ROUND(x, 2)", "ROUND(x,2)", eoROUND, 2},
      {"TRUNCATE(x TO 2)", "TRUNCATE(x,2)", eoTRUNCATE, 2},
      {"TRUNC(x)", "TRUNC(x)", eoTRUNCATE, 1},
      {"MOD(a, b)", "MOD(a,b)", eoMOD, 2},
      {"ACOS(x)", "ACOS(x)", eoACOS, 1},
      {"ASIN(x)", "ASIN(x)", eoASIN, 1},
      {"ATAN(x)", "ATAN(x)", eoATAN, 1},
      {"ATAN2(a, b)", "ATAN2(a,b)", eoATAN2, 2},
      {"COS(x)", "COS(x)", eoCOS, 1},
      {"COT(x)", "COT(x)", eoCOT, 1},
      {"DEGREES(x)", "DEGREES(x)", eoDEGREES, 1},
      {"EXP(x)", "EXP(x)", eoEXP, 1},
      {"LOG(x)", "LOG(x)", eoLOG, 1},
      {"LOG10(x)", "LOG10(x)", eoLOG10, 1},
      {"RADIANS(x)", "RADIANS(x)", eoRADIANS, 1},
      {"SIN(x)", "SIN(x)", eoSIN, 1},
      {"SQRT(x)", "SQRT(x)", eoSQRT, 1},
      {"TAN(x)", "TAN(x)", eoTAN, 1},
      {"POWER(x TO 2)", "POWER(x,2)", eoPOWER, 2},
      {"POWER(x, 2)", "POWER(x,2)", eoPOWER, 2},
      {"CEILING(x)", "CEILING(x)", eoCEILING, 1},
      {"CEIL(x)", "CEIL(x)", eoCEILING, 1},
      {"FLOOR(x)", "FLOOR(x)", eoFLOOR, 1},
      {"SIGN(x)", "SIGN(x)", eoSIGN, 1},
      {"PI", "PI()", eoPI, 0},
      {"PI()", "PI()", eoPI, 0},
      {"RAND", "RAND()", eoRAND, 0},
      {"RAND()", "RAND()", eoRAND, 0},
      {"RAND(10)", "RAND(10)", eoRAND, 1},
      {"RAND(RANGE 10)", "RAND(10)", eoRAND, 1},
      {"IF(x > 1 THEN 'a' ELSE 'bb')", "IF(x > 1,'a','bb')", eoIF, 3},
      {"IF(x > 1, 'a', 'bb')", "IF(x > 1,'a','bb')", eoIF, 3},
      {"IFNULL(x THEN 1 ELSE 2)", "IFNULL(x,1,2)", eoIFNULL, 3},
      {"NULLIF(a, b)", "NULLIF(a,b)", eoNULLIF, 2},
      {"COALESCE(a)", "COALESCE(a)", eoCOALESCE, 1},
      {"COALESCE(a, b, c)", "COALESCE(a,b,c)", eoCOALESCE, 3},
      {"CASE WHEN a = 1 THEN 'x' ELSE 'y' END", "CASE(WHEN(a = 1),THEN('x','y'))", eoCASE, 2},
      {"CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' END", "CASE(WHEN(a = 1,a = 2),THEN('x','y',NULL))",
       eoCASE, 2},
      {"TEXTSEARCH('abc' IN Notes)", "TEXTSEARCH('abc',Notes)", eoTEXTSEARCH, 2},
      {"TEXTOCCURS('abc', Notes)", "TEXTOCCURS('abc',Notes)", eoTEXTOCCURS, 2},
      {"LASTAUTOINC('Parts')", "LASTAUTOINC('Parts')", eoLASTAUTOINC, 1},
      {"IDENT_CURRENT('Parts')", "IDENT_CURRENT('Parts')", eoIDENTCURRENT, 1},
      {"SUM(x)", "SUM(x)", eoSUM, 1},
      {"RUNSUM(x)", "RUNSUM(x)", eoRUNSUM, 1},
      {"AVG(x)", "AVG(x)", eoAVG, 1},
      {"STDDEV(x)", "STDDEV(x)", eoSTDDEV, 1},
      {"MIN(x)", "MIN(x)", eoMIN, 1},
      {"MAX(x)", "MAX(x)", eoMAX, 1},
      {"COUNT(x)", "COUNT(x)", eoCOUNT, 1},
      {"COUNT(*)", "COUNT(*)", eoCOUNT, 1},
      {"LIST(x)", "LIST(x)", eoLIST, 1},
      {"LIST(x, ';')", "LIST(x,';')", eoLIST, 2},
      {"CAST(x AS INTEGER)", "CAST(x,INTEGER)", eoCAST, 1},
  };
  for (const TFunctionCase& Case : Cases) {
    TExpTokenHolder Tree = Parse(Case.Text);
    // A null tree has to end the test here, since the checks below dereference it. Those use
    // EXPECT, so a wrong row is reported with its text and the remaining rows still run.
    ASSERT_NE(Tree, nullptr) << Case.Text;
    EXPECT_EQ(SQLTextOf(Tree.get()), Case.SQLText) << Case.Text;
    EXPECT_EQ(Tree->FTokenType, etFUNC) << Case.Text;
    EXPECT_EQ(Tree->FTokenOperator, Case.Operator) << Case.Text;
    EXPECT_EQ(Tree->ArgumentCount(), Case.Arguments) << Case.Text;
  }
}

TEST_F(GrammarTest, FunctionArgumentsTakeTheirOwnOptions) {
  // Taking the extended predicates out of the caller's options is what gives the next check its
  // meaning: LIKE can then be accepted only through options that IF sets for its own arguments.
  const TParseOptions Filter = kFilterOptions.Without(pmAllowExtPredicates);
  // IF's arguments may always use the extended predicates.
  TExpTokenHolder Tree = Parse("IF(x LIKE 'a%', 1, 2)", Filter);
  EXPECT_EQ(Tree->GetArgumentExpToken(0)->FTokenOperator, eoLIKE);
  // COUNT(*) is accepted where the caller allowed no star.
  Tree = Parse("COUNT(*)", kAllOptions.Without(pmAllowAllFields));
  // The star is kept as an argument node whose field name is "*", which is why COUNT(*) has an
  // argument count of 1 in the table above.
  EXPECT_EQ(Tree->GetArgumentExpToken(0)->FFieldName, "*");
  // The implicit blank of RTRIM is a two-byte string constant.
  Tree = Parse("RTRIM(Name)");
  // Blank points into Tree and does not own its node, so its checks must come before Tree is
  // assigned the next parse result.
  const TExpToken* Blank = Tree->GetArgumentExpToken(0);
  EXPECT_EQ(Blank->FTokenType, etCONST);
  EXPECT_EQ(Blank->FTokenLiteral, " ");
  // One byte for the blank and one for the terminating null. The string comparison below reads
  // Value() as a C string and depends on that second byte.
  EXPECT_EQ(Blank->DataSize(), 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(Blank->Value()), " ");
  // TEXTOCCURS is preset to WORD; the verifier settles INTEGER.
  EXPECT_EQ(Parse("TEXTOCCURS('a' IN Notes)")->FDataType, kDataTypeWord);
  // The simple CASE compares copies of its value; the value itself is gone.
  Tree = Parse("CASE a + 1 WHEN 1 THEN 'x' WHEN 2 THEN 'y' END");
  // The first argument groups the comparisons built from the WHEN values, the second the results.
  // Here they hold a + 1 = 1 and a + 1 = 2 against 'x', 'y' and NULL.
  const TExpToken* Conditions = Tree->GetArgumentExpToken(0);
  // Stops the test unless both conditions are there, because the lines below read indexes 0 and 1
  // without checking for null.
  ASSERT_EQ(Conditions->ArgumentCount(), 2u);
  // Compares addresses, not contents: both left sides read a + 1 but must be different nodes, so
  // that a change made under one condition cannot show up in the other.
  EXPECT_NE(Conditions->GetArgumentExpToken(0)->FLeftExpToken,
            Conditions->GetArgumentExpToken(1)->FLeftExpToken);
  EXPECT_EQ(SQLTextOf(Conditions->GetArgumentExpToken(1)), "a + 1 = 2");
  EXPECT_EQ(Conditions->FTokenOperator, eoCASEOPTION);
  EXPECT_EQ(Tree->GetArgumentExpToken(1)->FTokenOperator, eoCASERESULT);
  // Results outnumber conditions by one, the last being the ELSE value. With two WHEN branches and
  // no ELSE, index 2 is therefore a null constant that the parser added.
  EXPECT_TRUE(Tree->GetArgumentExpToken(1)->GetArgumentExpToken(2)->FIsNull);
}

TEST_F(GrammarTest, MissingKeywordsAndSeparatorsNameWhatWasExpected) {
  // The number is the 1-based column where the offending token starts: in LEFT(a 2) the 2 is at
  // column 8. When the text runs out it is one past the end, so LEFT alone gives 5. Where a
  // further argument is optional the message asks for the closing parenthesis, as in ROUND(a b),
  // although ROUND also takes TO. COUNT(* + 1) is reported at the star, column 7, not at the plus.
  // The blank that ends the "found " messages is part of the compared text.
  const std::vector<std::pair<std::string, TRaised>> Cases{
      {"SUBSTRING(Name 2)", FilterError("Expected FROM or , but instead found 2", 16)},
      {"TRIM(Name)", FilterError("Expected LEADING, TRAILING, or BOTH but instead found Name", 6)},
      {"TRIM(BOTH 'x' Name)", FilterError("Expected FROM or , but instead found Name", 15)},
      {"PI(1)", FilterError("Expected ) but instead found 1", 4)},
      {"LEFT(a 2)", FilterError("Expected FOR or , but instead found 2", 8)},
      {"REPEAT(a 2)", FilterError("Expected FOR or , but instead found 2", 10)},
      {"CONCAT(a b)", FilterError("Expected WITH or , but instead found b", 10)},
      {"REPLACE(a b)", FilterError("Expected WITH or , but instead found b", 11)},
      {"REPLACE(a WITH b c)", FilterError("Expected IN or , but instead found c", 18)},
      {"POS(a b)", FilterError("Expected IN or , but instead found b", 7)},
      {"OCCURS(a b)", FilterError("Expected IN or , but instead found b", 10)},
      {"POWER(a b)", FilterError("Expected TO or , but instead found b", 9)},
      {"ROUND(a b)", FilterError("Expected ) but instead found b", 9)},
      {"MOD(a b)", FilterError("Expected , but instead found b", 7)},
      {"ATAN2(a TO b)", FilterError("Expected , but instead found TO", 9)},
      {"EXTRACT(CENTURY FROM d)",
       FilterError("Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, "
                   "or MSECOND but instead found CENTURY",
                   9)},
      {"EXTRACT(YEAR d)", FilterError("Expected FROM or , but instead found d", 14)},
      {"IF(a b)", FilterError("Expected THEN or , but instead found b", 6)},
      {"IF(a, b c)", FilterError("Expected ELSE or , but instead found c", 9)},
      {"IFNULL(a, b c)", FilterError("Expected ELSE or , but instead found c", 13)},
      {"NULLIF(a b)", FilterError("Expected , but instead found b", 10)},
      {"COALESCE()", FilterError("Expected expression but instead found )", 10)},
      {"CASE a THEN 1 END", FilterError("Expected WHEN but instead found THEN", 8)},
      {"CASE WHEN a 'x' END", FilterError("Expected THEN but instead found 'x'", 13)},
      {"CASE WHEN a THEN 'x'", FilterError("Missing END", 21)},
      {"CAST(x INTEGER)", FilterError("Expected AS or , but instead found INTEGER", 8)},
      {"CAST(x AS VARCHAR)", FilterError("Expected ( but instead found )", 18)},
      {"CAST(x AS DECIMAL(10))", FilterError("Expected , but instead found )", 21)},
      {"CAST(x AS TEXT)", FilterError("Expected SQL data type but instead found TEXT", 11)},
      {"TEXTSEARCH('a' Notes)", FilterError("Expected IN or , but instead found Notes", 16)},
      {"LEFT", FilterError("Missing (", 5)},
      {"LOWER(a, b)", FilterError("Expected ) but instead found ,", 8)},
      {"SUM(x, y)", FilterError("Expected ) but instead found ,", 6)},
      {"SUM(*)", FilterError("Invalid expression * found ", 5)},
      {"ABS(*)", FilterError("Invalid expression * found ", 5)},
      {"COUNT(* + 1)", FilterError("Invalid expression * + found ", 7)},
  };
  for (const auto& [Text, Error] : Cases) EXPECT_EQ(Raised(Text), Error) << Text;
}

// ---- SQL type names ----------------------------------------------------------------------

struct TTypeCase {
  // Parsed on its own as a type, without a CAST around it. It may hold more than one word, as INT
  // IDENTITY does, or a size list in parentheses.
  std::string Text;
  uint8_t DataType;
  uint8_t SubType;  // kUnchanged: left as it was
  // Kept as text because it is compared with the literal of the size token. Empty means that no
  // length was given, not a length of zero.
  std::string Length;
  std::string Scale;
};
// Marker written to the subtype before parsing, to tell a type that sets kSubTypeNone, such as
// VARCHAR, from one that leaves the field alone, such as INTEGER. It must stay different from the
// subtype constants used in the table, or the two cases could no longer be told apart.
constexpr uint8_t kUnchanged = 99;

TEST_F(GrammarTest, SQLTypeNamesSetTypeSubtypeAndSizes) {
  // Sizes may be left out for some types and not for others: DECIMAL stands alone here, while the
  // error table above shows that CAST to VARCHAR without a length is refused. DECIMAL(10) is
  // refused there too, so a precision in parentheses must be followed by a scale.
  const std::vector<TTypeCase> Cases{
      {"SMALLINT", kDataTypeSmallInt, kUnchanged, "", ""},
      {"WORD", kDataTypeWord, kUnchanged, "", ""},
      {"INTEGER", kDataTypeInteger, kUnchanged, "", ""},
      {"INT IDENTITY", kDataTypeInteger, kSubTypeAutoInc, "", ""},
      {"LARGEINT", kDataTypeLargeInt, kUnchanged, "", ""},
      {"AUTOINC", kDataTypeInteger, kSubTypeAutoInc, "", ""},
      {"DECIMAL", kDataTypeBcd, kUnchanged, "", ""},
      {"NUMERIC(10, 2)", kDataTypeBcd, kUnchanged, "10", "2"},
      {"FLOAT(8, 3)", kDataTypeFloat, kUnchanged, "8", "3"},
      {"MONEY", kDataTypeFloat, kSubTypeMoney, "", ""},
      {"CHARACTER(10)", kDataTypeString, kSubTypeFixedChar, "10", ""},
      {"char(10)", kDataTypeString, kSubTypeFixedChar, "10", ""},
      {"VARCHAR(20)", kDataTypeString, kSubTypeNone, "20", ""},
      {"WIDECHAR(5)", kDataTypeString, kSubTypeWideChar, "5", ""},
      {"GUID", kDataTypeString, kSubTypeGuid, "", ""},
      {"BYTES(4)", kDataTypeBytes, kUnchanged, "4", ""},
      {"BINARY(4)", kDataTypeBytes, kUnchanged, "4", ""},
      {"VARBYTES(4)", kDataTypeVarBytes, kUnchanged, "4", ""},
      {"VARBINARY(4)", kDataTypeVarBytes, kUnchanged, "4", ""},
      {"DATE", kDataTypeDate, kUnchanged, "", ""},
      {"TIME", kDataTypeTime, kUnchanged, "", ""},
      {"TIMESTAMP", kDataTypeTimestamp, kUnchanged, "", ""},
      {"BOOLEAN", kDataTypeBoolean, kUnchanged, "", ""},
      {"BOOL", kDataTypeBoolean, kUnchanged, "", ""},
      {"BIT", kDataTypeBoolean, kUnchanged, "", ""},
      {"BLOB", kDataTypeBlob, kSubTypeNone, "", ""},
      {"LONGVARBINARY", kDataTypeBlob, kSubTypeNone, "", ""},
      {"LONGVARCHAR", kDataTypeBlob, kSubTypeMemo, "", ""},
      {"MEMO", kDataTypeBlob, kSubTypeMemo, "", ""},
      {"GRAPHIC", kDataTypeBlob, kSubTypeGraphic, "", ""},
  };
  // Turns an absent size argument into an empty string, so rows with and without sizes go through
  // the same comparisons and a null token is not dereferenced.
  auto Literal = [](const TExpToken* Token) { return Token ? Token->FTokenLiteral : ""; };
  for (const TTypeCase& Case : Cases) {
    Parser.SetExpression(Case.Text, 1, 1);
    // Makes the first word the current token, which is where ParseDataTypeExpression starts
    // reading. Parse does not appear here because the type name is not an expression, so the step
    // has to be made by hand.
    Parser.NextToken();
    // A new node for each row keeps the subtype and size arguments of one type from leaking into
    // the checks of the next.
    TExpTokenHolder Node(new TExpToken);
    Node->FSubType = kUnchanged;
    EXPECT_TRUE(Parser.ParseDataTypeExpression(*Node, kAllOptions, false)) << Case.Text;
    // Proves that the whole text was consumed. A parser that stopped after INT in INT IDENTITY, or
    // before the closing parenthesis of NUMERIC(10, 2), would leave another token here.
    EXPECT_EQ(Parser.Token(), TExpressionParser::kTokenEnd) << Case.Text;
    EXPECT_EQ(Node->FDataType, Case.DataType) << Case.Text;
    EXPECT_EQ(Node->FSubType, Case.SubType) << Case.Text;
    // Length is held in argument slot 1 and scale in slot 2, so NUMERIC(10, 2) gives "10" and "2",
    // and BYTES(4) gives "4" and an empty scale.
    EXPECT_EQ(Literal(Node->GetArgumentExpToken(1)), Case.Length) << Case.Text;
    EXPECT_EQ(Literal(Node->GetArgumentExpToken(2)), Case.Scale) << Case.Text;
  }
  // A name that is no type is left unread when a caller may go without one.
  Parser.SetExpression("TEXT", 1, 1);
  Parser.NextToken();
  TExpToken Node;
  EXPECT_FALSE(Parser.ParseDataTypeExpression(Node, kAllOptions, true));
  // The return value alone would not show that the word is still current. The caller needs it
  // there to read TEXT as something other than a type.
  EXPECT_TRUE(Parser.CheckTokenSymbol("TEXT"));
}

// ---- Custom functions --------------------------------------------------------------------

class CustomFunctionSyntax : public GrammarTest {
 protected:
  // Static, so it can be handed over as a callback without an object; the context pointer is
  // ignored and registered as null. Today sets no ParamCount and relies on the default of
  // TFunctionDefinition, which the test below expects to mean no arguments.
  static bool Definitions(void*, std::vector<TFunctionDefinition>& List) {
    List.resize(3);
    List[0].FunctionName = "Markup";
    List[0].ResultType = kDataTypeFloat;
    List[0].ParamCount = 2;
    List[1].FunctionName = "Today";
    List[1].ResultType = kDataTypeDate;
    List[2].FunctionName = "Upper";  // a built-in name wins
    List[2].ParamCount = 2;
    return true;
  }

  CustomFunctionSyntax() {
    // Registered before Initialize, so that the definitions are already available when the engine
    // starts.
    GetDataEngine().SetGetCustomFunctionsCallback(nullptr, Definitions);
    GetDataEngine().Initialize("kolvex.lck");
  }
  ~CustomFunctionSyntax() override {
    // Undoes the constructor's steps in reverse order. The engine is reached through
    // GetDataEngine() and is not a member of the fixture, so a callback left in place would
    // outlive this test and could change how names parse in later ones.
    GetDataEngine().Reset();
    GetDataEngine().SetGetCustomFunctionsCallback(nullptr, nullptr);
  }
};

TEST_F(CustomFunctionSyntax, DefinitionsGiveCustomFunctionNodes) {
  // The lower-case call must match the definition named Markup, and the rebuilt text keeps the
  // caller's spelling. The second argument shows that a whole condition with AND is accepted as an
  // argument.
  TExpTokenHolder Tree = Parse("markup(Price, Price > 10 AND Stock = 0)");
  EXPECT_EQ(SQLTextOf(Tree.get()), "markup(Price,Price > 10 AND Stock = 0)");
  EXPECT_EQ(Tree->FTokenType, etFUNC);
  EXPECT_EQ(Tree->FTokenOperator, eoCUSTOMFUNC);
  EXPECT_EQ(Tree->FDataType, kDataTypeFloat);
  // The definition gives a result type but no size, so the 8 bytes have to be derived from
  // kDataTypeFloat.
  EXPECT_EQ(Tree->DataSize(), 8);
  EXPECT_EQ(Tree->ArgumentCount(), 2u);

  Tree = Parse("Today()");
  EXPECT_EQ(Tree->FTokenOperator, eoCUSTOMFUNC);
  EXPECT_EQ(Tree->ArgumentCount(), 0u);
  // The custom Upper asks for two arguments, so if it were chosen this call would fail at the
  // closing parenthesis. Success with eoUPPER shows that the built-in is found first.
  EXPECT_EQ(Parse("Upper(Name)")->FTokenOperator, eoUPPER);

  // ParamCount is enforced in both directions while parsing: with 2 declared, one argument stops
  // at column 13 where a comma is due, and a third stops at the second comma, column 12. Today
  // needs its parentheses even without arguments, unlike the built-in CURRENT_DATE.
  EXPECT_EQ(Raised("Markup(Price)"), FilterError("Expected , but instead found )", 13));
  EXPECT_EQ(Raised("Markup(1, 2, 3)"), FilterError("Expected ) but instead found ,", 12));
  EXPECT_EQ(Raised("Today"), FilterError("Missing (", 6));
  // An unknown name is a column: a call of it stops before the parenthesis.
  Parser.SetExpression("Yesterday()", 1, 1);
  Parser.NextToken();
  // Calls the parser directly so that the token it stops on can be checked afterwards. Tree takes
  // ownership of the returned node and releases the previous one.
  Tree.reset(Parser.ParseExpression1(kAllOptions));
  EXPECT_EQ(Tree->FTokenType, etFIELD);
  EXPECT_EQ(Parser.Token(), '(');
}

}  // namespace
}  // namespace kolvex::grammar_test
