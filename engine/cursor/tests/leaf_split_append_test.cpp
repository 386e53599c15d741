// The cursor after an append whose key goes into a full leaf, at every
// place the key can take in it (either end, either side of the split
// point), in an index with key statistics and in its twin without: it
// stands on the new record at its rank and steps on to its neighbours. And
// sequence numbers that move by one at every step across many leaves,
// backward from the end and forward from the beginning.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/table_file/index_page.h"
#include "engine/cursor/tests/keyed_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::CreateKeysTable;
using testing::kKeysTableName;
using testing::ValueOf;

constexpr uint16_t kKeysNum = 1;
constexpr uint16_t kKeysName = 2;
// The twin of the primary index, without key statistics.
constexpr uint8_t kTwin = 1;
// Entries of a leaf of 5-byte keys on a page of 1,024 bytes.
constexpr int32_t kLeafCapacity = (1024 - TPageHeader::kEncodedLength) / (5 + 4);

int32_t NumOf(TDataCursor& Cursor, const uint8_t* Record) {
  int32_t num = 0;
  bool blank = true;
  Cursor.GetField(kKeysNum, Record, &num, blank);
  return blank ? -1 : num;
}
std::string NameOf(TDataCursor& Cursor, const uint8_t* Record) {
  char name[21] = {};
  bool blank = true;
  Cursor.GetField(kKeysName, Record, name, blank);
  return name;
}

class LeafSplitAppendTest : public testing::TKeysTableTest {
 protected:
  void SetUp() override {
    withTwin_ = true;
    TKeysTableTest::SetUp();
  }

  // A new, empty "Keys" table under the same cursors.
  void Recreate() {
    twin_.reset();
    other_.reset();
    cursor_.reset();
    recordOf_.clear();
    valueOf_.clear();
    directory_->DeleteDataTable(kKeysTableName);
    CreateKeysTable(*directory_, true);
    cursor_ = OpenCursor();
    other_ = OpenCursor();
    twin_ = OpenCursor();
    twin_->SelectIndex(kTwin);
  }

  // The page of slot Slot with that number, read through the table's cache.
  TPageHold Page(uint8_t Slot, int32_t Number) {
    TIndexKeyDescription description;
    description.LoadIndexDescription(Table(), Slot);
    TIndexTree tree(Table(), description, nullptr);
    TPageHold page;
    EXPECT_TRUE(tree.GetIndexPage(Number == 0 ? tree.GetRootPageNumber() : Number, page));
    return page;
  }
  // The rightmost leaf of slot Slot.
  TPageHold LastLeaf(uint8_t Slot) {
    TPageHold page = Page(Slot, 0);
    while (!page->IsLeaf()) page = Page(Slot, page->GetRecordNumber(page->NumberOfKeys()));
    return page;
  }

  // Appends Num = Value, Name = "new" through the cursor under test.
  void AppendThroughCursor(int32_t Value) {
    std::vector<uint8_t> image(cursor_->RecordSize());
    cursor_->InitRecord(image.data());
    cursor_->PutField(kKeysNum, image.data(), &Value, false, false);
    char name[21] = "new";
    cursor_->PutField(kKeysName, image.data(), name, false, false);
    cursor_->AppendRecord(image.data(), true, true, false, false, false);
  }

  // The cursor stands on the entry of Num = Value at rank Rank, with the
  // record read.
  void ExpectOn(int32_t Value, int32_t Rank) {
    EXPECT_EQ(ValueOf(cursor_->CurrentKey()), Value);
    EXPECT_EQ(cursor_->RecordNumber(), Rank);
    ASSERT_GT(cursor_->CurrentRecord()->Size(), 0);
    EXPECT_EQ(NumOf(*cursor_, cursor_->CurrentRecord()->Buffer()), Value);
  }
  void MoveBy(int32_t N) {
    cursor_->ReadLockOrDetectChanges();
    cursor_->MoveBy(N);
    cursor_->RefreshCurrentRecord(0);
    cursor_->ReadUnlockTable();
  }
};

