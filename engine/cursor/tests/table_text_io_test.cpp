// Delimited text import and export: round trips of every data type through
// files of several 64 KB chunks, the forms of text the import reads, lines
// cut by the chunk boundary at each kind of position, malformed lines (and
// random ones) that must end in an error with nothing of the bad line in
// the table, the export's quoting and refusals, progress, and putting one
// cursor on another's record.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/maintenance/table_text.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/tree/index_checker.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::Field;
using testing::Index;

using TRows = std::vector<std::vector<std::string>>;

// A table as a plain value, so that a test can take one of the ready definitions and add to it.
// Empty Indexes means that no primary or secondary index is defined, and a TextIndex left at its
// default names no fields.
struct TTableDefinition {
  std::vector<TFieldDefinition> Fields;
  std::vector<TIndexDefinition> Indexes;  // slot 0, then secondary ones
  TIndexDefinition TextIndex;
};

// Every data type, the primary index on Count, a non-unique index on Name
// and the text index on Name.
TTableDefinition EveryType() {
  TTableDefinition definition;
  // The order and numbers matter elsewhere: Index takes the numbers given here, so {6} is Count,
  // and Append matches texts to fields by position, so EveryTypeTexts has to list its values in
  // this order.
  definition.Fields = {Field(1, "Name", kDataTypeString, 0, 40),
                       Field(2, "Day", kDataTypeDate),
                       Field(3, "Notes", kDataTypeBlob, kSubTypeMemo),
                       Field(4, "Active", kDataTypeBoolean),
                       Field(5, "Small", kDataTypeSmallInt),
                       Field(6, "Count", kDataTypeInteger),
                       Field(7, "Gain", kDataTypeFloat),
                       Field(8, "Price", kDataTypeBcd),
                       Field(9, "Raw", kDataTypeBytes, 0, 6),
                       Field(10, "At", kDataTypeTime),
                       Field(11, "Stamp", kDataTypeTimestamp),
                       Field(12, "Pins", kDataTypeWord),
                       Field(13, "Var", kDataTypeVarBytes, 0, 6),
                       Field(14, "Big", kDataTypeLargeInt)};
  // Element 7 is field 8, Price. Its test texts end in ".5" and so fit within two decimals.
  definition.Fields[7].Decimals = 2;
  definition.Indexes = {Index("", {6}, true), Index("ByName", {1}, false)};
  definition.TextIndex = Index("", {1}, false);
  return definition;
}

// Name, Count (default 7) and Gain, no index of the user's.
TTableDefinition Small() {
  TTableDefinition definition;
  definition.Fields = {Field(1, "Name", kDataTypeString, 0, 100),
                       Field(2, "Count", kDataTypeInteger), Field(3, "Gain", kDataTypeFloat),
                       Field(4, "Notes", kDataTypeBlob, kSubTypeMemo)};
  // The import cases lean on this default: a column left empty or skipped must come out as "7" and
  // not as blank.
  definition.Fields[1].Default = "7";
  return definition;
}

// Small with the primary index unique on Count.
TTableDefinition SmallKeyed() {
  TTableDefinition definition = Small();
  // Uniqueness gives the import a line that is well formed yet refused, as its key exists already.
  // The index also puts the records in Count order, which the filtered export relies on.
  definition.Indexes = {Index("", {2}, true)};
  return definition;
}

void WriteFile(const std::string& Path, const std::string& Bytes) {
  // Binary mode keeps CR LF and lone LF as the tests wrote them on every platform. Truncation
  // removes the text of the case before, and the stream closes on return, so the import finds the
  // whole file.
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out << Bytes;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  // Reads the bytes unaltered, line ends included; a file that cannot be opened gives an empty
  // string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int32_t EnvironmentCount(const char* Name, int32_t Default) {
  const char* value = std::getenv(Name);
  // atoi yields 0 for text that is no number, and the loop that uses the result then runs no
  // rounds.
  return value != nullptr ? std::atoi(value) : Default;
}

