// Texts through the parser, the verifier and the evaluator against one
// record of a small table: the value (shown as its text) or NULL each text
// gives, short-circuiting, the clock and RAND, custom functions and errors.
#include "engine/expr/eval/expression_evaluator.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/debug_check.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/eval/civil_dates.h"
#include "engine/expr/eval/evaluation_services.h"
#include "engine/expr/tests/fixed_clock_source.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/core/table_file/value_images.h"
#include "engine/expr/tests/grammar_test_support.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {
namespace {

using grammar_test::GrammarTest;
using grammar_test::TRaised;

// The table: its columns and one record, each column a null flag byte (1 =
// has a value) followed by its image at its offset.
struct TRecordColumn {
  const char* Name;
  uint8_t DataType;
  uint8_t SubType;
  // For strings this counts the terminator, so 21 holds 20 characters.
  int32_t DataSize;
};
// The order matters: a row's index gives its slot in the record, and index + 1 its field number.
// MakeRecord fills slots by index, so a row put in the middle shifts the values.
const TRecordColumn kRecordColumns[] = {
    {"Name", kDataTypeString, kSubTypeNone, 21},     // 'Ada Lovelace'
    {"Gain", kDataTypeFloat, kSubTypeNone, 8},       // 2.5
    {"Pins", kDataTypeInteger, kSubTypeNone, 4},     // 7
    {"Since", kDataTypeDate, kSubTypeNone, 4},       // 2024-02-28
    {"Blank", kDataTypeString, kSubTypeNone, 21},    // NULL
    {"Nothing", kDataTypeInteger, kSubTypeNone, 4},  // NULL
    {"Flag", kDataTypeBoolean, kSubTypeNone, 2},     // TRUE
};
// A slot must hold the flag byte and the longest image; 1 + 21 bytes fit.
constexpr int32_t kColumnRoom = 32;

std::vector<uint8_t> MakeRecord() {
  // The buffer starts zeroed, so Blank and Nothing, which are not filled below, keep flag 0 and
  // read as NULL.
  std::vector<uint8_t> Record(std::size(kRecordColumns) * kColumnRoom);
  // Asking for a column's image also marks the column as having a value.
  auto Image = [&](int Column) {
    Record[Column * kColumnRoom] = 1;
    return Record.data() + Column * kColumnRoom + 1;
  };
  std::strcpy(reinterpret_cast<char*>(Image(0)), "Ada Lovelace");
  WriteImage<double>(Image(1), 2.5);
  WriteImage<int32_t>(Image(2), 7);
  WriteImage<int32_t>(Image(3), static_cast<int32_t>(CivilDateToDayNumber({2024, 2, 28})));
  WriteImage<uint16_t>(Image(6), 1);
  return Record;
}

// The verifier calls this for a column name. It fills in the number, type and size that
// ReadRecordColumn relies on later, and false means there is no such column.
bool ResolveRecordColumn(void*, TExpToken* Column) {
  for (std::size_t i = 0; i < std::size(kRecordColumns); ++i) {
    // The name must match in letter case as well, unlike in the comparison of nodes.
    if (Column->FFieldName != kRecordColumns[i].Name) continue;
    Column->FFieldNumber = static_cast<uint16_t>(i + 1);
    Column->FDataType = kRecordColumns[i].DataType;
    Column->FSubType = kRecordColumns[i].SubType;
    // Setting the size also provides the value buffer that the column is read into.
    Column->SetDataSize(kRecordColumns[i].DataSize);
    return true;
  }
  return false;
}

int FieldReads = 0;

// Finds the slot from the field number, which starts at 1: Pins has number 3, so its flag is at
// byte 64 and its value at 65. The bytes are copied for a NULL too; the flag is what counts.
bool ReadRecordColumn(void*, const uint8_t* RecordBuffer, TExpToken* Column) {
  ++FieldReads;
  const uint8_t* Slot = RecordBuffer + (Column->FFieldNumber - 1) * kColumnRoom;
  Column->FIsNull = Slot[0] == 0;
  std::memcpy(Column->Value(), Slot + 1, static_cast<std::size_t>(Column->DataSize()));
  return true;
}

// Counted(n) gives n and counts its calls; Broken(n) raises; Silent(n) gives
// no result; Named(x) gives the name the hook saw for its argument.
int CountedCalls = 0;

bool Functions(void*, std::vector<TFunctionDefinition>& Definitions) {
  for (const char* Name : {"Counted", "Broken", "Silent"}) {
    TFunctionDefinition Definition;
    Definition.FunctionName = Name;
    Definition.ResultType = kDataTypeInteger;
    Definition.ParamCount = 1;
    Definition.ParamDefinitions[0] = {kDataTypeInteger, 0};
    Definitions.push_back(Definition);
  }
  TFunctionDefinition Named;
  Named.FunctionName = "Named";
  Named.ResultType = kDataTypeString;
  Named.ParamCount = 2;
  Named.ParamDefinitions[0] = {kDataTypeString, 0};
  Named.ParamDefinitions[1] = {kDataTypeString, 0};
  Definitions.push_back(Named);
  return true;
}

// Names arrive in upper case although they were registered as "Counted" and so on. A parameter's
// offset points at its null flag, and the value starts one byte later.
bool CallFunction(void*, const std::string& FunctionName, uint16_t, const TFieldDefinition* Params,
                  const void* Record, uint8_t, uint8_t,
                  std::optional<std::vector<uint8_t>>& Result) {
  const auto* Bytes = static_cast<const uint8_t*>(Record);
  if (FunctionName == "COUNTED") {
    ++CountedCalls;
    Result.emplace(4);
    std::memcpy(Result->data(), Bytes + Params[0].Offset + 1, 4);
  } else if (FunctionName == "BROKEN") {
    // The evaluator turns this exception into a NULL result, as the row for Broken(1) expects.
    throw std::runtime_error("broken");
  } else if (FunctionName == "NAMED") {
    // Besides both parameter names the text shows the second parameter's null flag: 0 for NULL, 1
    // for a value.
    const std::string Text = Params[0].FieldName + "|" + Params[1].FieldName + "|" +
                             std::to_string(Bytes[Params[1].Offset]);
    Result.emplace(Text.begin(), Text.end());
    // A string result has to bring its own terminator.
    Result->push_back(0);
  }
  // Silent comes here with Result still empty, which the evaluator takes as NULL although the call
  // reports success.
  return true;
}

using expr_test::TFixedSource;

class ExpressionEvaluatorTest : public GrammarTest {
 protected:
  // The engine is shared by the whole process. The function callbacks are set before Initialize
  // and removed after Reset, so they are in place for as long as the engine is initialised.
  ExpressionEvaluatorTest() {
    Verifier.FErrorCode = KOLVEX_INVALIDFILTER;
    Verifier.FErrorContext = "filter expression";
    Verifier.SetFieldCallback(nullptr, &ResolveRecordColumn);
    TDataEngine& Engine = GetDataEngine();
    Engine.SetGetCustomFunctionsCallback(nullptr, Functions);
    Engine.SetCustomFunctionCallback(nullptr, CallFunction);
    Engine.Initialize("kolvex.lck");
  }
  ~ExpressionEvaluatorTest() override {
    TDataEngine& Engine = GetDataEngine();
    Engine.Reset();
    Engine.SetGetCustomFunctionsCallback(nullptr, nullptr);
    Engine.SetCustomFunctionCallback(nullptr, nullptr);
    // The clock test installs a source that lives on its stack, so the engine must not keep the
    // pointer for later tests.
    Engine.SetClockRandomSource(nullptr);
  }

