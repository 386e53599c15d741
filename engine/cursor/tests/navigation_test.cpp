// Navigation against a model cursor: the sorted visible records with a
// position and the BOF and EOF flags, through moves, the ends and record
// numbers, in an index (with and without a range) and in physical order
// over deleted records; other cursors and another process appending and
// deleting under a positioned cursor; and the read-ahead counts.
//
// KOLVEX_NAVIGATION_STEPS sets the steps of each random walk,
// KOLVEX_NAVIGATION_RECORDS the records of its table.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/keyed_table_support.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::CacheKeyedRecord;
using testing::CreateKeysTable;
using testing::CurrentRecordValue;
using testing::DeleteKeyedRecord;
using testing::KeyOf;
using testing::kKeysTableName;
using testing::TempDirectory;
using testing::ValueOf;

// Whether the cursor holds a current record, and its Num.
bool HasCurrentRecord(const TDataCursor& Cursor) {
  return Cursor.CurrentRecord()->Size() > 0;
}
// What the cursor should show: the visible records in the current order (by
// their Num), the position among them and the flags. Moves short of the
// records asked stop on the last (first) one with EOF (BOF) set; no visible
// records set both flags.
struct TModelCursor {
  std::vector<int32_t> Visible;
  int32_t Position = 0;
  bool BOF = true;
  bool EOF_ = true;

  int32_t Count() const { return static_cast<int32_t>(Visible.size()); }
  void NoRecords() {
    Position = 0;
    BOF = EOF_ = true;
  }
  void MoveBy(int32_t N) {
    if (Count() == 0) return NoRecords();
    const int64_t target = int64_t{Position} + N;
    BOF = target < 0;
    EOF_ = target >= Count();
    Position = static_cast<int32_t>(std::clamp<int64_t>(target, 0, Count() - 1));
  }
  void SetToBegin() {
    if (Count() == 0) return NoRecords();
    Position = 0;
    BOF = true;
    EOF_ = false;
  }
  void SetToEnd() {
    if (Count() == 0) return NoRecords();
    Position = Count() - 1;
    BOF = false;
    EOF_ = true;
  }
  bool SetToRecordNumber(int32_t Value) {
    if (Count() == 0) {
      NoRecords();
      return false;
    }
    MoveBy(Value - 1 - Position);
    return !BOF && !EOF_;
  }
};

class NavigationTest : public testing::TKeysTableTest {
 protected:
  // The live values in key order, or in record order for physical order.
  std::vector<int32_t> LiveValues(bool Physical) const {
    std::vector<int32_t> values;
    if (Physical) {
      for (const auto& [record, value] : valueOf_)
        if (recordOf_.contains(value)) values.push_back(value);
    } else {
      for (const auto& [value, record] : recordOf_) values.push_back(value);
    }
    return values;
  }

  // The Num of the cursor's position (not of its record buffer).
  int32_t PositionValue(const TDataCursor& Cursor) const {
    if (Cursor.IsPhysicalNavigation()) return valueOf_.at(Cursor.PhysicalRecordNumber());
    return ValueOf(Cursor.CurrentKey());
  }

  // The cursor shows what the model shows; WithRecord also checks the
  // current record read after a public operation.
  void ExpectLikeModel(const TDataCursor& Cursor, const TModelCursor& Model, bool WithRecord) {
    ASSERT_EQ(Cursor.IsBOF(), Model.BOF);
    ASSERT_EQ(Cursor.IsEOF(), Model.EOF_);
    ASSERT_EQ(Cursor.RecordCount(), Model.Count());
    if (Model.Count() == 0) {
      EXPECT_EQ(Cursor.PhysicalRecordNumber(), 0);
      if (WithRecord) {
        EXPECT_FALSE(HasCurrentRecord(Cursor));
      }
      return;
    }
    const int32_t expected = Model.Visible[Model.Position];
    ASSERT_EQ(PositionValue(Cursor), expected);
    EXPECT_EQ(Cursor.PhysicalRecordNumber(), recordOf_.at(expected));
    EXPECT_EQ(Cursor.RecordNumber(), Cursor.IsPhysicalNavigation() ? 0 : Model.Position + 1);
    if (WithRecord) {
      ASSERT_TRUE(HasCurrentRecord(Cursor));
      EXPECT_EQ(CurrentRecordValue(Cursor), expected);
    }
  }

  // Random walks with bookmarks in the selected index, in it with a range,
  // and in physical order, each against the model; the records are written
  // by the first.
  void RandomWalksMatchTheModel();

