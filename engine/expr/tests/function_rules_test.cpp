// The functions' argument and result rules as a golden table, CAST
// compatibility over every target and source group, the sizes of type names,
// the conditional forms, custom functions and the bounded sizes of LEFT,
// RIGHT and REPEAT.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/core/process/data_engine.h"
#include "engine/expr/tests/verifier_test_support.h"

namespace kolvex::verifier_test {
namespace {

// Sizes of string columns count the closing zero, so the default of 11 holds ten characters.
TExpToken* Str(int32_t Size = 11) {
  return Column("s", kDataTypeString, 0, Size);
}
TExpToken* Int() {
  return Column("n", kDataTypeInteger);
}
TExpToken* Money() {
  return Column("m", kDataTypeFloat, kSubTypeMoney);
}
// The scale of 3 is what the ABS, RUNSUM and IFNULL rows expect to find again in their result.
TExpToken* Dec() {
  return Column("c", kDataTypeBcd, 0, -1, 3);
}
TExpToken* Date() {
  return Column("d", kDataTypeDate);
}
TExpToken* Memo() {
  return Column("memo", kDataTypeBlob, kSubTypeMemo);
}

// One call form with the outcome it must have. Form only labels the failure messages.
struct TFunctionRow {
  std::string Form;
  // A function without captures, so the nodes are made when the test runs the row and not while
  // the table is being initialised.
  TExpToken* (*Build)();
  // In order: data type, subtype, size, decimals and error text. When an error is given, the four
  // numbers before it are not compared.
  TExpected Expected;
};

// This text, the next one and Found are used while kFunctionRows is initialised. Objects of one
// source file are initialised from top to bottom, so the two texts have to stay above the table.
const std::string kIntegerText = "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression";
const std::string kNumericText =
    "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression";

// Builds the complete message, since the tests compare the whole text. Literal is the refused
// argument as it was written, quotes included for a text constant.
std::string Found(const std::string& Types, const std::string& Literal) {
  return "Expected " + Types + " but instead found " + Literal + " in test";
}

// Data types are written as numbers here, such as 1 for strings, 3 for blobs and 8 for BCD. A row
// with an error documents which argument types a function refuses, a row without one how the
// result's type and size follow from the arguments.
const std::vector<TFunctionRow> kFunctionRows{
    // Strings
    {"UPPER(s)", [] { return Function(eoUPPER, "UPPER", {Str()}); }, {1, 0, 11, 0, ""}},
    {"LOWER(memo) is a memo",
     [] { return Function(eoLOWER, "LOWER", {Memo()}); },
     {3, kSubTypeMemo, 8, 0, ""}},
    {"LOWER(n)",
     [] { return Function(eoLOWER, "LOWER", {Int()}); },
     {0, 0, 0, 0, Found("NULL, Memo expression", "n")}},
    {"LEFT(s FOR 3)",
     [] {
       // The constant count does not shrink the result: it keeps the 11 of s, although three
       // characters would need 4.
       return Function(eoLEFT, "LEFT", {Str(), Integer(3)});
     },
     {1, 0, 11, 0, ""}},
    {"RIGHT(s FOR 'x')",
     [] {
       return Function(eoRIGHT, "RIGHT", {Str(), Text("x")});
     },
     {0, 0, 0, 0, Found(kIntegerText, "'x'")}},
    {"REPEAT('ab', 3)",
     [] {
       // Two characters three times and one closing zero make 7.
       return Function(eoREPEAT, "REPEAT", {Text("ab"), Integer(3)});
     },
     {1, 0, 7, 0, ""}},
    {"REPEAT(s, n) keeps the size of s",
     [] {
       // The count is a column and unknown during verification, so the size of s is kept.
       return Function(eoREPEAT, "REPEAT", {Str(), Int()});
     },
     {1, 0, 11, 0, ""}},
    {"REPEAT('ab', -2)",
     [] {
       // A negative count gives an empty text, which still takes 1 for the closing zero.
       return Function(eoREPEAT, "REPEAT", {Text("ab"), Integer(-2)});
     },
     {1, 0, 1, 0, ""}},
    {"CONCAT(s WITH s)",
     [] {
       // The two closing zeros become one: 11 + 21 - 1 = 31.
       return Function(eoCONCAT, "CONCAT", {Str(11), Str(21)});
     },
     {1, 0, 31, 0, ""}},
    {"CONCAT(s WITH memo)",
     [] {
       // One memo makes the result a memo. The size follows the same sum as for strings, 11 + 8 -
       // 1 = 18.
       return Function(eoCONCAT, "CONCAT", {Str(11), Memo()});
     },
     {3, kSubTypeMemo, 18, 0, ""}},
    {"LENGTH(s)", [] { return Function(eoLENGTH, "LENGTH", {Str()}); }, {6, 0, 4, 0, ""}},
    {"SUBSTRING(s FROM 2 FOR 3)",
     [] {
       // As with LEFT, the constant length of 3 does not reduce the size.
       return Function(eoSUBSTRING, "SUBSTRING", {Str(), Integer(2), Integer(3)});
     },
     {1, 0, 11, 0, ""}},
    {"SUBSTRING(s FROM 2 FOR d)",
     [] {
       return Function(eoSUBSTRING, "SUBSTRING", {Str(), Integer(2), Date()});
     },
     {0, 0, 0, 0, Found(kIntegerText, "d")}},
    {"REPLACE('a' WITH 'b' IN s) is like s",
     [] {
       // The type and size come from the third argument, the text that is searched, and not from
       // the two short constants before it.
       return Function(eoREPLACE, "REPLACE", {Text("a"), Text("b"), Str(41)});
     },
     {1, 0, 41, 0, ""}},
    {"POS('a' IN s)",
     [] {
       return Function(eoPOS, "POS", {Text("a"), Str()});
     },
     {6, 0, 4, 0, ""}},
    {"OCCURS(n IN s)",
     [] {
       return Function(eoOCCURS, "OCCURS", {Int(), Str()});
     },
     {0, 0, 0, 0, Found("NULL, Memo expression", "n")}},
    {"RTRIM(s) is like s",
     [] {
       // The characters to trim are the first argument and the text the second, so the expected
       // size is 21 and not that of the blank.
       return Function(eoTRIMTRAILING, "RTRIM", {Text(" "), Str(21)});
     },
     {1, 0, 21, 0, ""}},
    // Dates and times
    {"EXTRACT(YEAR FROM d)",
     [] { return Function(eoEXTRACTYEAR, "EXTRACT", {Date()}); },
     {6, 0, 4, 0, ""}},
    {"EXTRACT(HOUR FROM '10:15')",
     [] { return Function(eoEXTRACTHOUR, "EXTRACT", {Text("10:15")}); },
     {6, 0, 4, 0, ""}},
    {"EXTRACT(DAY FROM 'soon')",
     [] { return Function(eoEXTRACTDAY, "EXTRACT", {Text("soon")}); },
     {0, 0, 0, 0, Found("NULL, Date, Time, or Timestamp expression", "'soon'")}},
    {"EXTRACT(DAY FROM n)",
     [] { return Function(eoEXTRACTDAY, "EXTRACT", {Int()}); },
     {0, 0, 0, 0, Found("NULL, Date, Time, or Timestamp expression", "n")}},
    {"DAYSFROMMSECS(m)",
     [] { return Function(eoMSECSDAYS, "DAYSFROMMSECS", {Money()}); },
     {6, 0, 4, 0, ""}},
    {"CURRENT_DATE", [] { return Function(eoCURDATE, "CURRENT_DATE", {}); }, {2, 0, 4, 0, ""}},
    {"CURRENT_TIME", [] { return Function(eoCURTIME, "CURRENT_TIME", {}); }, {10, 0, 4, 0, ""}},
    {"CURRENT_TIMESTAMP",
     [] { return Function(eoCURTIMESTAMP, "CURRENT_TIMESTAMP", {}); },
     {11, 0, 8, 0, ""}},
    {"CURRENT_GUID",
     [] { return Function(eoCURGUID, "CURRENT_GUID", {}); },
     {1, kSubTypeGuid, 39, 0, ""}},
    // Numbers
    {"ABS(c)", [] { return Function(eoABS, "ABS", {Dec()}); }, {8, 0, 34, 3, ""}},
    {"ROUND(m TO 2)",
     [] {
       // Rounding keeps the money subtype of its first argument.
       return Function(eoROUND, "ROUND", {Money(), Integer(2)});
     },
     {7, kSubTypeMoney, 8, 0, ""}},
    {"TRUNCATE(c TO m)",
     [] {
       // The number of places has to be an integer type; a money value is a float and is refused.
       return Function(eoTRUNCATE, "TRUNCATE", {Dec(), Money()});
     },
     {0, 0, 0, 0, Found(kIntegerText, "m")}},
    {"MOD(n, n)",
     [] {
       return Function(eoMOD, "MOD", {Int(), Int()});
     },
     {6, 0, 4, 0, ""}},
    {"MOD(n, large)",
     [] {
       // One LargeInt argument is enough to make the result a LargeInt of 8 bytes; with two
       // Integers it stays at 4, as in the row before.
       return Function(eoMOD, "MOD", {Int(), LargeInt(7)});
     },
     {18, 0, 8, 0, ""}},
    {"SQRT(n)", [] { return Function(eoSQRT, "SQRT", {Int()}); }, {7, 0, 8, 0, ""}},
    {"SQRT(s)",
     [] { return Function(eoSQRT, "SQRT", {Str()}); },
     {0, 0, 0, 0, Found(kNumericText, "s")}},
    {"POWER(n TO c)",
     [] {
       // The result is a float whatever the arguments are, so the scale of the BCD argument is not
       // passed on.
       return Function(eoPOWER, "POWER", {Int(), Dec()});
     },
     {7, 0, 8, 0, ""}},
    {"CEILING(m)", [] { return Function(eoCEILING, "CEILING", {Money()}); }, {18, 0, 8, 0, ""}},
    {"SIGN(c)", [] { return Function(eoSIGN, "SIGN", {Dec()}); }, {6, 0, 4, 0, ""}},
    {"PI", [] { return Function(eoPI, "PI", {}); }, {7, 0, 8, 0, ""}},
    {"RAND(RANGE m)",
     [] { return Function(eoRAND, "RAND", {Money()}); },
     {0, 0, 0, 0, Found(kIntegerText, "m")}},
    // Full text and identity
    {"TEXTSEARCH('abc' IN s)",
     [] {
       return Function(eoTEXTSEARCH, "TEXTSEARCH", {Text("abc"), Str()});
     },
     {4, 0, 2, 0, ""}},
    {"TEXTSEARCH('abc' IN 'x')",
     [] {
       // A constant text is refused here because the second argument has to be a column.
       return Function(eoTEXTSEARCH, "TEXTSEARCH", {Text("abc"), Text("x")});
     },
     {0, 0, 0, 0, Found("column name", "'x'")}},
    {"TEXTOCCURS('abc' IN s)",
     [] {
       return Function(eoTEXTOCCURS, "TEXTOCCURS", {Text("abc"), Str()});
     },
     {6, 0, 4, 0, ""}},
    {"LASTAUTOINC('Parts')",
     [] { return Function(eoLASTAUTOINC, "LASTAUTOINC", {Text("Parts")}); },
     {6, 0, 4, 0, ""}},
    {"IDENT_CURRENT(s)",
     [] { return Function(eoIDENTCURRENT, "IDENT_CURRENT", {Str()}); },
     {0, 0, 0, 0, Found("constant value", "s")}},
    // Aggregates
    {"SUM(smallint)",
     [] { return Function(eoSUM, "SUM", {Column("q", kDataTypeSmallInt)}); },
     {6, 0, 4, 0, ""}},
    {"SUM(autoinc integer)",
     [] { return Function(eoSUM, "SUM", {Column("id", kDataTypeInteger, kSubTypeAutoInc)}); },
     {18, 0, 8, 0, ""}},
    {"RUNSUM(c)", [] { return Function(eoRUNSUM, "RUNSUM", {Dec()}); }, {8, 0, 34, 3, ""}},
    {"SUM(NULL)", [] { return Function(eoSUM, "SUM", {NullConstant()}); }, {7, 0, 8, 0, ""}},
    {"SUM(d)",
     [] { return Function(eoSUM, "SUM", {Date()}); },
     {0, 0, 0, 0, Found(kNumericText, "d")}},
    {"AVG(d)", [] { return Function(eoAVG, "AVG", {Date()}); }, {2, 0, 4, 0, ""}},
    {"COUNT(*)", [] { return Function(eoCOUNT, "COUNT", {Column("*", 0)}); }, {6, 0, 4, 0, ""}},
    {"MAX(autoinc) drops AUTOINC",
     [] { return Function(eoMAX, "MAX", {Column("id", kDataTypeInteger, kSubTypeAutoInc)}); },
     {6, 0, 4, 0, ""}},
    {"MIN(s)", [] { return Function(eoMIN, "MIN", {Str(21)}); }, {1, 0, 21, 0, ""}},
    {"MIN(memo)",
     [] { return Function(eoMIN, "MIN", {Memo()}); },
     {0, 0, 0, 0,
      Found("NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, "
            "Currency, Float, BCD, Date, Time, or Timestamp expression",
            "memo")}},
    {"STDDEV(n)", [] { return Function(eoSTDDEV, "STDDEV", {Int()}); }, {7, 0, 8, 0, ""}},
    {"LIST(s, ',')",
     [] {
       return Function(eoLIST, "LIST", {Str(), Text(",")});
     },
     {3, kSubTypeMemo, 8, 0, ""}},
    // Conditional forms
    {"IF(n > 1, 'a', 'bb')",
     [] {
       // The larger of the two results counts: 'a' takes 2, 'bb' takes 3.
       return Function(eoIF, "IF", {Binary(eoGT, ">", Int(), Integer(1)), Text("a"), Text("bb")});
     },
     {1, 0, 3, 0, ""}},
    {"IF(s, 1, 2)",
     [] {
       return Function(eoIF, "IF", {Str(), Integer(1), Integer(2)});
     },
     {0, 0, 0, 0,
      Found("NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression", "s")}},
    {"IF(n > 1, 1, 'x')",
     [] {
       // The first result is a number and sets the group the second one has to belong to, so it is
       // the 'x' that is reported.
       return Function(eoIF, "IF", {Binary(eoGT, ">", Int(), Integer(1)), Integer(1), Text("x")});
     },
     {0, 0, 0, 0,
      Found("NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
            "expression",
            "'x'")}},
    {"IFNULL(n THEN c ELSE n) takes the larger",
     [] {
       // The first argument is only tested. The result type comes from the other two, and BCD with
       // its scale of 3 wins over Integer.
       return Function(eoIFNULL, "IFNULL", {Int(), Dec(), Int()});
     },
     {8, 0, 34, 3, ""}},
    {"IFNULL(d THEN '2026-01-31' ELSE d) converts the literal",
     [] {
       // The text can be read as a date, so it adapts to the date column beside it instead of
       // being refused.
       return Function(eoIFNULL, "IFNULL", {Int(), Text("2026-01-31"), Date()});
     },
     {2, 0, 4, 0, ""}},
    {"COALESCE(NULL, s, 'x')",
     [] {
       // The NULL adds no type. Of the remaining two, the column with 21 is larger than 'x' with
       // 2.
       return Function(eoCOALESCE, "COALESCE", {NullConstant(), Str(21), Text("x")});
     },
     {1, 0, 21, 0, ""}},
    {"NULLIF(n, 0)",
     [] {
       return Function(eoNULLIF, "NULLIF", {Int(), Integer(0)});
     },
     {6, 0, 4, 0, ""}},
};

TEST(FunctionRules, ArgumentAndResultRulesOfEveryFunction) {
  for (const TFunctionRow& Row : kFunctionRows) {
    SCOPED_TRACE(Row.Form);
    const TOutcome Outcome = Verify(Row.Build());
    EXPECT_EQ(Outcome.Error, Row.Expected.Error);
    // A refused call has no type or size worth comparing.
    if (!Row.Expected.Error.empty()) continue;
    EXPECT_EQ(Outcome.DataType, Row.Expected.DataType);
    EXPECT_EQ(Outcome.SubType, Row.Expected.SubType);
    EXPECT_EQ(Outcome.Size, Row.Expected.Size);
    EXPECT_EQ(Outcome.Decimals, Row.Expected.Decimals);
  }
}

TEST(FunctionRules, ConditionalFormsNeedOneNonNullArgument) {
  // The condition is not NULL but does not count as a result, so the call still fails. The two
  // NULLs carry different positions to show which one is reported: the first, at column 14.
  const TOutcome If = Verify(Function(eoIF, "IF",
                                      {Binary(eoGT, ">", Int(), Integer(1)),
                                       At(NullConstant(), 1, 14), At(NullConstant(), 1, 20)}));
  EXPECT_EQ(If.Error,
            "At least one of the IF expression arguments must be a non-NULL value in test");
  EXPECT_EQ(If.Line, 1);
  EXPECT_EQ(If.Column, 14);
  EXPECT_EQ(Verify(Function(eoCOALESCE, "COALESCE", {NullConstant()})).Error,
            "At least one of the COALESCE expression arguments must be a non-NULL value in test");

  // CASE n WHEN 1 THEN NULL END: the results are checked under CASE..THEN.
  TExpToken* Options = Function(eoCASEOPTION, "CASE", {Binary(eoEQ, "=", Int(), Integer(1))});
  // The results hold one node more than the options. The last one belongs to ELSE and is NULL
  // here, because the CASE in question has none.
  TExpToken* Results = Function(eoCASERESULT, "CASE", {NullConstant(), NullConstant()});
  EXPECT_EQ(Verify(Function(eoCASE, "CASE", {Options, Results})).Error,
            "At least one of the CASE..THEN expression arguments must be a non-NULL value in test");
}

TEST(FunctionRules, CaseTakesTheTypeOfItsResults) {
  // Two options, so three results follow. The conditions may be a comparison or, as with the
  // second, a plain Boolean column.
  TExpToken* Options =
      Function(eoCASEOPTION, "CASE", {Binary(eoEQ, "=", Int(), Integer(1)), Column("flag", 4)});
  // 'one' takes 4 and the column 21, so the result takes 21; the NULL for ELSE has no say.
  TExpToken* Results = Function(eoCASERESULT, "CASE", {Text("one"), Str(21), NullConstant()});
  const TOutcome Case = Verify(Function(eoCASE, "CASE", {Options, Results}));
  EXPECT_EQ(Case.Error, "");
  EXPECT_EQ(Case.DataType, kDataTypeString);
  EXPECT_EQ(Case.Size, 21);

  // A string is refused as a condition, with the same list of types as the first argument of IF.
  TExpToken* BadOptions = Function(eoCASEOPTION, "CASE", {Str()});
  TExpToken* SomeResults = Function(eoCASERESULT, "CASE", {Integer(1), NullConstant()});
  EXPECT_EQ(Verify(Function(eoCASE, "CASE", {BadOptions, SomeResults})).Error,
            Found("NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression", "s"));
}

// Verification adds a third, Boolean argument to the two that were written. The tree is built and
// kept here, not handed to Verify, so that its nodes can be looked at afterwards and verified a
// second time.
TEST(FunctionRules, NullIfGainsTheNodeItsEvaluatorUses) {
  TTree Tree(Function(eoNULLIF, "NULLIF", {Int(), Integer(0)}));
  TTestVerifier Verifier;
  Verifier.VerifyExpression(Tree.get(), false, true);
  // Has to stop the test on a mismatch, as the next lines read argument 2.
  ASSERT_EQ(Tree->ArgumentCount(), 3u);
  EXPECT_EQ(Tree->GetArgumentExpToken(2)->FDataType, kDataTypeBoolean);
  EXPECT_EQ(Tree->GetArgumentExpToken(2)->DataSize(), 2);
  Verifier.VerifyExpression(Tree.get(), false, true);
  EXPECT_EQ(Tree->ArgumentCount(), 3u);  // verified again, it gains no fourth
}

// ---- CAST ----

// Source groups, in the grid's column order: S string, X fixed char, G GUID,
// M memo, B BLOB, O Boolean, I integer, A autoinc, F float, $ money, C BCD,
// D date, T time, P timestamp, Y bytes, V varbytes, N NULL.
constexpr std::string_view kSources = "SXGMBOIAF$CDTPYVN";

TExpToken* Source(char Group) {
  // The group letter is part of the column name, so a refusal such as "x_M" shows which source it
  // was about.
  const std::string Name = std::string("x_") + Group;
  switch (Group) {
    case 'S':
      return Column(Name, kDataTypeString, 0, 11);
    case 'X':
      return Column(Name, kDataTypeString, kSubTypeFixedChar, 11);
    case 'G':
      return Column(Name, kDataTypeString, kSubTypeGuid, 39);
    case 'M':
      return Column(Name, kDataTypeBlob, kSubTypeMemo, 8);
    case 'B':
      return Column(Name, kDataTypeBlob, 0, 8);
    case 'O':
      return Column(Name, kDataTypeBoolean);
    case 'I':
      return Column(Name, kDataTypeInteger);
    case 'A':
      return Column(Name, kDataTypeInteger, kSubTypeAutoInc);
    case 'F':
      return Column(Name, kDataTypeFloat);
    case '$':
      return Column(Name, kDataTypeFloat, kSubTypeMoney);
    case 'C':
      return Column(Name, kDataTypeBcd);
    case 'D':
      return Column(Name, kDataTypeDate);
    case 'T':
      return Column(Name, kDataTypeTime);
    case 'P':
      return Column(Name, kDataTypeTimestamp);
    case 'Y':
      return Column(Name, kDataTypeBytes, 0, 10);
    case 'V':
      return Column(Name, kDataTypeVarBytes, 0, 10);
    // Group N. The constant has no such name, which does no harm as long as each target accepts
    // NULL.
    default:
      return NullConstant();
  }
}

struct TCastRow {
  std::string Target;
  uint8_t DataType;
  uint8_t SubType;
  std::string Sources;  // per kSources: '+' accepted, '-' refused
  // Left empty for the targets that accept all sources.
  std::string RefusedText;
};

// Runs each target type against each source group. In the DATE row, for example, the twelfth sign
// is "+" and the thirteenth "-": a date is accepted, and a time is refused with a message that
// names x_T.
TEST(FunctionRules, CastCompatibilityOverEveryTargetAndSource) {
  const std::string ToDate =
      "NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression";
  // Shared by BOOLEAN and the number types, which accept the same sources.
  const std::string ToNumber =
      "NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, "
      "LargeInt, Currency, Float, or BCD expression";
  const std::string ToTime =
      "NULL, FixedChar, String, Bytes, VarBytes, Time, or Timestamp expression";
  const std::string ToTimestamp =
      "NULL, FixedChar, String, Bytes, VarBytes, Date, Time, or Timestamp expression";
  const std::vector<TCastRow> Rows{
      //                                 SXGMBOIAF$CDTPYVN
      {"DATE", kDataTypeDate, 0, /*   */ "++---------+-++++", ToDate},
      {"BOOLEAN", kDataTypeBoolean, 0, "++---++++++---+++", ToNumber},
      {"INTEGER", kDataTypeInteger, 0, "++---++++++---+++", ToNumber},
      {"MONEY", kDataTypeFloat, kSubTypeMoney, "++---++++++---+++", ToNumber},
      {"DECIMAL", kDataTypeBcd, 0, "++---++++++---+++", ToNumber},
      {"LARGEINT", kDataTypeLargeInt, 0, "++---++++++---+++", ToNumber},
      {"TIME", kDataTypeTime, 0, "++----------+++++", ToTime},
      {"TIMESTAMP", kDataTypeTimestamp, 0, "++---------++++++", ToTimestamp},
      {"VARCHAR", kDataTypeString, 0, "+++++++++++++++++", ""},
      {"MEMO", kDataTypeBlob, kSubTypeMemo, "+++++++++++++++++", ""},
      {"BYTES", kDataTypeBytes, 0, "+++++++++++++++++", ""},
  };
  for (const TCastRow& Row : Rows) {
    // A row that is too short would be read past its end, and one of the wrong length shifts the
    // signs against their groups.
    ASSERT_EQ(Row.Sources.size(), kSources.size());
    for (std::size_t i = 0; i < kSources.size(); ++i) {
      SCOPED_TRACE("CAST(" + std::string(1, kSources[i]) + " AS " + Row.Target + ")");
      TExpToken* Cast = Function(eoCAST, "CAST", {Source(kSources[i])});
      // The target type is set on the CAST node itself before verification; its first argument is
      // the operand.
      Cast->FDataType = Row.DataType;
      Cast->FSubType = Row.SubType;
      // BYTES is given a length here, while VARCHAR goes without and relies on the size of its
      // operand.
      if (Row.DataType == kDataTypeBytes) Cast->SetArgumentExpToken(1, Integer(16));
      const TOutcome Outcome = Verify(Cast);
      if (Row.Sources[i] == '+') {
        EXPECT_EQ(Outcome.Error, "");
        EXPECT_EQ(Outcome.DataType, Row.DataType);
      } else {
        EXPECT_EQ(Outcome.Error, Found(Row.RefusedText, std::string("x_") + kSources[i]));
      }
    }
  }
}

// A type-name node as the grammar leaves it: the type on the node, the length
// or precision at argument 1 and the scale at argument 2.
TExpToken* TypeName(uint8_t DataType, uint8_t SubType, std::initializer_list<TExpToken*> Sizes) {
  // The operand's size of 21 is what the rows without a length expect to get back.
  TExpToken* Cast = Function(eoCAST, "CAST", {Column("x", kDataTypeString, 0, 21)});
  Cast->FDataType = DataType;
  Cast->FSubType = SubType;
  // Argument 0 is the operand, so the sizes start at 1.
  std::size_t Index = 1;
  for (TExpToken* Size : Sizes) Cast->SetArgumentExpToken(Index++, Size);
  return Cast;
}

// Lengths run from 1 to 512. Character types add a closing zero, so VARCHAR(512) has size 513,
// while VARBYTES(512) stays at 512. The row with 4294967297 is one more than two to the 32nd: cut
// to 32 bits it would become 1 and pass, so the check has to see the full value.
TEST(FunctionRules, SizesOfTypeNames) {
  const std::string Length =
      "Length argument must be greater than 0 and less than or equal to 512 in test";
  const std::string Scale =
      "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 "
      "in test";
  struct TRow {
    std::string Form;
    TExpToken* (*Build)();
    TExpected Expected;
  };
  const std::vector<TRow> Rows{
      {"CHAR(20)",
       [] { return TypeName(1, kSubTypeFixedChar, {Integer(20)}); },
       {1, kSubTypeFixedChar, 21, 0, ""}},
      {"CHAR(0)",
       [] { return TypeName(1, kSubTypeFixedChar, {Integer(0)}); },
       {0, 0, 0, 0, Length}},
      {"VARCHAR(512)", [] { return TypeName(1, 0, {Integer(512)}); }, {1, 0, 513, 0, ""}},
      {"VARCHAR(513)", [] { return TypeName(1, 0, {Integer(513)}); }, {0, 0, 0, 0, Length}},
      {"VARCHAR(4294967297)",
       [] { return TypeName(1, 0, {LargeInt(4294967297)}); },
       {0, 0, 0, 0, Length}},
      {"VARCHAR('x')",
       [] { return TypeName(1, 0, {Text("x")}); },
       {0, 0, 0, 0, Found(kIntegerText, "'x'")}},
      {"VARCHAR without a length takes the operand's size",
       [] { return TypeName(1, 0, {}); },
       {1, 0, 21, 0, ""}},
      {"GUID", [] { return TypeName(1, kSubTypeGuid, {}); }, {1, kSubTypeGuid, 39, 0, ""}},
      {"VARBYTES(513)", [] { return TypeName(15, 0, {Integer(513)}); }, {0, 0, 0, 0, Length}},
      {"VARBYTES(512)", [] { return TypeName(15, 0, {Integer(512)}); }, {15, 0, 512, 0, ""}},
      {"DECIMAL(10, 4)",
       [] {
         // The scale goes into the decimals of the result. The precision leaves no trace there,
         // and the size is 34 as for other BCD values.
         return TypeName(8, 0, {Integer(10), Integer(4)});
       },
       {8, 0, 34, 4, ""}},
      {"DECIMAL(10, 5)",
       [] {
         return TypeName(8, 0, {Integer(10), Integer(5)});
       },
       {0, 0, 0, 0, Scale}},
      {"DECIMAL(10, -1)",
       [] {
         // The lower limit: 0 is the smallest scale, so -1 gets the same message as a scale of 5.
         return TypeName(8, 0, {Integer(10), Integer(-1)});
       },
       {0, 0, 0, 0, Scale}},
      {"DATE", [] { return TypeName(2, 0, {}); }, {2, 0, 4, 0, ""}},
      {"TIMESTAMP", [] { return TypeName(11, 0, {}); }, {11, 0, 8, 0, ""}},
      {"SMALLINT", [] { return TypeName(5, 0, {}); }, {5, 0, 2, 0, ""}},
      {"MEMO takes the operand's size",
       [] { return TypeName(3, kSubTypeMemo, {}); },
       {3, kSubTypeMemo, 21, 0, ""}},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Form);
    const TOutcome Outcome = Verify(Row.Build());
    EXPECT_EQ(Outcome.Error, Row.Expected.Error);
    if (!Row.Expected.Error.empty()) continue;
    EXPECT_EQ(Outcome.DataType, Row.Expected.DataType);
    EXPECT_EQ(Outcome.SubType, Row.Expected.SubType);
    EXPECT_EQ(Outcome.Size, Row.Expected.Size);
    EXPECT_EQ(Outcome.Decimals, Row.Expected.Decimals);
  }
}

TEST(FunctionRules, WideCharLengthsCountTwoBytesACharacter) {
  // A WIDECHAR column definition: the verifier sizes the type-name node alone.
  TTestVerifier Verifier;
  // 256 characters of two bytes make 512, the longest length allowed; 257 would need 514. The size
  // expected on the node still counts characters, 257 for a length of 256.
  for (const auto& [Length, Accepted] :
       std::vector<std::pair<int32_t, bool>>{{256, true}, {257, false}, {0, false}}) {
    SCOPED_TRACE(Length);
    TTree Name(TypeName(kDataTypeString, kSubTypeWideChar, {Integer(Length)}));
    if (Accepted) {
      Verifier.VerifyDataTypeToken(Name.get());
      EXPECT_EQ(Name->DataSize(), Length + 1);
    } else {
      // VerifyDataTypeToken is called directly here, so the refusal arrives as an exception and
      // not as an outcome with an error text.
      EXPECT_THROW(Verifier.VerifyDataTypeToken(Name.get()), EKolvexEngineError);
    }
  }
}

// ---- Custom functions ----

bool TwoParameterFunctions(void*, std::vector<TFunctionDefinition>& Definitions) {
  TFunctionDefinition Scale;
  Scale.FunctionName = "SCALEBY";
  Scale.ResultType = kDataTypeFloat;
  // Has to agree with the number of definitions filled in below.
  Scale.ParamCount = 2;
  Scale.ParamDefinitions[0] = {kDataTypeFloat, 0};
  Scale.ParamDefinitions[1] = {kDataTypeString, 0};
  Definitions.push_back(Scale);
  return true;
}

TEST(FunctionRules, CustomFunctionArgumentsMatchTheirDeclaredParameters) {
  TDataEngine& Engine = GetDataEngine();
  // The callback is set before Initialize, so that the engine can ask for the functions when it
  // starts.
  Engine.SetGetCustomFunctionsCallback(nullptr, TwoParameterFunctions);
  Engine.Initialize("kolvex.lck");
  auto Call = [](TExpToken* First, TExpToken* Second) {
    // The call is spelled differently from the registered "SCALEBY". The refusals expected below
    // can only come about if the name is found regardless of case.
    TExpToken* Token = Function(eoCUSTOMFUNC, "ScaleBy", {First, Second});
    // The caller puts the result type and size on the node before verification.
    Token->FDataType = kDataTypeFloat;
    Token->SetDataSize(8);
    return Token;
  };
  // An integer is accepted for a float parameter, and on the next line a NULL for a string one.
  EXPECT_EQ(Verify(Call(Int(), Str())).Error, "");
  EXPECT_EQ(Verify(Call(Int(), NullConstant())).Error, "");
  EXPECT_EQ(Verify(Call(Int(), At(Int(), 3, 9))).Error,
            Found("NULL, FixedChar, GUID, String, Memo, or BLOB expression", "n"));
  EXPECT_EQ(Verify(Call(Date(), Str())).Error, Found(kNumericText, "d"));
  // A name the engine no longer knows is not checked.
  TExpToken* Unknown = Function(eoCUSTOMFUNC, "Gone", {Date()});
  // The date would fit neither parameter of the known function, yet no error is expected, because
  // there are no declared parameters to compare it with.
  EXPECT_EQ(Verify(Unknown).Error, "");
  // The engine is shared by the whole program, so the function and its callback are removed for
  // the tests that follow.
  Engine.Reset();
  Engine.SetGetCustomFunctionsCallback(nullptr, nullptr);
}

// ---- Bounded sizes of LEFT, RIGHT and REPEAT ----

TEST(FunctionRules, SizesTakenFromValuesStayWithinTheLongestString) {
  // Holds the limit in place: the tables below spell out 513, which is 512 characters and a
  // closing zero.
  EXPECT_EQ(kMaxStringValueSize, 513);
  constexpr int64_t kMaxInt = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMaxLarge = std::numeric_limits<int64_t>::max();
  struct TRow {
    // Counts the closing zero, so a piece of 3 has two characters. 256 times gives 2 * 256 + 1 =
    // 513, which just fits, and 257 times would give 515 and is held at 513.
    int32_t PieceSize;
    // Goes up to the largest 64-bit value, where multiplying first and limiting afterwards would
    // overflow.
    int64_t Count;
    // At least 1, even for a piece size of 0. A piece already longer than 513 keeps its own size:
    // 1025 stays 1025, whatever positive count is listed.
    int32_t Repeat;
  };
  for (const TRow& Row : std::vector<TRow>{
           {3, 3, 7},
           {3, 0, 1},
           {3, -5, 1},
           {3, 256, 513},
           {3, 257, 513},
           {3, kMaxInt, 513},
           {513, kMaxInt, 513},
           {513, kMaxLarge, 513},
           {std::numeric_limits<int32_t>::max(), kMaxLarge, std::numeric_limits<int32_t>::max()},
           {1, kMaxLarge, 1},
           {1025, 1, 1025},
           {1025, 3, 1025},
           {0, 5, 1}}) {
    SCOPED_TRACE(std::to_string(Row.PieceSize) + " x " + std::to_string(Row.Count));
    EXPECT_EQ(RepeatResultSize(Row.PieceSize, Row.Count), Row.Repeat);
  }
  // The size is the count plus one, and 1 for zero or negative counts. A short source does not
  // limit it: 11 with a count of 512 gives 513. The upper limit is 513 or the source's own size if
  // that is larger, so 1025 with a count of 1000 gives 1001.
  struct TSideRow {
    int32_t SourceSize;
    int64_t Count;
    int32_t Size;
  };
  for (const TSideRow& Row : std::vector<TSideRow>{{11, 5, 6},
                                                   {11, 0, 1},
                                                   {11, -3, 1},
                                                   {11, 512, 513},
                                                   {11, 513, 513},
                                                   {11, kMaxInt, 513},
                                                   {11, kMaxLarge, 513},
                                                   {11, std::numeric_limits<int64_t>::min(), 1},
                                                   {1025, 1000, 1001},
                                                   {1025, kMaxInt, 1025}}) {
    SCOPED_TRACE(std::to_string(Row.SourceSize) + " for " + std::to_string(Row.Count));
    EXPECT_EQ(LeftRightResultSize(Row.SourceSize, Row.Count), Row.Size);
  }

  // REPEAT over a constant count sizes its node by the same rule.
  const TOutcome Huge = Verify(Function(eoREPEAT, "REPEAT", {Str(513), Integer(2147483647)}));
  EXPECT_EQ(Huge.Error, "");
  EXPECT_EQ(Huge.Size, 513);
  const TOutcome Large =
      Verify(Function(eoREPEAT, "REPEAT", {Text("abc"), LargeInt(int64_t{1} << 40)}));
  EXPECT_EQ(Large.Size, 513);
}

}  // namespace
}  // namespace kolvex::verifier_test