// Gives each test a session on a temporary folder, tables created through a cursor, and two ways
// of reading records back: Images as stored bytes and Texts in the engine's text forms. Import
// writes its text to a file and loads that.
class TableTextIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Text", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    // Cursors go first, since they stand on a directory that belongs to the session closed next.
    cursors_.clear();
    GetDataSessions().CloseDataSession(session_);
  }

  std::string PathOf(const std::string& FileName) const { return folder_.path() + "/" + FileName; }

  // Names the table but neither creates nor opens it: Table does both, while the SetToDataCursor
  // test uses this alone for a second cursor on an existing table. The pointers in the vector keep
  // the returned reference valid as more cursors are added.
  TDataCursor& NewCursor(const std::string& Name) {
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_));
    cursors_.back()->SetTableName(Name);
    return *cursors_.back();
  }

  // Creates the table Name and returns an open cursor on it.
  TDataCursor& Table(const std::string& Name, TTableDefinition Definition) {
    TDataCursor& cursor = NewCursor(Name);
    std::vector<TFieldDefinition*> fields;
    // CreateTable takes pointers to definitions, which is why Definition is a copy by value: the
    // pointers refer to this function's own objects, alive until it returns.
    for (TFieldDefinition& field : Definition.Fields) fields.push_back(&field);
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    // The list goes into the slots from 0 on, the primary index first; the text index has a slot
    // of its own. Slots not filled keep an empty definition but still get a valid pointer.
    for (std::size_t i = 0; i < Definition.Indexes.size(); ++i) indexes[i] = Definition.Indexes[i];
    indexes[kTextIndexPos] = Definition.TextIndex;
    std::array<TIndexDefinition*, kIndexSlotCount> slots{};
    for (int32_t i = 0; i < kIndexSlotCount; ++i) slots[i] = &indexes[i];
    // Slot 0 is not a secondary index, so EveryType's two indexes count as one. The check for an
    // empty list keeps 0 - 1 from wrapping to a large count.
    const auto secondary =
        static_cast<uint8_t>(Definition.Indexes.empty() ? 0 : Definition.Indexes.size() - 1);
    // Exclusive use is asked for the creation alone and dropped before opening, so that a second
    // cursor can share the table later.
    cursor.SetExclusive(true);
    cursor.CreateTable(0, 1, 0, false, "", "", 1024, 512, -1, nullptr, TCharSet{}, TCharSet{},
                       false, fields, secondary, slots, false);
    cursor.SetExclusive(false);
    cursor.OpenCursor();
    return cursor;
  }

  // The cursor's field definitions, in field order, or those named.
  static std::vector<const TFieldDefinition*> Columns(TDataCursor& Cursor,
                                                      const std::vector<std::string>& Names = {}) {
    // An empty list of names means all fields, while an empty name within a list becomes a null
    // column, which import skips and export leaves empty. The pointers refer to definitions
    // reached through the cursor, so they are for use while it is open.
    std::vector<const TFieldDefinition*> columns;
    if (Names.empty())
      for (uint16_t position = 1; position <= Cursor.FieldCount(); ++position)
        columns.push_back(&Cursor.GetFieldDefinitionByPos(position));
    for (const std::string& name : Names)
      columns.push_back(name.empty() ? nullptr : &Cursor.GetFieldDefinitionByName(name));
    return columns;
  }

  // Stores the engine's text form of each value (Texts[i] for field i + 1;
  // "-" leaves it blank), bytes as they stand, a memo's text opened for
  // writing; then appends the record.
  static void Append(TDataCursor& Cursor, const std::vector<std::string>& Texts) {
    // Texts may be shorter than the field list: the fields beyond it stay as InitRecord left them,
    // just like those given as "-".
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.InitRecord(record.data());
    for (uint16_t position = 1; position <= Texts.size(); ++position) {
      const std::string& text = Texts[position - 1u];
      if (text == "-") continue;
      const TFieldDefinition& field = Cursor.GetFieldDefinitionByPos(position);
      if (field.DataType == kDataTypeBlob) {
        int32_t size = 0;
        Cursor.OpenBlob(position, record.data(), TDataCursor::kBlobOpenWrite, false, false, size);
        Cursor.PutBlob(position, record.data(), 0, text.data(), static_cast<int32_t>(text.size()),
                       false);
        continue;
      }
      // The conversion works in place, text in and stored value out, so the buffer must hold the
      // longer of the two: 1000000000007 is 13 characters for an 8-byte Big. The zeros behind the
      // text end it.
      std::vector<uint8_t> value(field.DataSize + 600u, 0);
      std::copy(text.begin(), text.end(), value.begin());
      // Bytes and var-bytes go in as they stand, without conversion, which lets a test store a
      // zero or a quote in the middle of a value.
      if (field.DataType != kDataTypeBytes && field.DataType != kDataTypeVarBytes) {
        EXPECT_TRUE(ConvertFieldValue(kDataTypeString, static_cast<int32_t>(value.size()), 0,
                                      field.DataType, field.DataSize, field.DataDecimals, value))
            << field.FieldName << " " << text;
      }
      Cursor.PutField(position, record.data(), value.data(), false, false);
    }
    Cursor.AppendRecord(record.data(), true, true, false, false, false);
    // Lets go of the memo opened on this buffer, which ceases to exist when the function returns.
    Cursor.CancelAllBlobs(record.data());
  }

  // The visible records in the cursor's order: per field "-" for blank,
  // "memo" for a BLOB with a value, else the value's bytes.
  static TRows Images(TDataCursor& Cursor) {
    // Reduces BLOBs to present or blank, enough for a text round trip that does not carry them.
    // The other values keep their full size, so strings include their zero tails.
    TRows rows;
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == KOLVEX_NONE) {
      std::vector<std::string>& row = rows.emplace_back();
      for (uint16_t position = 1; position <= Cursor.FieldCount(); ++position) {
        const TFieldDefinition& field = Cursor.GetFieldDefinitionByPos(position);
        std::vector<uint8_t> value(field.DataSize, 0);
        bool blank = true;
        Cursor.GetField(position, record.data(), value.data(), blank);
        row.push_back(blank                             ? "-"
                      : field.DataType == kDataTypeBlob ? "memo"
                                                        : std::string(value.begin(), value.end()));
      }
    }
    return rows;
  }

  // The visible records as texts: strings as they are, other values in the
  // engine's text forms, "-" for blank (a BLOB is left out).
  static TRows Texts(TDataCursor& Cursor) {
    TRows rows;
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == KOLVEX_NONE) {
      std::vector<std::string>& row = rows.emplace_back();
      for (uint16_t position = 1; position <= Cursor.FieldCount(); ++position) {
        const TFieldDefinition& field = Cursor.GetFieldDefinitionByPos(position);
        // Leaves no entry at all, so rows of Small's tables have three texts, for Name, Count and
        // Gain, and not four.
        if (field.DataType == kDataTypeBlob) continue;
        // Room for the text form, which can be longer than the stored value it replaces in the
        // same buffer; the result is then read up to its first zero byte.
        std::vector<uint8_t> value(field.DataSize + 600u, 0);
        bool blank = true;
        Cursor.GetField(position, record.data(), value.data(), blank);
        if (!blank)
          ConvertFieldValue(field.DataType, field.DataSize, field.DataDecimals, kDataTypeString,
                            static_cast<int32_t>(value.size()), 0, value);
        row.push_back(blank ? "-" : std::string(reinterpret_cast<const char*>(value.data())));
      }
    }
    return rows;
  }

  // Checks the index file as a whole and then each tree from slot 0 up to and including
  // IndexCount. Every tree must hold as many keys as the table has records, so a key left behind
  // by a refused line is found even when the records look right.
  static void ExpectIndexesSound(TDataCursor& Cursor) {
    TDataTable& table = *Cursor.DataTable();
    EXPECT_EQ(CheckIndexFile(table, nullptr), "");
    const int64_t records = Cursor.TotalRecordCount();
    for (int32_t slot = 0; slot <= table.IndexCount(); ++slot) {
      TIndexKeyDescription description;
      description.LoadIndexDescription(table, static_cast<uint8_t>(slot));
      EXPECT_EQ(CheckIndexTree(table, description, nullptr,
                               {.ExpectedKeyCount = records,
                                .RecordNumberLimit = table.PhysicalRecordsUsed()}),
                "")
          << "slot " << slot;
    }
  }

  // Writes the text to one fixed file, replaced on each call, and imports it with the date and
  // time forms fixed; none of the callers has such a column. The result is the number of records
  // imported.
  int32_t Import(TDataCursor& Cursor, const std::string& Text,
                 const std::vector<const TFieldDefinition*>& Columns, bool ReadHeaders = false,
                 char Delimiter = ',', char DecSeparator = '.') {
    WriteFile(PathOf("in.txt"), Text);
    return Cursor.ImportTable(PathOf("in.txt"), Delimiter, Columns, "yyyy-mm-dd", "hh:mm:ss",
                              DecSeparator, ReadHeaders, false);
  }

  testing::TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