// A full leaf is filled by ascending appends of 2, 4, 6, ...: the root leaf
// after kLeafCapacity of them, and after the first split the right leaf
// once it has gained half a leaf more. A new key then goes after entry
// Place of that leaf (0: before its first, which only the first leaf
// takes), so that the leaf splits with the key in either half or at the
// split point.
TEST_F(LeafSplitAppendTest, AnAppendIntoAFullLeafStandsOnTheNewRecordAtEveryPlace) {
  const struct {
    const char* Name;
    int32_t Records;
  } shapes[] = {{"the root leaf", kLeafCapacity},
                {"the right leaf of two", kLeafCapacity + 1 + (kLeafCapacity + 1) / 2}};
  for (const auto& shape : shapes) {
    for (const uint8_t slot : {uint8_t{0}, kTwin}) {
      for (int32_t place = 0; place <= kLeafCapacity; ++place) {
        SCOPED_TRACE(std::string(shape.Name) + ", slot " + std::to_string(slot) + ", after entry " +
                     std::to_string(place));
        Recreate();
        std::vector<int32_t> values;
        for (int32_t i = 1; i <= shape.Records; ++i) values.push_back(2 * i);
        Write(values);

        TPageHold leaf = LastLeaf(slot);
        ASSERT_EQ(leaf->NumberOfKeys(), leaf->MaximumKeys());
        ASSERT_EQ(leaf->NumberOfKeys(), kLeafCapacity);
        const bool first = leaf->LeftNumber() == 0;
        ASSERT_EQ(first, shape.Records == kLeafCapacity);
        if (place == 0 && !first) continue;  // such a key goes to the leaf on the left
        const int32_t before = shape.Records - kLeafCapacity;
        const int32_t value =
            place == 0 ? ValueOf(leaf->GetKey(1)) - 1 : ValueOf(leaf->GetKey(place)) + 1;
        const int32_t leafNumber = leaf->Number();
        leaf.Release();

        cursor_->SelectIndex(slot);
        cursor_->ForceRefresh();
        AppendThroughCursor(value);
        ASSERT_LT(Page(slot, leafNumber)->NumberOfKeys(), kLeafCapacity) << "the leaf split";
        const int32_t rank = before + place + 1;
        ASSERT_FALSE(cursor_->IsBOF() || cursor_->IsEOF());
        EXPECT_EQ(cursor_->PhysicalRecordNumber(), shape.Records + 1);
        EXPECT_EQ(cursor_->RecordCount(), shape.Records + 1);
        ASSERT_NO_FATAL_FAILURE(ExpectOn(value, rank));
        EXPECT_EQ(NameOf(*cursor_, cursor_->CurrentRecord()->Buffer()), "new");

        // The position is one the steps go on from, to either neighbour.
        MoveBy(-1);
        if (rank == 1) {
          EXPECT_TRUE(cursor_->IsBOF());
          ASSERT_NO_FATAL_FAILURE(ExpectOn(value, 1));
        } else {
          ASSERT_NO_FATAL_FAILURE(ExpectOn(value - 1, rank - 1));
          MoveBy(1);
        }
        MoveBy(1);
        if (rank == shape.Records + 1) {
          EXPECT_TRUE(cursor_->IsEOF());
          ASSERT_NO_FATAL_FAILURE(ExpectOn(value, rank));
        } else {
          ASSERT_NO_FATAL_FAILURE(ExpectOn(value + 1, rank + 1));
        }
      }
    }
  }
}

// Record by record from the end to the beginning and back, the record
// number falls (rises) by one at every step, leaf boundaries included, and
// each record is the one of that rank.
TEST_F(LeafSplitAppendTest, RecordNumbersStepByOneAcrossManyLeavesInBothDirections) {
  // Values 0, 5, 10, ... appended in a shuffled order, every sixth deleted:
  // leaves of uneven fill and parents whose counts went down as well as up.
  constexpr int32_t kRecords = 1500;
  std::mt19937 random(41);
  std::vector<int32_t> values(kRecords);
  for (int32_t i = 0; i < kRecords; ++i) values[i] = i * 5;
  std::shuffle(values.begin(), values.end(), random);
  std::vector<int32_t> deleted;
  for (int32_t i = 0; i < kRecords; i += 6) deleted.push_back(values[i]);
  Write(values, deleted);
  std::vector<int32_t> sorted;
  for (const auto& [value, record] : recordOf_) sorted.push_back(value);
  const auto count = static_cast<int32_t>(sorted.size());

  for (const uint8_t slot : {uint8_t{0}, kTwin}) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    cursor_->SelectIndex(slot);
    cursor_->ForceRefresh();
    ASSERT_EQ(cursor_->RecordCount(), count);
    std::vector<uint8_t> image(cursor_->RecordSize());
    for (const bool forward : {false, true}) {
      SCOPED_TRACE(forward ? "forward" : "backward");
      forward ? cursor_->SetToBegin() : cursor_->SetToEnd();
      std::set<int32_t> leaves;
      int32_t expected = forward ? 1 : count;
      while ((forward ? cursor_->GetNextRecord(image.data())
                      : cursor_->GetPriorRecord(image.data())) == KOLVEX_NONE) {
        ASSERT_GE(expected, 1);
        ASSERT_LE(expected, count);
        ASSERT_EQ(cursor_->RecordNumber(), expected);
        ASSERT_EQ(NumOf(*cursor_, image.data()), sorted[expected - 1]);
        ASSERT_EQ(ValueOf(cursor_->CurrentKey()), sorted[expected - 1]);
        leaves.insert(cursor_->CurrentPage()->Number());
        expected += forward ? 1 : -1;
      }
      EXPECT_EQ(expected, forward ? count + 1 : 0) << "every record visited once";
      EXPECT_TRUE(forward ? cursor_->IsEOF() : cursor_->IsBOF());
      EXPECT_GE(leaves.size(), 15U) << "the walk crossed many leaves";
    }
  }
}

}  // namespace
}  // namespace kolvex