  using TNamedStep = std::pair<const char*, std::function<void()>>;
  using TNamedLook = std::pair<const char*, std::function<std::string()>>;
  // For each start, range (its low and high value) and follow-up: from no
  // range, the start, then Between with the value of the record stood on,
  // then the range set, its record found at once or when needed, then what
  // the follow-up shows, which is handed to Check with the value and the
  // range (after Between's undo, Restore). Both ways show the same.
  void ExpectRangeFoundWhenNeededAsAtOnce(
      const std::vector<TNamedStep>& Starts, const std::vector<std::pair<int32_t, int32_t>>& Ranges,
      const std::vector<TNamedLook>& FollowUps, const std::function<void(int32_t)>& Between,
      const std::function<void(int32_t)>& Restore,
      const std::function<void(const std::string&, int32_t, int32_t, int32_t, const char*)>&
          Check) {
    for (const auto& [start, goToStart] : Starts) {
      for (const auto& [low, high] : Ranges) {
        for (const auto& [followUp, follow] : FollowUps) {
          SCOPED_TRACE(std::string(start) + ", range " + std::to_string(low) + ".." +
                       std::to_string(high) + ", then " + followUp);
          std::string seen[2];
          for (const bool atOnce : {true, false}) {
            TCursorPositionProbe::ClearRange(*cursor_);
            goToStart();
            const int32_t stoodOn = HasCurrentRecord(*cursor_) ? CurrentRecordValue(*cursor_) : 0;
            Between(stoodOn);
            cursor_->SetRange(/*KeysProvided=*/true, KeyOf(low).data(), 0, KeyOf(high).data(), 0);
            if (atOnce) cursor_->RepositionCurrentRecord();
            seen[atOnce] = follow();
            Restore(stoodOn);
            Check(seen[atOnce], stoodOn, low, high, followUp);
          }
          EXPECT_EQ(seen[false], seen[true]);
        }
      }
    }
  }
};

// The same records in the primary index and in its twin without key
// statistics (slot 1), which counts its keys along the leaves.
class NavigationTwinTest : public NavigationTest {
 protected:
  void SetUp() override {
    withTwin_ = true;
    NavigationTest::SetUp();
  }
};

TEST_F(NavigationTest, RandomWalksWithBookmarksMatchTheModelInEveryOrder) {
  RandomWalksMatchTheModel();
}

TEST_F(NavigationTwinTest, AnIndexWithoutKeyStatisticsNumbersAndCountsLikeItsTwin) {
  for (const uint8_t slot : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(slot);
    cursor_->SelectIndex(slot);
    ASSERT_EQ(cursor_->IndexDescription().FNoKeyStatistics, slot == 1);
    RandomWalksMatchTheModel();
  }
}