// ---- Round trips ----

bool RecordPercent(void* Client, uint16_t Percent) {
  // Client is cast without a check, so the vector passed to SetProgressCallback must be of int32_t
  // and must live as long as the cursor reports to it.
  static_cast<std::vector<int32_t>*>(Client)->push_back(Percent);
  return true;
}

// The texts of record N of EveryType: strings with quotes, delimiters and
// leading blanks, every fourth record blank but for its key.
std::vector<std::string> EveryTypeTexts(int32_t N) {
  // Stops after the sixth text, the key Count, which must be there and differ because the primary
  // index is unique; Append leaves the eight fields behind it untouched.
  if (N % 4 == 0) return {"-", "-", "-", "-", "-", std::to_string(N)};
  static const char* const kNames[] = {"plain",  "say \"hi\"", "a;b,c", "it's",
                                       "  lead", "\"\"",       "x'y\"z"};
  const std::string name = std::string(kNames[N % 7]) + " " + std::to_string(N);
  // Days run from 1 to 28, so each date exists in its month, and years from 1900 to 2099. Record
  // 1499 gets 1999-12-16.
  const std::string day = std::to_string(1900 + N % 200) + "-" + std::to_string(1 + N % 12) + "-" +
                          std::to_string(1 + N % 28);
  const std::string time = std::to_string(N % 24) + ":" + std::to_string(N % 60) + ":" +
                           std::to_string((N * 7) % 60) + "." + std::to_string(N % 1000);
  // The arithmetic keeps each number within its type: Small lies between -30000 and 29999, with
  // -29963 for N = 1, and Pins stays below 65536. Big is past 32 bits from the first record on,
  // and Raw and Var have at most four of their six bytes.
  return {name,
          day,
          N % 3 == 0 ? "a memo" : "-",
          N % 2 == 0 ? "True" : "False",
          std::to_string(N * 37 % 60000 - 30000),
          std::to_string(N),
          std::to_string(N) + ".25",
          std::to_string(N * 3) + ".5",
          "r" + std::to_string(N % 1000),
          time,
          day + " " + time,
          std::to_string(N * 7 % 65536),
          "v" + std::to_string(N % 100),
          std::to_string(int64_t{N} * 1000000000007LL)};
}

