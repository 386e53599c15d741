// Reading records out of a cursor: new record buffers with their defaults
// under a fixed clock and random source, the next and prior record, a
// clone of the current record with its memo, and the record blocks against
// a model of the visible order (index and physical order, with and without
// a callback filter), bounded by the caller's arrays.
//
// KOLVEX_RECORD_BLOCK_STEPS sets the block reads of each model walk,
// KOLVEX_RECORD_BLOCK_RECORDS the records of its table.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/clock_random_source.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/text/bcd.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/keyed_table_support.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::CacheKeyedRecord;
using testing::CreateKeysTable;
using testing::DeleteKeyedRecord;
using testing::KeyOf;
using testing::kKeysNameAt;
using testing::kKeysTableName;
using testing::NumOf;
using testing::TempDirectory;

// Where the test tables keep Num and Name: flag bytes at 25 and 30.

// 2024-03-15 13:45:30.250, and random floats 0.5, 0.25, 0.125, 0, ...
constexpr int32_t kDefaultsToday = 738960;
// Milliseconds since midnight: 13:45:30 is 49,530 seconds, so with the 250 ms added the value is
// 49,530,250.
constexpr int32_t kDefaultsNowTime = ((13 * 60 + 45) * 60 + 30) * 1000 + 250;
// A clock that stands still and a random source that repeats four floats, so dates, times and
// GUIDs made from it can be compared with literals.
class TFixedSource : public TClockRandomSource {
 public:
  TLocalDateTime Now() override { return {kDefaultsToday, kDefaultsNowTime}; }
  // The four floats are powers of two or zero, so scaling one to 32 bits gives an exact word: 0.5
  // becomes 0x80000000. The list restarts after four calls, so a caller that draws four at a time
  // sees the same words on each round.
  double RandomFloat() override {
    static constexpr double kFloats[] = {0.5, 0.25, 0.125, 0.0};
    return kFloats[FCalls++ % 4];
  }
  int Calls() const { return FCalls; }

 private:
  // Serves both as the position in the float cycle and as the count the tests read through
  // Calls().
  int FCalls = 0;
};

// ---- Defaults ----

struct TDefaultField {
  const char* Name;
  uint8_t DataType;
  uint8_t SubType;
  // Nonzero for the string and bytes fields alone; the other types are given 0 and
  // SetFieldDataSize settles their size.
  uint16_t Length;
  // The default as text, whatever the field's type; an empty text means the field has none.
  const char* Default;
};

// The order of the rows sets the field numbers, from 1, and the layout of the record. The special
// words are spelled in different cases on purpose: "current_guid" and "Current_Time" must work as
// well as "CURRENT_DATE". Word is a plain string field whose default merely looks like a special
// word.
const TDefaultField kDefaultFields[] = {
    {"Name", kDataTypeString, kSubTypeNone, 20, "Amp"},
    {"Guid", kDataTypeString, kSubTypeGuid, 38, "current_guid"},
    {"Word", kDataTypeString, kSubTypeNone, 20, "CURRENT_DATE"},
    {"Day", kDataTypeDate, kSubTypeNone, 0, "2024-02-29"},
    {"Today", kDataTypeDate, kSubTypeNone, 0, "CURRENT_DATE"},
    {"At", kDataTypeTime, kSubTypeNone, 0, "08:30"},
    {"Now", kDataTypeTime, kSubTypeNone, 0, "Current_Time"},
    {"Stamp", kDataTypeTimestamp, kSubTypeNone, 0, "2024-02-29 08:30"},
    {"StampNow", kDataTypeTimestamp, kSubTypeNone, 0, "CURRENT_TIMESTAMP"},
    {"StampDay", kDataTypeTimestamp, kSubTypeNone, 0, "CURRENT_DATE"},
    {"StampTime", kDataTypeTimestamp, kSubTypeNone, 0, "CURRENT_TIME"},
    {"Active", kDataTypeBoolean, kSubTypeNone, 0, "true"},
    {"Small", kDataTypeSmallInt, kSubTypeNone, 0, "-12"},
    {"Count", kDataTypeInteger, kSubTypeNone, 0, "123456"},
    {"Pins", kDataTypeWord, kSubTypeNone, 0, "65535"},
    {"Gain", kDataTypeFloat, kSubTypeNone, 0, "1.5E3"},
    {"Price", kDataTypeBcd, kSubTypeNone, 0, "12.34"},
    {"Big", kDataTypeLargeInt, kSubTypeNone, 0, "-9000000000"},
    {"Notes", kDataTypeBlob, kSubTypeMemo, 0, ""},
    {"Raw", kDataTypeBytes, kSubTypeNone, 6, "abc"},
    {"Plain", kDataTypeInteger, kSubTypeNone, 0, ""},
};

// Builds a table with one field for each row of kDefaultFields and opens a cursor on it, with the
// engine's clock and random source replaced by source_. The tests fill record_ through InitRecord
// and read it back through Value and Text.
class RecordDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    // The engine keeps a pointer into this fixture, so TearDown has to take it back before source_
    // is destroyed.
    GetDataEngine().SetClockRandomSource(&source_);
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Defaults", folder_.path() + "/", false, false);
    std::vector<TFieldDefinition> fields;
    // Fields lie one behind the other after the record header, each as one flag byte followed by
    // DataSize value bytes. A field with 4 value bytes therefore moves the next offset on by 5.
    uint16_t offset = kRecordHeaderSize;
    uint16_t number = 1;
    for (const TDefaultField& spec : kDefaultFields) {
      TFieldDefinition field =
          MakeFieldDefinition(number++, spec.Name, spec.DataType, spec.SubType, spec.Length, 0, 0);
      // Two decimal places are set before the sizes are worked out; the test on Price later finds
      // this 2 in the stored value.
      if (spec.DataType == kDataTypeBcd) {
        field.Decimals = 2;
        SetFieldDataDecimals(field);
      }
      field.Default = spec.Default;
      // DataSize must be settled here, because the offset of the next field is computed from it
      // below.
      SetFieldDataSize(field);
      field.Offset = offset;
      offset = static_cast<uint16_t>(offset + 1 + field.DataSize);
      fields.push_back(field);
    }
    TDataTable& table = directory_->CreateDataTable("Defaults", 0, 1, 0, false, "", "", 1024, 512,
                                                    -1, fields, {}, false, false, false);
    // The table object from the creation is closed first; the cursor then opens the table by its
    // name.
    directory_->CloseDataTable(table, true, false, false, false);
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName("Defaults");
    cursor_->OpenCursor();
    // The 0xAA fill makes any byte that InitRecord fails to write visible, where a zeroed buffer
    // would hide it.
    record_.assign(cursor_->RecordSize(), 0xAA);
  }
  // The cursor goes first, since it works on a directory opened by the session that is closed
  // next. The clock source is reset last, after everything that could still ask for the time.
  void TearDown() override {
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
    GetDataEngine().SetClockRandomSource(nullptr);
  }

  // The field's value bytes and whether it is blank.
  template <typename T>
  T Value(const char* Name, bool& IsBlank) const {
    const TFieldDefinition& field = cursor_->GetFieldDefinitionByName(Name);
    // The buffer must hold both the whole field, which GetField writes, and a whole T, which the
    // copy below reads. Reading the 6-byte Raw field as int32_t needs the first bound; a field
    // shorter than T needs the second.
    std::vector<uint8_t> value(std::max<std::size_t>(field.DataSize, sizeof(T)));
    cursor_->GetField(field.FieldNum, record_.data(), value.data(), IsBlank);
    T result{};
    std::memcpy(&result, value.data(), sizeof result);
    return result;
  }
  std::string Text(const char* Name, bool& IsBlank) const {
    const TFieldDefinition& field = cursor_->GetFieldDefinitionByName(Name);
    // One byte more than the field, all zero, so the text is terminated even when the value fills
    // its whole length.
    std::vector<char> value(field.DataSize + 1u, '\0');
    cursor_->GetField(field.FieldNum, record_.data(), value.data(), IsBlank);
    return value.data();
  }

  // Declared first and so destroyed last among the members, after the cursor and the folder.
  TFixedSource source_;
  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
};

