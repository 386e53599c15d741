/*
 * Checks parameter lists on their own and with running statements. GetParamDefinitions packs the
 * values into engine definitions and one value buffer; SetParamDefinitions turns these back into a
 * list, and a prepared statement takes them for its "?" marks. Items with the same name share the
 * value held by the first of them. Other tests cover the stored byte form, files and streams, and
 * what a change of type does to a value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/params/kolvex_params.h"
#include "engine/components/session/database.h"
#include "engine/components/tests/database_rows.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/base/data_types.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/sql/statement/query_statement.h"
#include "platform/dataset/streams.h"

namespace kolvex {
namespace {

using components_test::MessageOf;

// A name used twice is one value: set through either occurrence, sent at
// both positions.
TEST(KolvexParamsTest, RepeatedNamesShareOneValue) {
  TKolvexParams params;
  params.AddParam()->SetName("p");
  params.AddParam()->SetName("q");
  // Differs from the first name only in case, and names match without regard to case, so this
  // counts as a second occurrence of it.
  params.AddParam()->SetName("P");
  params.ParamByName("p")->SetAsInteger(5);
  params.Param(2)->SetAsFloat(1.5);  // lands on the first "p"
  // Items gives the item that holds the value, the first one with that name, while Param gives the
  // item at the index itself.
  EXPECT_EQ(params.Items(2), params.Param(0));
  EXPECT_EQ(params.Items(2)->AsFloat(), 1.5);
  // Needed before the definitions are built: an item without a type is refused, as the last check
  // of this test shows.
  params.Param(1)->SetAsString("q");

  const TParamImages images = params.GetParamDefinitions();
  ASSERT_EQ(images.Definitions.size(), 3u);
  for (int index : {0, 2}) {
    const TFieldDefinition& definition = images.Definitions[index];
    EXPECT_EQ(definition.DataType, kDataTypeFloat);
    EXPECT_EQ(definition.FieldName, "p");
    double value = 0;
    // Offset points at a flag byte, 0 for NULL, and the value starts one byte later. A double
    // there need not be aligned, hence the copy.
    std::memcpy(&value, &images.ValueBuffer[definition.Offset + 1], sizeof value);
    EXPECT_EQ(value, 1.5);
  }

  // A renamed first item leaves the later one its own value holder.
  params.Param(0)->SetName("other");
  EXPECT_EQ(params.Items(2), params.Param(2));
  // The value set through index 2 went to the first item, so this one has never had a value or a
  // type of its own.
  EXPECT_TRUE(params.Items(2)->IsNull());
  EXPECT_EQ(MessageOf([&] { params.ParamByName("none"); }), "Parameter 'none' not found");
  EXPECT_EQ(MessageOf([&] { params.GetParamDefinitions(); }), "Field 'P' is of an unknown type");
}

// One parameter and the engine definition expected for it. DataSize leaves out the flag byte in
// front of the value, but for strings it includes the closing zero, so "OPA 1" takes 6.
struct TImageCase {
  const char* Name;
  // Gives the parameter its type and value, or the type alone to leave it NULL.
  std::function<void(TKolvexParam&)> Set;
  uint8_t DataType, SubType;
  uint16_t DataSize;
};

// Every parameter type through the engine form and back: the engine type,
// the image size, and the same type and value read back.
TEST(KolvexParamsTest, EveryTypeSurvivesTheEngineForm) {
  // Several types share one engine type and are told apart by the subtype: currency travels as a
  // float marked as money, fixed char as a string, memo and graphic as BLOBs. Losing the subtype
  // would bring them back as the plain type, and the type comparison below would fail.
  const TImageCase cases[] = {
      {"smallint", [](TKolvexParam& p) { p.SetAsSmallInt(-3); }, kDataTypeSmallInt, 0, 2},
      {"word", [](TKolvexParam& p) { p.SetAsWord(65535); }, kDataTypeWord, 0, 2},
      {"boolean", [](TKolvexParam& p) { p.SetAsBoolean(true); }, kDataTypeBoolean, 0, 2},
      {"integer", [](TKolvexParam& p) { p.SetAsInteger(-70000); }, kDataTypeInteger, 0, 4},
      {"date", [](TKolvexParam& p) { p.SetAsDate(45000); }, kDataTypeDate, 0, 4},
      {"time", [](TKolvexParam& p) { p.SetAsTime(0.75); }, kDataTypeTime, 0, 4},
      {"float", [](TKolvexParam& p) { p.SetAsFloat(-2.5e-3); }, kDataTypeFloat, 0, 8},
      {"currency", [](TKolvexParam& p) { p.SetAsCurrency(12345); }, kDataTypeFloat,
       kSubTypeMoney, 8},
      {"timestamp", [](TKolvexParam& p) { p.SetAsDateTime(45000.25); }, kDataTypeTimestamp, 0,
       8},
      {"largeint", [](TKolvexParam& p) { p.SetAsLargeInt(-5'000'000'000); }, kDataTypeLargeInt,
       0, 8},
      {"bcd", [](TKolvexParam& p) { p.SetAsBCD(-1234567); }, kDataTypeBcd, 0, 34},
      {"bytes",
       [](TKolvexParam& p) {
         // The type is set before the value because a new type clears the value the parameter
         // holds.
         p.SetDataType(ftBytes);
         p.SetValue(Variant(TBytes{0, 1, 2}));
       },
       kDataTypeBytes, 0, 3},
      {"string", [](TKolvexParam& p) { p.SetAsString("OPA 1"); }, kDataTypeString, 0, 6},
      {"fixed char",
       [](TKolvexParam& p) {
         p.SetDataType(ftFixedChar);
         p.SetValue(Variant("ab  "));
       },
       kDataTypeString, kSubTypeFixedChar, 5},
      {"memo", [](TKolvexParam& p) { p.SetAsMemo("line\r\nline"); }, kDataTypeBlob,
       kSubTypeMemo, kBlobParamImageSize},
      {"blob", [](TKolvexParam& p) { p.SetAsBlob(std::string("\0\xFF", 2)); }, kDataTypeBlob, 0,
       kBlobParamImageSize},
      {"graphic",
       [](TKolvexParam& p) {
         p.SetDataType(ftGraphic);
         p.SetValue(Variant("img"));
       },
       kDataTypeBlob, kSubTypeGraphic, kBlobParamImageSize},
      {"NULL integer", [](TKolvexParam& p) { p.SetDataType(ftInteger); }, kDataTypeInteger, 0, 4},
  };
  for (const TImageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKolvexParams sent;
    TKolvexParam& param = *sent.AddParam();
    param.SetName(c.Name);
    c.Set(param);
    const TParamImages images = sent.GetParamDefinitions();
    ASSERT_EQ(images.Definitions.size(), 1u);
    EXPECT_EQ(images.Definitions[0].DataType, c.DataType);
    EXPECT_EQ(images.Definitions[0].SubType, c.SubType);
    EXPECT_EQ(images.Definitions[0].DataSize, c.DataSize);

    TKolvexParams received;
    // A leftover item, to show that the received definitions replace the list instead of adding to
    // it.
    received.CreateParam(ftInteger, "dropped");
    // Definitions and buffer must come from the same images object, since each Offset counts into
    // that buffer.
    received.SetParamDefinitions(images.Definitions, images.ValueBuffer.data());
    ASSERT_EQ(received.Count(), 1);
    EXPECT_EQ(received.Param(0)->Name(), c.Name);
    EXPECT_EQ(received.Param(0)->DataType(), param.DataType());
    EXPECT_EQ(received.Param(0)->IsNull(), param.IsNull());
    EXPECT_EQ(received.Param(0)->Value(), param.Value());
  }
}

// Strings: past 512 characters a memo; an empty or blank string is NULL,
// trailing blanks go; fixed-width text keeps its blanks.
TEST(KolvexParamsTest, StringsByLengthAndBlanks) {
  TKolvexParams params;
  // 600 characters are past the limit and go as a memo. The next string, at exactly 512, is still
  // a string, with a size of 513 for its closing zero.
  params.AddParam()->SetAsString(std::string(600, 'x'));
  params.AddParam()->SetAsString(std::string(512, 'y'));
  params.AddParam()->SetAsString("");
  params.AddParam()->SetAsString("ab  ");
  TKolvexParam* fixed = params.CreateParam(ftFixedChar, "fixed");
  fixed->SetValue(Variant("   "));
  const TParamImages images = params.GetParamDefinitions();
  EXPECT_EQ(images.Definitions[0].DataType, kDataTypeBlob);
  EXPECT_EQ(images.Definitions[0].SubType, kSubTypeMemo);
  EXPECT_EQ(images.Definitions[1].DataType, kDataTypeString);
  EXPECT_EQ(images.Definitions[1].DataSize, 513);
  const auto flag = [&](int index) { return images.ValueBuffer[images.Definitions[index].Offset]; };
  const auto text = [&](int index) {
    // Reads up to the first zero byte, so it relies on the image being closed by one.
    return std::string(
        reinterpret_cast<const char*>(&images.ValueBuffer[images.Definitions[index].Offset + 1]));
  };
  EXPECT_EQ(flag(2), 0);
  EXPECT_EQ(flag(3), 1);
  EXPECT_EQ(text(3), "ab");
  EXPECT_EQ(flag(4), 1);
  EXPECT_EQ(text(4), "   ");
}

// Gives each test an open database in a temporary folder and a way to run a prepared statement
// with a parameter list.
class KolvexParamsStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database.SetDatabaseName("ParamsStatement");
    Database.SetDirectory(Folder.path());
    Database.Open();
  }
  // The engine instance is not a member of the fixture, so it has to be shut down here. This
  // happens while the database object and its folder still exist.
  void TearDown() override { GetEngineInstance().SetActive(false); }

  static void Run(TQueryStatement& Statement, const TKolvexParams& Params) {
    // Kept in a local until the statement has run, because the call gets a raw pointer into its
    // buffer.
    const TParamImages images = Params.GetParamDefinitions();
    const std::vector<const TFieldDefinition*> definitions = images.DefinitionList();
    TDataCursor* result = nullptr;
    std::string plan;
    Statement.ExecuteStatement(result, definitions, images.ValueBuffer.data(),
                               /*GenPlan=*/false, plan);
  }

  std::string SelectedRows(const std::string& Sql) {
    return components_test::SelectedRows(Database, Sql);
  }

  // Declared before the database and so destroyed after it: the folder outlives the object that
  // uses it.
  testing::TempDirectory Folder;
  TKolvexDatabase Database{nullptr};
};