TEST_F(TableTextIOTest, EveryTypeRoundTripsThroughAFileOfSeveralChunks) {
  TDataCursor& source = Table("Source", EveryType());
  // Enough records for the text to pass two chunks of 64 KB, which is asserted below, so that
  // lines are carried from one chunk to the next more than once.
  const int32_t records = 1500;
  for (int32_t n = 1; n <= records; ++n) Append(source, EveryTypeTexts(n));
  TRows expected = Images(source);
  // Column 2 is Notes. The export writes nothing for a BLOB, so the copy has it blank, and the
  // expected rows must say so before they are compared.
  for (std::vector<std::string>& row : expected) row[2] = "-";  // BLOB values stay behind

  const std::string path = PathOf("every.txt");
  std::vector<int32_t> exported;
  source.SetProgressCallback(&exported, RecordPercent);
  // The decimal comma calls for another delimiter, here the semicolon. The time form includes
  // milliseconds; without them the times would lose their fraction and the copies would differ
  // from the source.
  EXPECT_EQ(source.ExportTable(path, ';', Columns(source), "dd/mm/yyyy", "hh:mm:ss.zzz", ',', true,
                               false),
            records);
  const std::string text = ReadFile(path);
  ASSERT_GT(text.size(), 2u * TTableTextImport::kTextChunkSize) << "three chunks at least";
  EXPECT_TRUE(
      text.starts_with("Name;Day;Notes;Active;Small;Count;Gain;Price;Raw;At;Stamp;"
                       "Pins;Var;Big\r\n"));
  // Record 1 is named say "hi" 1; the export encloses a string in quotes and doubles those within
  // it.
  EXPECT_NE(text.find("\"say \"\"hi\"\" 1\";"), std::string::npos) << text.substr(0, 400);

  TDataCursor& copy = Table("Copy", EveryType());
  std::vector<int32_t> progress;
  copy.SetProgressCallback(&progress, RecordPercent);
  // The header names the columns; the list given is not needed.
  EXPECT_EQ(copy.ImportTable(path, ';', {}, "dd/mm/yyyy", "hh:mm:ss.zzz", ',', true, false),
            records);
  EXPECT_EQ(Images(copy), expected);
  ExpectIndexesSound(copy);
  // Progress by records written and after each chunk read: rising, and
  // 100 once at the end.
  for (const std::vector<int32_t>* reports : {&exported, &progress}) {
    // Each neighbour must be strictly larger, so a percentage may not be reported twice, and with
    // 100 last it occurs just once. Three reports make the comparison meaningful.
    ASSERT_GE(reports->size(), 3u);
    EXPECT_EQ(reports->back(), 100);
    for (std::size_t i = 1; i < reports->size(); ++i) EXPECT_LT((*reports)[i - 1], (*reports)[i]);
  }

  // The copy exports to the same text.
  EXPECT_EQ(copy.ExportTable(PathOf("again.txt"), ';', Columns(copy), "dd/mm/yyyy", "hh:mm:ss.zzz",
                             ',', true, false),
            records);
  // Source and copy differ in Notes, which neither export writes, so the two files can be equal
  // byte for byte. A form that changed on its way in or out would show here even if the stored
  // values compared equal.
  EXPECT_EQ(ReadFile(PathOf("again.txt")), text);
}

TEST_F(TableTextIOTest, ImportReadsEachFormOfText) {
  // One file per case, with the rows it must produce. Some cases mark a border: "a,1,1," is
  // accepted because nothing follows the last delimiter, while a fourth value is refused in the
  // malformed lines test; and ",," is a record with Count at its default, while an empty line is
  // none.
  struct {
    const char* Name;
    std::string Text;
    std::vector<std::string> Columns;  // "" skips a column
    bool ReadHeaders;
    char Delimiter;
    char DecSeparator;
    TRows Expected;  // Name, Count (default 7), Gain
  } const cases[] = {
      {"doubled quotes",
       "\"say \"\"hi\"\"\",1,2.5\r\n",
       {"Name", "Count", "Gain"},
       false,
       ',',
       '.',
       {{"say \"hi\"", "1", "2.5"}}},
      {"delimiter in single quotes",
       "'a,b',2,\r\n",
       {"Name", "Count", "Gain"},
       false,
       ',',
       '.',
       {{"a,b", "2", "-"}}},
      {"two delimiters keep the default",
       "x,,1.5\r\n",
       {"Name", "Count", "Gain"},
       false,
       ',',
       '.',
       {{"x", "7", "1.5"}}},
      {"a string longer than its field is cut to it",
       std::string(300, 'x') + ",1,1\r\n",
       {"Name", "Count", "Gain"},
       false,
       ',',
       '.',
       {{std::string(100, 'x'), "1", "1"}}},
      {"line feeds alone end lines",
       "a,1,1\nb,2,2\n",
       {"Name", "Count", "Gain"},
       false,
       ',',
       '.',
       {{"a", "1", "1"}, {"b", "2", "2"}}},
      {"no final line break",
       "a,1,1\r\nb,2,2",
       {"Name", "Count", "Gain"},
       false,
       ',',
       '.',
       {{"a", "1", "1"}, {"b", "2", "2"}}},
      {"blank lines are passed",
       "\r\na,1,1\r\n\r\n",
       {"Name", "Count", "Gain"},
       false,
       ',',
       '.',
       {{"a", "1", "1"}}},
      {"a trailing delimiter",
       "a,1,1,\r\n",
       {"Name", "Count", "Gain"},
       false,
       ',',
       '.',
       {{"a", "1", "1"}}},
      {"a skipped column", "a,99,3\r\n", {"Name", "", "Gain"}, false, ',', '.', {{"a", "7", "3"}}},
      {"a header in its own order",
       "gain,NAME\r\n1.5,n\r\n",
       {},
       true,
       ',',
       '.',
       {{"n", "7", "1.5"}}},
      {"a header with an unnamed column",
       "Name,,Gain\r\na,zzz,2\r\n",
       {},
       true,
       ',',
       '.',
       {{"a", "7", "2"}}},
      {"decimal comma",
       "a;1;2,5\r\n",
       {"Name", "Count", "Gain"},
       false,
       ';',
       ',',
       {{"a", "1", "2.5"}}},
      {"quoted numbers, blanks before values",
       "\"a\", '3',  4\r\n",
       {"Name", "Count", "Gain"},
       false,
       ',',
       '.',
       {{"a", "3", "4"}}},
      {"a line of delimiters is a record",
       ",,\r\n",
       {"Name", "Count", "Gain"},
       false,
       ',',
       '.',
       {{"-", "7", "-"}}},
  };
  int32_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataCursor& cursor = Table("Forms" + std::to_string(++number), Small());
    WriteFile(PathOf("in.txt"), c.Text);
    // An empty list must reach the import as empty, so that the header alone names the columns.
    // Passed on to Columns it would mean all fields.
    const std::vector<const TFieldDefinition*> columns =
        c.Columns.empty() ? std::vector<const TFieldDefinition*>{} : Columns(cursor, c.Columns);
    EXPECT_EQ(cursor.ImportTable(PathOf("in.txt"), c.Delimiter, columns, "yyyy-mm-dd", "hh:mm:ss",
                                 c.DecSeparator, c.ReadHeaders, false),
              static_cast<int32_t>(c.Expected.size()));
    // Each case has a table of its own, so the rows are just what this file produced, in import
    // order.
    EXPECT_EQ(Texts(cursor), c.Expected);
  }
}