// Runs InitRecord once over the whole table and compares each field with the value its default
// text or the fixed clock must give. The fields are grouped by how they are read back: texts,
// integers by width, doubles, the BCD value, and those that stay blank.
TEST_F(RecordDefaultsTest, EveryTypeTakesItsDefaultFromTheFixedTextsAndTheClock) {
  ASSERT_TRUE(cursor_->HasDefaultValues());
  // A table's header does not hold a BLOB default; one given in place is
  // ignored.
  const int32_t notesPos = cursor_->GetPhysicalFieldNumber("Notes");
  // A changed copy is written back through the cursor, so the BLOB default exists in the open
  // cursor's definitions when InitRecord runs.
  TFieldDefinition notesField = cursor_->GetPhysicalFieldDefinitionByPos(notesPos);
  notesField.Default = "ignored";
  cursor_->UpdatePhysicalFieldDefinitionByPos(notesPos, notesField);
  cursor_->InitRecord(record_.data());
  // The header is cleared.
  EXPECT_EQ(std::vector<uint8_t>(record_.begin(), record_.begin() + kRecordHeaderSize),
            std::vector<uint8_t>(kRecordHeaderSize, 0));

  // Fifteen days before the fixed today: 738945 + 15 = 738960, which is 2024-03-15.
  constexpr int32_t leapDay = 738945;  // 2024-02-29
  // Timestamps are doubles that count milliseconds, so a day number times this plus the
  // milliseconds of the day gives the expected value.
  constexpr double msPerDay = 86400000.0;
  // 08:30 in milliseconds: 28,800,000 + 1,800,000 = 30,600,000.
  constexpr int32_t half8 = 8 * 3600000 + 30 * 60000;
  // Starts as true so that the first EXPECT_FALSE fails if GetField leaves the flag untouched.
  bool blank = true;
  const struct {
    const char* Field;
    std::string Expected;
  } texts[] = {
      {"Name", "Amp"},
      // Braced, from the random words 0x80000000, 0x40000000, 0x20000000, 0
      // (little-endian) with the version and variant bits set.
      {"Guid", "{00000080-0000-4040-8000-002000000000}"},
      // The special words belong to the types named with them.
      {"Word", "CURRENT_DATE"},
  };
  for (const auto& Case : texts) {
    SCOPED_TRACE(Case.Field);
    EXPECT_EQ(Text(Case.Field, blank), Case.Expected);
    EXPECT_FALSE(blank);
  }
  const struct {
    const char* Field;
    int64_t Expected;
    // Width of the stored value in bytes, which picks the type Value reads it as.
    int Size;
  } integers[] = {
      {"Day", leapDay, 4},       {"Today", kDefaultsToday, 4},
      {"At", half8, 4},          {"Now", kDefaultsNowTime, 4},
      {"Active", 1, 2},          {"Small", -12, 2},
      {"Count", 123456, 4},      {"Pins", 65535, 2},
      {"Big", -9000000000LL, 8},
  };
  for (const auto& Case : integers) {
    SCOPED_TRACE(Case.Field);
    int64_t value = 0;
    // Two-byte fields may be signed or unsigned, and the sign of the expected number decides.
    // Small must extend its sign to give -12, while Pins read as int16_t would give -1 instead of
    // 65535.
    if (Case.Size == 2)
      value = Case.Expected < 0 ? Value<int16_t>(Case.Field, blank)
                                : Value<uint16_t>(Case.Field, blank);
    else if (Case.Size == 4)
      value = Value<int32_t>(Case.Field, blank);
    else
      value = Value<int64_t>(Case.Field, blank);
    EXPECT_EQ(value, Case.Expected);
    EXPECT_FALSE(blank);
  }
  // Exact comparison works for these: the largest, about 6.4e13, is a whole number far below 2^53,
  // so no product or sum is rounded.
  const struct {
    const char* Field;
    double Expected;
  } doubles[] = {
      {"Stamp", leapDay * msPerDay + half8},
      {"StampNow", kDefaultsToday * msPerDay + kDefaultsNowTime},
      // Midnight of today; the time of day on 1899-12-30 (day 693594).
      {"StampDay", kDefaultsToday * msPerDay},
      {"StampTime", 693594 * msPerDay + kDefaultsNowTime},
      {"Gain", 1500.0},
  };
  for (const auto& Case : doubles) {
    SCOPED_TRACE(Case.Field);
    EXPECT_EQ(Value<double>(Case.Field, blank), Case.Expected);
    EXPECT_FALSE(blank);
  }
  std::vector<uint8_t> bcd(kBcdSize);
  cursor_->GetField(cursor_->GetFieldDefinitionByName("Price").FieldNum, record_.data(), bcd.data(),
                    blank);
  EXPECT_FALSE(blank);
  // The currency form is scaled by 10,000, so 12.34 comes back as 123400.
  EXPECT_EQ(BcdToCurrValue(BcdFromBytes(bcd.data())), 123400);
  EXPECT_EQ(bcd[1] & 0x3F, 2);  // the field's decimal places

  // No default: a BLOB's is ignored, bytes have no text form, and none given.
  for (const char* field : {"Notes", "Raw", "Plain"}) {
    SCOPED_TRACE(field);
    // Only the blank flag matters here, so the value is dropped. Value's buffer is large enough
    // for all three fields, whatever their size.
    Value<int32_t>(field, blank);
    EXPECT_TRUE(blank);
  }
  const TFieldDefinition& notes = cursor_->GetFieldDefinitionByName("Notes");
  // The whole slot of the memo, flag byte and value bytes, must be zero. Since record_ started as
  // 0xAA, this also shows that the slot was written and not skipped.
  EXPECT_EQ(std::vector<uint8_t>(record_.begin() + notes.Offset,
                                 record_.begin() + notes.Offset + 1 + notes.DataSize),
            std::vector<uint8_t>(1u + notes.DataSize, 0));

  // Each call draws a new GUID: four floats of the random source each.
  EXPECT_EQ(source_.Calls(), 4);
  // The second call runs over a buffer that is already filled and must draw four floats more. With
  // four floats to a cycle, it starts again at 0.5.
  cursor_->InitRecord(record_.data());
  EXPECT_EQ(source_.Calls(), 8);

  // A different fill from InitRecord's 0xAA; ClearRecord has to zero the full record, header
  // included.
  std::vector<uint8_t> cleared(cursor_->RecordSize(), 0x55);
  cursor_->ClearRecord(cleared.data());
  EXPECT_EQ(cleared, std::vector<uint8_t>(cursor_->RecordSize(), 0));
}