// Values of every column type go in through named parameters and come
// back as given; a name used twice fills both columns.
TEST_F(KolvexParamsStatementTest, EveryTypeReachesItsColumn) {
  Database.Execute(
      "CREATE TABLE parts (i INTEGER, s SMALLINT, w WORD, b BOOLEAN, f FLOAT, m MONEY, "
      "d DECIMAL(20,4), dt DATE, tm TIME, ts TIMESTAMP, l LARGEINT, v VARCHAR(20), c CHAR(4), "
      "n MEMO, bl BLOB, by BYTES(3), vb VARBYTES(8), v2 VARCHAR(20))");
  TKolvexParams params;
  TSQLTextPosition position;
  int32_t lastLine = 0, lastColumn = 0;
  std::string text;
  // Creates 18 items in the order of the marks, with "v" at places 12 and 18. Setting it once by
  // name below is enough for both columns.
  params.ParseSQL(
      "INSERT INTO parts VALUES (:i, :s, :w, :b, :f, :m, :d, :dt, :tm, :ts, :l, :v, :c, :n, "
      ":bl, :by, :vb, :v)",
      position, lastLine, lastColumn, /*CreateParams=*/true, text);
  params.ParamByName("i")->SetAsInteger(-7);
  params.ParamByName("s")->SetAsSmallInt(-3);
  params.ParamByName("w")->SetAsWord(65535);
  params.ParamByName("b")->SetAsBoolean(true);
  params.ParamByName("f")->SetAsFloat(2.5);
  params.ParamByName("m")->SetAsCurrency(12345);
  // Currency and BCD values are whole numbers of ten-thousandths: -1234500 is read back as
  // -123.4500, and the 12345 above as 1.2345.
  params.ParamByName("d")->SetAsBCD(-1234500);
  // Dates are day numbers and the fraction is the time of day: 45000 is 2023-03-15, 0.75 is 18:00,
  // and 45000.5 is noon on that date.
  params.ParamByName("dt")->SetAsDate(45000);
  params.ParamByName("tm")->SetAsTime(0.75);
  params.ParamByName("ts")->SetAsDateTime(45000.5);
  params.ParamByName("l")->SetAsLargeInt(5'000'000'000);
  params.ParamByName("v")->SetAsString("OPA-1");
  params.ParamByName("c")->SetDataType(ftFixedChar);
  params.ParamByName("c")->SetValue(Variant("ab"));
  params.ParamByName("n")->SetAsMemo("low noise");
  params.ParamByName("bl")->SetAsBlob("AB");
  params.ParamByName("by")->SetDataType(ftBytes);
  params.ParamByName("by")->SetValue(Variant(TBytes{'x', 'y', 'z'}));
  params.ParamByName("vb")->SetDataType(ftVarBytes);
  params.ParamByName("vb")->SetValue(Variant(TBytes{'q'}));
  TQueryStatement statement(*Database.Handle());
  statement.PrepareStatement(text, 1, 1);
  Run(statement, params);
  EXPECT_EQ(statement.RowsAffected(), 1);
  EXPECT_EQ(SelectedRows("SELECT * FROM parts"),
            "-7|-3|65535|True|2.5|1.2345|-123.4500|2023-03-15|18:00|2023-03-15 12:00|"
            "5000000000|OPA-1|ab|low noise|AB|xyz|q|OPA-1");
}

// One prepared statement run twice: a memo shorter than the one before it
// is compared whole, not with the tail of the longer one.
TEST_F(KolvexParamsStatementTest, ShorterMemoAfterALongerOne) {
  Database.Execute("CREATE TABLE notes (id INTEGER, body MEMO)");
  Database.Execute("INSERT INTO notes VALUES (1, 'short')");
  Database.Execute("INSERT INTO notes VALUES (2, 'a much longer note')");
  TQueryStatement statement(*Database.Handle());
  // Adding 10 to the id tells the copies from their sources: the first run copies row 2 as 12, the
  // second copies row 1 as 11.
  statement.PrepareStatement("INSERT INTO notes SELECT id + 10, body FROM notes WHERE body = ?", 1,
                             1);
  TKolvexParams params;
  params.AddParam()->SetAsMemo("a much longer note");
  Run(statement, params);
  // If the tail of the first memo were kept, the value compared would be "shorth longer note". No
  // row would match it, and 11 would be missing from the result.
  params.Items(0)->SetAsMemo("short");
  Run(statement, params);
  EXPECT_EQ(SelectedRows("SELECT id FROM notes WHERE id > 10 ORDER BY id"), "11; 12");
}

// The stored form of a parameter list: names, types, engine images (BLOBs
// raw), the NULL and Bound bytes; data cut short is refused.
TEST(KolvexParamsTest, StoredListIsRead) {
  std::vector<uint8_t> data;
  // Writes the least significant byte first: 42 becomes the bytes 42, 0, 0, 0.
  const auto put32 = [&](uint32_t value) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  const auto putName = [&](const std::string& name) {
    put32(static_cast<uint32_t>(name.size()));
    data.insert(data.end(), name.begin(), name.end());
  };
  // The number of parameters comes first. Each parameter is then a name length, the name, a type
  // byte, an image size, the image, the NULL byte and the Bound byte, in that order.
  put32(4);
  putName("id");
  data.push_back(ftInteger);
  put32(4);
  put32(42);
  data.push_back(0);
  data.push_back(1);
  putName("notes");
  data.push_back(ftMemo);
  put32(3);
  data.insert(data.end(), {'a', 'b', 'c'});
  data.push_back(0);
  data.push_back(0);
  putName("server");  // a BLOB type with bytes that look like a reference
  data.push_back(ftOraBlob);
  put32(12);
  // 0x41 is the letter "A", so the image must read back as twelve of them, taken as plain data and
  // not followed as a reference.
  for (int i = 0; i < 12; ++i) data.push_back(0x41);
  data.push_back(0);
  data.push_back(0);
  putName("gone");
  data.push_back(ftString);
  put32(2);
  // There is an image, yet the NULL byte after it is 1, and that decides: the parameter reads as
  // NULL.
  data.insert(data.end(), {'x', 0});
  data.push_back(1);
  data.push_back(1);

  TKolvexParams params;
  params.ReadData(data);
  ASSERT_EQ(params.Count(), 4);
  EXPECT_EQ(params.Param(2)->AsString(), std::string(12, 'A'));
  EXPECT_EQ(params.Param(0)->DataType(), ftInteger);
  EXPECT_EQ(params.Param(0)->AsInteger(), 42);
  EXPECT_TRUE(params.Param(0)->Bound());
  EXPECT_EQ(params.Param(1)->DataType(), ftMemo);
  EXPECT_EQ(params.Param(1)->AsString(), "abc");
  EXPECT_FALSE(params.Param(1)->Bound());
  EXPECT_EQ(params.Param(3)->DataType(), ftString);
  EXPECT_TRUE(params.Param(3)->IsNull());

  // The cuts fall in different places: 2 is inside the count, 12 is one byte into the first image
  // size (4 + 4 + 2 + 1 bytes come before it), and the last one drops only the final Bound byte.
  for (std::size_t cut : {std::size_t{2}, std::size_t{12}, data.size() - 1}) {
    SCOPED_TRACE(cut);
    const std::vector<uint8_t> shorter(data.begin(), data.begin() + static_cast<long>(cut));
    EXPECT_EQ(MessageOf([&] { params.ReadData(shorter); }), "Invalid parameter data");
    // A failed read leaves the list empty. Neither the items of an earlier read nor the three
    // complete ones before the last cut remain.
    EXPECT_EQ(params.Count(), 0);
  }
}

// A parameter's value to and from a file, bytes unchanged (zeros and line
// ends included), and a BLOB taken from a stream.
TEST(KolvexParamsTest, ValuesThroughFilesAndStreams) {
  testing::TempDirectory folder;
  const std::string fileName = folder.path() + "/value.bin";
  // The length is given because the text holds a zero byte, where a plain literal would end after
  // "a".
  const std::string bytes("a\0b\r\nc", 6);
  TKolvexParams params;
  params.AddParam()->SetAsBlob(bytes);
  params.Items(0)->SaveToFile(fileName);
  // The caller names the type, since the file holds nothing but the bytes of the value.
  params.AddParam()->LoadFromFile(fileName, ftGraphic);
  EXPECT_EQ(params.Items(1)->DataType(), ftGraphic);
  EXPECT_EQ(params.Items(1)->AsString(), bytes);

  TMemoryStream stream;
  stream.WriteBuffer("xyz", 3);
  // The stream stands at its end after the write and is not rewound here, yet its whole content is
  // expected.
  params.Items(1)->LoadFromStream(stream, ftMemo);
  EXPECT_EQ(params.Items(1)->DataType(), ftMemo);
  EXPECT_EQ(params.Items(1)->AsString(), "xyz");
  EXPECT_THROW(params.Items(1)->LoadFromFile(folder.path() + "/missing", ftBlob), EStreamError);
}

// A new type clears the value, unless the owner is being designed: then
// the value is converted, or cleared when it does not convert.
TEST(KolvexParamsTest, NewTypeConvertsTheValueOnlyWhileDesigning) {
  TComponent owner(nullptr);
  TKolvexParams params(&owner);
  TKolvexParam& param = *params.AddParam();
  param.SetAsString("12");
  // The owner is not being designed yet, so "12" is dropped even though it would convert.
  param.SetDataType(ftInteger);
  EXPECT_TRUE(param.IsNull());

  owner.SetDesigning(true);
  param.SetAsString("12");
  // The same step now keeps the value: the text "12" becomes the integer 12, and the parameter
  // counts as bound.
  param.SetDataType(ftInteger);
  EXPECT_EQ(param.Value().Kind(), TVarKind::Integer);
  EXPECT_EQ(param.AsInteger(), 12);
  EXPECT_TRUE(param.Bound());
  param.SetAsString("twelve");
  // "twelve" is no number, so the value goes but the new type stays, and no error is raised.
  param.SetDataType(ftFloat);
  EXPECT_TRUE(param.IsNull());
  EXPECT_EQ(param.DataType(), ftFloat);
}

}  // namespace
}  // namespace kolvex
