#include <gtest/gtest.h>

#include <cstring>

#include "engine/components/params/param_images.h"
#include "engine/components/session/database.h"
#include "engine/components/tests/database_rows.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/base/data_types.h"
#include "engine/core/tests/temp_directory.h"
#include "platform/dataset/params.h"

namespace kolvex {
namespace {

class DatabaseExecuteParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database.SetDatabaseName("ParamData");
    Database.SetDirectory(Folder.path());
  }
  void TearDown() override { GetEngineInstance().SetActive(false); }

  std::string SelectedRows(const std::string& Sql) {
    return components_test::SelectedRows(Database, Sql);
  }

  testing::TempDirectory Folder;
  TKolvexDatabase Database{nullptr};
};

// Values of every kind the engine stores go through `?` markers in order,
// NULLs included, and come back as given.
TEST_F(DatabaseExecuteParamsTest, PositionalValuesReachTheStatement) {
  Database.Execute(
      "CREATE TABLE amps (id INTEGER, name VARCHAR(20), gain FLOAT, rail BOOLEAN, "
      "released DATE, pins SMALLINT, notes MEMO, part_count LARGEINT)");
  TParams params;
  params.AddParam()->SetAsInteger(7);
  params.AddParam()->SetAsString("OPA-1");
  params.AddParam()->SetAsFloat(2.5);
  params.AddParam()->SetAsBoolean(true);
  params.AddParam()->SetAsDate(45000);     // 2023-03-15
  params.CreateParam(ftSmallint, "pins");  // NULL of its type
  params.AddParam()->SetAsMemo("low noise");
  params.AddParam()->SetAsLargeInt(5'000'000'000);
  EXPECT_EQ(Database.Execute("INSERT INTO amps VALUES (?, ?, ?, ?, ?, ?, ?, ?)", &params), 1);
  EXPECT_EQ(SelectedRows("SELECT * FROM amps"),
            "7|OPA-1|2.5|True|2023-03-15|NULL|low noise|5000000000");

  // A string past the longest one sent as a string goes as a memo.
  TParams longText;
  longText.AddParam()->SetAsString(std::string(600, 'x'));
  longText.AddParam()->SetAsInteger(7);
  EXPECT_EQ(Database.Execute("UPDATE amps SET notes = ? WHERE id = ?", &longText), 1);
  EXPECT_EQ(SelectedRows("SELECT LENGTH(notes) FROM amps"), "600");
}

TEST_F(DatabaseExecuteParamsTest, ParametersWithoutAnEngineFormAreRefused) {
  Database.Execute("CREATE TABLE marks (id INTEGER)");
  TParams untyped;
  untyped.AddParam()->SetName("id");
  EXPECT_EQ(components_test::MessageOf(
                [&] { Database.Execute("INSERT INTO marks VALUES (?)", &untyped); }),
            "Field 'id' is of an unknown type");
  TParams cursor;
  cursor.CreateParam(ftCursor, "rows");
  EXPECT_EQ(components_test::MessageOf(
                [&] { Database.Execute("INSERT INTO marks VALUES (?)", &cursor); }),
            "Field 'rows' is of an unsupported type");
  // Byte arrays go whole, so a list can outgrow the 16-bit offsets.
  TParams bulky;
  bulky.AddParam()->SetAsInteger(1);
  TParam* bytes = bulky.CreateParam(ftVarBytes, "image");
  bytes->SetValue(Variant(TBytes(70000, 0xAB)));
  EXPECT_EQ(
      components_test::MessageOf([&] { Database.Execute("INSERT INTO marks VALUES (?)", &bulky); }),
      "Parameter 'image' does not fit in the parameter buffer");
  EXPECT_EQ(SelectedRows("SELECT COUNT(*) FROM marks"), "0");
}

// The layout the statement reads: each value after its null flag, at the
// sum of the earlier images' sizes plus their flags.
TEST_F(DatabaseExecuteParamsTest, ImagesFollowOneAnotherWithTheirFlags) {
  TParams params;
  params.AddParam()->SetAsInteger(-3);
  params.CreateParam(ftString, "empty");
  params.AddParam()->SetAsBlob(std::string("\0\1", 2));
  const TParamImages images = BuildParamImages(params);
  ASSERT_EQ(images.Definitions.size(), 3u);
  EXPECT_EQ(images.Definitions[0].Offset, 0);
  EXPECT_EQ(images.Definitions[0].DataSize, 4);
  EXPECT_EQ(images.Definitions[1].Offset, 5);
  EXPECT_EQ(images.Definitions[1].DataSize, 1);
  EXPECT_EQ(images.ValueBuffer[5], 0);  // NULL
  EXPECT_EQ(images.Definitions[2].Offset, 7);
  EXPECT_EQ(images.Definitions[2].FieldNum, 3);
  EXPECT_EQ(images.ValueBuffer[7], 1);
  int32_t length = 0;
  std::memcpy(&length, &images.ValueBuffer[8], sizeof length);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(images.ValueBuffer.size(), 7u + 1 + images.Definitions[2].DataSize);

  // Up to the longest string a string goes as one; past it, as a memo.
  TParams strings;
  strings.AddParam()->SetAsString(std::string(kLongestStringParam, 's'));
  strings.AddParam()->SetAsString(std::string(kLongestStringParam + 1, 'm'));
  const TParamImages stringImages = BuildParamImages(strings);
  EXPECT_EQ(stringImages.Definitions[0].DataType, kDataTypeString);
  EXPECT_EQ(stringImages.Definitions[0].DataSize, kLongestStringParam + 1);
  EXPECT_EQ(stringImages.Definitions[1].DataType, kDataTypeBlob);
  EXPECT_EQ(stringImages.Definitions[1].SubType, kSubTypeMemo);
}

}  // namespace
}  // namespace kolvex