// Breaks one field's default at a time, with the other defaults left good, so the error must name
// exactly that field. The buffer must come back as zeros throughout, without values of other
// fields left in it.
TEST_F(RecordDefaultsTest, AnUnparsableDefaultRaisesNamingTheFieldAndLeavesTheBufferCleared) {
  // Each text fails for its own reason: 70000 exceeds the 32767 of a 16-bit signed field, -1 lies
  // below an unsigned one, 1e999 is beyond a double, month 13 and hour 25 do not exist, 1.5 is no
  // whole number, and CURRENT_TIME is a special word of another type than a date.
  const struct {
    const char* Field;
    const char* Default;
  } cases[] = {
      {"Count", "12x"},          {"Small", "70000"}, {"Pins", "-1"},         {"Day", "2024-13-01"},
      {"Today", "CURRENT_TIME"}, {"At", "25:00"},    {"Stamp", "yesterday"}, {"Active", "yes"},
      {"Gain", "1e999"},         {"Price", "abc"},   {"Big", "1.5"},
  };
  for (const auto& Case : cases) {
    SCOPED_TRACE(Case.Field);
    const int32_t position = cursor_->GetPhysicalFieldNumber(Case.Field);
    TFieldDefinition field = cursor_->GetPhysicalFieldDefinitionByPos(position);
    // Kept to put the definition back after the check; a bad default left in place would make the
    // following cases fail on the wrong field.
    const std::string good = field.Default;
    field.Default = Case.Default;
    cursor_->UpdatePhysicalFieldDefinitionByPos(position, field);
    // Filled anew for each case, because the case before it left the buffer zeroed and the check
    // below would pass without any clearing.
    record_.assign(cursor_->RecordSize(), 0xAA);
    try {
      cursor_->InitRecord(record_.data());
      // Reached only if InitRecord returns normally. The failure is recorded without leaving the
      // test, so the definition is still restored.
      ADD_FAILURE() << "nothing raised";
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KOLVEX_INVALIDVCHKSTRUCT);
      EXPECT_EQ(e.ErrorFieldName, Case.Field);
      EXPECT_EQ(e.ErrorTableName, "Defaults");
    }
    EXPECT_EQ(record_, std::vector<uint8_t>(cursor_->RecordSize(), 0));
    field.Default = good;
    cursor_->UpdatePhysicalFieldDefinitionByPos(position, field);
  }
  // With each default restored InitRecord must succeed again; an exception here would fail the
  // test.
  cursor_->InitRecord(record_.data());
}

// ---- Keyed records: next, prior and the blocks ----

bool PassesJudge(void* ClientData, int32_t, const uint8_t* RecordBuffer, int32_t) {
  // ClientData must be the address of a std::function<bool(int32_t)>, exactly that type, since the
  // cast from void* cannot check it. The function object has to outlive the filter it was
  // registered with.
  const auto& passes = *static_cast<std::function<bool(int32_t)>*>(ClientData);
  return passes(NumOf(RecordBuffer));
}

// Adds to the keyed table fixture a model of what the cursor should see. recordOf_ maps each live
// value to its record number, and valueOf_ maps record numbers to the values written there.
// Visible and BookmarkOf derive the expected order and bookmarks from these maps, and ExpectBlock
// compares a filled TBlock with them.
class RecordReadingTest : public testing::TKeysTableTest {
 protected:
  // The other cursor writes Name into the record of Value, flushed.
  void Rename(int32_t Value, const std::string& Name) {
    // Held over the change and the flush together, so both happen under one write lock.
    testing::TTableWriteLock lock(Table());
    {
      TRecordHold record;
      Table().GetRecord(nullptr, recordOf_.at(Value), false, kReadNoDirection, record);
      // The byte before the name is its flag; 1 marks the field as not blank.
      record->Buffer()[kKeysNameAt - 1] = 1;
      // Clears the old name and its terminator first, so a shorter name leaves no tail of the
      // longer one. Name may have at most 20 characters, which keeps the last of the 21 bytes
      // zero.
      std::memset(record->Buffer() + kKeysNameAt, 0, 21);
      std::memcpy(record->Buffer() + kKeysNameAt, Name.data(), Name.size());
      // Marks the buffer as changed for FlushBuffers. The inner scope ends right after, so the
      // hold on the record is gone before the flush.
      record->SetIsDirty(true);
    }
    Table().FlushBuffers();
  }

  // The live values in key order, or in record order for physical order,
  // that pass Passes.
  std::vector<int32_t> Visible(bool Physical, const std::function<bool(int32_t)>& Passes) const {
    std::vector<int32_t> values;
    // valueOf_ can list a value twice after it was deleted and written again. If 3 sat in record 3
    // and now sits in record 7, recordOf_ gives 7, so slot 3 is passed over and the value appears
    // once, at its new place.
    if (Physical) {
      // A slot whose value lives on in another slot is deleted.
      for (const auto& [record, value] : valueOf_)
        if (const auto live = recordOf_.find(value);
            live != recordOf_.end() && live->second == record)
          values.push_back(value);
    } else {
      // recordOf_ holds live values only and runs in ascending value order, which is the order of
      // the index.
      for (const auto& [value, record] : recordOf_) values.push_back(value);
    }
    std::erase_if(values, [&](int32_t Value) { return !Passes(Value); });
    return values;
  }
  // The bookmark of the record of Value in the cursor's order.
  std::vector<uint8_t> BookmarkOf(int32_t Value) const {
    // In index order the bookmark is the key of the value; in physical order it is the 4-byte
    // record number. Value must be live for the latter, as recordOf_.at throws otherwise.
    if (!cursor_->IsPhysicalNavigation()) return KeyOf(Value);
    std::vector<uint8_t> bookmark(4);
    const int32_t record = recordOf_.at(Value);
    std::memcpy(bookmark.data(), &record, sizeof record);
    return bookmark;
  }