  // The verified tree of Text, evaluated for the record.
  TExpTokenHolder Evaluated(const std::string& Text) {
    TExpTokenHolder Tree = Parse(Text);
    // Verification has to come before evaluation: it resolves the columns and gives their nodes
    // the number and the buffer that the read callback uses.
    Verifier.VerifyExpression(Tree.get(), false, true);
    // The result is left in the root node, in its value and null flag, so the tree itself is
    // returned.
    EvaluateExpToken(Tree.get(), Record.data(), nullptr, 0, &ReadRecordColumn);
    return Tree;
  }

  // The value of Text as the engine writes it as text; "NULL" when NULL.
  std::string ValueOf(const std::string& Text) {
    TExpTokenHolder Tree = Evaluated(Text);
    if (Tree->FIsNull) return "NULL";
    if (Tree->FDataType == kDataTypeString || Tree->FDataType == kDataTypeBlob)
      return reinterpret_cast<const char*>(Tree->Value());
    // The conversion works in place: the image goes in at the front of the buffer and its text
    // comes out there, so the buffer must have room for the longer of the two.
    std::vector<uint8_t> Work(600);
    std::memcpy(Work.data(), Tree->Value(), static_cast<std::size_t>(Tree->DataSize()));
    EXPECT_TRUE(ConvertFieldValue(Tree->FDataType, Tree->DataSize(), Tree->FDataDecimals,
                                  kDataTypeString, 600, 0, Work))
        << Text;
    return reinterpret_cast<const char*>(Work.data());
  }

