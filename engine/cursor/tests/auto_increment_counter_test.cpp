// The table's auto-increment counter carried by the whole-table operations:
// a copy goes on numbering where its source would, with or without its
// records and indexes, and repair raises a stored counter that fell below
// the highest value in use (or stands at the largest value) to that value.
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/callback_recorders.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::CollectLog;
using testing::Field;
using testing::Index;
using testing::TempDirectory;

constexpr const char* kCountersTable = "Counters";
constexpr uint16_t kCounterID = 1;
constexpr uint16_t kCounterName = 2;
// The largest value a counter reaches, where it wraps.
constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
// Where the data file's header keeps the last auto-increment value.
constexpr std::size_t kLastAutoIncAt = 37;

class AutoIncrementCounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Counters", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    cursors_.clear();
    GetDataSessions().CloseDataSession(session_);
  }

  TDataCursor& NewCursor(const std::string& Name) {
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_));
    TDataCursor& cursor = *cursors_.back();
    cursor.SetTableName(Name);
    cursor.SetExclusive(true);
    return cursor;
  }
  // "Counters" (or Name): an auto-increment ID, the primary index on it, and
  // a Name indexed too; created with LastAutoIncID and left open.
  TDataCursor& CreateCounters(int32_t LastAutoIncID, const std::string& Name = kCountersTable) {
    std::vector<TFieldDefinition> fields = {
        Field(kCounterID, "ID", kDataTypeInteger, kSubTypeAutoInc),
        Field(kCounterName, "Name", kDataTypeString, 0, 20)};
    std::vector<TFieldDefinition*> fieldPointers;
    for (TFieldDefinition& field : fields) fieldPointers.push_back(&field);
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    indexes[0] = Index("", {kCounterID}, true);
    indexes[1] = Index("ByName", {kCounterName}, false);
    std::array<TIndexDefinition*, kIndexSlotCount> indexPointers{};
    for (int32_t i = 0; i < kIndexSlotCount; ++i) indexPointers[i] = &indexes[i];
    TDataCursor& cursor = NewCursor(Name);
    cursor.CreateTable(0, 1, 0, false, "", "", 1024, 512, LastAutoIncID, nullptr, TCharSet{},
                       TCharSet{}, true, fieldPointers, 1, indexPointers, true);
    return cursor;
  }

  // Appends a record with Name and, when given, ID; the ID it took.
  static int32_t Append(TDataCursor& Cursor, const std::string& Name,
                        std::optional<int32_t> ID = {}) {
    std::vector<uint8_t> image(Cursor.RecordSize());
    Cursor.InitRecord(image.data());
    if (ID) Cursor.PutField(kCounterID, image.data(), &*ID, false, false);
    char name[21] = {};
    std::strncpy(name, Name.c_str(), 20);
    Cursor.PutField(kCounterName, image.data(), name, false, false);
    Cursor.AppendRecord(image.data(), true, true, false, false, false);
    int32_t id = 0;
    bool blank = true;
    Cursor.GetField(kCounterID, Cursor.CurrentRecord()->Buffer(), &id, blank);
    EXPECT_FALSE(blank);
    return id;
  }
  // Deletes the last record in ID order.
  static void DeleteLast(TDataCursor& Cursor) {
    std::vector<uint8_t> image(Cursor.RecordSize());
    Cursor.SetToEnd();
    ASSERT_EQ(Cursor.GetPriorRecord(image.data()), KOLVEX_NONE);
    Cursor.DeleteRecord(image.data(), true);
  }

  // The lines between the started and the completed one of a run on the
  // closed table, and its result.
  std::pair<bool, std::vector<std::string>> Repair(bool VerifyOnly) {
    std::vector<std::string> log;
    TDataCursor& cursor = NewCursor(kCountersTable);
    cursor.SetLogCallback(&log, &CollectLog);
    const bool sound = cursor.RepairTable(VerifyOnly, false, false, false, false, false);
    if (log.size() >= 2) log = {log.begin() + 1, log.end() - 1};
    return {sound, log};
  }
  void WriteStoredCounter(int32_t Value) {
    const std::string path = folder_.path() + "/" + kCountersTable + ".dat";
    testing::TFileBytes bytes = testing::ReadFileBytes(path);
    ASSERT_GT(bytes.size(), kLastAutoIncAt + 4);
    for (std::size_t i = 0; i < 4; ++i)
      bytes[kLastAutoIncAt + i] = static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * i));
    testing::WriteFileBytes(path, bytes);
  }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

