// A table exchanged through the component with delimited text files and
// streams: every value comes back (NULLs, delimiters and quotes in text
// included), column lists behave as documented, a value the text format
// cannot carry is refused rather than written broken, and a closed table
// exchanges through a cursor of its own.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/tests/kolvex_table_fixture.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"

namespace kolvex::components_test {
namespace {

using TRowValues = std::vector<Variant>;

// The column order shared by Fill, Rows and Values: a row must have seven values in this order.
constexpr const char* kAllFields = "Num;Txt;Amount;Day;Stamp;Flag;Big";

// Source and Copy are two tables of the same structure, so whatever is exported from one can be
// imported into the other and compared value by value. Num is their unique key.
class KolvexTableExchangeTest : public TEngineTableTest {
 protected:
  void SetUp() override {
    TEngineTableTest::SetUp();
    for (const char* name : {"Source", "Copy"}) {
      CreateTable(
          name,
          {testing::Field(1, "Num", kDataTypeInteger),
           testing::Field(2, "Txt", kDataTypeString, 0, 40),
           testing::Field(3, "Amount", kDataTypeFloat), testing::Field(4, "Day", kDataTypeDate),
           testing::Field(5, "Stamp", kDataTypeTimestamp),
           testing::Field(6, "Flag", kDataTypeBoolean),
           testing::Field(7, "Big", kDataTypeLargeInt)},
          {testing::Index("", {1}, true)});
    }
    for (TKolvexTable* table : {&Source, &Copy}) table->SetDatabaseName("Data");
    Source.SetTableName("Source");
    Copy.SetTableName("Copy");
  }
  // The components are closed before the base class takes down the database they use.
  void TearDown() override {
    Source.Close();
    Copy.Close();
    TEngineTableTest::TearDown();
  }

  // Appends Rows (values in kAllFields order; NULL leaves the field blank)
  // to Table, opening it for that.
  static void Fill(TKolvexTable& Table, const std::vector<TRowValues>& Rows) {
    Table.Open();
    for (const TRowValues& row : Rows) {
      Table.Append();
      Table.SetFieldValues(kAllFields, Variant(row));
      Table.Post();
    }
  }
  static void DeleteAll(TKolvexTable& Table) {
    // There is no step to the next record: deleting removes the current one, and the loop ends
    // when the table is empty.
    for (Table.First(); !Table.IsEmpty();) Table.Delete();
  }
  // Reads in the table's own order and leaves it at the end. The test rows have ascending Num
  // values, so the result can be compared with them directly.
  static std::vector<TRowValues> Rows(TKolvexTable& Table) {
    std::vector<TRowValues> rows;
    for (Table.First(); !Table.Eof(); Table.Next())
      rows.push_back(Table.FieldValues(kAllFields).AsArray());
    return rows;
  }
  std::string PathOf(const std::string& Name) const { return Folder.path() + "/" + Name; }
  // Binary mode keeps "\r\n" as it is, on platforms that would translate line ends too; ReadFile
  // does the same.
  static void WriteFile(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary) << Text;
  }
  static std::string ReadFile(const std::string& Path) {
    std::ostringstream text;
    text << std::ifstream(Path, std::ios::binary).rdbuf();
    return text.str();
  }

  static Variant Day(int Year, int Month, int DayOfMonth) {
    return Variant::FromDateTime(EncodeDate(Year, Month, DayOfMonth));
  }
  static Variant Stamp(int Year, int Month, int DayOfMonth, int Hour, int Minute, int Second) {
    return Variant::FromDateTime(EncodeDate(Year, Month, DayOfMonth) +
                                 EncodeTime(Hour, Minute, Second, 0));
  }