  // A block of Count entries, each a record and a bookmark.
  struct TBlock {
    // Both arrays start as 0xAA, so entries a read leaves untouched differ from entries it cleared
    // to zero.
    TBlock(const TDataCursor& Cursor, int32_t Count)
        : RecordSize(Cursor.RecordSize()),
          BookmarkSize(Cursor.BookmarkSize()),
          Records(static_cast<std::size_t>(RecordSize) * Count, 0xAA),
          Bookmarks(static_cast<std::size_t>(BookmarkSize) * Count, 0xAA) {}
    // The two sizes must stay declared ahead of the vectors: members are initialized in
    // declaration order, and the vectors compute their lengths from these.
    std::size_t RecordSize;
    std::size_t BookmarkSize;
    std::vector<uint8_t> Records;
    std::vector<uint8_t> Bookmarks;
    const uint8_t* Record(int32_t I) const { return Records.data() + RecordSize * I; }
    std::vector<uint8_t> Bookmark(int32_t I) const {
      return {Bookmarks.begin() + static_cast<std::ptrdiff_t>(BookmarkSize * I),
              Bookmarks.begin() + static_cast<std::ptrdiff_t>(BookmarkSize * (I + 1))};
    }
  };
  // The first Count entries hold the records of Expected, with status 0
  // and their bookmarks.
  void ExpectBlock(const TBlock& Block, int32_t Count, const std::vector<int32_t>& Expected) {
    // A fatal failure leaves only this helper, not the test that called it. Callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE to stop as well. The size check comes first because the loop
    // indexes Expected by Count.
    ASSERT_EQ(Count, static_cast<int32_t>(Expected.size()));
    for (int32_t i = 0; i < Count; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(NumOf(Block.Record(i)), Expected[i]);
      EXPECT_EQ(Block.Record(i)[0], kRecordLive);
      EXPECT_EQ(Block.Bookmark(i), BookmarkOf(Expected[i]));
    }
  }
};