void NavigationTest::RandomWalksMatchTheModel() {
  const uint8_t slot = cursor_->IndexPos();
  const int32_t steps = testing::SizeFromEnvironment("KOLVEX_NAVIGATION_STEPS", 400);
  const int32_t records = testing::SizeFromEnvironment("KOLVEX_NAVIGATION_RECORDS", 300);
  std::mt19937 random(29);
  // Values 0, 3, 6, ... appended in a shuffled order, about a fifth deleted.
  std::vector<int32_t> values(records);
  for (int32_t i = 0; i < records; ++i) values[i] = i * 3;
  std::shuffle(values.begin(), values.end(), random);
  std::vector<int32_t> deleted;
  for (int32_t value : values)
    if (random() % 5 == 0) deleted.push_back(value);
  // A second walk on the same table walks the records of the first.
  if (valueOf_.empty()) Write(values, deleted);
  cursor_->ForceRefresh();

  const struct {
    const char* Name;
    bool Physical;
    bool Range;
  } cases[] = {{"index", false, false},
               {"index with a range", false, true},
               {"physical order", true, false}};
  for (const auto& Case : cases) {
    SCOPED_TRACE(Case.Name);
    cursor_->SelectIndex(Case.Physical ? kPhysicalOrderSlot : slot);
    TModelCursor model;
    model.Visible = LiveValues(Case.Physical);
    if (Case.Range) {
      // Bounds that are no record's value: a third of the way in and out.
      const int32_t begin = records + 1;
      const int32_t end = 2 * records + 1;
      TCursorPositionProbe::SetRange(*cursor_, KeyOf(begin), KeyOf(end));
      std::erase_if(model.Visible, [&](int32_t Value) { return Value < begin || Value > end; });
    }
    ASSERT_FALSE(model.Visible.empty());
    const int32_t count = model.Count();
    cursor_->SetToBegin();
    model.SetToBegin();
    ASSERT_NO_FATAL_FAILURE(ExpectLikeModel(*cursor_, model, true));
    // A bookmark taken on the way and the model position it was taken at.
    std::vector<uint8_t> bookmark(kKeyBufferSize);
    int32_t bookmarkPosition = -1;
    for (int32_t step = 0; step < steps; ++step) {
      SCOPED_TRACE(step);
      const uint32_t kind = random() % 9;
      if (kind == 8) {
        if (bookmarkPosition < 0 || random() % 2 == 0) {
          cursor_->GetBookmark(bookmark.data());
          bookmarkPosition = model.Position;
          continue;
        }
        EXPECT_TRUE(cursor_->SetToBookmark(bookmark.data(), false, false));
        model.Position = bookmarkPosition;
        model.BOF = model.EOF_ = false;
      } else if (kind == 0) {
        cursor_->SetToBegin();
        model.SetToBegin();
      } else if (kind == 1) {
        cursor_->SetToEnd();
        model.SetToEnd();
      } else if (kind == 2) {
        const auto value = static_cast<int32_t>(random() % (count + 4)) - 1;
        SCOPED_TRACE(value);
        EXPECT_EQ(cursor_->SetToRecordNumber(value), model.SetToRecordNumber(value));
      } else {
        // Mostly short moves, some past either end.
        int32_t n = kind < 6 ? static_cast<int32_t>(random() % 4) + 1
                             : static_cast<int32_t>(random() % (count + 3)) + 1;
        if (random() % 2 == 0) n = -n;
        SCOPED_TRACE(n);
        cursor_->ReadLockOrDetectChanges();
        cursor_->MoveBy(n);
        cursor_->ReadUnlockTable();
        model.MoveBy(n);
        ASSERT_NO_FATAL_FAILURE(ExpectLikeModel(*cursor_, model, false));
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(ExpectLikeModel(*cursor_, model, true));
    }
    if (Case.Range) TCursorPositionProbe::ClearRange(*cursor_);
  }
}

TEST_F(NavigationTest, TheWorkedExamples) {
  // Records 1..20 (Num = record number) with 4 and 5 deleted: MoveBy (+3)
  // from record 2 lands on 7.
  std::vector<int32_t> values;
  for (int32_t value = 1; value <= 20; ++value) values.push_back(value);
  Write(values, {4, 5});
  cursor_->SelectIndex(kPhysicalOrderSlot);
  cursor_->ForceRefresh();
  EXPECT_EQ(cursor_->RecordCount(), 18);
  EXPECT_TRUE(cursor_->SetToRecordNumber(2));
  ASSERT_EQ(cursor_->PhysicalRecordNumber(), 2);
  cursor_->MoveBy(3);
  EXPECT_EQ(cursor_->PhysicalRecordNumber(), 7);
  EXPECT_FALSE(cursor_->IsBOF() || cursor_->IsEOF());

  // With 6 and 7 deleted too: bits 1..3 set, 4..7 clear, 8..20 set.
  Write({}, {6, 7});
  cursor_->ForceRefresh();
  EXPECT_EQ(cursor_->RecordCount(), 16);

  // Read-ahead from record 1 passes the gap of four deleted records.
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->PhysicalRecordNumber(), 1);
  EXPECT_EQ(cursor_->PhysicalReadAheadCount(8, kReadForward), 8);
  const struct {
    int32_t From;
    int32_t Count;
    uint8_t Direction;
    int32_t Expected;
  } readAheads[] = {
      {1, 8, kReadForward, 8},   // 1 2 3, the gap of 4, 8..12
      {1, 4, kReadForward, 3},   // a gap longer than 4 / 4 + 2 = 3 ends it
      {10, 8, 2, 6},             // 10 9 8, the gap, 3 2 1, the bitmap's start
      {18, 8, kReadForward, 3},  // 18 19 20, the bitmap's end
  };
  for (const auto& Case : readAheads) {
    SCOPED_TRACE(Case.From);
    cursor_->SetPhysicalRecordPosition(Case.From);
    EXPECT_EQ(cursor_->PhysicalReadAheadCount(Case.Count, Case.Direction), Case.Expected);
  }
  // The cache's question counts in the totals.
  const int32_t requests = cursor_->TotalReadAheads();
  const int32_t size = cursor_->TotalSizeReadAheads();
  cursor_->SetPhysicalRecordPosition(1);
  EXPECT_EQ(cursor_->GetRecordReadAheadCount(8, kReadForward), 8);
  EXPECT_EQ(cursor_->TotalReadAheads(), requests + 1);
  EXPECT_EQ(cursor_->TotalSizeReadAheads(), size + 8);

  // Repositioning on a deleted record takes the next live one.
  cursor_->SetPhysicalRecordPosition(5);
  EXPECT_EQ(cursor_->PhysicalRecordNumber(), 8);

  // With 3 visible after the current one, MoveBy (+5) ends on the last.
  for (const bool physical : {true, false}) {
    SCOPED_TRACE(physical);
    if (!physical) cursor_->SelectIndex(0);
    cursor_->ForceRefresh();
    cursor_->SetToRecordNumber(13);  // Num 17 either way
    cursor_->MoveBy(5);
    EXPECT_EQ(PositionValue(*cursor_), 20);
    EXPECT_TRUE(cursor_->IsEOF());
    EXPECT_FALSE(cursor_->IsBOF());
  }

  // BlobBlocksNeeded with 512-byte blocks: 494 bytes a block.
  EXPECT_EQ(cursor_->BlobBlockBufferSize(), 494);
  const struct {
    int32_t Size;
    int32_t Offset;
    int32_t Blocks;
  } blobs[] = {{1000, 0, 3},   {988, 0, 2}, {989, 0, 3},     {1000, 506, 1},
               {1000, 505, 2}, {0, 0, 1},   {1000, 1000, 1}, {1000, 2000, 1}};
  for (const auto& Case : blobs)
    EXPECT_EQ(cursor_->BlobBlocksNeeded(Case.Size, Case.Offset), Case.Blocks)
        << Case.Size << " from " << Case.Offset;
}

TEST_F(NavigationTest, AnEmptyTableOrRangeLeavesBothFlagsAndNoRecords) {
  for (const bool physical : {false, true}) {
    SCOPED_TRACE(physical);
    if (physical) cursor_->SelectIndex(kPhysicalOrderSlot);
    cursor_->ForceRefresh();
    cursor_->SetToBegin();
    EXPECT_TRUE(cursor_->IsBOF() && cursor_->IsEOF());
    EXPECT_EQ(cursor_->RecordCount(), 0);
    EXPECT_FALSE(HasCurrentRecord(*cursor_));
    cursor_->SetToEnd();
    EXPECT_TRUE(cursor_->IsBOF() && cursor_->IsEOF());
    EXPECT_FALSE(cursor_->SetToRecordNumber(1));
    EXPECT_TRUE(cursor_->IsBOF() && cursor_->IsEOF());
  }
  cursor_->SelectIndex(0);
  Write({10, 20, 30});
  cursor_->ForceRefresh();
  // Ranges between two keys and above every key.
  for (const auto& [begin, end] : std::vector<std::pair<int32_t, int32_t>>{{11, 19}, {31, 40}}) {
    TCursorPositionProbe::SetRange(*cursor_, KeyOf(begin), KeyOf(end));
    cursor_->SetToBegin();
    EXPECT_TRUE(cursor_->IsBOF() && cursor_->IsEOF()) << begin;
    EXPECT_EQ(cursor_->RecordCount(), 0) << begin;
  }
}

