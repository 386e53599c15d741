// Switching a cursor's index keeps the record it stands on current, now in
// the new index's order: from every order to every other, by slot and by
// name, from the first, a middle and the last record; an edit or delete of
// the current record after the switch acts on that record. At BOF or EOF
// the cursor keeps the end only where its record is still at that end of
// the new order; an empty table stays without records.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/cursor/tests/stock_table_support.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::kByStock;
using testing::kByStockName;
using testing::TStockRow;

// Four orders that all differ: primary (Num), by name, by stock, and the
// physical order of the appends.
const std::vector<TStockRow> kSwitchRows = {{40, "h", 7}, {10, "a", 5}, {70, "g", 2}, {20, "f", 8},
                                            {50, "b", 1}, {80, "d", 9}, {30, "c", 4}, {60, "e", 3}};

const std::map<uint8_t, std::string> kIndexNames = {
    {kPrimaryIndexPos, ""}, {kByStockName, "ByName"}, {kByStock, "ByStock"}};

class IndexSwitchTest : public testing::TStockTableTest {
 protected:
  void SetUp() override {
    TStockTableTest::SetUp();
    cursor_ = &NewCursor();
  }
  void AppendRows() {
    for (const TStockRow& row : kSwitchRows) Append(*cursor_, row);
    model_ = kSwitchRows;
  }
  // Selects Slot by its number, or by its name when ByName.
  void Switch(uint8_t Slot, bool ByName) {
    if (ByName && Slot != kPhysicalOrderSlot)
      cursor_->SetIndexName(kIndexNames.at(Slot));
    else
      cursor_->SetIndexPos(Slot);
  }
  // The row at 1-based Position in Slot's order becomes current.
  TStockRow StandOn(uint8_t Slot, int32_t Position) {
    cursor_->SetIndexPos(Slot);
    EXPECT_TRUE(cursor_->SetToRecordNumber(Position));
    const TStockRow expected = InOrder(model_, Slot)[Position - 1];
    EXPECT_EQ(Current(*cursor_), expected);
    return expected;
  }
  // The row after Row in Slot's order, nothing after the last.
  std::optional<TStockRow> After(const TStockRow& Row, uint8_t Slot) const {
    const std::vector<TStockRow> order = InOrder(model_, Slot);
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
      if (order[i] == Row) return order[i + 1];
    return std::nullopt;
  }

  TDataCursor* cursor_ = nullptr;
  std::vector<TStockRow> model_;  // in physical order
};

const std::vector<uint8_t> kSlots = {kPrimaryIndexPos, kByStockName, kByStock, kPhysicalOrderSlot};

TEST_F(IndexSwitchTest, TheRecordStoodOnStaysCurrentInTheNewOrder) {
  AppendRows();
  const int32_t last = static_cast<int32_t>(kSwitchRows.size());
  for (uint8_t from : kSlots) {
    for (uint8_t to : kSlots) {
      if (from == to) continue;
      for (int32_t position : {1, last / 2, last}) {
        for (bool byName : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "from " << int(from) << " to " << int(to)
                                            << " at " << position << (byName ? " by name" : ""));
          const TStockRow stoodOn = StandOn(from, position);
          Switch(to, byName);
          EXPECT_EQ(cursor_->IndexPos(), to);
          EXPECT_EQ(Current(*cursor_), stoodOn);
          EXPECT_EQ(Next(*cursor_), After(stoodOn, to));
        }
      }
    }
  }
}