// The source has handed out 101..110 and holds 101..108: the counter, not
// the highest value copied, is what a copy must go on from.
TEST_F(AutoIncrementCounterTest, ACopyGoesOnNumberingWhereItsSourceWould) {
  TDataCursor& source = CreateCounters(100);
  for (int32_t i = 1; i <= 10; ++i) ASSERT_EQ(Append(source, "part " + std::to_string(i)), 100 + i);
  DeleteLast(source);
  DeleteLast(source);
  ASSERT_EQ(source.LastAutoIncID(), 110);

  const struct {
    const char* Name;
    bool CopyIndexes;
    bool CopyData;
  } cases[] = {{"Full", true, true}, {"NoIndexes", false, true}, {"Shape", true, false}};
  std::vector<int32_t> copiesNext;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    source.CopyTable("", c.Name, c.CopyIndexes, false, c.CopyData);
    TDataCursor& copy = NewCursor(c.Name);
    copy.OpenCursor();
    EXPECT_EQ(copy.RecordCount(), c.CopyData ? 8 : 0);
    EXPECT_EQ(copy.LastAutoIncID(), source.LastAutoIncID());
    copiesNext.push_back(Append(copy, "next"));
    copy.CloseCursor();
  }
  const int32_t sourceNext = Append(source, "next");
  EXPECT_EQ(sourceNext, 111);
  EXPECT_EQ(copiesNext, std::vector<int32_t>(std::size(cases), sourceNext));
}

// A counter at the largest value has wrapped: the next append restarts the
// numbering. Copies of every kind, and an optimised twin of the table, must
// restart it as the table itself does, not go on from the values copied.
// Both copy in "ByName" order, which brings the largest value first: a
// counter taken from the values copied would end at 50.
TEST_F(AutoIncrementCounterTest, ACounterAtTheLargestValueRestartsAfterACopyOrAnOptimise) {
  const auto fillAtLargest = [](TDataCursor& Table) {
    ASSERT_EQ(Append(Table, "b fifty", 50), 50);
    ASSERT_EQ(Append(Table, "a largest", kLargest), kLargest);
    ASSERT_EQ(Table.LastAutoIncID(), kLargest);
  };
  TDataCursor& twin = CreateCounters(-1, "Optimised");
  fillAtLargest(twin);
  twin.CloseCursor();
  TDataCursor& source = CreateCounters(-1);
  fillAtLargest(source);
  source.SetIndexPos(1);

  const struct {
    const char* Name;
    bool CopyIndexes;
    bool CopyData;
  } cases[] = {{"Full", true, true}, {"NoIndexes", false, true}, {"Shape", true, false}};
  std::vector<int32_t> othersNext;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    source.CopyTable("", c.Name, c.CopyIndexes, false, c.CopyData);
    TDataCursor& copy = NewCursor(c.Name);
    copy.OpenCursor();
    EXPECT_EQ(copy.LastAutoIncID(), kLargest);
    othersNext.push_back(Append(copy, "next"));
    copy.CloseCursor();
  }
  TDataCursor& optimised = NewCursor("Optimised");
  optimised.OptimizeTable("ByName", true, false);
  optimised.OpenCursor();
  EXPECT_EQ(optimised.RecordCount(), 2);
  EXPECT_EQ(optimised.LastAutoIncID(), kLargest);
  othersNext.push_back(Append(optimised, "next"));

  const int32_t sourceNext = Append(source, "next");
  EXPECT_NE(sourceNext, kLargest);
  EXPECT_EQ(othersNext, std::vector<int32_t>(std::size(cases) + 1, sourceNext));
}

// Values in use 40, 3, 41 (the blank one after 40) and 7: the highest is
// not the last record's.
TEST_F(AutoIncrementCounterTest, RepairRaisesTheCounterToTheHighestValueInUse) {
  for (const int32_t stored : {2, 0, std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE("stored counter " + std::to_string(stored));
    TDataCursor& table = CreateCounters(-1);
    ASSERT_EQ(Append(table, "forty", 40), 40);
    ASSERT_EQ(Append(table, "three", 3), 3);
    ASSERT_EQ(Append(table, "next", std::nullopt), 41);
    ASSERT_EQ(Append(table, "seven", 7), 7);
    table.CloseCursor();
    WriteStoredCounter(stored);

    const std::string finding =
        "Invalid next available auto-increment value of " + std::to_string(stored);
    const auto [verified, verifyLog] = Repair(true);
    EXPECT_FALSE(verified);
    EXPECT_EQ(verifyLog, std::vector<std::string>{finding});
    const auto [repaired, repairLog] = Repair(false);
    EXPECT_FALSE(repaired);
    EXPECT_EQ(repairLog, std::vector<std::string>{finding + ", error fixed"});
    EXPECT_TRUE(Repair(true).first);

    TDataCursor& after = NewCursor(kCountersTable);
    after.OpenCursor();
    EXPECT_EQ(after.LastAutoIncID(), 41);
    EXPECT_EQ(Append(after, "after repair"), 42);
    EXPECT_EQ(after.RecordCount(), 5);
    after.CloseCursor();
    after.DeleteTable();
  }
}

}  // namespace
}  // namespace kolvex
