// Altering a table's structure: the three ways (header and definitions
// only, indexes rebuilt in place, records copied into a new structure), the
// values converted or lost, the data-lost questions and their answers, and
// the files each way leaves.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/kill_loop.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/callback_recorders.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/tests/index_soundness.h"
#include "engine/cursor/tests/kill_loop_cursor.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::ExpectIndexesSound;
using testing::Field;
using testing::Index;
using testing::ReadFileText;
using testing::RecordIDs;
using testing::RecordProgress;
using testing::TempDirectory;

constexpr const char* kAlterTable = "Stock";
constexpr uint16_t kAlterNum = 1;
constexpr uint16_t kAlterCode = 2;
constexpr uint16_t kAlterName = 3;
constexpr uint16_t kAlterNotes = 4;
// Offset at which the tests cut the data file in two. A rewrite of the header alone must change
// bytes below it and none from it on, and an index rebuild that drops no record must also leave
// the rest as it was.
constexpr std::size_t kDataHeaderBytes = 512;
// Stands for a blank value in the text rows of ReadRows, so that a blank field differs from an
// empty string. A test row must not hold this text as a real value.
const std::string kBlank = "<blank>";

// Num, a string Code, Name and a memo Notes; the primary index on Num,
// "ByCode" and "ByName", the text index on Name. Key entries name FieldNums.
struct TStockDefinition {
  // The order of this vector gives the fields their positions. Notes stands last so that a test
  // can drop the only BLOB field with pop_back.
  std::vector<TFieldDefinition> Fields = {Field(kAlterNum, "Num", kDataTypeInteger),
                                          Field(kAlterCode, "Code", kDataTypeString, 0, 10),
                                          Field(kAlterName, "Name", kDataTypeString, 0, 20),
                                          Field(kAlterNotes, "Notes", kDataTypeBlob, kSubTypeMemo)};
  // Counts the secondary indexes alone: 2 covers slots 1 and 2, while the primary index in slot 0
  // and the text index are extra. Lowering it to 1 drops ByName even though its entry in Indexes
  // stays filled.
  uint8_t NumberOfIndexes = 2;
  std::array<TIndexDefinition, kIndexSlotCount> Indexes = [] {
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    indexes[0] = Index("", {kAlterNum}, true);
    indexes[1] = Index("ByCode", {kAlterCode}, false);
    indexes[2] = Index("ByName", {kAlterName}, false);
    indexes[kTextIndexPos] = Index("", {kAlterName}, false);
    return indexes;
  }();
  std::string Description = "Stock list";
  uint16_t UserMinorVersion = 0;
  int32_t LastAutoIncID = -1;
  // Not owned. The list it points to must outlive the Create or Alter call that passes it on.
  const std::vector<std::string>* StopWords = nullptr;
  bool Encrypted = false;
  std::string Password;

  // The reference points into Fields, so an insert or pop_back afterwards can leave it dangling. A
  // misspelt name throws, so a test cannot go on with a change it never made.
  TFieldDefinition& FieldNamed(const std::string& Name) {
    for (TFieldDefinition& field : Fields)
      if (field.FieldName == Name) return field;
    throw std::logic_error("no field " + Name);
  }
  // The pointers lead into this object and hold only while Fields keeps its size. They are taken
  // afresh for each call, after the test has made its changes.
  std::vector<TFieldDefinition*> FieldPointers() {
    std::vector<TFieldDefinition*> fields;
    for (TFieldDefinition& field : Fields) fields.push_back(&field);
    return fields;
  }
  // Pointers to the entries themselves, not to copies: after Alter a test reads IndexChanged from
  // Indexes to learn which slots were rebuilt.
  std::array<TIndexDefinition*, kIndexSlotCount> IndexPointers() {
    std::array<TIndexDefinition*, kIndexSlotCount> indexes{};
    for (int32_t i = 0; i < kIndexSlotCount; ++i) indexes[i] = &Indexes[i];
    return indexes;
  }
  // Ignores Encrypted and Password, so a table always starts unencrypted and only Alter can
  // encrypt it. The cursor is open on return: CreateStock appends through it straight away.
  void Create(TDataCursor& Cursor) {
    Cursor.CreateTable(0, 1, UserMinorVersion, false, "", Description, 1024, 512, LastAutoIncID,
                       StopWords, TCharSet{}, TCharSet{}, true, FieldPointers(), NumberOfIndexes,
                       IndexPointers(), true);
  }
  // Passes the same 0, 1, 1024 and 512 as Create. An unmodified definition therefore asks for no
  // change through these, and what an alteration does comes from the members a test has set.
  void Alter(TDataCursor& Cursor, bool SuppressBackups) {
    Cursor.AlterTable(0, 1, UserMinorVersion, Encrypted, Password, Description, 1024, 512,
                      LastAutoIncID, StopWords, TCharSet{}, TCharSet{}, SuppressBackups, false,
                      false, FieldPointers(), NumberOfIndexes, IndexPointers());
  }
};