TEST_F(NavigationTest, CheckErrorNamesTheTableAndPassesZero) {
  cursor_->CheckError(0, "nothing");
  try {
    cursor_->CheckError(KOLVEX_INDEXCORRUPT, "a lower layer's result");
    FAIL() << "no error raised";
  } catch (const EKolvexEngineError& Error) {
    EXPECT_EQ(Error.ErrorCode, KOLVEX_INDEXCORRUPT);
    EXPECT_EQ(Error.ErrorTableName, kKeysTableName);
    EXPECT_EQ(Error.ErrorDatabaseName, cursor_->ProperDataDirectoryName());
    EXPECT_EQ(Error.ErrorMessage, "a lower layer's result");
  }
}

// Records found deleted when read are passed: forward first, and back from
// the end to the last visible record at EOF. In physical order they leave
// the visible records and their count.
TEST_F(NavigationTest, TheCheckOfTheCurrentRecordPassesRecordsFoundDeleted) {
  Write({10, 20, 30, 40, 50});
  // Marks a record deleted in the cache only, the table's count of records
  // lowered as a deletion does: no stamp moves, so nothing tells the cursor
  // before it reads the record.
  const auto markDeleted = [&](int32_t RecordNum) {
    TRecordHold record;
    Table().GetRecord(nullptr, RecordNum, false, kReadNoDirection, record);
    record->SetStatus(kRecordDeleted);
    Table().SetRecordCount(Table().RecordCount() - 1);
  };
  const auto expectOn = [&](int32_t RecordNum, bool EOF_) {
    EXPECT_EQ(cursor_->PhysicalRecordNumber(), RecordNum);
    EXPECT_EQ(CurrentRecordValue(*cursor_), RecordNum * 10);
    EXPECT_FALSE(cursor_->IsBOF());
    EXPECT_EQ(cursor_->IsEOF(), EOF_);
  };

  // Index order: the keys of records 2 and 5 stay.
  markDeleted(2);
  markDeleted(5);
  cursor_->SetToRecordNumber(2);
  expectOn(3, false);
  cursor_->SetToEnd();
  expectOn(4, true);
  cursor_->SetToBegin();
  EXPECT_EQ(cursor_->PhysicalRecordNumber(), 1);
  EXPECT_TRUE(cursor_->IsBOF());

  // Physical order over records 1, 3 and 4.
  cursor_->SelectIndex(kPhysicalOrderSlot);
  cursor_->ForceRefresh();
  ASSERT_EQ(cursor_->RecordCount(), 3);
  markDeleted(3);
  cursor_->SetToRecordNumber(2);
  expectOn(4, false);
  EXPECT_EQ(cursor_->RecordCount(), 2);
  markDeleted(4);
  cursor_->SetToEnd();
  expectOn(1, true);
  EXPECT_EQ(cursor_->RecordCount(), 1);
  markDeleted(1);
  cursor_->SetToBegin();
  EXPECT_TRUE(cursor_->IsBOF() && cursor_->IsEOF());
  EXPECT_EQ(cursor_->RecordCount(), 0);
  EXPECT_FALSE(HasCurrentRecord(*cursor_));
}

// Under a range, records found deleted are passed too, in both directions,
// and a range set anew is checked again on the record the cursor stands on.
TEST_F(NavigationTest, ARangeWalkPassesRecordsFoundDeleted) {
  Write({10, 20, 30, 40, 50});
  TCursorPositionProbe::SetRange(*cursor_, KeyOf(20), KeyOf(40));
  {
    TRecordHold record;
    Table().GetRecord(nullptr, 3, false, kReadNoDirection, record);
    record->SetStatus(kRecordDeleted);
  }
  const auto walk = [&](bool Forward) {
    std::vector<int32_t> values;
    Forward ? cursor_->SetToBegin() : cursor_->SetToEnd();
    while ((Forward ? cursor_->GetNextRecord(nullptr) : cursor_->GetPriorRecord(nullptr)) ==
           KOLVEX_NONE)
      values.push_back(CurrentRecordValue(*cursor_));
    return values;
  };
  EXPECT_EQ(walk(true), (std::vector<int32_t>{20, 40}));
  EXPECT_EQ(walk(false), (std::vector<int32_t>{40, 20}));
  // On 20, a range that leaves it out moves the cursor on to 40.
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNextRecord(nullptr), KOLVEX_NONE);
  TCursorPositionProbe::SetRange(*cursor_, KeyOf(35), KeyOf(50));
  cursor_->RefreshCurrentRecord(0);
  cursor_->VerifyCurrentRecord(0);
  EXPECT_EQ(CurrentRecordValue(*cursor_), 40);
}