TEST_F(IndexSwitchTest, AnEditOrDeleteAfterASwitchActsOnTheRecordStoodOn) {
  AppendRows();
  TDataCursor& reader = NewCursor();
  struct TCase {
    uint8_t From;
    uint8_t To;
    int32_t Position;  // 0: the last
  };
  const std::vector<TCase> edits = {{kPrimaryIndexPos, kByStockName, 1},
                                    {kByStockName, kByStock, 4},
                                    {kByStock, kPhysicalOrderSlot, 0},
                                    {kPhysicalOrderSlot, kPrimaryIndexPos, 3}};
  for (const TCase& c : edits) {
    SCOPED_TRACE(::testing::Message() << "edit from " << int(c.From) << " to " << int(c.To));
    const int32_t position = c.Position != 0 ? c.Position : static_cast<int32_t>(model_.size());
    const TStockRow stoodOn = StandOn(c.From, position);
    cursor_->SetIndexPos(c.To);
    TStockRow edited = stoodOn;
    edited.Stock += 100;
    ModifyCurrent(*cursor_, edited);
    for (TStockRow& row : model_)
      if (row == stoodOn) row = edited;
    EXPECT_EQ(Current(*cursor_), edited);
    EXPECT_EQ(Rows(reader), InOrder(model_, kPrimaryIndexPos));
  }
  const std::vector<TCase> deletes = {{kByStockName, kPrimaryIndexPos, 1},
                                      {kPrimaryIndexPos, kByStock, 3},
                                      {kByStock, kByStockName, 0},
                                      {kPhysicalOrderSlot, kByStockName, 2}};
  for (const TCase& c : deletes) {
    SCOPED_TRACE(::testing::Message() << "delete from " << int(c.From) << " to " << int(c.To));
    const int32_t position = c.Position != 0 ? c.Position : static_cast<int32_t>(model_.size());
    const TStockRow stoodOn = StandOn(c.From, position);
    cursor_->SetIndexPos(c.To);
    DeleteCurrent(*cursor_);
    std::erase(model_, stoodOn);
    EXPECT_EQ(Rows(reader), InOrder(model_, kPrimaryIndexPos));
  }
}

TEST_F(IndexSwitchTest, AtAnEndTheCursorStaysThereOnlyWhereItsRecordStillIs) {
  uint16_t code = KOLVEX_NONE;
  // An empty table: no records in any order.
  for (uint8_t slot : {kByStockName, kPhysicalOrderSlot, kPrimaryIndexPos}) {
    cursor_->SetIndexPos(slot);
    EXPECT_EQ(Current(*cursor_, &code), std::nullopt);
    EXPECT_EQ(code, KOLVEX_NOCURRREC) << "slot " << int(slot);
  }
  AppendRows();
  // Num 10 comes first by number and by name: BOF stays.
  cursor_->SetIndexPos(kPrimaryIndexPos);
  cursor_->SetToBegin();
  cursor_->SetIndexPos(kByStockName);
  EXPECT_EQ(Current(*cursor_, &code), std::nullopt);
  EXPECT_EQ(code, KOLVEX_BOF);
  EXPECT_EQ(Next(*cursor_), (TStockRow{10, "a", 5}));
  // Num 80 comes last by number and by stock: EOF stays.
  cursor_->SetIndexPos(kPrimaryIndexPos);
  cursor_->SetToEnd();
  cursor_->SetIndexPos(kByStock);
  EXPECT_EQ(Current(*cursor_, &code), std::nullopt);
  EXPECT_EQ(code, KOLVEX_EOF);
  // By name it stands in the middle: the cursor stands on it.
  cursor_->SetIndexPos(kPrimaryIndexPos);
  cursor_->SetToEnd();
  cursor_->SetIndexPos(kByStockName);
  EXPECT_EQ(Current(*cursor_), (TStockRow{80, "d", 9}));
  EXPECT_EQ(Next(*cursor_), (TStockRow{60, "e", 3}));
}

TEST_F(IndexSwitchTest, TheSwitchDropsTheRangeAndKeepsTheRecord) {
  AppendRows();
  cursor_->SetIndexPos(kPrimaryIndexPos);
  const std::vector<uint8_t> low = Image(*cursor_, {20, "", 0});
  const std::vector<uint8_t> high = Image(*cursor_, {50, "", 0});
  cursor_->SetRange(false, low.data(), 1, high.data(), 1);
  ASSERT_EQ(cursor_->RecordCount(), 4);
  ASSERT_TRUE(cursor_->SetToRecordNumber(2));
  ASSERT_EQ(Current(*cursor_), (TStockRow{30, "c", 4}));
  cursor_->SetIndexName("ByName");
  EXPECT_EQ(cursor_->RecordCount(), static_cast<int32_t>(kSwitchRows.size()));
  EXPECT_EQ(Current(*cursor_), (TStockRow{30, "c", 4}));
  EXPECT_EQ(Next(*cursor_), (TStockRow{80, "d", 9}));
}

}  // namespace
}  // namespace kolvex