  // Must stay declared before Values, whose initializer uses it: members are initialized in the
  // order of declaration.
  const Variant Null = Variant::Null();
  // Values of every type, NULLs, and text with delimiters and quotes.
  const std::vector<TRowValues> Values = {
      {int32_t{1}, "plain", 1.5, Day(2020, 2, 29), Stamp(2021, 3, 4, 5, 6, 7), true,
       int64_t{9007199254740993}},
      {int32_t{2}, "a,b;c|d\tcolumns", -0.25, Null, Stamp(1999, 12, 31, 23, 59, 59), false,
       int64_t{-1}},
      {int32_t{3}, R"(say "hi" and 'bye')", Null, Day(1999, 12, 31), Null, Null, Null},
      {int32_t{4}, Null, Null, Null, Null, Null, Null},
      {int32_t{5}, R"(" leading quote, '' doubled)", 1234.5, Day(1900, 1, 1), Null, true,
       int64_t{0}},
  };
  TKolvexTable Source{nullptr};
  TKolvexTable Copy{nullptr};
};

TEST_F(KolvexTableExchangeTest, ExportThenImportGivesBackEveryValue) {
  Fill(Source, Values);
  // The text of row 2 contains all four delimiters, so in every case it holds the one that
  // separates the columns.
  struct {
    char Delimiter;
    bool Headers;
  } cases[] = {{',', true}, {';', false}, {'|', true}, {'\t', false}};
  for (const auto& each : cases) {
    SCOPED_TRACE(std::string("delimiter ") + each.Delimiter);
    const std::string path = PathOf("out.txt");
    // Removes the file of the case before, so that the import can only read what this export
    // wrote.
    std::remove(path.c_str());
    Source.ExportTable(path, each.Delimiter, each.Headers, nullptr, "yyyy-mm-dd", "hh:mm:ss", '.');
    Copy.Open();
    // Import takes the same delimiter, header flag and formats as the export; the file is read
    // back by the rules it was written with.
    Copy.ImportTable(path, each.Delimiter, each.Headers, nullptr, "yyyy-mm-dd", "hh:mm:ss", '.');
    // The open table shows what was imported at once.
    EXPECT_EQ(Copy.RecordCount(), static_cast<int>(Values.size()));
    // Big in row 1 is 9007199254740993, or 2^53 + 1, which a double would round to
    // 9007199254740992; equality shows it was not passed through one.
    EXPECT_EQ(Rows(Copy), Values);
    // The next case imports the same Num values 1 to 5, which would collide with the unique key if
    // these rows stayed.
    DeleteAll(Copy);
    Copy.Close();
  }
}

TEST_F(KolvexTableExchangeTest, ATextTheLineFormatCannotCarryIsRefused) {
  // Row 1 can be written and row 2 cannot, so the failure comes in the middle of the export.
  Fill(Source, {Values[0], {int32_t{2}, "two\r\nlines", Null, Null, Null, Null, Null}});
  try {
    Source.ExportTable(PathOf("out.txt"), ',', false, nullptr, "yyyy-mm-dd", "hh:mm:ss", '.');
    ADD_FAILURE() << "a line break was written into a line";
  } catch (const EKolvexEngineError& E) {
    // The error names the kind of failure and also the field that caused it.
    EXPECT_EQ(E.ErrorCode, KOLVEX_EXPORTERROR);
    EXPECT_EQ(E.ErrorFieldName, "Txt");
  }
  // The rows before it are in the file; the table is as it was.
  EXPECT_EQ(ReadFile(PathOf("out.txt")).find("\r\n"), ReadFile(PathOf("out.txt")).size() - 2);
  EXPECT_EQ(Rows(Source).size(), 2u);
}