// The first chunk boundary falls at each kind of position in a line: the
// line is carried over to the next chunk whole.
TEST_F(TableTextIOTest, LinesCutByTheChunkBoundaryImportWhole) {
  // Lines of 102 bytes: "<93 characters>",<4 digits>CR LF.
  const auto line = [](int32_t N) {
    // The four digits at the start make the names differ, so a line joined to the wrong half would
    // not match. The length is 1 + 93 + 1 + 1 + 4 + 2 = 102 as long as 1000 + N has four digits.
    std::string name(93, static_cast<char>('a' + N % 26));
    name.replace(0, 4, std::to_string(1000 + N));
    return "\"" + name + "\"," + std::to_string(1000 + N) + "\r\n";
  };
  const std::size_t lineLength = line(0).size();
  ASSERT_EQ(lineLength, 102u);
  // Where 65536 falls in its line: at its start, after the opening quote,
  // inside the value, on the closing quote, on the delimiter, inside the
  // number, on the CR, on the LF.
  for (const std::size_t at : {0u, 1u, 50u, 94u, 95u, 97u, 100u, 101u}) {
    SCOPED_TRACE(at);
    // A first line of its own length moves the later ones into place.
    const std::size_t lines = TTableTextImport::kTextChunkSize / lineLength;
    // With 642 lines fitting in 65536 bytes, the first must fill what 641 lines of 102 bytes
    // leave: 154 - at, thus 154 bytes for position 0 and 53 for 101. The 6 taken off below are two
    // quotes, the delimiter, the 1, CR and LF.
    const std::size_t filler = (TTableTextImport::kTextChunkSize - at) - (lines - 1) * lineLength;
    std::string text = "\"" + std::string(filler - 6, 'f') + "\",1\r\n";
    ASSERT_EQ(text.size(), filler);
    for (std::size_t n = 2; n <= lines + 20; ++n) text += line(static_cast<int32_t>(n));
    // Proves the arithmetic: the cut line's opening quote stands exactly at bytes before the
    // boundary.
    ASSERT_EQ(text.substr(TTableTextImport::kTextChunkSize - at, 1), "\"");

    TDataCursor& cursor = Table("Cut" + std::to_string(at), Small());
    const int32_t imported = Import(cursor, text, Columns(cursor, {"Name", "Count"}));
    EXPECT_EQ(imported, static_cast<int32_t>(lines + 20));
    const TRows rows = Texts(cursor);
    ASSERT_EQ(rows.size(), lines + 20);
    // Starts at 2 because the first line is filler, and its name may be longer than the field and
    // so be cut to 100 characters.
    for (std::size_t n = 2; n <= lines + 20; ++n) {
      const std::string expected = line(static_cast<int32_t>(n));
      ASSERT_EQ(rows[n - 1][0], expected.substr(1, 93)) << n;
      ASSERT_EQ(rows[n - 1][1], std::to_string(1000 + n)) << n;
    }
  }

  // A file of exactly one chunk, its last line ending on the boundary.
  std::string exact;
  int32_t exactLines = 0;
  while (exact.size() + 2 * lineLength < TTableTextImport::kTextChunkSize)
    exact += line(exactLines++);
  exact +=
      "\"" + std::string(TTableTextImport::kTextChunkSize - exact.size() - 6, 'e') + "\",9\r\n";
  ASSERT_EQ(exact.size(), static_cast<std::size_t>(TTableTextImport::kTextChunkSize));
  TDataCursor& cursor = Table("Exact", Small());
  // The last line ends with the chunk, so no further bytes tell the import that it is complete; it
  // must still be counted and stored.
  EXPECT_EQ(Import(cursor, exact, Columns(cursor, {"Name", "Count"})), exactLines + 1);
  EXPECT_EQ(Texts(cursor).back()[1], "9");
}

// ---- Errors ----

struct TImportError {
  // A Code of 0 stands for nothing raised, so comparing it with the expected code also catches an
  // import that wrongly succeeds.
  uint16_t Code = 0;
  std::string TableName;
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
};

// Copies the details out of the exception, which is gone after the catch. Exceptions of other
// types pass through and fail the test.
TImportError ImportErrorOf(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EKolvexEngineError& E) {
    return {E.ErrorCode, E.ErrorTableName, E.ErrorMessage, E.ErrorLine, E.ErrorColumn};
  }
  return {};
}