// Over records in key order, a range set anew and walked costs one read of
// the data file from either end the cursor finds itself at: the record it
// stands on is read with those ahead of it inside the range.
TEST_F(NavigationTest, ARangeOverRecordsInKeyOrderIsReadOnce) {
  std::vector<int32_t> values(200);
  std::iota(values.begin(), values.end(), 1);
  Write(values);
  for (const bool fromAbove : {false, true}) {
    SCOPED_TRACE(fromAbove ? "cursor above the range" : "cursor below the range");
    fromAbove ? cursor_->SetToEnd() : cursor_->SetToBegin();
    Table().FreeBuffers(false);
    const int32_t reads = Table().DataFile().Reads();
    TCursorPositionProbe::SetRange(*cursor_, KeyOf(101), KeyOf(110));
    cursor_->RepositionCurrentRecord();
    EXPECT_EQ(CurrentRecordValue(*cursor_), fromAbove ? 110 : 101);
    std::vector<int32_t> walked;
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(nullptr) == KOLVEX_NONE)
      walked.push_back(CurrentRecordValue(*cursor_));
    EXPECT_EQ(walked, std::vector<int32_t>(values.begin() + 100, values.begin() + 110));
    EXPECT_EQ(Table().DataFile().Reads() - reads, 1);
    TCursorPositionProbe::ClearRange(*cursor_);
  }
}

// A range set while the cursor stands on a record finds that record, or
// the next one by key inside the range, only when the position is next
// needed; a move to an end that comes first never looks for it. Whatever
// the cursor stood on and whatever follows, it shows what a cursor that
// found the record at once shows.
TEST_F(NavigationTest, ARangeFoundWhenNeededShowsWhatOneFoundAtOnceShows) {
  std::vector<int32_t> values(20);
  for (int32_t i = 0; i < 20; ++i) values[i] = 10 * (i + 1);
  Write(values);
  const std::vector<TNamedStep> starts = {
      {"on 30", [&] { ASSERT_TRUE(cursor_->SetToRecordNumber(3)); }},
      {"on 100", [&] { ASSERT_TRUE(cursor_->SetToRecordNumber(10)); }},
      {"on the first", [&] { cursor_->SetToBegin(); }},
      {"on the last", [&] { cursor_->SetToEnd(); }},
      {"before the first",
       [&] {
         cursor_->SetToBegin();
         cursor_->GetPriorRecord(nullptr);
       }},
      {"after the last",
       [&] {
         cursor_->SetToEnd();
         cursor_->GetNextRecord(nullptr);
       }},
  };
  const std::vector<std::pair<int32_t, int32_t>> ranges = {
      {25, 75}, {100, 100}, {5, 45}, {150, 250}, {35, 35}, {300, 400}, {0, 5}};
  // What the cursor shows after Step: the result of its move, the flags,
  // the count, the position and the record read.
  const auto shows = [&](const std::function<uint16_t()>& Step) {
    std::string seen = std::to_string(Step());
    seen += cursor_->IsBOF() ? " BOF" : "";
    seen += cursor_->IsEOF() ? " EOF" : "";
    seen += " count " + std::to_string(cursor_->RecordCount());
    if (cursor_->PhysicalRecordNumber() != 0)
      seen += " at " + std::to_string(PositionValue(*cursor_)) + " number " +
              std::to_string(cursor_->RecordNumber());
    if (HasCurrentRecord(*cursor_))
      seen += " record " + std::to_string(CurrentRecordValue(*cursor_));
    return seen;
  };
  const std::vector<TNamedLook> followUps = {
      {"nothing", [&] { return shows([] { return uint16_t{0}; }); }},
      {"next", [&] { return shows([&] { return cursor_->GetNextRecord(nullptr); }); }},
      {"prior", [&] { return shows([&] { return cursor_->GetPriorRecord(nullptr); }); }},
      {"walk from the first",
       [&] {
         cursor_->SetToBegin();
         std::string walked;
         while (cursor_->GetNextRecord(nullptr) == KOLVEX_NONE)
           walked += std::to_string(CurrentRecordValue(*cursor_)) + " ";
         return walked + shows([] { return uint16_t{0}; });
       }},
      {"last",
       [&] {
         return shows([&] {
           cursor_->SetToEnd();
           return uint16_t{0};
         });
       }},
  };
  const auto nothing = [](int32_t) {};
  ExpectRangeFoundWhenNeededAsAtOnce(
      starts, ranges, followUps, nothing, nothing,
      [](const std::string&, int32_t, int32_t, int32_t, const char*) {});
}