// The rows as the tests write them: Code "20" twice, a Code that is no
// number and a blank one; every Name one word, every second record a memo.
struct TAlterRow {
  int32_t Num;
  // An empty string is written as a blank value, not as empty text.
  std::string Code;
  std::string Name;
  // Empty means that no memo is written and the field reads back as kBlank.
  std::string Notes;
};
// The expected results rest on these values. Records 2 and 4 collide once Code must be unique, and
// 4, the later one, is dropped. Only "abc" fails to convert to an integer, which gives one
// question. Only record 5 fails when Code is required.
const std::vector<TAlterRow> kAlterRows = {{1, "10", "bolt", "long note"},
                                           {2, "20", "nut", ""},
                                           {3, "abc", "washer", "x"},
                                           {4, "20", "screw", ""},
                                           {5, "", "rivet", "y"}};

// One data-lost question as asked.
struct TQuestion {
  uint8_t Cause;
  std::string ContextInfo;
  bool operator==(const TQuestion&) const = default;
};
std::ostream& operator<<(std::ostream& Out, const TQuestion& Question) {
  // The cast makes the cause print as a number; a uint8_t would be streamed as a character.
  return Out << "{" << int{Question.Cause} << ", " << Question.ContextInfo << "}";
}

// Answers every question with Continue, and sets StopAsking with the
// StopAfter-th (0: never).
struct TLossLog {
  bool Continue = true;
  std::size_t StopAfter = 0;
  std::vector<TQuestion> Questions;
};
// ClientData is the TLossLog given to SetDataLostCallback, which must live as long as the callback
// is set. Continue comes in as true and leaves with the log's answer.
bool LogDataLost(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                 bool& StopAsking) {
  auto& log = *static_cast<TLossLog*>(ClientData);
  EXPECT_TRUE(Continue) << "a question is asked only while the alteration goes on";
  log.Questions.push_back({Cause, ContextInfo});
  Continue = log.Continue;
  // The question is logged before this test, so the count includes it. With StopAfter 2 the first
  // call sees 1 and leaves StopAsking alone, and the second sees 2 and sets it.
  if (log.StopAfter != 0 && log.Questions.size() >= log.StopAfter) StopAsking = true;
  return true;
}

class TableAlterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Stock", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    // The cursors are built on a directory of the session, so they are destroyed before the
    // session closes.
    cursors_.clear();
    GetDataSessions().CloseDataSession(session_);
  }

  // The cursor comes back unopened, because AlterTable refuses an open one. The fixture holds it
  // by pointer, so the reference stays valid while later calls add cursors, until cursors_ is
  // cleared.
  TDataCursor& NewCursor(bool Exclusive = true, bool ReadOnly = false,
                         TDataDirectory* Directory = nullptr) {
    cursors_.push_back(
        std::make_unique<TDataCursor>(Directory != nullptr ? *Directory : *directory_));
    TDataCursor& cursor = *cursors_.back();
    cursor.SetTableName(kAlterTable);
    cursor.SetExclusive(Exclusive);
    cursor.SetReadOnly(ReadOnly);
    return cursor;
  }
  // The table of Rows in Directory (null: the folder's database, emptied
  // first); its cursor is left closed with the data-lost callback on Log.
  TDataCursor& CreateStock(TLossLog* Log, TDataDirectory* Directory = nullptr,
                           const std::vector<TAlterRow>& Rows = kAlterRows) {
    // Tests call this once per case in a loop. Without the emptying, backups of one case would
    // still lie there in the next and spoil its checks of which files exist. A table in another
    // directory leaves the folder alone.
    if (Directory == nullptr)
      for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        std::filesystem::remove(entry.path());
    TStockDefinition definition;
    TDataCursor& cursor = NewCursor(true, false, Directory);
    definition.Create(cursor);
    for (const TAlterRow& row : Rows) {
      std::vector<uint8_t> image(cursor.RecordSize());
      cursor.InitRecord(image.data());
      cursor.PutField(kAlterNum, image.data(), &row.Num, false, false);
      // A null value pointer makes the field blank, which an empty string would not show as
      // clearly.
      cursor.PutField(kAlterCode, image.data(), row.Code.empty() ? nullptr : row.Code.c_str(),
                      false, false);
      cursor.PutField(kAlterName, image.data(), row.Name.c_str(), false, false);
      // The memo is put into the record image before the append, so that it is stored with the
      // record.
      if (!row.Notes.empty()) {
        int32_t size = 0;
        cursor.OpenBlob(kAlterNotes, image.data(), TDataCursor::kBlobOpenWrite, false, false, size);
        cursor.PutBlob(kAlterNotes, image.data(), 0, row.Notes.data(),
                       static_cast<int32_t>(row.Notes.size()), false);
      }
      cursor.AppendRecord(image.data(), true, true, false, false, false);
      cursor.CancelAllBlobs(image.data());
    }
    cursor.CloseCursor();
    // Set after CloseCursor because closing a cursor removes its callbacks. With a null Log no
    // callback is set, and an alteration then asks nothing and goes on.
    if (Log != nullptr) cursor.SetDataLostCallback(Log, LogDataLost);
    return cursor;
  }
  // Every file of the folder by name, with its bytes.
  std::map<std::string, std::string> Files() const {
    // Comparing two of these maps catches a changed byte as well as a file added, removed or
    // renamed.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      files[entry.path().filename().string()] = ReadFileText(entry.path());
    return files;
  }
  bool FileExists(const std::string& Extension) const {
    return std::filesystem::exists(folder_.path() + "/" + kAlterTable + Extension);
  }
  std::string DataFileBytes() const { return ReadFileText(folder_.path() + "/Stock.dat"); }

  // The records in primary order, each value as text by field position
  // (kBlank for a blank one).
  static std::vector<std::vector<std::string>> ReadRows(TDataCursor& Cursor) {
    // Needs an open cursor. One image buffer serves all records, so whatever is opened on it for
    // one record has to be released before the next is read.
    std::vector<std::vector<std::string>> rows;
    std::vector<uint8_t> image(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(image.data()) == 0) {
      std::vector<std::string> row;
      for (uint16_t pos = 1; pos <= Cursor.FieldCount(); ++pos) {
        const TFieldDefinition& field = Cursor.GetFieldDefinitionByPos(pos);
        bool blank = false;
        // With no buffer for the value, the call only tells whether the field is blank. Blank
        // fields are settled here, before a BLOB is opened or a value is read.
        Cursor.GetField(pos, image.data(), nullptr, blank);
        if (blank) {
          row.push_back(kBlank);
        } else if (field.DataType == kDataTypeBlob) {
          int32_t size = 0;
          Cursor.OpenBlob(pos, image.data(), TDataCursor::kBlobOpenRead, false, false, size);
          // OpenBlob has just reported the size, so the text gets exactly that many bytes.
          std::string text(static_cast<std::size_t>(size), '\0');
          int32_t actual = 0;
          Cursor.GetBlob(pos, image.data(), 0, text.data(), size, actual, false);
          Cursor.FreeBlob(pos, image.data(), false);
          row.push_back(text);
        } else {
          // One zeroed byte more than the field holds, so that a string filling its whole field
          // still ends in a terminator when it is read back as a C string.
          std::vector<char> value(field.DataSize + 1u, 0);
          Cursor.GetField(pos, image.data(), value.data(), blank);
          if (field.DataType == kDataTypeInteger) {
            int32_t number = 0;
            std::memcpy(&number, value.data(), sizeof(number));
            row.push_back(std::to_string(number));
          } else {
            row.emplace_back(value.data());
          }
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

using TAlterRows = std::vector<std::vector<std::string>>;

// Changes Code from string to integer, which needs every record copied. "10" and "20" convert, and
// "abc" becomes the default -1 after one question. The blank Code of record 5 stays blank: the
// default replaces only text that does not convert.
TEST_F(TableAlterTest, StringToIntegerKeepsTheDefaultForTextThatIsNoNumber) {
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "with a callback" : "without a callback: nothing asked, all goes on");
    TLossLog log;
    TDataCursor& cursor = CreateStock(asked ? &log : nullptr);
    TStockDefinition definition;
    TFieldDefinition& code = definition.FieldNamed("Code");
    code.DataType = kDataTypeInteger;
    // The string length of 10 has no place in an integer field.
    code.Length = 0;
    code.Default = "-1";
    std::vector<uint16_t> progress;
    cursor.SetProgressCallback(&progress, RecordProgress);
    definition.Alter(cursor, false);

    EXPECT_FALSE(cursor.IsOpen());
    const std::vector<TQuestion> expected = {{dlFieldConversion, "Code"}};
    EXPECT_EQ(log.Questions, asked ? expected : std::vector<TQuestion>{});
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // Progress may repeat a value but must not fall, and it ends at 100.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    for (const char* backup : {".dbk", ".ibk", ".bbk"}) EXPECT_TRUE(FileExists(backup)) << backup;
    EXPECT_EQ(Files().size(), 6u) << "the three files and their backups, no work table";

    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetFieldDefinitionByPos(kAlterCode).DataType, kDataTypeInteger);
    EXPECT_EQ(ReadRows(cursor), (TAlterRows{{"1", "10", "bolt", "long note"},
                                            {"2", "20", "nut", kBlank},
                                            {"3", "-1", "washer", "x"},
                                            {"4", "20", "screw", kBlank},
                                            {"5", kBlank, "rivet", "y"}}));
    EXPECT_EQ(RecordIDs(cursor), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    // The last two arguments are the number of records and the number of keys in the text index.
    // Each Name is a single word, so five records give five text keys.
    ExpectIndexesSound(cursor, 5, 5);
    cursor.CloseCursor();
  }
}

// Records 2 and 4 have no memo and are still asked about, so five records give five questions. In
// the second case the answer to question 2 stops the asking, and the other three records lose the
// field silently.
TEST_F(TableAlterTest, ADroppedFieldIsAskedOncePerRecordUntilStopAsking) {
  struct TCase {
    std::size_t StopAfter;
    std::size_t Questions;
    bool SuppressBackups;
  };
  for (const TCase& c : {TCase{0, 5, false}, TCase{2, 2, true}}) {
    SCOPED_TRACE(c.StopAfter);
    TLossLog log;
    log.StopAfter = c.StopAfter;
    TDataCursor& cursor = CreateStock(&log);
    TStockDefinition definition;
    definition.Fields.pop_back();
    definition.Alter(cursor, c.SuppressBackups);

    EXPECT_EQ(log.Questions,
              std::vector<TQuestion>(c.Questions, TQuestion{dlFieldDeletion, "Notes"}));
    EXPECT_FALSE(FileExists(".blb")) << "the new table has no BLOB file";
    // The old BLOB file is backed up although the new table has none, unless backups are
    // suppressed.
    EXPECT_EQ(FileExists(".bbk"), !c.SuppressBackups);
    EXPECT_EQ(FileExists(".dbk"), !c.SuppressBackups);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.FieldCount(), 3);
    EXPECT_EQ(ReadRows(cursor), (TAlterRows{{"1", "10", "bolt"},
                                            {"2", "20", "nut"},
                                            {"3", "abc", "washer"},
                                            {"4", "20", "screw"},
                                            {"5", kBlank, "rivet"}}));
    ExpectIndexesSound(cursor, 5, 5);
    cursor.CloseCursor();
  }
}

TEST_F(TableAlterTest, AddedFieldsTakeDefaultsAndNumbersAndFieldsAreNumberedByPosition) {
  TLossLog log;
  TDataCursor& cursor = CreateStock(&log);
  TStockDefinition definition;
  // New FieldNums that differ from the positions the fields take: defaults,
  // the required check and the counter reach the field by its number.
  TFieldDefinition serial = Field(8, "Serial", kDataTypeInteger, kSubTypeAutoInc);
  TFieldDefinition quantity = Field(9, "Qty", kDataTypeInteger);
  quantity.Default = "7";
  quantity.Required = true;
  definition.Fields.insert(definition.Fields.begin(), serial);
  // Serial already stands in front, so offset 2 puts Qty after Serial and Num. The positions
  // become Serial 1, Num 2, Qty 3, Code 4, Name 5 and Notes 6.
  definition.Fields.insert(definition.Fields.begin() + 2, quantity);
  // The counter starts the numbering of the existing records: the first gets 51 and the fifth 55,
  // which is then the table's last number.
  definition.LastAutoIncID = 50;
  definition.Alter(cursor, true);

  // Qty is required and new, yet nothing is asked, because its default 7 fills every record before
  // the check can fail.
  EXPECT_TRUE(log.Questions.empty());
  EXPECT_FALSE(FileExists(".dbk"));
  cursor.OpenCursor();
  for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos)
    EXPECT_EQ(cursor.DataTable()->GetFieldDefinitionByPos(pos)->FieldNum, pos);
  EXPECT_EQ(cursor.DataTable()->GetIndexDefinition(1).KeyFields[0], 4)
      << "ByCode names Code by its new position";
  // Columns follow the new positions. The added fields are filled in record order, and the record
  // IDs checked below stay 1 to 5.
  EXPECT_EQ(ReadRows(cursor), (TAlterRows{{"51", "1", "7", "10", "bolt", "long note"},
                                          {"52", "2", "7", "20", "nut", kBlank},
                                          {"53", "3", "7", "abc", "washer", "x"},
                                          {"54", "4", "7", "20", "screw", kBlank},
                                          {"55", "5", "7", kBlank, "rivet", "y"}}));
  EXPECT_EQ(RecordIDs(cursor), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(cursor.LastRecordID(), 5);
  EXPECT_EQ(cursor.LastAutoIncID(), 55);
  ExpectIndexesSound(cursor, 5, 5);
}

// No field changes in these cases, so only the index file is rebuilt and backed up. A record that
// breaks a new unique key is deleted from the table, and its keys must leave every index, the
// unchanged ones too.
TEST_F(TableAlterTest, IndexChangesRebuildInPlaceAndDropTheLaterOfCollidingRecords) {
  const std::vector<std::string> stopWords = {"NUT"};
  struct TCase {
    const char* Name;
    std::function<void(TStockDefinition&)> Change;
    std::vector<TQuestion> Questions;
    std::vector<int32_t> Nums;
    // One key per record's Name. Dropping record 4 takes "screw" away and leaves 4; making "nut" a
    // stop word also leaves 4, though all five records remain.
    int64_t TextKeys;
    std::vector<int32_t> ChangedSlots;
  };
  const std::vector<TCase> cases = {
      // The changed slot lies below an unchanged one that holds the
      // dropped record's key.
      {"ByCode made unique",
       [](TStockDefinition& D) { D.Indexes[1].KeyUnique = true; },
       {{dlKeyViolation, "ByCode"}},
       {1, 2, 3, 5},
       4,
       {1}},
      {"a new unique index",
       [](TStockDefinition& D) {
         D.NumberOfIndexes = 3;
         D.Indexes[3] = Index("UCode", {kAlterCode}, true);
       },
       {{dlKeyViolation, "UCode"}},
       {1, 2, 3, 5},
       4,
       {3}},
      {"an index removed",
       [](TStockDefinition& D) { D.NumberOfIndexes = 1; },
       {},
       {1, 2, 3, 4, 5},
       5,
       {}},
      {"a stop word",
       [&](TStockDefinition& D) { D.StopWords = &stopWords; },
       {},
       {1, 2, 3, 4, 5},
       4,
       {kTextIndexPos}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLossLog log;
    TDataCursor& cursor = CreateStock(&log);
    const std::string dataBefore = DataFileBytes();
    TStockDefinition definition;
    c.Change(definition);
    definition.Alter(cursor, false);

    EXPECT_EQ(log.Questions, c.Questions);
    std::vector<int32_t> changedSlots;
    // Alter marks the slots it rebuilt in the definition itself, through the pointers it was
    // given.
    for (int32_t slot = 0; slot < kIndexSlotCount; ++slot)
      if (definition.Indexes[slot].IndexChanged) changedSlots.push_back(slot);
    EXPECT_EQ(changedSlots, c.ChangedSlots);
    EXPECT_TRUE(FileExists(".ibk")) << "the index file's backup stays";
    EXPECT_FALSE(FileExists(".dbk")) << "no record was copied";
    // A question here means that a record was deleted, which changes the data file past its
    // header. Without one, those bytes must be untouched.
    if (c.Questions.empty()) {
      EXPECT_EQ(DataFileBytes().substr(kDataHeaderBytes), dataBefore.substr(kDataHeaderBytes));
    }
    cursor.OpenCursor();
    std::vector<int32_t> nums;
    for (const auto& row : ReadRows(cursor)) nums.push_back(std::stoi(row[0]));
    EXPECT_EQ(nums, c.Nums);
    EXPECT_EQ(cursor.IndexCount(), definition.NumberOfIndexes);
    ExpectIndexesSound(cursor, static_cast<int64_t>(c.Nums.size()), c.TextKeys);
    cursor.CloseCursor();
  }
}

// Runs both kinds of alteration in turn on one in-memory table: a copy into a structure without
// Notes, then an index rebuild. One log collects the questions of both, five for the dropped field
// and one for the colliding Code.
TEST_F(TableAlterTest, InTheInMemoryDatabase) {
  TDataDirectory& memory = session_->OpenDataDirectory("Memory", "", false, false);
  TLossLog log;
  TDataCursor& cursor = CreateStock(&log, &memory);
  TStockDefinition dropped;
  dropped.Fields.pop_back();
  dropped.Alter(cursor, false);
  TStockDefinition unique;
  // The second definition must leave Notes out too, or it would ask for the field to be added
  // again.
  unique.Fields.pop_back();
  unique.Indexes[1].KeyUnique = true;
  // The alteration closed the cursor, which removed its callbacks.
  cursor.SetDataLostCallback(&log, LogDataLost);
  unique.Alter(cursor, false);

  std::vector<TQuestion> expected(5, TQuestion{dlFieldDeletion, "Notes"});
  expected.push_back({dlKeyViolation, "ByCode"});
  EXPECT_EQ(log.Questions, expected);
  cursor.OpenCursor();
  EXPECT_EQ(ReadRows(cursor), (TAlterRows{{"1", "10", "bolt"},
                                          {"2", "20", "nut"},
                                          {"3", "abc", "washer"},
                                          {"5", kBlank, "rivet"}}));
  ExpectIndexesSound(cursor, 4, 4);
  cursor.CloseCursor();
}

TEST_F(TableAlterTest, AnEncryptedTableKeepsItsPasswordOutOfTheSession) {
  TLossLog log;
  TDataCursor& cursor = CreateStock(&log);
  TStockDefinition definition;
  definition.Encrypted = true;
  definition.Password = "tulip";
  definition.Alter(cursor, true);

  EXPECT_FALSE(session_->CheckForPassword("tulip")) << "in force for the alteration only";
  // "washer" is the Name of record 3 and would show up as plain text in an unencrypted file.
  EXPECT_EQ(DataFileBytes().find("washer"), std::string::npos) << "the records are encrypted";
  // The alteration succeeded without the session knowing the password, but opening the table needs
  // it, so the first open fails and the one after AddPassword succeeds.
  EXPECT_EQ(ErrorOf([&] { cursor.OpenCursor(); }), KOLVEX_NOTSUFFTABLERIGHTS);
  session_->AddPassword("tulip");
  cursor.OpenCursor();
  EXPECT_TRUE(cursor.Encrypted());
  EXPECT_EQ(ReadRows(cursor).size(), kAlterRows.size());
  ExpectIndexesSound(cursor, 5, 5);
}

// Backups are allowed here, yet none may appear, because neither the records nor the indexes are
// touched.
TEST_F(TableAlterTest, ADescriptionOrVersionChangeRewritesOnlyTheHeader) {
  TLossLog log;
  TDataCursor& cursor = CreateStock(&log);
  const std::map<std::string, std::string> before = Files();
  TStockDefinition definition;
  definition.Description = "Stock, counted";
  definition.UserMinorVersion = 4;
  definition.Alter(cursor, false);

  std::map<std::string, std::string> after = Files();
  EXPECT_EQ(after.size(), before.size()) << "no backup, no work table";
  const std::string& data = after["Stock.dat"];
  EXPECT_NE(data.substr(0, kDataHeaderBytes), before.at("Stock.dat").substr(0, kDataHeaderBytes));
  EXPECT_EQ(data.substr(kDataHeaderBytes), before.at("Stock.dat").substr(kDataHeaderBytes))
      << "definitions and records untouched";
  EXPECT_EQ(after["Stock.blb"], before.at("Stock.blb"));
  cursor.OpenCursor();
  EXPECT_EQ(cursor.Description(), "Stock, counted");
  EXPECT_EQ(cursor.UserMinorVersion(), 4);
  EXPECT_EQ(ReadRows(cursor).size(), kAlterRows.size());
  ExpectIndexesSound(cursor, 5, 5);
}

// Answering the first question with no ends the alteration: no second question follows, no error
// is raised and the cursor is left closed. Backups and work files must be gone as well, since the
// folder is compared as a whole.
TEST_F(TableAlterTest, AStopOrARefusalLeavesEveryFileAsItWas) {
  struct TCase {
    const char* Name;
    std::function<void(TStockDefinition&)> Change;
    TQuestion Question;
  };
  const std::vector<TCase> cases = {
      {"a value that does not convert",
       [](TStockDefinition& D) {
         D.FieldNamed("Code").DataType = kDataTypeInteger;
         D.FieldNamed("Code").Length = 0;
       },
       {dlFieldConversion, "Code"}},
      {"a dropped field",
       [](TStockDefinition& D) { D.Fields.pop_back(); },
       {dlFieldDeletion, "Notes"}},
      {"a required field left blank",
       [](TStockDefinition& D) { D.FieldNamed("Code").Required = true; },
       {dlValidityCheckFail, "Code"}},
      {"a key violation in the new structure",
       [](TStockDefinition& D) {
         // The longer Code forces the records to be copied, so the collision of records 2 and 4 is
         // met while the new table is filled. The last case meets the same collision in a rebuild
         // in place.
         D.FieldNamed("Code").Length = 12;
         D.Indexes[1].KeyUnique = true;
       },
       {dlKeyViolation, "ByCode"}},
      {"a key violation in a rebuilt index",
       [](TStockDefinition& D) { D.Indexes[1].KeyUnique = true; },
       {dlKeyViolation, "ByCode"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLossLog log;
    log.Continue = false;
    TDataCursor& cursor = CreateStock(&log);
    const std::map<std::string, std::string> before = Files();
    TStockDefinition definition;
    c.Change(definition);
    definition.Alter(cursor, false);
    EXPECT_EQ(log.Questions, (std::vector<TQuestion>{c.Question}));
    EXPECT_EQ(Files(), before);
    EXPECT_FALSE(cursor.IsOpen());
  }

  struct TRefusal {
    const char* Name;
    bool Exclusive;
    bool ReadOnly;
    bool Open;
    uint16_t Code;
  };
  for (const TRefusal& r :
       {TRefusal{"shared", false, false, false, KOLVEX_NEEDEXCLACCESS},
        TRefusal{"read-only", true, true, false, KOLVEX_OSEACCES},
        TRefusal{"open", true, false, true, KOLVEX_TABLEOPEN},
        TRefusal{"two fields named alike", true, false, false, KOLVEX_INVALIDFIELDNAME}}) {
    SCOPED_TRACE(r.Name);
    CreateStock(nullptr);
    const std::map<std::string, std::string> before = Files();
    TDataCursor& cursor = NewCursor(r.Exclusive, r.ReadOnly);
    if (r.Open) cursor.OpenCursor();
    TStockDefinition definition;
    // Turning the memo into a string is a real change of structure, so each refusal comes from the
    // condition under test and not from there being nothing to do.
    definition.FieldNamed("Notes").DataType = kDataTypeString;
    definition.FieldNamed("Notes").Length = 30;
    if (r.Code == KOLVEX_INVALIDFIELDNAME) definition.FieldNamed("Notes").FieldName = "Name";
    EXPECT_EQ(ErrorOf([&] { definition.Alter(cursor, false); }), r.Code);
    // The cursor of the "open" case is still open after the refusal and is closed before the files
    // are compared.
    cursor.CloseCursor();
    EXPECT_EQ(Files(), before);
  }
}

// A restructuring killed at random moments: the next process finds the
// table whole in the old structure or the new one, with every record and
// sound indexes.
TEST_F(TableAlterTest, ARestructuringKilledAtAnyMomentLeavesTheTableWhole) {
  // Each Code occurs three times, for instance "1" in records 1, 41 and 81, and ByCode is not
  // unique, so no record may be dropped. The 120 different one-word names give 120 text keys. Even
  // records carry a memo of 700 bytes.
  std::vector<TAlterRow> rows;
  for (int32_t num = 1; num <= 120; ++num)
    rows.push_back({num, std::to_string(num % 40), "w" + std::to_string(num),
                    num % 2 == 0 ? std::string(700, 'n') : std::string()});
  CreateStock(nullptr, nullptr, rows);
  // Every process that opens the database while a peer may is a peer or
  // the parent between two rounds, with nothing of it open across a fork.
  cursors_.clear();
  GetDataSessions().CloseDataSession(session_);
  const std::string folder = folder_.path() + "/";
  const auto withTable = [&](const std::function<void(TDataCursor&)>& Use) {
    testing::WithOwnCursor("Stock", folder, kAlterTable, Use);
  };
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        withTable([&](TDataCursor& Cursor) {
          Cursor.OpenCursor();
          // A killed round may have ended in either structure, so each round looks at the table to
          // choose its direction.
          const bool hasNotes = Cursor.FieldCount() == 4;
          Cursor.CloseCursor();
          // Each round drops the memo field or brings it back, empty.
          TStockDefinition definition;
          if (hasNotes) definition.Fields.pop_back();
          // Sent directly before the alteration, with kDone directly after it, so the messages
          // enclose the work that a kill is meant to interrupt.
          Parent.Send(testing::kWorking);
          definition.Alter(Cursor, false);
          Parent.Send(testing::kDone);
        });
        return 0;
      },
      [&] {
        withTable([&](TDataCursor& Cursor) {
          Cursor.OpenCursor();
          EXPECT_TRUE(Cursor.FieldCount() == 3 || Cursor.FieldCount() == 4);
          const TAlterRows read = ReadRows(Cursor);
          ASSERT_EQ(read.size(), rows.size());
          // Only Num, Code and Name are compared. Once a round has dropped Notes, a later one
          // brings it back empty, so the memos cannot be expected to survive.
          for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(std::vector<std::string>(read[i].begin(), read[i].begin() + 3),
                      (std::vector<std::string>{std::to_string(rows[i].Num), rows[i].Code,
                                                rows[i].Name}));
          ExpectIndexesSound(Cursor, 120, 120);
          Cursor.CloseCursor();
        });
        // Checked after the table has been opened and closed again, when no such file may be left
        // beside it.
        EXPECT_FALSE(FileExists(".dat.mvj"));
      });
  // The session of SetUp was closed before the rounds, and TearDown closes session_ again, so it
  // needs a live one.
  session_ = &testing::StartTestSession();
}

}  // namespace
}  // namespace kolvex