// A bad second line between two good ones: the error names the table, the
// line and the column; the first line stays imported, nothing of the bad
// one or after it is.
TEST_F(TableTextIOTest, MalformedLinesRaiseWithTheirLineAndImportNothingOfThem) {
  // Columns count from 1 and point at the start of the offending text: in "a,2,3,4" the surplus 4
  // is character 7, and in "a,12x" the value begins at 3. The line with a zero byte is built in
  // pieces, because a literal would end at the zero.
  struct {
    std::string Line;
    uint16_t Code;
    std::string Message;
    int32_t Column;
  } const cases[] = {
      {"a,2,3,4", KOLVEX_IMPORTERROR, "Invalid number of fields in import data", 7},
      {"'open,2", KOLVEX_IMPORTERROR, "Expected ' but instead found 'open,2 in import data", 1},
      {"a,2\rz", KOLVEX_IMPORTERROR, "Expected \n but instead found z in import data", 5},
      {"a,12x", KOLVEX_IMPORTERROR, "Invalid expression 12x found  in import data", 3},
      {"a,2,1e999", KOLVEX_IMPORTERROR, "Invalid expression 1e999 found  in import data", 5},
      {"\"a\"b,2", KOLVEX_IMPORTERROR, "Invalid expression b found  in import data", 4},
      {std::string("a,2", 3) + '\0' + "9", KOLVEX_IMPORTERROR,
       "Invalid expression  found  in import data", 4},
      {"dup,1", KOLVEX_KEYVIOL, "", 0},
  };
  int32_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    const std::string name = "Bad" + std::to_string(++number);
    // The keyed table makes "dup,1" fail, since the good first line has taken Count 1. A new table
    // per case keeps that first line from failing itself.
    TDataCursor& cursor = Table(name, SmallKeyed());
    const TImportError error = ImportErrorOf([&] {
      Import(cursor, "good,1,1\r\n" + c.Line + "\r\nlater,3,3\r\n",
             Columns(cursor, {"Name", "Count", "Gain"}));
    });
    EXPECT_EQ(error.Code, c.Code);
    EXPECT_EQ(error.TableName, name);
    // The key violation comes from storing the record and not from reading the text, so message,
    // line and column are compared for import errors alone.
    if (c.Code == KOLVEX_IMPORTERROR) {
      EXPECT_EQ(error.Message, c.Message);
      EXPECT_EQ(error.Line, 2);
      EXPECT_EQ(error.Column, c.Column);
    }
    // The third line is well formed, yet must be absent: the import stops at the first bad line.
    // The index check then shows that no key of the refused line stayed behind.
    EXPECT_EQ(Texts(cursor), (TRows{{"good", "1", "1"}}));
    ExpectIndexesSound(cursor);
  }
}

TEST_F(TableTextIOTest, ImportRefusesBadHeadersArgumentsAndOverlongLines) {
  // One table serves all the refusals, so the single check that it is empty, further down, covers
  // every call before it.
  TDataCursor& cursor = Table("Refused", Small());
  const auto columns = Columns(cursor, {"Name", "Count"});
  const auto error = [&](const std::string& Text, const std::vector<const TFieldDefinition*>& Cols,
                         bool ReadHeaders, char Delimiter = ',') {
    return ImportErrorOf([&] { Import(cursor, Text, Cols, ReadHeaders, Delimiter); });
  };
  TImportError unknown = error("Name,Nope\r\na,1\r\n", {}, true);
  EXPECT_EQ(unknown.Code, KOLVEX_OUTOFRANGE);
  EXPECT_EQ(unknown.TableName, "Refused");
  EXPECT_EQ(error("a,1\r\n", {}, false).Message, "No fields specified in import data");
  // Blank lines are passed between records, but the header is taken from the very first line: an
  // empty one names no column. The next case has a header whose columns are all unnamed, with the
  // same result.
  EXPECT_EQ(error("\r\na,1\r\n", {}, true).Message, "No fields specified in import data");
  EXPECT_EQ(error(",\r\na,1\r\n", {}, true).Message, "No fields specified in import data");
  // These characters have a meaning of their own in the text, as line ends, quotes or blanks
  // before a value, so as delimiters they could not be told apart. The text itself is valid, which
  // leaves the delimiter as the cause.
  for (const char delimiter : {'\0', '\r', '\n', ' ', '\'', '"'})
    EXPECT_EQ(error("a,1\r\n", columns, false, delimiter).Message,
              "Invalid delimiter in import data");
  // A file that does not exist raises the operating system's code and not the import error, so a
  // caller can tell a wrong path from bad text.
  EXPECT_EQ(ErrorOf([&] {
              cursor.ImportTable(PathOf("missing.txt"), ',', columns, "", "", '.', false, false);
            }),
            KOLVEX_OSENOENT);
  EXPECT_EQ(Texts(cursor), TRows{});

  // A line longer than a chunk can never end: the lines before it stay.
  const std::string longLine(TTableTextImport::kTextChunkSize + 10, 'x');
  const TImportError overlong = error("a,1\r\n" + longLine + ",2\r\nb,3\r\n", columns, false);
  EXPECT_EQ(overlong.Code, KOLVEX_IMPORTERROR);
  // The message goes on with text from the line, so just its beginning is compared. Gain is blank
  // in the row that stays because it was not among the columns.
  EXPECT_TRUE(overlong.Message.starts_with("Invalid expression ")) << overlong.Message;
  EXPECT_EQ(Texts(cursor), (TRows{{"a", "1", "-"}}));
}