// The record stood on, in the middle of a range or at the end a walk ran
// to, goes (another cursor deletes it) before a range is set: a range found
// when needed shows what one found at once shows, and neither shows the
// record gone, whether the next step walks the range, steps or reads.
TEST_F(NavigationTest, ARangeSetAfterTheRecordStoodOnWentShowsNothingOfIt) {
  std::vector<int32_t> values(20);
  for (int32_t i = 0; i < 20; ++i) values[i] = 10 * (i + 1);
  Write(values);
  const auto walkToEnd = [&](int32_t Low, int32_t High) {
    cursor_->SetRange(/*KeysProvided=*/true, KeyOf(Low).data(), 0, KeyOf(High).data(), 0);
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(nullptr) == KOLVEX_NONE) {
    }
  };
  const std::vector<TNamedStep> starts = {
      {"on 30", [&] { ASSERT_TRUE(cursor_->SetToRecordNumber(3)); }},
      {"on the last", [&] { cursor_->SetToEnd(); }},
      {"at the end of a walk", [&] { walkToEnd(25, 45); }},
      {"at the end of a walk to the last", [&] { walkToEnd(150, 300); }},
  };
  // The values read from the first of the range on, with the flags after
  // each step and what stepping from the range's ends shows.
  const auto walk = [&] {
    std::string seen;
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(nullptr) == KOLVEX_NONE)
      seen += std::to_string(CurrentRecordValue(*cursor_)) + " ";
    return seen + (cursor_->IsEOF() ? "EOF" : "");
  };
  const auto step = [&](bool Forward) {
    const uint16_t result =
        Forward ? cursor_->GetNextRecord(nullptr) : cursor_->GetPriorRecord(nullptr);
    std::string seen = std::to_string(result);
    if (result == KOLVEX_NONE) seen += " " + std::to_string(CurrentRecordValue(*cursor_));
    return seen + (cursor_->IsBOF() ? " BOF" : "") + (cursor_->IsEOF() ? " EOF" : "");
  };
  const std::vector<TNamedLook> followUps = {
      {"walk", walk},
      {"next", [&] { return step(true); }},
      {"prior", [&] { return step(false); }},
      {"count", [&] { return std::to_string(cursor_->RecordCount()); }},
  };
  ExpectRangeFoundWhenNeededAsAtOnce(
      starts, {{25, 75}, {35, 250}, {55, 75}}, followUps,
      [&](int32_t Victim) { Write({}, {Victim}); }, [&](int32_t Victim) { Write({Victim}); },
      [&](const std::string& Seen, int32_t Victim, int32_t Low, int32_t High,
          const char* FollowUp) {
        EXPECT_EQ((" " + Seen + " ").find(" " + std::to_string(Victim) + " "), std::string::npos)
            << Seen;
        if (std::string(FollowUp) != "walk") return;
        std::string expected;
        for (int32_t value : values)
          if (value >= Low && value <= High && value != Victim)
            expected += std::to_string(value) + " ";
        EXPECT_EQ(Seen, expected + "EOF");
      });
}

// Another cursor of the process appends and deletes under this one, which
// sees each change at its next read, with and without strict change
// detection, in an index and in physical order.
TEST_F(NavigationTest, AnotherCursorsChangesShowAtTheNextRead) {
  for (const bool strict : {false, true}) {
    for (const bool physical : {false, true}) {
      SCOPED_TRACE(std::string(strict ? "strict" : "detecting") + (physical ? " physical" : ""));
      // Ten records 10..100 in key and record order, for each round anew.
      cursor_.reset();
      other_.reset();
      directory_->DeleteDataTable(kKeysTableName);
      CreateKeysTable(*directory_);
      recordOf_.clear();
      valueOf_.clear();
      session_->SetStrictChangeDetection(strict);
      cursor_ = OpenCursor();
      other_ = OpenCursor();
      Write({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
      if (physical) cursor_->SelectIndex(kPhysicalOrderSlot);
      cursor_->ForceRefresh();
      const auto nextRead = [&] {
        cursor_->ReadLockOrDetectChanges();
        cursor_->ReadUnlockTable();
      };
      const auto expectAt = [&](int32_t Value, bool BOF, bool EOF_) {
        EXPECT_EQ(PositionValue(*cursor_), Value);
        EXPECT_EQ(CurrentRecordValue(*cursor_), Value);
        EXPECT_EQ(cursor_->IsBOF(), BOF);
        EXPECT_EQ(cursor_->IsEOF(), EOF_);
      };

      // An append after the last record: EOF no longer holds there, and
      // the new record is the last.
      cursor_->SetToEnd();
      expectAt(100, false, true);
      Write({110});
      nextRead();
      EXPECT_EQ(cursor_->RecordCount(), 11);
      expectAt(100, false, false);
      cursor_->SetToEnd();
      expectAt(110, false, true);

      // The current record deleted: the next one becomes current.
      ASSERT_TRUE(cursor_->SetToRecordNumber(5));
      expectAt(50, false, false);
      Write({}, {50});
      nextRead();
      expectAt(60, false, false);
      EXPECT_EQ(cursor_->RecordCount(), 10);

      // At BOF on the first, which goes: BOF on the new first.
      cursor_->SetToBegin();
      expectAt(10, true, false);
      Write({}, {10});
      nextRead();
      expectAt(20, true, false);

      // At EOF on the last, which goes: EOF on the new last.
      cursor_->SetToEnd();
      expectAt(110, false, true);
      Write({}, {110});
      nextRead();
      expectAt(100, false, true);
      EXPECT_EQ(cursor_->RecordCount(), 8);
    }
  }
  session_->SetStrictChangeDetection(false);
}

// ---- Another process ----

class NavigationPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    ASSERT_EQ(testing::RunInChildProcess([this] {
                testing::InitializeTestEngine();
                TDataSession& session = testing::StartTestSession();
                TDataDirectory& directory = Directory(session);
                CreateKeysTable(directory);
                TDataTable& table = testing::OpenSharedTable(directory, kKeysTableName);
                TIndexKeyDescription primary;
                primary.LoadIndexDescription(table, 0);
                TIndexTree tree(table, primary, nullptr);
                {
                  testing::TTableWriteLock lock(table);
                  for (int32_t value = 10; value <= 100; value += 10)
                    CacheKeyedRecord(table, tree, value);
                  table.FlushBuffers();
                }
                GetDataSessions().CloseDataSession(&session);
                return 0;
              }),
              0);
  }

  TDataDirectory& Directory(TDataSession& Session) {
    return Session.OpenDataDirectory("Keys", folder_.path() + "/", false, false);
  }

  // A peer's body: appends a record with Num = a positive message, deletes
  // the one with Num = minus a negative one (kPeerFailed when there is
  // none), and stops at 0; each change is flushed under the write lock and
  // acknowledged.
  int ChangeOnRequest(testing::TPeerProcess& Self);
  // Stops a peer running ChangeOnRequest, expecting it to end well, then
  // closes the cursor and its session.
  static void EndWithPeer(testing::TPeerProcess& Peer, std::unique_ptr<TDataCursor>& Cursor,
                          TDataSession& Session) {
    Peer.Send(0);
    EXPECT_EQ(Peer.Join(), 0);
    Cursor.reset();
    GetDataSessions().CloseDataSession(&Session);
  }
  // Sends Message to a peer running ChangeOnRequest and waits until its
  // change is flushed.
  static void RequestChange(testing::TPeerProcess& Peer, int32_t Message) {
    Peer.Send(Message);
    ASSERT_EQ(Peer.Receive(), testing::kGo);
  }

  // A cursor on the table in Session's directory, in the primary order.
  std::unique_ptr<TDataCursor> OpenKeysCursor(TDataSession& Session) {
    auto cursor = std::make_unique<TDataCursor>(Directory(Session));
    cursor->SetTableName(kKeysTableName);
    cursor->OpenCursor();
    return cursor;
  }

  TempDirectory folder_;
};