// Walks the whole order forward to EOF and back to BOF, first on an empty table, then in index
// order and in physical order. Reaching an end must return the end's code and zero the caller's
// buffer.
TEST_F(RecordReadingTest, NextAndPriorWalkTheOrderAndClearTheBufferAtTheEnds) {
  std::vector<uint8_t> record(cursor_->RecordSize(), 0xAA);
  // No records: both ends at once.
  cursor_->SetToBegin();
  EXPECT_EQ(cursor_->GetNextRecord(record.data()), KOLVEX_EOF);
  // A null buffer is allowed: the cursor moves and reports its result without copying a record.
  EXPECT_EQ(cursor_->GetPriorRecord(nullptr), KOLVEX_BOF);
  EXPECT_EQ(record, std::vector<uint8_t>(record.size(), 0));

  // The slots are filled in this order and 30 is then deleted, so index order gives 10, 20, 40, 50
  // while physical order gives 40, 10, 20, 50.
  Write({40, 10, 30, 20, 50}, {30});
  const std::vector<int32_t> order = {10, 20, 40, 50};
  for (const bool physical : {false, true}) {
    SCOPED_TRACE(physical ? "physical order" : "index order");
    if (physical) cursor_->SelectIndex(kPhysicalOrderSlot);
    const std::vector<int32_t> expected = Visible(physical, [](int32_t) { return true; });
    // In index order this checks the model itself against the list written by hand; in physical
    // order it compares expected with itself.
    ASSERT_EQ(physical ? expected : order, expected);
    cursor_->SetToBegin();
    std::vector<int32_t> seen;
    uint16_t result = 0;
    while ((result = cursor_->GetNextRecord(record.data())) == KOLVEX_NONE) {
      seen.push_back(NumOf(record.data()));
      // The record number must belong to the value just read, which shows that the cursor moved
      // along with the buffer.
      EXPECT_EQ(cursor_->PhysicalRecordNumber(), recordOf_.at(seen.back()));
    }
    EXPECT_EQ(result, KOLVEX_EOF);
    EXPECT_EQ(record, std::vector<uint8_t>(record.size(), 0));
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(cursor_->IsEOF());
    // At EOF, repeatedly; then back from the end.
    EXPECT_EQ(cursor_->GetNextRecord(nullptr), KOLVEX_EOF);
    seen.clear();
    record.assign(record.size(), 0xAA);
    while ((result = cursor_->GetPriorRecord(record.data())) == KOLVEX_NONE)
      seen.push_back(NumOf(record.data()));
    EXPECT_EQ(result, KOLVEX_BOF);
    EXPECT_EQ(record, std::vector<uint8_t>(record.size(), 0));
    // The backward walk collected the values from last to first; reversed, it must equal the
    // forward walk, so neither end is skipped or repeated.
    std::reverse(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
    // From BOF the first record again.
    ASSERT_EQ(cursor_->GetNextRecord(record.data()), KOLVEX_NONE);
    EXPECT_EQ(NumOf(record.data()), expected.front());
    // GetPriorRecord from the last record, after GetNextRecord gave it.
    cursor_->SetToEnd();
    // SetToEnd stands behind the last record, so the first step back gives the last record itself
    // and the next one the record before it: 50 and then 40 in index order.
    ASSERT_EQ(cursor_->GetPriorRecord(record.data()), KOLVEX_NONE);
    EXPECT_EQ(NumOf(record.data()), expected.back());
    ASSERT_EQ(cursor_->GetPriorRecord(record.data()), KOLVEX_NONE);
    EXPECT_EQ(NumOf(record.data()), expected[expected.size() - 2]);
  }
}

TEST_F(RecordReadingTest, NextPassesARecordDeletedByAnotherCursor) {
  Write({1, 2, 3, 4});
  cursor_->SetToBegin();
  std::vector<uint8_t> record(cursor_->RecordSize());
  ASSERT_EQ(cursor_->GetNextRecord(record.data()), KOLVEX_NONE);
  // The cursor stands on 1 while its direct successor is removed, so the next step has to land on
  // 3.
  Write({}, {2});
  ASSERT_EQ(cursor_->GetNextRecord(record.data()), KOLVEX_NONE);
  EXPECT_EQ(NumOf(record.data()), 3);
}

// Only three records lie before record 4 although ten are asked for. The block must start at entry
// 0 with 1, 2, 3 in ascending order, not sit at the end of the arrays, and the cursor must end at
// BOF.
TEST_F(RecordReadingTest, PriorBlockShortOfRecordsRunsForwardFromTheFront) {
  Write({1, 2, 3, 4, 5, 6});
  cursor_->SetToBegin();
  ASSERT_TRUE(cursor_->SetToRecordNumber(4));
  TBlock block(*cursor_, 10);
  // Passed by reference: ten asked on entry, the number of entries filled, three, on return.
  int32_t count = 10;
  EXPECT_EQ(cursor_->ReadPriorRecordBlock(count, block.Records, block.Bookmarks), KOLVEX_BOF);
  ASSERT_NO_FATAL_FAILURE(ExpectBlock(block, count, {1, 2, 3}));
  // The entries after them are cleared.
  for (int32_t i = 3; i < 10; ++i) {
    EXPECT_EQ(NumOf(block.Record(i)), 0);
    EXPECT_EQ(block.Bookmark(i), std::vector<uint8_t>(block.BookmarkSize, 0));
  }
  EXPECT_TRUE(cursor_->IsBOF());
}

// Gives the reads spans smaller than the count asks for and places guard bytes directly behind
// them. The number filled is the smallest of the count, the whole records that fit and the
// bookmarks that fit, with a negative count taken as 0.
TEST_F(RecordReadingTest, BlocksNeverWritePastTheCallersArrays) {
  Write({1, 2, 3, 4, 5, 6, 7, 8});
  constexpr uint8_t guard = 0xEE;
  const struct {
    const char* Name;
    int32_t Asked;
    int32_t RecordRoom;
    int32_t BookmarkRoom;
    // The expected count after the read. The table's eight records exceed the largest value here,
    // so the room or the request sets the limit and the table's end does not.
    int32_t Filled;
  } cases[] = {
      {"more asked than records room", 10, 3, 10, 3},
      {"more asked than bookmark room", 10, 10, 2, 2},
      {"a partial entry is no room", 10, 2, 3, 2},
      {"negative count", -4, 5, 5, 0},
      {"nothing asked", 0, 5, 5, 0},
  };
  for (const auto& Case : cases) {
    SCOPED_TRACE(Case.Name);
    const std::size_t recordSize = cursor_->RecordSize();
    const auto bookmarkSize = static_cast<std::size_t>(cursor_->BookmarkSize());
    // Arrays with a guard behind the room the spans give; "partial" gives
    // half a record more.
    const std::size_t recordBytes =
        recordSize * Case.RecordRoom + (Case.RecordRoom == 2 ? recordSize / 2 : 0);
    // The 64 extra bytes belong to the vector but not to the span, so a write past the span stays
    // in allocated memory and shows as a changed guard byte.
    std::vector<uint8_t> records(recordBytes + 64, guard);
    std::vector<uint8_t> bookmarks(bookmarkSize * Case.BookmarkRoom + 64, guard);
    const std::span<uint8_t> recordSpan(records.data(), recordBytes);
    const std::span<uint8_t> bookmarkSpan(bookmarks.data(), bookmarkSize * Case.BookmarkRoom);
    using TRead = uint16_t (TDataCursor::*)(int32_t&, std::span<uint8_t>, std::span<uint8_t>);
    // First and last blocks share one signature, so one member pointer type runs the same checks
    // on filling from the front and from the back.
    for (const TRead read :
         {&TDataCursor::ReadFirstRecordBlock, &TDataCursor::ReadLastRecordBlock}) {
      records.assign(records.size(), guard);
      bookmarks.assign(bookmarks.size(), guard);
      int32_t count = Case.Asked;
      // Ten asked of eight records still gives KOLVEX_NONE: the count is cut to the room of the
      // arrays, and that many records exist.
      EXPECT_EQ((cursor_.get()->*read)(count, recordSpan, bookmarkSpan), KOLVEX_NONE);
      EXPECT_EQ(count, Case.Filled);
      EXPECT_TRUE(std::all_of(records.begin() + static_cast<std::ptrdiff_t>(recordBytes),
                              records.end(), [](uint8_t B) { return B == guard; }));
      EXPECT_TRUE(std::all_of(bookmarks.begin() + static_cast<std::ptrdiff_t>(bookmarkSpan.size()),
                              bookmarks.end(), [](uint8_t B) { return B == guard; }));
    }
  }
}

// Runs random block reads against a plain vector of the visible values, in both orders, with and
// without a filter. Each step predicts the entries, the result code and the cursor's new position,
// and the next step starts from that position, so an error in positioning shows even when the
// block itself was right.
TEST_F(RecordReadingTest, BlocksMatchTheModelInEveryOrderWithAndWithoutAFilter) {
  const int32_t steps = testing::SizeFromEnvironment("KOLVEX_RECORD_BLOCK_STEPS", 300);
  const int32_t records = testing::SizeFromEnvironment("KOLVEX_RECORD_BLOCK_RECORDS", 200);
  // A fixed seed, so a failing step comes up again on the next run of the same build.
  std::mt19937 random(53);
  std::vector<int32_t> values(records);
  // Distinct odd values, 1 to 399 for 200 records. Shuffled before writing, they make physical
  // order differ from index order.
  for (int32_t i = 0; i < records; ++i) values[i] = i * 2 + 1;
  std::shuffle(values.begin(), values.end(), random);
  std::vector<int32_t> deleted;
  for (int32_t value : values)
    if (random() % 6 == 0) deleted.push_back(value);
  Write(values, deleted);
  cursor_->ForceRefresh();

  const std::function<bool(int32_t)> all = [](int32_t) { return true; };
  // Not const, unlike all, because its address is handed over as a plain void* for PassesJudge.
  std::function<bool(int32_t)> notThirds = [](int32_t V) { return V % 3 != 0; };
  const struct {
    const char* Name;
    bool Physical;
    bool Filtered;
  } cases[] = {{"index", false, false},
               {"index with a filter", false, true},
               {"physical order", true, false},
               {"physical order with a filter", true, true}};
  for (const auto& Case : cases) {
    SCOPED_TRACE(Case.Name);
    cursor_->SelectIndex(Case.Physical ? kPhysicalOrderSlot : 0);
    // The filter of the case before must not carry over: the plain physical case follows a
    // filtered one.
    cursor_->DropFilter(0);
    if (Case.Filtered) {
      int32_t handle = 0;
      cursor_->AddCallbackFilter(&notThirds, &PassesJudge, false, handle);
      cursor_->ActivateFilter(handle);
    }
    const std::vector<int32_t> visible = Visible(Case.Physical, Case.Filtered ? notThirds : all);
    // Needed besides visible because record numbers in a filtered index count the entries the
    // filter hides as well.
    const std::vector<int32_t> everyone = Visible(Case.Physical, all);
    const auto count = static_cast<int32_t>(visible.size());
    // At most nine records are asked for in a step, so with more than ten visible no block can run
    // into both ends at once.
    ASSERT_GT(count, 10);
    cursor_->SetToBegin();
    // The model's position: an index into visible, -1 at BOF, count at EOF.
    int32_t position = -1;
    // The model's block: up to N values from From, cut at the end of visible. With 50 visible,
    // From 48 and N 5 give two values, and a From beyond the end gives an empty list.
    const auto slice = [&](int32_t From, int32_t N) {
      From = std::clamp(From, 0, count);
      return std::vector<int32_t>(visible.begin() + From,
                                  visible.begin() + std::min(count, From + N));
    };
    for (int32_t step = 0; step < steps; ++step) {
      SCOPED_TRACE(step);
      const auto asked = static_cast<int32_t>(random() % 9) + 1;
      TBlock block(*cursor_, asked);
      // Goes in as the count asked for and comes back as the count filled, so asked keeps the
      // original number for the predictions.
      int32_t filled = asked;
      uint16_t result = 0;
      std::vector<int32_t> expected;
      bool forward = true;
      // The first four kinds place the cursor themselves; kinds 4 and 5 go on from wherever the
      // previous step left it, which is what makes position worth tracking.
      const uint32_t kind = random() % 6;
      SCOPED_TRACE(::testing::Message()
                   << "kind " << kind << " asked " << asked << " at " << position);
      int32_t start = 0;
      if (kind == 0) {
        result = cursor_->ReadFirstRecordBlock(filled, block.Records, block.Bookmarks);
        start = 0;
      } else if (kind == 1) {
        result = cursor_->ReadLastRecordBlock(filled, block.Records, block.Bookmarks);
        forward = false;
        // One past the last record, because a backward block holds the entries before start.
        start = count;
      } else if (kind == 2) {
        // Numbers count from 1, and the range runs to three past the visible count so that reads
        // starting beyond the end are covered too.
        const auto offset = static_cast<int32_t>(random() % (count + 3)) + 1;
        SCOPED_TRACE(offset);
        result = cursor_->ReadAbsoluteRecordBlock(offset, filled, block.Records, block.Bookmarks);
        start = offset - 1;
        if (Case.Filtered && !Case.Physical) {
          // Record numbers count the index's entries (as SetToRecordNumber
          // does): a number before the first visible record's is BOF, else
          // the cursor settles on the first visible record from the one
          // before ReadOffset and fills from the next.
          const int32_t before = offset - 1;
          // The bound on everyone.size() has to be tested before the lookup, or a large number
          // would index past the vector.
          if (before < 1 || (before <= static_cast<int32_t>(everyone.size()) &&
                             everyone[before - 1] < visible.front())) {
            start = 0;
          } else if (before > static_cast<int32_t>(everyone.size())) {
            start = count;
          } else {
            // Finds the first visible value at or after the one counted. With entries 1, 3, 5, 7,
            // 9, 11 and the multiples of 3 hidden, offset 3 makes before 2, which is value 3. The
            // cursor settles on 5, at index 1, and the block starts at index 2 with 7.
            const auto settled = static_cast<int32_t>(
                std::lower_bound(visible.begin(), visible.end(), everyone[before - 1]) -
                visible.begin());
            start = settled == count ? count : settled + 1;
          }
        }
      } else if (kind == 3) {
        const auto marked = static_cast<int32_t>(random() % count);
        // From -3 to 3, so the block may start before the bookmarked record, on it or after it.
        const int32_t offset = static_cast<int32_t>(random() % 7) - 3;
        const bool reset = random() % 2 == 0;
        SCOPED_TRACE(::testing::Message() << marked << " " << offset << " " << reset);
        const std::vector<uint8_t> bookmark = BookmarkOf(visible[marked]);
        result = cursor_->ReadBookmarkRecordBlock(offset, bookmark.data(), reset, filled,
                                                  block.Records, block.Bookmarks);
        // An offset that reaches past the front starts at the first record: marked 1 with offset
        // -3 gives 0, not -2.
        start = std::max(0, marked + offset);
        // With reset the cursor returns to the bookmarked record, however far the block ran. The
        // common checks below expect the position to follow the block, so this branch does its own
        // and leaves the step with continue.
        if (reset) {
          expected = slice(start, asked);
          ASSERT_NO_FATAL_FAILURE(ExpectBlock(block, filled, expected));
          EXPECT_EQ(result, start + asked > count ? KOLVEX_EOF : KOLVEX_NONE);
          EXPECT_FALSE(cursor_->IsBOF() || cursor_->IsEOF());
          EXPECT_EQ(NumOf(cursor_->CurrentRecord()->Buffer()), visible[marked]);
          // A following next or prior block must start from the bookmarked record.
          position = marked;
          continue;
        }
      } else if (kind == 4) {
        result = cursor_->ReadNextRecordBlock(filled, block.Records, block.Bookmarks);
        // At EOF there is nothing further, so the block stays empty and reports EOF again. At BOF,
        // position -1 gives start 0, the first record.
        start = position == count ? count : position + 1;
      } else {
        result = cursor_->ReadPriorRecordBlock(filled, block.Records, block.Bookmarks);
        forward = false;
        // At BOF nothing lies before, so the block is empty. At EOF position equals count, which
        // makes the block end with the last record.
        start = position == -1 ? 0 : position;
      }
      if (forward) {
        // EOF is reported only when more is asked than is left. With 50 visible and 5 asked, start
        // 45 gives KOLVEX_NONE and leaves the cursor on the last record, 49; start 46 gives four
        // entries, KOLVEX_EOF and position 50.
        expected = slice(start, asked);
        EXPECT_EQ(result, start + asked > count ? KOLVEX_EOF : KOLVEX_NONE);
        position = start + asked > count ? count : start + asked - 1;
      } else {
        // Mirrors the forward case. Start 5 with 5 asked fills entries 0 to 4 and stays on 0 with
        // KOLVEX_NONE; start 3 fills three entries, reports KOLVEX_BOF and moves to -1.
        const int32_t from = std::max(0, start - asked);
        expected = slice(from, start - from);
        EXPECT_EQ(result, start - asked < 0 ? KOLVEX_BOF : KOLVEX_NONE);
        position = start - asked < 0 ? -1 : start - asked;
      }
      ASSERT_NO_FATAL_FAILURE(ExpectBlock(block, filled, expected));
      // Fatal checks, because once the cursor and the model disagree on the position, the
      // predictions for later steps mean nothing.
      ASSERT_EQ(cursor_->IsEOF(), position == count);
      ASSERT_EQ(cursor_->IsBOF(), position == -1);
      if (position >= 0 && position < count) {
        ASSERT_EQ(NumOf(cursor_->CurrentRecord()->Buffer()), visible[position]);
      }
    }
  }
}

// A read from the bookmark of a deleted record must report EOF with a count of 0, although other
// records remain, and must not slide on to a neighbour.
TEST_F(RecordReadingTest, ABookmarkWhoseRecordIsGoneReadsNothing) {
  Write({1, 2, 3, 4, 5});
  for (const bool physical : {false, true}) {
    SCOPED_TRACE(physical ? "physical order" : "index order");
    cursor_->SelectIndex(physical ? kPhysicalOrderSlot : 0);
    // The two passes delete different values, since the record removed in the first pass is still
    // gone in the second.
    const int32_t gone = physical ? 2 : 4;
    // Taken before the deletion, as BookmarkOf needs the value to be live in the model when the
    // order is physical.
    const std::vector<uint8_t> bookmark = BookmarkOf(gone);
    Write({}, {gone});
    TBlock block(*cursor_, 3);
    int32_t count = 3;
    EXPECT_EQ(cursor_->ReadBookmarkRecordBlock(0, bookmark.data(), false, count, block.Records,
                                               block.Bookmarks),
              KOLVEX_EOF);
    EXPECT_EQ(count, 0);
  }
}

// The bookmark passed in lies inside the array that the same read fills, so its bytes are
// overwritten during the call. The reset at the end must still find record 3.
TEST_F(RecordReadingTest, ABookmarkFromTheFilledArraysStillResetsThePosition) {
  Write({1, 2, 3, 4, 5, 6, 7});
  for (const bool physical : {false, true}) {
    SCOPED_TRACE(physical ? "physical order" : "index order");
    cursor_->SelectIndex(physical ? kPhysicalOrderSlot : 0);
    TBlock block(*cursor_, 3);
    int32_t count = 3;
    ASSERT_EQ(cursor_->ReadFirstRecordBlock(count, block.Records, block.Bookmarks), KOLVEX_NONE);
    // The next block from the last bookmark of this one, read into the same
    // arrays, and back on that bookmark.
    uint8_t* last = block.Bookmarks.data() + block.BookmarkSize * 2;
    // Offset 1 starts the block behind the bookmarked record 3, hence 4, 5, 6, while reset brings
    // the cursor back to 3.
    ASSERT_EQ(
        cursor_->ReadBookmarkRecordBlock(1, last, true, count, block.Records, block.Bookmarks),
        KOLVEX_NONE);
    ASSERT_NO_FATAL_FAILURE(ExpectBlock(block, count, {4, 5, 6}));
    EXPECT_EQ(NumOf(cursor_->CurrentRecord()->Buffer()), 3);
  }
}

// Refreshes a block after one of its records was changed and another deleted. The first byte of
// each entry tells the outcome: 0 for a record read again, 1 for one that is gone.
TEST_F(RecordReadingTest, RefreshedBlockReportsEachRecordsOutcome) {
  Write({1, 2, 3, 4, 5, 6});
  for (const bool physical : {false, true}) {
    SCOPED_TRACE(physical ? "physical order" : "index order");
    cursor_->SelectIndex(physical ? kPhysicalOrderSlot : 0);
    // Worked out anew on each pass, because the record deleted and written again in the first pass
    // may have another place in physical order.
    const std::vector<int32_t> values = Visible(physical, [](int32_t) { return true; });
    TBlock block(*cursor_, 4);
    int32_t count = 4;
    ASSERT_EQ(cursor_->ReadFirstRecordBlock(count, block.Records, block.Bookmarks), KOLVEX_NONE);
    ASSERT_NO_FATAL_FAILURE(ExpectBlock(block, count, {values.begin(), values.begin() + 4}));
    // Another cursor renames the first record and deletes the third.
    Rename(values[0], physical ? "renamed in order" : "renamed");
    Write({}, {values[2]});
    cursor_->RefreshRecordBlock(count, block.Records, block.Bookmarks);
    for (int32_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const uint8_t* record = block.Record(i);
      if (i == 2) {
        EXPECT_EQ(record[0], 1);
        // In a deleted entry the place of the record number carries the error code instead. From
        // byte 5 on, behind the status byte and that number, the entry is zero.
        EXPECT_EQ(TDataCursor::GetRecordNo(record), KOLVEX_KEYORRECDELETED);
        EXPECT_TRUE(
            std::all_of(record + 5, record + block.RecordSize, [](uint8_t B) { return B == 0; }));
        continue;
      }
      EXPECT_EQ(record[0], 0);
      EXPECT_EQ(NumOf(record), values[i]);
      EXPECT_EQ(block.Bookmark(i), BookmarkOf(values[i]));
    }
    // The two passes use different names, so the second cannot pass on a name left over from the
    // first.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.Record(0)) + kKeysNameAt),
              physical ? "renamed in order" : "renamed");
    // The cursor ends on the last entry's record.
    EXPECT_EQ(NumOf(cursor_->CurrentRecord()->Buffer()), values[3]);
    // Restore the record for the next order.
    Write({values[2]});
  }
}