TEST_F(KolvexTableExchangeTest, ColumnListsNameTheFieldsOfEachColumn) {
  // A column the table lacks is skipped on import, and refused on export.
  WriteFile(PathOf("in.txt"), "7,ignored,\"seven\"\r\n8,,\"eight\"");
  TStringList columns;
  for (const char* name : {"Num", "Missing", "Txt"}) columns.Add(name);
  // Copy is still closed here and is opened afterwards to look at the rows.
  Copy.ImportTable(PathOf("in.txt"), ',', false, &columns, "yyyy-mm-dd", "hh:mm:ss", '.');
  Copy.Open();
  EXPECT_EQ(Copy.FieldValues("Num;Txt"), Variant(std::vector<Variant>{int32_t{7}, "seven"}));
  // The second line has no line break after it and must be imported all the same.
  Copy.Last();
  EXPECT_EQ(Copy.FieldValues("Num;Txt"), Variant(std::vector<Variant>{int32_t{8}, "eight"}));
  try {
    Copy.ExportTable(PathOf("out.txt"), ',', false, &columns, "yyyy-mm-dd", "hh:mm:ss", '.');
    ADD_FAILURE() << "exported a field the table lacks";
  } catch (const EKolvexEngineError& E) {
    EXPECT_EQ(E.ErrorCode, KOLVEX_OUTOFRANGE);
  }
  // An export list chooses and orders the columns.
  TStringList chosen;
  for (const char* name : {"Txt", "Num"}) chosen.Add(name);
  Copy.ExportTable(PathOf("out.txt"), ';', true, &chosen, "yyyy-mm-dd", "hh:mm:ss", '.');
  // Header names and numbers stand bare, text values are quoted, and the last line is ended too.
  EXPECT_EQ(ReadFile(PathOf("out.txt")), "Txt;Num\r\n\"seven\";7\r\n\"eight\";8\r\n");
}

TEST_F(KolvexTableExchangeTest, AClosedTableExchangesThroughACursorOfItsOwn) {
  Fill(Source, Values);
  Source.Close();
  std::vector<uint16_t> progress;
  // The sender must be the component itself, even though the export works while it is closed.
  Source.OnExportProgress = [&](TKolvexTable* Sender, uint16_t PercentDone) {
    EXPECT_EQ(Sender, &Source);
    progress.push_back(PercentDone);
  };
  Source.ExportTable(PathOf("out.txt"), ',', true, nullptr, "yyyy-mm-dd", "hh:mm:ss", '.');
  EXPECT_FALSE(Source.Active());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  // Equal neighbours pass this check: a percentage may be reported twice but must not go back.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  Copy.ImportTable(PathOf("out.txt"), ',', true, nullptr, "yyyy-mm-dd", "hh:mm:ss", '.');
  EXPECT_FALSE(Copy.Active());
  Copy.Open();
  EXPECT_EQ(Rows(Copy), Values);
}

TEST_F(KolvexTableExchangeTest, StreamsCarryEveryValueAndReplaceTheirContent) {
  std::vector<TRowValues> values = Values;
  // The line break that a text export refuses must pass through a stream unchanged.
  values.push_back({int32_t{6}, "two\r\nlines", Null, Null, Null, Null, Null});
  Fill(Source, values);
  TMemoryStream stream;
  // Fills the stream with far more than the table needs. If saving only wrote over the start, the
  // size would stay at 100000.
  const std::string stale(100000, 'x');
  stream.WriteBuffer(stale.data(), static_cast<int64_t>(stale.size()));
  std::vector<uint16_t> progress;
  Source.OnSaveToStreamProgress = [&](TKolvexTable*, uint16_t PercentDone) {
    progress.push_back(PercentDone);
  };
  Source.SaveToStream(stream);
  EXPECT_LT(stream.Size(), static_cast<int64_t>(stale.size()));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);

  // Loaded into an open table and into a closed one.
  Copy.Open();
  // The test does not rewind the stream after saving, nor between the two loads.
  Copy.LoadFromStream(stream);
  EXPECT_EQ(Rows(Copy), values);
  // Emptied first, so the second load can't collide with the keys of the first or pass on rows
  // that were already there.
  DeleteAll(Copy);
  Copy.Close();
  Copy.LoadFromStream(stream);
  Copy.Open();
  EXPECT_EQ(Rows(Copy), values);

  // A stream that is no table stream is refused, the open table intact.
  TMemoryStream garbage;
  // 64 bytes of "x" form no table stream; any engine error will do, as the code is not checked.
  garbage.WriteBuffer(stale.data(), 64);
  try {
    Copy.LoadFromStream(garbage);
    ADD_FAILURE() << "loaded a stream that is no table stream";
  } catch (const EKolvexEngineError&) {
  }
  // The refused load must neither empty the table nor add to it.
  EXPECT_EQ(Rows(Copy), values);
}

}  // namespace
}  // namespace kolvex::components_test