constexpr int kPeerFailed = 10;

int NavigationPeerTest::ChangeOnRequest(testing::TPeerProcess& Self) {
  testing::InitializeTestEngine();
  TDataSession& session = testing::StartTestSession();
  TDataTable& table = testing::OpenSharedTable(Directory(session), kKeysTableName);
  TIndexKeyDescription primary;
  primary.LoadIndexDescription(table, 0);
  TIndexTree tree(table, primary, nullptr);
  std::map<int32_t, int32_t> recordOf;
  for (int32_t record = 1; record <= 10; ++record) recordOf[record * 10] = record;
  for (int32_t message = Self.Receive(); message != 0; message = Self.Receive()) {
    testing::TTableWriteLock lock(table);
    if (message > 0) {
      recordOf[message] = CacheKeyedRecord(table, tree, message);
    } else {
      if (!recordOf.contains(-message)) return kPeerFailed;
      DeleteKeyedRecord(table, tree, recordOf[-message], -message);
    }
    table.FlushBuffers();
    Self.Send(testing::kGo);
  }
  GetDataSessions().CloseDataSession(&session);
  return 0;
}

TEST_F(NavigationPeerTest, AnotherProcesssAppendsAndDeletesShowAtTheNextRead) {
  testing::TPeerProcess peer([this](testing::TPeerProcess& Self) { return ChangeOnRequest(Self); });
  TDataSession& session = testing::StartTestSession();
  std::unique_ptr<TDataCursor> cursor = OpenKeysCursor(session);
  const auto change = [&](int32_t Message) { RequestChange(peer, Message); };
  const auto at = [&] { return ValueOf(cursor->CurrentKey()); };

  int32_t last = 100;
  int32_t count = 10;
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    session.SetStrictChangeDetection(strict);
    cursor->SetToEnd();
    ASSERT_EQ(at(), last);
    last += 10;
    change(last);
    // Without strict detection another process's change shows at the first
    // miss of the caches, which take the read lock then: emptied, they miss
    // at the next read. Under strict detection the read lock shows it.
    if (!strict) cursor->DataTable()->FreeBuffers(false);
    cursor->SetToEnd();
    EXPECT_EQ(at(), last);
    EXPECT_EQ(CurrentRecordValue(*cursor), last);
    EXPECT_TRUE(cursor->IsEOF());
    EXPECT_EQ(cursor->RecordCount(), ++count);

    // The record the cursor stands on goes: once brought up to date, the
    // cursor stands on the next one by key.
    const int32_t victim = strict ? 40 : 20;
    ASSERT_TRUE(cursor->SetToRecordNumber(strict ? 3 : 2));
    ASSERT_EQ(at(), victim);
    change(-victim);
    cursor->Refresh();
    EXPECT_EQ(at(), victim + 10);
    EXPECT_EQ(CurrentRecordValue(*cursor), victim + 10);
    EXPECT_FALSE(cursor->IsBOF() || cursor->IsEOF());
    EXPECT_EQ(cursor->RecordCount(), --count);
  }
  EndWithPeer(peer, cursor, session);
}