// An error raised while one record is refreshed must stay with that entry: its status is 2, its
// record number holds the error code and its fields are zero. The call itself returns normally and
// the entry after it is still refreshed.
TEST_F(RecordReadingTest, ARefreshedRecordThatFailsGetsItsErrorAndTheBlockGoesOn) {
  Write({1, 2, 3, 4});
  // A filter that passes every record and raises while it judges 3 once
  // armed, as a callback of the caller's may.
  bool armed = false;
  // Captures armed by reference, so the test can switch the error on and off while the filter
  // stays registered.
  std::function<bool(int32_t)> judge = [&armed](int32_t Value) {
    if (armed && Value == 3) RaiseEngineError(KOLVEX_RECLOCKFAILED, {.TableName = "Keys"});
    return true;
  };
  int32_t handle = 0;
  cursor_->AddCallbackFilter(&judge, &PassesJudge, false, handle);
  cursor_->ActivateFilter(handle);
  TBlock block(*cursor_, 4);
  int32_t count = 4;
  ASSERT_EQ(cursor_->ReadFirstRecordBlock(count, block.Records, block.Bookmarks), KOLVEX_NONE);
  // Armed only around the refresh; the first read has to fill all four entries without an error.
  armed = true;
  cursor_->RefreshRecordBlock(count, block.Records, block.Bookmarks);
  armed = false;
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* record = block.Record(i);
    if (i == 2) {
      EXPECT_EQ(record[0], 2);
      EXPECT_EQ(TDataCursor::GetRecordNo(record), KOLVEX_RECLOCKFAILED);
      EXPECT_EQ(NumOf(record), 0);
    } else {
      EXPECT_EQ(record[0], 0);
      EXPECT_EQ(NumOf(record), i + 1);
    }
  }
  // The cursor reads on after the failure.
  EXPECT_EQ(NumOf(cursor_->CurrentRecord()->Buffer()), 4);
}