// Random lines between two good ones never crash the import, and an error
// leaves nothing of its line: the records are the good first one and whole
// lines only.
TEST_F(TableTextIOTest, RandomLinesEndInAnErrorOrWholeRecords) {
  // The environment can ask for more rounds than the 300 of a normal run; the fixed seed makes a
  // longer run begin with the same lines.
  const int32_t rounds = EnvironmentCount("KOLVEX_TEXT_IMPORT_ROUNDS", 300);
  TDataCursor& cursor = Table("Random", Small());
  const auto columns = Columns(cursor, {"Name", "Count"});
  // Mostly characters with a meaning to the parser, so that short lines hit its special cases
  // often. The zero byte is added apart from the literal, giving 11 characters to draw from.
  const std::string alphabet = std::string("ab1 ,'\"\r\n;", 10) + '\0';
  std::mt19937 random(46);
  for (int32_t round = 0; round < rounds; ++round) {
    std::string noise;
    const std::size_t length = random() % 12;
    for (std::size_t i = 0; i < length; ++i) noise += alphabet[random() % alphabet.size()];
    const std::string text = "good,1\r\n" + noise + "\r\nlast,2";
    // The lines as LF or CR LF ends them (blanks between CR and LF are
    // passed as before any token); the model appends each of the first Count that
    // holds more than blanks.
    std::vector<std::string> lines;
    // A model independent of the parser: it splits at line ends without regard to quotes. For
    // empty noise the text gives "good,1", "" and "last,2", of which two count as records.
    std::size_t from = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '\n') {
        lines.push_back(text.substr(from, at - from));
        from = at + 1;
        continue;
      }
      if (text[at] != '\r') continue;
      const std::size_t next = text.find_first_not_of(' ', at + 1);
      // A CR followed by something other than blanks and an LF does not end the line; it stays
      // part of the text, and the parser has to deal with it.
      if (next == std::string::npos || text[next] != '\n') continue;
      lines.push_back(text.substr(from, at - from));
      from = next + 1;
      at = next;
    }
    lines.push_back(text.substr(from));
    const auto appendedOf = [&](std::size_t Count) {
      return static_cast<int32_t>(
          std::count_if(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(Count),
                        [](const std::string& L) { return L.find_first_not_of(' ') != L.npos; }));
    };
    // The table is shared by all rounds and keeps growing, so each round measures the increase and
    // not the total. No index is unique here, so repeated lines cannot clash.
    const int32_t before = cursor.TotalRecordCount();
    try {
      const int32_t imported = Import(cursor, text, columns);
      ASSERT_EQ(imported, appendedOf(lines.size())) << "noise: " << noise;
    } catch (const EKolvexEngineError& E) {
      ASSERT_EQ(E.ErrorCode, KOLVEX_IMPORTERROR) << "noise: " << noise;
      ASSERT_GE(E.ErrorLine, 2) << "noise: " << noise;
      ASSERT_EQ(cursor.TotalRecordCount() - before,
                appendedOf(static_cast<std::size_t>(E.ErrorLine) - 1))
          << "noise: " << noise;
      continue;
    }
    ASSERT_EQ(cursor.TotalRecordCount() - before, appendedOf(lines.size())) << "noise: " << noise;
  }
}

// ---- Export ----

TEST_F(TableTextIOTest, ExportQuotesStringsOnlyAndLeavesBlanksEmpty) {
  // The three records cover a quote within a string, a blank string, which is written as nothing
  // and not as an empty pair of quotes, and a delimiter within a string. The memo of the first
  // leaves its column empty.
  TDataCursor& cursor = Table("Out", Small());
  Append(cursor, {"say \"hi\"", "1", "2.5", "a memo"});
  Append(cursor, {"-", "2", "-", "-"});
  Append(cursor, {"a,b 'c'", "-3", "1E20", "-"});
  const std::string path = PathOf("out.txt");
  EXPECT_EQ(cursor.ExportTable(path, ',', Columns(cursor), "", "", '.', true, false), 3);
  EXPECT_EQ(ReadFile(path),
            "Name,Count,Gain,Notes\r\n"
            "\"say \"\"hi\"\"\",1,2.5,\r\n"
            ",2,,\r\n"
            "\"a,b 'c'\",-3,1E20,\r\n");
  // Only the columns asked for, a null one empty, without a header.
  EXPECT_EQ(cursor.ExportTable(path, '|', Columns(cursor, {"Gain", "", "Count"}), "", "", ',',
                               false, false),
            3);
  EXPECT_EQ(ReadFile(path), "2,5||1\r\n||2\r\n1E20||-3\r\n");
}

TEST_F(TableTextIOTest, ExportFollowsTheCursorsFiltersAndWritesOnlyTheHeaderWhenEmpty) {
  TDataCursor& cursor = Table("Filtered", SmallKeyed());
  for (int32_t n = 1; n <= 6; ++n) Append(cursor, {"n" + std::to_string(n), std::to_string(n)});
  int32_t handle = 0;
  const TFieldDefinition& count = cursor.GetFieldDefinitionByName("Count");
  // The callback is a plain function without captures, so the field definition travels as the
  // client pointer and must stay valid while the filter is in use. Records with an even Count are
  // let through: 2, 4 and 6 of the six.
  cursor.AddCallbackFilter(
      const_cast<TFieldDefinition*>(&count),
      [](void* Client, int32_t, const uint8_t* Record, int32_t) {
        int32_t value = 0;
        bool blank = true;
        TDataCursor::GetFieldByDefinition(*static_cast<const TFieldDefinition*>(Client), Record,
                                          &value, blank);
        return value % 2 == 0;
      },
      false, handle);
  cursor.ActivateFilter(handle);
  const std::string path = PathOf("even.txt");
  const auto columns = Columns(cursor, {"Count"});
  EXPECT_EQ(cursor.ExportTable(path, ',', columns, "", "", '.', false, false), 3);
  EXPECT_EQ(ReadFile(path), "2\r\n4\r\n6\r\n");

  TDataCursor& empty = Table("Empty", Small());
  // Uses the same path as the export above, so the three numbers written there must be gone as
  // well.
  EXPECT_EQ(empty.ExportTable(path, ',', Columns(empty), "", "", '.', true, false), 0);
  EXPECT_EQ(ReadFile(path), "Name,Count,Gain,Notes\r\n");
}