// A table the caches hold whole: a range walked again after another
// process appended into it and deleted from it shows the change, with and
// without strict change detection, though no block of the walk is missing
// from the caches; so does a walk under way, whose next records, cached by
// an earlier walk's read-ahead, another process deleted after it began.
TEST_F(NavigationPeerTest, ARangeWalkedAgainInACachedTableShowsAnotherProcesssChange) {
  testing::TPeerProcess peer([this](testing::TPeerProcess& Self) { return ChangeOnRequest(Self); });
  TDataSession& session = testing::StartTestSession();
  std::unique_ptr<TDataCursor> cursor = OpenKeysCursor(session);
  // The values of the range Low..High, read in key order; After(n) runs
  // after the n-th record read.
  const auto walkRange = [&](int32_t Low, int32_t High,
                             const std::function<void(std::size_t)>& After) {
    cursor->SetRange(/*KeysProvided=*/true, KeyOf(Low).data(), 0, KeyOf(High).data(), 0);
    cursor->SetToBegin();
    std::vector<int32_t> walked;
    while (cursor->GetNextRecord(nullptr) == KOLVEX_NONE) {
      walked.push_back(CurrentRecordValue(*cursor));
      After(walked.size());
    }
    return walked;
  };
  const auto walk = [&] { return walkRange(25, 75, [](std::size_t) {}); };
  const auto change = [&](int32_t Message) { RequestChange(peer, Message); };
  // Records 8, 9 and 10 hold 80, 90 and 100 until one is deleted.
  std::vector<int32_t> high = {80, 90, 100};
  std::vector<int32_t> expected = {30, 40, 50, 60, 70};
  int32_t appended = 31;
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "detecting");
    session.SetStrictChangeDetection(strict);
    ASSERT_EQ(walk(), expected);
    // Walked twice: every block of the walk is cached.
    const int32_t reads = cursor->DataTable()->DataFile().Reads();
    ASSERT_EQ(walk(), expected);
    ASSERT_EQ(cursor->DataTable()->DataFile().Reads(), reads);
    change(appended);
    expected.insert(std::upper_bound(expected.begin(), expected.end(), appended), appended);
    EXPECT_EQ(walk(), expected);
    const int32_t deleted = strict ? 60 : 40;
    change(-deleted);
    std::erase(expected, deleted);
    EXPECT_EQ(walk(), expected);
    appended += 2;
    // The high records cached by one walk, the next one reads the first,
    // and the last is deleted: the walk goes on to the records between,
    // every one cached, and ends there.
    ASSERT_EQ(walkRange(75, 100, [](std::size_t) {}), high);
    const int32_t readsBefore = cursor->DataTable()->DataFile().Reads();
    const int32_t last = high.back();
    const auto deleteLast = [&](std::size_t Read) {
      if (Read != 1) return;
      EXPECT_EQ(cursor->DataTable()->DataFile().Reads(), readsBefore);
      change(-last);
    };
    high.pop_back();
    EXPECT_EQ(walkRange(75, 100, deleteLast), high);
  }
  EndWithPeer(peer, cursor, session);
}

// Another process's change inside a range shows at the next step: a record
// added just before the range's first (past its last) entry between setting
// the range and the first step, whether the cursor still stands where the
// range was ranked or not; and one added just past the entry a walk stands
// on at the range's far end, though the walk's copy of the leaf shows the
// range ending there. With and without strict detection (the caches emptied
// for the latter, as its changes show at a miss).
TEST_F(NavigationPeerTest, AChangeInsideARangeShowsAtTheFirstStepAndAtAWalksEnd) {
  testing::TPeerProcess peer([this](testing::TPeerProcess& Self) { return ChangeOnRequest(Self); });
  TDataSession& session = testing::StartTestSession();
  std::unique_ptr<TDataCursor> cursor = OpenKeysCursor(session);
  // The range 15..85 holds 20..80 at first; each change adds one just past
  // an end.
  int32_t first = 20;
  int32_t last = 80;
  const auto setRange = [&] {
    cursor->SetRange(/*KeysProvided=*/true, KeyOf(15).data(), 0, KeyOf(85).data(), 0);
  };
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "detecting");
    session.SetStrictChangeDetection(strict);
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(forward ? "forward" : "back");
      const auto toStart = [&] { forward ? cursor->SetToBegin() : cursor->SetToEnd(); };
      const auto step = [&] {
        return forward ? cursor->GetNextRecord(nullptr) : cursor->GetPriorRecord(nullptr);
      };
      // One past End, outward by Outward.
      const auto addPast = [&](int32_t& End, int32_t Outward) {
        End += Outward;
        RequestChange(peer, End);
        if (!strict) cursor->DataTable()->FreeBuffers(false);
        return End;
      };
      setRange();
      toStart();
      ASSERT_EQ(step(), KOLVEX_NONE);
      setRange();
      const int32_t beforeStart = addPast(forward ? first : last, forward ? -1 : 1);
      toStart();
      ASSERT_EQ(step(), KOLVEX_NONE);
      EXPECT_EQ(CurrentRecordValue(*cursor), beforeStart);

      int32_t& end = forward ? last : first;
      do {
        ASSERT_EQ(step(), KOLVEX_NONE);
      } while (CurrentRecordValue(*cursor) != end);
      const int32_t pastEnd = addPast(end, forward ? 1 : -1);
      ASSERT_EQ(step(), KOLVEX_NONE);
      EXPECT_EQ(CurrentRecordValue(*cursor), pastEnd);
      EXPECT_EQ(step(), forward ? KOLVEX_EOF : KOLVEX_BOF);
    }
  }
  EndWithPeer(peer, cursor, session);
}

}  // namespace
}  // namespace kolvex