// ---- Cloning ----

class CloneRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Clones", folder_.path() + "/", false, false);
    // Num is an auto-increment field here; Notes a memo.
    std::vector<TFieldDefinition> fields = testing::TestFields(true);
    // Index 0 is field number 1 and index 2 is field number 3, the numbers the test passes to
    // GetField and the BLOB calls.
    fields[0].SubType = kSubTypeAutoInc;
    fields[2].SubType = kSubTypeMemo;
    TDataTable& table = directory_->CreateDataTable("Clones", 0, 1, 0, false, "", "", 1024, 512, -1,
                                                    fields, {}, false, false, false);
    directory_->CloseDataTable(table, true, false, false, false);
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName("Clones");
    cursor_->OpenCursor();
    // The records are written straight into the table the cursor has open, under its write lock,
    // and not through the cursor.
    TDataTable& shared = *cursor_->DataTable();
    {
      testing::TTableWriteLock lock(shared);
      testing::CacheTestRecord(shared, 0, 7);
      // Gives the memo to record 1 before the second record is added; record 2 gets a name but no
      // memo, for the case where nothing has to be copied.
      testing::CacheTestBlob(shared, 1, Bytes("the first memo"));
      testing::CacheTestRecord(shared, 0, 8);
      TRecordHold record;
      shared.GetRecord(nullptr, 2, false, kReadNoDirection, record);
      record->Buffer()[kKeysNameAt - 1] = 1;
      std::memcpy(record->Buffer() + kKeysNameAt, "second", 6);
      record->SetIsDirty(true);
      // Lets go of the record before the flush, while the write lock is still held.
      record.Release();
      shared.FlushBuffers();
    }
    // Physical order gives the records as written: the one with the memo, then the one named
    // "second". SetToBegin leaves the cursor before both, where there is no current record to
    // clone.
    cursor_->SelectIndex(kPhysicalOrderSlot);
    cursor_->SetToBegin();
  }
  void TearDown() override {
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
  }
  static std::vector<uint8_t> Bytes(const std::string& Text) { return {Text.begin(), Text.end()}; }
  // Asks for the size first and reads exactly that many bytes, so the result can be compared as a
  // whole with the expected memo.
  std::vector<uint8_t> Memo(const std::vector<uint8_t>& Record) {
    int32_t size = 0;
    cursor_->GetBlobSize(3, Record.data(), size, false);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    int32_t read = 0;
    cursor_->GetBlob(3, Record.data(), 0, bytes.data(), size, read, false);
    return bytes;
  }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