// A value the import would not read back is refused, naming its field; the
// lines before it stay in the file.
TEST_F(TableTextIOTest, ExportRefusesValuesThatWouldNotReadBack) {
  // In each case the first record can be written and the second cannot. With a comma as both
  // delimiter and decimal separator, 2.5 would read back as two columns, 2 and 5. "Raw" is the
  // fifth text, so the two before it are left blank.
  struct {
    const char* Name;
    std::vector<std::string> Texts;  // of the second record
    char Delimiter;
    char DecSeparator;
    std::string FieldName;
  } const cases[] = {
      {"a line end in a string", {"a\r\nb", "2"}, ',', '.', "Name"},
      {"the delimiter as decimal separator", {"b", "2", "2.5"}, ',', ',', "Gain"},
      {"bytes after a 0", {"b", "2", "-", "-", std::string("x\0y", 3)}, ',', '.', "Raw"},
      {"a quote in bytes", {"b", "2", "-", "-", "x\"y"}, ',', '.', "Raw"},
  };
  int32_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A copy that the test extends by the bytes field; Small itself has none.
    TTableDefinition definition = Small();
    definition.Fields.push_back(Field(5, "Raw", kDataTypeBytes, 0, 4));
    TDataCursor& cursor = Table("Unwritable" + std::to_string(++number), definition);
    Append(cursor, {"a", "1"});
    Append(cursor, c.Texts);
    const std::string path = PathOf("refused.txt");
    try {
      cursor.ExportTable(path, c.Delimiter, Columns(cursor), "", "", c.DecSeparator, false, false);
      ADD_FAILURE() << "nothing raised";
    } catch (const EKolvexEngineError& E) {
      EXPECT_EQ(E.ErrorCode, KOLVEX_EXPORTERROR);
      EXPECT_EQ(E.ErrorMessage, "Error exporting data value");
      EXPECT_EQ(E.ErrorFieldName, c.FieldName);
      EXPECT_EQ(E.ErrorTableName, cursor.TableName());
    }
    // Just the beginning is compared, so the check holds whether or not part of the refused line
    // reached the file.
    EXPECT_TRUE(ReadFile(path).starts_with("\"a\"")) << ReadFile(path);
  }
  TDataCursor& cursor = Table("NoFields", Small());
  try {
    // Without columns the export has no line to write, so it is refused as a call, with a message
    // of its own and not the one for a value.
    cursor.ExportTable(PathOf("none.txt"), ',', {}, "", "", '.', true, false);
    ADD_FAILURE() << "nothing raised";
  } catch (const EKolvexEngineError& E) {
    EXPECT_EQ(E.ErrorCode, KOLVEX_EXPORTERROR);
    EXPECT_EQ(E.ErrorMessage, "No fields specified for export data");
  }
}

// ---- SetToDataCursor ----

TEST_F(TableTextIOTest, SetToDataCursorStandsOnTheSourcesRecord) {
  // The names take just three values, so about 67 records share a key in ByName, while the unique
  // Count is set for every record.
  TDataCursor& source = Table("Shared", EveryType());
  // Equal names, so that the non-unique index must tell them apart by RecordID.
  for (int32_t n = 1; n <= 200; ++n)
    Append(source, {"same " + std::to_string(n % 3), "-", "-", "-", "-", std::to_string(n)});
  TDataCursor& target = NewCursor("Shared");
  target.OpenCursor();
  std::vector<uint8_t> record(source.RecordSize());
  // Reads through the cursor it is given into the one shared buffer, so the result must be kept as
  // a number: the next call overwrites the record.
  const auto recordIDOf = [&](TDataCursor& Cursor) {
    EXPECT_EQ(Cursor.GetCurrentRecord(record.data(), false), 0);
    return TDataCursor::GetRecordID(record.data());
  };
  source.SetIndexName("ByName");
  ASSERT_TRUE(source.SetToRecordNumber(117));
  int32_t wanted = recordIDOf(source);
  for (const uint8_t order : {uint8_t{0}, uint8_t{1}, kPhysicalOrderSlot}) {
    SCOPED_TRACE(static_cast<int>(order));
    // The target uses the primary index, ByName and physical order in turn while the source stays
    // in ByName, so the record must be found without both cursors having the same order.
    // SetToBegin moves the target away first, so a call that did nothing would be noticed.
    target.SetIndexPos(order);
    target.SetToBegin();
    target.SetToDataCursor(source);
    EXPECT_EQ(recordIDOf(target), wanted);
  }

  // A record this cursor does not see, a source on no record, another table.
  int32_t handle = 0;
  // Hides exactly the record the source stands on. The filter reads wanted through the pointer, so
  // the variable must outlive it.
  target.AddCallbackFilter(
      &wanted,
      [](void* Client, int32_t, const uint8_t* Record, int32_t) {
        return TDataCursor::GetRecordID(Record) != *static_cast<const int32_t*>(Client);
      },
      false, handle);
  target.ActivateFilter(handle);
  EXPECT_EQ(ErrorOf([&] { target.SetToDataCursor(source); }), KOLVEX_RECNOTFOUND);
  // Must go before the next checks: with the filter still active, the record would be refused on
  // its account and the later errors would prove nothing.
  target.DropFilter(handle);
  source.SetToEnd();
  EXPECT_EQ(ErrorOf([&] { target.SetToDataCursor(source); }), KOLVEX_RECNOTFOUND);
  TDataCursor& other = Table("Other", EveryType());
  Append(other, {"same 1", "-", "-", "-", "-", "1"});
  other.SetToBegin();
  // Puts the cursor on a real record, whose name and Count also occur in Shared. The refusal can
  // then come from neither an empty position nor a missing key, but from the table being another
  // one.
  other.GetNextRecord(nullptr);
  const testing::TRaisedError raised = testing::RaisedError([&] { target.SetToDataCursor(other); });
  // The error names the table of the cursor that was to be moved and not that of the source.
  EXPECT_EQ(raised, (testing::TRaisedError{KOLVEX_RECNOTFOUND, "Shared"}));
}

}  // namespace
}  // namespace kolvex
