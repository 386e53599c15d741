/*
 * Declares custom functions on the engine, calls them from SQL and compares the rows that come
 * back. Declare records the result type, the parameter types and a body; a call in a SELECT raises
 * the engine's event, which finds the body by name, and the Variant it returns is converted to the
 * declared type. Declarations are refused while the engine is active, so the tests declare first
 * and open the database afterwards. The last test converts results directly, without engine or
 * database.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/params/kolvex_params.h"
#include "engine/components/session/database.h"
#include "engine/components/session/engine_component.h"
#include "engine/components/session/kolvex_function_results.h"
#include "engine/components/session/kolvex_functions.h"
#include "engine/components/tests/database_rows.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/base/data_types.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

using components_test::MessageOf;
using TFunctionBody = std::function<Variant(TKolvexParams&)>;

// Functions declared on the engine component and answered by one event
// that runs the body registered for the called name.
class KolvexFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The event's sender is the shared engine instance, not the component on which the handler was
    // set. A name without a body leaves Result as it came.
    Engine.SetOnCustomFunction([this](void* Sender, const std::string& FunctionName,
                                      TKolvexParams& Params, Variant& Result) {
      EXPECT_EQ(Sender, &GetEngineInstance());
      CalledNames.push_back(FunctionName);
      const auto body = Bodies.find(FunctionName);
      if (body != Bodies.end()) Result = body->second(Params);
    });
  }
  // The engine instance outlives the fixture, so it is stopped and put back to its defaults, or
  // one test's settings would reach the next.
  void TearDown() override {
    GetEngineInstance().SetActive(false);
    GetEngineInstance().SetDefaults();
  }

  TKolvexFunction& Declare(const std::string& Name, TFieldType ResultType, TFunctionBody Body,
                           std::vector<TFieldType> ParamTypes = {}) {
    TKolvexFunction& function = *Engine.Functions().CreateFunction(ResultType, Name);
    for (TFieldType type : ParamTypes) function.Params().CreateFunctionParam(type);
    // The event delivers names in upper case, so the body is filed that way; under "LongText" it
    // would not be found. The cast to unsigned char is needed because toupper is undefined for
    // negative values.
    std::string upper = Name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Bodies[upper] = std::move(Body);
    return function;
  }

  // The table has exactly one row, so a SELECT without a condition calls each function for that
  // row and gives one line of text.
  void OpenDatabase() {
    Database.SetDatabaseName("Functions");
    Database.SetDirectory(Folder.path());
    Database.Open();
    Database.Execute("CREATE TABLE parts (id INTEGER, notes MEMO)");
    Database.Execute("INSERT INTO parts VALUES (1, 'rail to rail')");
  }

  std::string SelectedRows(const std::string& Sql) {
    return components_test::SelectedRows(Database, Sql);
  }

  TKolvexEngine Engine{nullptr};
  std::map<std::string, TFunctionBody> Bodies;
  std::vector<std::string> CalledNames;
  // Members are destroyed in reverse order, so the database goes before the folder that holds its
  // files.
  testing::TempDirectory Folder;
  TKolvexDatabase Database{nullptr};
};

// Each declared result type, filled from results of several kinds, read
// back through SQL; NULL, a failing event and results that do not convert
// give NULL.
TEST_F(KolvexFunctionsTest, ResultsArriveInTheDeclaredType) {
  struct TCase {
    const char* Name;
    TFieldType ResultType;
    Variant Result;
    const char* Select;  // the column list; %s stands for the call
    std::string Expected;
  };
  // Some rows need arithmetic. FromCurrency counts ten-thousandths, so 12345 is 1.2345, and times
  // 10000 it is 12345 again. Day 45000 counted from 1899-12-30 is 2023-03-15, and the .75 (18:00)
  // is dropped by ftDate. Dividing 3 by 2 gives 1.5 only if the integer really became a float.
  const TCase cases[] = {
      {"LongText", ftString, Variant(std::string(600, 'x')), "LENGTH(%s)", "600"},
      {"IntegerAsText", ftString, Variant(int32_t{42}), "%s", "42"},
      {"TextAsInteger", ftInteger, Variant("12"), "%s + 1", "13"},
      {"NoNumber", ftInteger, Variant("twelve"), "%s", "NULL"},
      {"MemoText", ftMemo, Variant("abc"), "LENGTH(%s)", "3"},
      {"BlobBytes", ftBlob, Variant("abc"), "%s", "abc"},
      {"BlobOfNumber", ftBlob, Variant(int32_t{5}), "%s", "NULL"},
      {"FloatOfInteger", ftFloat, Variant(int32_t{3}), "%s / 2", "1.5"},
      {"SmallOfDouble", ftSmallint, Variant(7.0), "%s", "7"},
      {"Flag", ftBoolean, Variant(true), "%s", "True"},
      {"Day", ftDate, Variant::FromDateTime(45000.75), "%s", "2023-03-15"},
      {"Big", ftLargeint, Variant(int64_t{5'000'000'000}), "%s", "5000000000"},
      {"Money", ftBCD, Variant::FromCurrency(12345), "%s * 10000", "12345"},
      {"MoneyAsFloat", ftCurrency, Variant::FromCurrency(12345), "%s", "1.2345"},
      {"Untouched", ftInteger, Variant::Null(), "%s", "NULL"},
      {"Bytes", ftInteger, Variant(TBytes{1, 2}), "%s", "NULL"},
  };
  // Each body refers to its element of cases rather than to a copy, so the functions may be called
  // only while that array exists.
  for (const TCase& c : cases) Declare(c.Name, c.ResultType, [&c](TKolvexParams&) { return c.Result; });
  Declare("Raises", ftInteger, [](TKolvexParams&) -> Variant { throw std::runtime_error("no"); });
  OpenDatabase();

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string columns = c.Select;
    // Puts the call in place of the marker: "LENGTH(%s)" becomes "LENGTH(LongText())".
    columns.replace(columns.find("%s"), 2, std::string(c.Name) + "()");
    EXPECT_EQ(SelectedRows("SELECT " + columns + " FROM parts"), c.Expected);
  }
  // The exception costs only the value: the row still arrives, with its id beside the NULL.
  EXPECT_EQ(SelectedRows("SELECT id, Raises() FROM parts"), "1|NULL");
}

// Arguments arrive as named, typed parameters: a memo column by reference
// and an integer; the name is upper case whatever its spelling.
TEST_F(KolvexFunctionsTest, ArgumentsArriveAsParameters) {
  std::vector<std::string> seen;
  Declare(
      "Describe", ftString,
      [&seen](TKolvexParams& Params) {
        for (int i = 0; i < Params.Count(); ++i) {
          const TKolvexParam& param = *Params.Items(i);
          // Each entry reads name=value:type, so one comparison covers all three.
          seen.push_back(param.Name() + "=" + (param.IsNull() ? "NULL" : param.AsString()) + ":" +
                         std::to_string(param.DataType()));
        }
        return Variant(Params.Items(0)->AsString() + "#" + std::to_string(Params.Items(1)->AsInteger()));
      },
      {ftMemo, ftInteger});
  OpenDatabase();
  // The single row has id 1, so the second argument is 2.
  EXPECT_EQ(SelectedRows("SELECT describe(notes, id * 2) FROM parts"), "rail to rail#2");
  EXPECT_EQ(CalledNames, std::vector<std::string>{"DESCRIBE"});
  // A plain column is named after its table, column and position, an expression only after its
  // position.
  EXPECT_EQ(seen, (std::vector<std::string>{"parts_notes_1=rail to rail:" + std::to_string(ftMemo),
                                            "Param_2=2:" + std::to_string(ftInteger)}));

  // A long memo arrives whole; a NULL argument arrives cleared.
  Database.Execute("UPDATE parts SET notes = '" + std::string(600, 'y') + "'");
  // Without clearing, the entries of the first call would still stand at the front and be the ones
  // examined.
  seen.clear();
  // The length is 600 for the memo, 1 for "#" and 1 for "0", since a NULL parameter reads as
  // integer 0.
  EXPECT_EQ(SelectedRows("SELECT LENGTH(Describe(notes, CAST(NULL AS INTEGER))) FROM parts"), "602");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "Param_2=NULL:" + std::to_string(ftInteger));
}

// The declarations: shared names, the engine's definitions, what stops the
// engine's start, and changes refused while it runs.
TEST_F(KolvexFunctionsTest, DeclarationsAndTheirLimits) {
  TKolvexFunctions& functions = Engine.Functions();
  TKolvexFunction& first = *functions.CreateFunction(ftFloat, "Gain");
  first.Params().CreateFunctionParam(ftMemo);
  first.Params().CreateFunctionParam(ftGraphic);
  first.Params().CreateFunctionParam(ftTypedBinary);
  // A second declaration of a name is the first one's: it sets its type.
  TKolvexFunction& second = *functions.CreateFunction(ftInteger, "GAIN");
  // The second entry stays in the collection, but Items follows its name to the first declaration.
  // The definitions below still number two.
  EXPECT_EQ(functions.Items(1), &first);
  EXPECT_EQ(first.ResultType(), ftInteger);
  EXPECT_EQ(MessageOf([&] { functions.FunctionByName("Noise"); }), "Function 'Noise' not found");

  std::vector<TFunctionDefinition> definitions;
  functions.BuildDefinitions(definitions);
  ASSERT_EQ(definitions.size(), 2u);
  EXPECT_EQ(definitions[0].ResultType, kDataTypeInteger);
  EXPECT_EQ(definitions[0].ParamCount, 3);
  EXPECT_EQ(definitions[0].ParamDefinitions[0], (std::array<uint8_t, 2>{kDataTypeBlob, kSubTypeMemo}));
  EXPECT_EQ(definitions[0].ParamDefinitions[1],
            (std::array<uint8_t, 2>{kDataTypeBlob, kSubTypeGraphic}));
  // ftTypedBinary travels as a blob with no subtype of its own, unlike the memo and the graphic.
  EXPECT_EQ(definitions[0].ParamDefinitions[2], (std::array<uint8_t, 2>{kDataTypeBlob, 0}));

  Engine.SetActive(true);
  EXPECT_EQ(MessageOf([&] { functions.CreateFunction(ftInteger, "Late"); }),
            "Cannot perform this operation when the engine is active");
  EXPECT_EQ(MessageOf([&] { second.Params().CreateFunctionParam(ftInteger); }),
            "Cannot perform this operation when the engine is active");
  EXPECT_EQ(MessageOf([&] { first.Params().Items(0)->SetDataType(ftString); }),
            "Cannot perform this operation when the engine is active");
  Engine.SetActive(false);

  // An untyped function may be declared; it is the start that refuses it and leaves the engine
  // inactive.
  functions.CreateFunction(ftUnknown, "Untyped");
  EXPECT_EQ(MessageOf([&] { Engine.SetActive(true); }),
            "No function result type for function 'Untyped'");
  EXPECT_FALSE(Engine.Active());
  // Index 2 is "Untyped", after the two "Gain" entries. Giving it a result type lets the next
  // start get as far as its untyped parameter.
  functions.Function(2)->SetResultType(ftString);
  functions.Function(2)->Params().CreateFunctionParam(ftUnknown);
  EXPECT_EQ(MessageOf([&] { Engine.SetActive(true); }),
            "Function parameter data type missing for function 'Untyped'");
  EXPECT_FALSE(Engine.Active());

  TKolvexFunctions copy(nullptr);
  copy.Assign(functions);
  EXPECT_TRUE(copy.IsEqual(functions));
  EXPECT_TRUE(copy.Function(0)->Params().IsEqual(first.Params()));
}

// No result gives no block: NULL never arrives as an empty value.
TEST(FunctionResultImageTest, NullIsNoBlock) {
  // Null and empty variants, and bytes or lists that cannot convert, all give no block.
  EXPECT_FALSE(FunctionResultImage(Variant::Null(), kDataTypeInteger, 0).has_value());
  EXPECT_FALSE(FunctionResultImage(Variant(), kDataTypeString, 0).has_value());
  EXPECT_FALSE(FunctionResultImage(Variant(TBytes{1}), kDataTypeInteger, 0).has_value());
  EXPECT_FALSE(FunctionResultImage(Variant(std::vector<Variant>{}), kDataTypeString, 0).has_value());
  // An empty string is a value, not NULL: it gives a block of one zero byte.
  const auto text = FunctionResultImage(Variant(""), kDataTypeString, 0);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::vector<uint8_t>{0});
}

}  // namespace
}  // namespace kolvex