// Clones in each situation the cursor can be in: before the first record, on one with a memo, on
// one without, and after the last. The clone's memo must be a separate value, so changing and
// freeing it leaves the stored memo and the cursor's own record as they were.
TEST_F(CloneRecordTest, ACloneHasItsOwnMemoAndNoAutoIncrementValue) {
  std::vector<uint8_t> clone(cursor_->RecordSize(), 0xAA);
  // Before the first record the cursor stands on none.
  EXPECT_EQ(cursor_->CloneCurrentRecord(clone.data()), KOLVEX_NOCURRREC);
  EXPECT_EQ(cursor_->CloneCurrentRecord(nullptr), KOLVEX_NOCURRREC);

  ASSERT_EQ(cursor_->GetNextRecord(nullptr), KOLVEX_NONE);
  // A snapshot of the current record, compared at the end to show that cloning and writing to the
  // clone did not touch it.
  const std::vector<uint8_t> current(cursor_->CurrentRecord()->Buffer(),
                                     cursor_->CurrentRecord()->Buffer() + cursor_->RecordSize());
  // Without a buffer the call only tells that there is a record to clone; it must not open a BLOB,
  // as no record would hold its handle.
  EXPECT_EQ(cursor_->CloneCurrentRecord(nullptr), KOLVEX_NONE);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0);
  ASSERT_EQ(cursor_->CloneCurrentRecord(clone.data()), KOLVEX_NONE);
  // A new record: header cleared, the auto-increment field blank.
  EXPECT_EQ(std::vector<uint8_t>(clone.begin(), clone.begin() + kRecordHeaderSize),
            std::vector<uint8_t>(kRecordHeaderSize, 0));
  bool blank = false;
  // A null value pointer asks for the blank flag alone.
  cursor_->GetField(1, clone.data(), nullptr, blank);
  EXPECT_TRUE(blank);
  // The memo is a new value open for writing on the clone, a copy.
  ASSERT_TRUE(cursor_->ValidBlobHandle(3, clone.data(), false));
  EXPECT_EQ(cursor_->OpenBlobCount(), 1);
  EXPECT_EQ(Memo(clone), Bytes("the first memo"));
  const std::string changed = "changed in the clone only";
  // The new text has 25 bytes against 14 in the old memo, so written from offset 0 it covers the
  // old one entirely and the memo must read back as exactly this text.
  cursor_->PutBlob(3, clone.data(), 0, changed.data(), static_cast<int32_t>(changed.size()), false);
  EXPECT_EQ(Memo(clone), Bytes(changed));
  // The stored value and the cursor's record are untouched.
  EXPECT_EQ(testing::TestBlobValue(*cursor_->DataTable(), 1), Bytes("the first memo"));
  EXPECT_EQ(std::vector<uint8_t>(cursor_->CurrentRecord()->Buffer(),
                                 cursor_->CurrentRecord()->Buffer() + cursor_->RecordSize()),
            current);
  // Frees the clone's open value without storing it, which must bring the open count back to 0.
  cursor_->FreeBlob(3, clone.data(), false);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0);
  EXPECT_EQ(testing::TestBlobValue(*cursor_->DataTable(), 1), Bytes("the first memo"));

  // A record without a memo: nothing opened, the other fields copied.
  ASSERT_EQ(cursor_->GetNextRecord(nullptr), KOLVEX_NONE);
  // Filled again so that nothing from the first clone, its memo field above all, can pass for a
  // result of the second.
  clone.assign(clone.size(), 0xAA);
  ASSERT_EQ(cursor_->CloneCurrentRecord(clone.data()), KOLVEX_NONE);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0);
  cursor_->GetField(3, clone.data(), nullptr, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(clone.data()) + kKeysNameAt), "second");
  cursor_->GetField(1, clone.data(), nullptr, blank);
  EXPECT_TRUE(blank);
  // After the last record: none.
  EXPECT_EQ(cursor_->GetNextRecord(nullptr), KOLVEX_EOF);
  // Moving past the end leaves no current record, so the answer is the same as before the first
  // one.
  EXPECT_EQ(cursor_->CloneCurrentRecord(clone.data()), KOLVEX_NOCURRREC);
}

}  // namespace
}  // namespace kolvex