  // Each test has its own fixture and so its own record, and may overwrite it freely.
  std::vector<uint8_t> Record = MakeRecord();
  TExpressionVerifier Verifier{nullptr};
};

TEST_F(ExpressionEvaluatorTest, TextsGiveTheirValues) {
  // NULL rules to keep in mind: arithmetic with NULL gives NULL, but joining strings takes NULL as
  // empty. Comparisons give True or False even then: Nothing = NULL is True, and NULL sorts before
  // a value, so Blank < 'abc' is True. A string of blanks reaches a custom function flagged as
  // having no value, hence the 0 for Named('x', '  ').
  const struct {
    const char* Text;
    const char* Value;
  } rows[] = {
      // Operators, columns and the null rules.
      {"Pins + 1", "8"},
      {"-Pins", "-7"},
      {"NOT (Pins > 1)", "False"},
      {"Gain * 2", "5"},
      {"7 / 2", "3.5"},
      {"5 / 0", "NULL"},
      {"Nothing + 1", "NULL"},
      {"Since + 1", "2024-02-29"},
      {"Name + '!'", "Ada Lovelace!"},
      {"Blank + 'x'", "x"},
      {"Nothing IS NULL", "True"},
      {"Nothing = NULL", "True"},
      {"Pins IS NULL", "False"},
      {"Pins IS NOT NULL", "True"},
      {"Blank < 'abc'", "True"},
      {"Blank = 'abc'", "False"},
      {"Pins > 1 AND Gain < 3", "True"},
      {"Nothing = 1 OR Pins = 7", "True"},
      {"Flag", "True"},
      // Extended predicates.
      {"Pins BETWEEN 1 AND 7", "True"},
      {"Pins NOT BETWEEN 1 AND 6", "True"},
      {"Pins BETWEEN 8 AND 9", "False"},
      {"Name LIKE 'Ada%'", "True"},
      {"Name LIKE 'Ada!%%' ESCAPE '!'", "False"},
      {"'a%b' LIKE 'a!%b' ESCAPE '!'", "True"},
      {"Name NOT LIKE '%x%'", "True"},
      {"'a' NOT LIKE NULL", "True"},
      {"Blank LIKE '%'", "False"},
      {"Pins IN (1, 7, 9)", "True"},
      {"Pins NOT IN (1, 2)", "True"},
      {"NULL IN (NULL, 1)", "True"},
      {"Nothing IN (1, 2)", "False"},
      // Strings.
      {"UPPER(Name)", "ADA LOVELACE"},
      {"LOWER(Name)", "ada lovelace"},
      {"UPPER(Blank)", "NULL"},
      {"SUBSTRING(Name FROM 5 FOR 4)", "Love"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab"},
      {"REPLACE('a' WITH 'oo' IN Name)", "Adoo Lovelooce"},
      {"REPLACE('Ada Lovelace' WITH '' IN Name)", "NULL"},
      {"POS('Love' IN Name)", "5"},
      {"POS('x' IN Blank)", "0"},
      {"OCCURS('a' IN Name)", "2"},
      {"TRIM(LEADING 'A' FROM Name)", "da Lovelace"},
      {"TRIM(TRAILING 'e' FROM Name)", "Ada Lovelac"},
      {"TRIM(BOTH ' ' FROM '   ')", "NULL"},
      {"LENGTH(Name)", "12"},
      {"LENGTH(NULL)", "0"},
      {"LEFT(Name FOR 3)", "Ada"},
      {"LEFT('abc' FOR 5)", "abc"},
      {"RIGHT('abc' FOR 5)", "NULL"},
      {"RIGHT(Name FOR 4)", "lace"},
      {"LEFT(Name FOR -1)", "NULL"},
      {"REPEAT('ab', 3)", "ababab"},
      {"REPEAT('ab', 0)", "NULL"},
      {"CONCAT(Blank WITH 'x')", "x"},
      {"CONCAT(NULL WITH 'x')", "x"},
      {"NULL + 'x'", "x"},
      {"CONCAT(Name WITH '!')", "Ada Lovelace!"},
      // Conversion, dates and times.
      {"CAST('12' AS INTEGER) + 1", "13"},
      {"CAST('x' AS INTEGER)", "NULL"},
      {"CAST(Pins AS VARCHAR(10))", "7"},
      {"EXTRACT(YEAR FROM Since)", "2024"},
      {"EXTRACT(DAYOFYEAR FROM Since)", "59"},
      {"EXTRACT(MONTH FROM CAST(NULL AS DATE))", "NULL"},
      {"DAYSFROMMSECS(90000000)", "1"},
      {"HOURSFROMMSECS(90000000)", "1"},
      {"MSECSFROMMSECS(Nothing)", "NULL"},
      // Choices.
      {"IF(Pins > 1 THEN 'big' ELSE 'small')", "big"},
      {"IF(Nothing > 1 THEN 'big' ELSE 'small')", "small"},
      {"IFNULL(Nothing THEN 1 ELSE 2)", "1"},
      {"IFNULL(Pins THEN 1 ELSE 2)", "2"},
      {"COALESCE(Nothing, Pins, 3)", "7"},
      {"COALESCE(Nothing, Nothing)", "NULL"},
      {"NULLIF(Pins, 7)", "NULL"},
      {"NULLIF(Pins, 8)", "7"},
      // A choice has the type of its widest argument, whichever one it gives.
      {"-NULLIF(Pins, Gain)", "-7"},
      {"ABS(NULLIF(-Pins, 0.5))", "7"},
      {"CASE WHEN Pins = 1 THEN 'one' WHEN Pins = 7 THEN 'seven' ELSE 'many' END", "seven"},
      {"CASE Pins WHEN 2 THEN 'two' ELSE 'other' END", "other"},
      {"CASE WHEN FALSE THEN 1 END", "NULL"},
      // Numbers.
      {"ABS(-Pins)", "7"},
      {"ABS(Gain - 5)", "2.5"},
      {"ROUND(Gain)", "3"},
      {"ROUND(-2.5)", "-3"},
      {"ROUND(123.456 TO 1)", "123.5"},
      {"ROUND(17 TO 1)", "17"},
      {"TRUNCATE(1.256 TO 2)", "1.25"},
      {"MOD(7, -2)", "1"},
      {"MOD(5, 0)", "NULL"},
      {"SIGN(-0.5)", "-1"},
      {"CEILING(2.1)", "3"},
      {"FLOOR(-2.1)", "-3"},
      {"POWER(2, 10)", "1024"},
      {"POWER(Nothing, 2)", "NULL"},
      {"SQRT(16)", "4"},
      {"LOG(0)", "NULL"},
      {"ACOS(2)", "NULL"},
      {"ABS(Nothing)", "NULL"},
      // Aggregates give the row's value; the statement accumulates.
      {"SUM(Pins)", "7"},
      {"MAX(Name)", "Ada Lovelace"},
      // Custom functions.
      {"Counted(Pins)", "7"},
      {"Broken(1)", "NULL"},
      {"Silent(1)", "NULL"},
      {"Named(Name, Blank)", "_Name_1|_Blank_2|0"},
      {"Named('x', '  ')", "Param_1|Param_2|0"},
  };
  for (const auto& Row : rows) EXPECT_EQ(ValueOf(Row.Text), Row.Value) << Row.Text;
}

TEST_F(ExpressionEvaluatorTest, AndAndOrSkipTheRightSideWhenTheLeftDecides) {
  // Calls is how often Counted may run for the row. Nothing = 1 counts as False and not as
  // unknown, so it decides an AND and leaves the right side unevaluated.
  const struct {
    const char* Text;
    int Calls;
    const char* Value;
  } rows[] = {
      {"Pins = 1 AND Counted(1) = 1", 0, "False"},
      {"Nothing = 1 AND Counted(1) = 1", 0, "False"},
      {"Pins = 7 OR Counted(1) = 1", 0, "True"},
      {"Pins = 7 AND Counted(1) = 1", 1, "True"},
      {"Pins = 1 OR Counted(2) = 1", 1, "False"},
      {"COALESCE(Pins, Counted(1))", 0, "7"},
      {"IF(Pins = 7 THEN 1 ELSE Counted(2))", 0, "1"},
  };
  for (const auto& Row : rows) {
    // The counter is global and would otherwise add up over the rows.
    CountedCalls = 0;
    EXPECT_EQ(ValueOf(Row.Text), Row.Value) << Row.Text;
    EXPECT_EQ(CountedCalls, Row.Calls) << Row.Text;
  }
}

// Values and null flags stay in the nodes between evaluations, so a row must not see what the row
// before it left there.
TEST_F(ExpressionEvaluatorTest, OneTreeEvaluatesRowAfterRow) {
  TExpTokenHolder Tree = Parse("IF(Pins > 5 THEN UPPER(Name) ELSE Blank + '-')");
  Verifier.VerifyExpression(Tree.get(), false, true);
  for (int Round = 0; Round < 3; ++Round) {
    // Pins is 7, then 1, then 7 again. The middle round takes the ELSE branch, where NULL + '-'
    // gives "-", and the last round has to bring back the longer text in full.
    WriteImage<int32_t>(Record.data() + 2 * kColumnRoom + 1, Round == 1 ? 1 : 7);
    EvaluateExpToken(Tree.get(), Record.data(), nullptr, 0, &ReadRecordColumn);
    EXPECT_FALSE(Tree->FIsNull);
    EXPECT_STREQ(reinterpret_cast<const char*>(Tree->Value()), Round == 1 ? "-" : "ADA LOVELACE");
  }
}

TEST_F(ExpressionEvaluatorTest, RewrittenComparisonsUsePartialLengthAndCase) {
  // A partial length of 3 compares three characters: 'Ada' equals 'ada' when case is ignored and
  // differs when it is not. With <> the same match gives False. A length of 0 compares the whole
  // value, and a NULL column does not match 'x' even with a partial length.
  const struct {
    const char* Text;
    int32_t PartialLength;
    bool CaseInsensitive;
    bool Expected;
  } rows[] = {
      {"Name = 'ada xyz'", 3, true, true},   {"Name = 'ada xyz'", 3, false, false},
      {"Name = 'Ada xyz'", 0, false, false}, {"Name <> 'ADA'", 3, true, false},
      {"Blank = 'x'", 1, true, false},       {"Pins = 7", 0, false, true},
  };
  for (const auto& Row : rows) {
    TExpTokenHolder Tree = Parse(Row.Text);
    Verifier.VerifyExpression(Tree.get(), false, true);
    // The node is changed after verification, which sees the ordinary comparison the parser made;
    // etCOMPARE makes the evaluator use the two settings below.
    Tree->FTokenType = etCOMPARE;
    Tree->FPartialLength = Row.PartialLength;
    Tree->FCaseInsensitive = Row.CaseInsensitive;
    EvaluateExpToken(Tree.get(), Record.data(), nullptr, 0, &ReadRecordColumn);
    // A Boolean value is a 16-bit image holding 1 or 0.
    EXPECT_EQ(ReadImage<uint16_t>(Tree->Value()), Row.Expected ? 1 : 0) << Row.Text;
  }
}

TEST_F(ExpressionEvaluatorTest, TheClockAndRandComeFromTheEngineSource) {
  TFixedSource Fixed;
  // The time is in milliseconds since midnight. The five extra milliseconds are printed without
  // leading zeros, so the expected text ends in ".5".
  Fixed.FNow = {static_cast<int32_t>(CivilDateToDayNumber({2026, 12, 12})), 17 * 3600000 + 5};
  Fixed.FRandom = 0.75;
  GetDataEngine().SetClockRandomSource(&Fixed);
  EXPECT_EQ(ValueOf("CURRENT_DATE"), "2026-12-12");
  EXPECT_EQ(ValueOf("CURRENT_TIME"), "17:00:00.5");
  EXPECT_EQ(ValueOf("CURRENT_TIMESTAMP"), "2026-12-12 17:00:00.5");
  EXPECT_EQ(ValueOf("RAND()"), "0.75");
  // The source's fraction is scaled and cut: 0.75 * 10 = 7.5 gives 7. A NULL range gives the plain
  // fraction, as without RANGE.
  EXPECT_EQ(ValueOf("RAND(RANGE 10)"), "7");
  EXPECT_EQ(ValueOf("RAND(RANGE Nothing)"), "0.75");
  // The value changes from call to call, so its length is checked instead: 36 characters and the
  // two braces.
  EXPECT_EQ(ValueOf("CURRENT_GUID").size(), 38u);
}

// SQRT(-1) raises, while LOG(0) and ACOS(2) in the value table give NULL.
TEST_F(ExpressionEvaluatorTest, ErrorsRaise) {
  // A result arithmetic cannot give.
  try {
    ValueOf("SQRT(-1)");
    ADD_FAILURE() << "SQRT(-1) gave a value";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_SQLEXEC);
  }
  // A column with nobody to read it.
  TExpTokenHolder Tree = Parse("Pins + 1");
  Verifier.VerifyExpression(Tree.get(), false, true);
  try {
    // The tree passed verification, so the error comes from evaluating it without a read callback.
    // The message names the column, and line and column point to its place in the text.
    EvaluateExpToken(Tree.get(), Record.data(), nullptr, 0, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(
        TRaised({e.ErrorCode, e.ErrorMessage, e.ErrorLine, e.ErrorColumn}),
        TRaised({KOLVEX_SQLPARSE, "Internal error: Column \"Pins\" specified illegally", 1, 1}));
  }
}

// A tree whose shape breaks what the parser and the verifier give each kind
// of node fails a debug check instead of reading through the missing node.
TEST_F(ExpressionEvaluatorTest, ABrokenTreeShapeFailsADebugCheck) {
#ifndef KOLVEX_DEBUG_CHECKS
  GTEST_SKIP() << "this build has no debug checks";
#else
  const struct {
    const char* Text;
    // The lambdas capture nothing, so they convert to plain function pointers. They run after
    // verification, which means the damage meets the evaluator first.
    void (*Break)(TExpToken& Root);
    // This is the text of the check that fails, compared letter for letter, so rewording that
    // check in the evaluator means changing it here too.
    std::string Condition;
  } rows[] = {
      {"Pins + 1", [](TExpToken& Root) { FreeExpTokenTree(Root.FRightExpToken); },
       "Token.FLeftExpToken != nullptr && Token.FRightExpToken != nullptr"},
      {"UPPER(Name)", [](TExpToken& Root) { FreeExpTokenTree(Root.FArgumentExpTokens[0]); },
       "Arg != nullptr"},
      {"CASE Pins WHEN 7 THEN 'a' END",
       [](TExpToken& Root) {
         // Argument 1 of a CASE holds its results, one per option and then the ELSE result. With
         // one option there must be two; removing the last leaves one, and 1 is not 1 + 1.
         std::vector<TExpToken*>& Results = Root.GetArgumentExpToken(1)->FArgumentExpTokens;
         FreeExpTokenTree(Results.back());  // the ELSE result
         // The entry itself must go too, since a null entry would still be counted.
         Results.pop_back();
       },
       "Results.ArgumentCount() == Options.ArgumentCount() + 1"},
  };
  for (const auto& Row : rows) {
    TExpTokenHolder Tree = Parse(Row.Text);
    Verifier.VerifyExpression(Tree.get(), false, true);
    // Freeing a node also clears the parent's pointer, so the check finds null and the holder does
    // not free the node twice.
    Row.Break(*Tree);
    try {
      EvaluateExpToken(Tree.get(), Record.data(), nullptr, 0, &ReadRecordColumn);
      ADD_FAILURE() << Row.Text << " evaluated";
    } catch (const EKolvexCheckFailed& e) {
      EXPECT_EQ(e.Condition, Row.Condition) << Row.Text;
    }
  }
#endif
}

// ---- Text search on one value, through the installed data sources ----

// The data sources of these tests are cursors.
TReadCursor* CursorOf(void* DataSource) {
  // A void pointer must be cast back to the type it was made from, TDataCursor; the step to the
  // base class then adjusts the address if needed.
  return static_cast<TDataCursor*>(DataSource);
}
bool LastAutoIncOf(void*, int32_t& Value) {
  // A value other than 0 tells a real answer from the 0 given without a source.
  Value = 41;
  return true;
}

TEST_F(ExpressionEvaluatorTest, DataSourcesAnswerTextSearchCustomNamesAndLastAutoInc) {
  Record[0] = 1;
  // The text has 20 characters and fills the 21 bytes of Name with its terminator.
  std::strcpy(reinterpret_cast<char*>(Record.data() + 1), "Green sky, green SEA");
  // Words match in any letter case and order, and * stands for any ending. 's* gr*' counts sky and
  // SEA for the first pattern and both greens for the second, 4 together. 'the' answers True
  // although the value does not contain it.
  const struct {
    const char* Text;
    const char* Value;
  } rows[] = {
      {"TEXTSEARCH('gre*' IN Name)", "True"}, {"TEXTSEARCH('blue' IN Name)", "False"},
      {"TEXTSEARCH('the' IN Name)", "True"},  {"TEXTSEARCH('sky green' IN Name)", "True"},
      {"TEXTOCCURS('green' IN Name)", "2"},   {"TEXTOCCURS('s* gr*' IN Name)", "4"},
  };
  // Without a data source there is nothing to search.
  EXPECT_EQ(ValueOf(rows[0].Text), "False");
  // The count takes the same way out as the search: 0 without a source, where a cursor gives 2.
  EXPECT_EQ(ValueOf(rows[4].Text), "0");
  // A cursor on "Colours", whose word parameters are the engine's defaults.
  testing::TempDirectory Folder;
  TDataSession& Session = testing::StartTestSession();
  TDataDirectory& Directory =
      Session.OpenDataDirectory("Colours", Folder.path() + "/", false, false);
  testing::CreateTestTable(Directory, "Colours");
  auto Cursor = std::make_unique<TDataCursor>(Directory);
  Cursor->SetTableName("Colours");
  Cursor->OpenCursor();
  void* const Source = Cursor.get();
  TEvaluationServices Services;
  Services.DataSourceCursor = CursorOf;
  Services.DataSourceLastAutoIncID = LastAutoIncOf;
  auto WithSource = [&](const char* Text) {
    TExpTokenHolder Tree = Parse(Text);
    Verifier.VerifyExpression(Tree.get(), false, true);
    // Argument 1 is the searched column. The verifier here knows no tables, so the source is
    // attached by hand, after verification and before evaluation.
    Tree->GetArgumentExpToken(1)->FDataSource = Source;
    // The services turn the opaque source pointer into a cursor, so source and services are both
    // needed.
    EvaluateExpToken(Tree.get(), Record.data(), nullptr, 0, &ReadRecordColumn, &Services);
    std::vector<uint8_t> Work(600);
    std::memcpy(Work.data(), Tree->Value(), static_cast<std::size_t>(Tree->DataSize()));
    ConvertFieldValue(Tree->FDataType, Tree->DataSize(), 0, kDataTypeString, 600, 0, Work);
    return std::string(reinterpret_cast<const char*>(Work.data()));
  };
  for (const auto& Row : rows) EXPECT_EQ(WithSource(Row.Text), Row.Value) << Row.Text;

  // A custom function on a source table names its column arguments by the
  // table; LASTAUTOINC asks the source table.
  TExpTokenHolder Named = Parse("Named('x', Name)");
  Verifier.VerifyExpression(Named.get(), false, true);
  // The function node and its column argument both get the source; with it the name becomes
  // Colours_Name_2, where the value table has _Name_2 style names without a table. The constant
  // stays Param_1.
  Named->FDataSource = Named->GetArgumentExpToken(1)->FDataSource = Source;
  EvaluateExpToken(Named.get(), Record.data(), nullptr, 0, &ReadRecordColumn, &Services);
  EXPECT_STREQ(reinterpret_cast<const char*>(Named->Value()), "Param_1|Colours_Name_2|1");
  // The node is built by hand, so type, size and operator must be set before it is evaluated. It
  // reads no column, which is why record and read callback can be null.
  TExpToken LastAutoInc;
  LastAutoInc.FTokenType = etFUNC;
  LastAutoInc.FTokenOperator = eoLASTAUTOINC;
  LastAutoInc.FDataType = kDataTypeInteger;
  LastAutoInc.SetDataSize(4);
  EvaluateExpToken(&LastAutoInc, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(ReadImage<int32_t>(LastAutoInc.Value()), 0) << "no source table";
  LastAutoInc.FDataSource = Source;
  EvaluateExpToken(&LastAutoInc, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(ReadImage<int32_t>(LastAutoInc.Value()), 0) << "no services: no source table";
  // Source and services together give the 41; with either one missing the result was 0.
  EvaluateExpToken(&LastAutoInc, nullptr, nullptr, 0, nullptr, &Services);
  EXPECT_EQ(ReadImage<int32_t>(LastAutoInc.Value()), 41);
  // The cursor works on the session's directory, so it goes before the session is closed. The
  // temporary folder, declared first, is removed last.
  Cursor.reset();
  GetDataSessions().CloseDataSession(&Session);
}

// IN (SELECT ...) asks the sub-query for its rows for the current outer row.
int64_t SubQueryRows = 0;
// The address of the row counter doubles as the sub-query's identity, so the check shows that the
// evaluator passes on the pointer it found in the condition.
int64_t SubSelectRecordCountOf(void* SubQuery, TExpToken& Condition) {
  EXPECT_EQ(SubQuery, &SubQueryRows);
  EXPECT_TRUE(Condition.FTokenOperator == eoSUBIN || Condition.FTokenOperator == eoNOTSUBIN);
  return SubQueryRows;
}

TEST(SubSelectIn, TrueWhenTheSubQueryHasRowsForTheRow) {
  TEvaluationServices Services;
  Services.SubSelectRecordCount = SubSelectRecordCountOf;
  for (const TExpOperator Operator : {eoSUBIN, eoNOTSUBIN}) {
    TExpToken Value;
    TExpToken SubSelect;
    SubSelect.FTokenType = etFIELD;
    // The second argument stands for the SELECT, and its source object is what the evaluator hands
    // to the callback.
    SubSelect.FSourceObject = &SubQueryRows;
    TExpToken Condition;
    Condition.FTokenType = etEXTBINARY;
    Condition.FTokenOperator = Operator;
    Condition.FDataType = kDataTypeBoolean;
    Condition.SetDataSize(2);
    Condition.SetArgumentExpToken(0, &Value);
    Condition.SetArgumentExpToken(1, &SubSelect);
    for (const int64_t Rows : {0, 3}) {
      SubQueryRows = Rows;
      // No record is needed, since the answer depends on the row count from the callback alone.
      EvaluateExpToken(&Condition, nullptr, nullptr, 0, nullptr, &Services);
      // The comparison binds tighter than the choice, so this expects 1 for IN with 3 rows and for
      // NOT IN with 0 rows, and 0 for the other two pairs.
      EXPECT_EQ(ReadImage<uint16_t>(Condition.Value()), (Rows > 0) == (Operator == eoSUBIN) ? 1 : 0)
          << int(Operator) << " " << Rows;
    }
  }
}

// ---- The value routines the evaluator reads arguments with ----

TEST(ValueReading, IntegerAndFloatViewsOfValues) {
  // One array, as large as a BCD image, is reused for the smaller types, so bytes of an earlier
  // value remain behind a shorter one.
  std::array<uint8_t, kBcdSize> Image{};
  // The number needs more than 32 bits: the integer view keeps the low half, 9, while the float
  // view gives it whole.
  WriteImage<int64_t>(Image.data(), (int64_t{5} << 32) + 9);
  EXPECT_EQ(ValueAsInteger(kDataTypeLargeInt, Image.data()), 9);
  EXPECT_EQ(ValueAsFloat(kDataTypeLargeInt, Image.data()),
            static_cast<long double>((int64_t{5} << 32) + 9));
  WriteImage<uint16_t>(Image.data(), 65535);
  EXPECT_EQ(ValueAsInteger(kDataTypeWord, Image.data()), 65535);
  // The same 16 bits are read as signed here, so 65535 becomes -1.
  EXPECT_EQ(ValueAsInteger(kDataTypeSmallInt, Image.data()), -1);
  // The image still holds 65535, so the 0 comes from the type, which has no integer view.
  EXPECT_EQ(ValueAsInteger(kDataTypeBoolean, Image.data()), 0);
  EXPECT_EQ(ValueAsInteger(kDataTypeFloat, Image.data()), 0);
  // 123456 with four decimals stands for 12.3456.
  WriteCurrencyImage(Image.data(), 4, 123456);
  EXPECT_EQ(ValueAsFloat(kDataTypeBcd, Image.data()), 12.3456L);
  // A date has no float view and gives 0, whatever the image holds.
  EXPECT_EQ(ValueAsFloat(kDataTypeDate, Image.data()), 0);
}

}  // namespace
}  // namespace kolvex
