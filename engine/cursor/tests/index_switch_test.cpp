// Switching a cursor's index keeps the record it stands on current, now in
// the new index's order: from every order to every other, by slot and by
// name, from the first, a middle and the last record; an edit or delete of
// the current record after the switch acts on that record. At BOF or EOF
// the cursor keeps the end only where its record is still at that end of
// the new order; an empty table stays without records. The record is found
// in the new order only when the position is next needed: whatever comes
// first after the switch (a read of the position, a step, a seek, another
// cursor's change, a filter, a range) sees what finding it at once gives.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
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


// ---- Finding the record on first need ----

enum class TStart { OnRecord, AtBegin, AtEnd, NoRecords };
enum class TChange { None, OtherDeletes, OtherRekeys, FilteredOut };

// Passes every record but the one whose number the client data holds.
bool AllButOne(void* ClientData, int32_t, const uint8_t*, int32_t RecordNumber) {
  return RecordNumber != *static_cast<int32_t*>(ClientData);
}

class PendingRepositionTest : public IndexSwitchTest {
 protected:
  // A cursor of its own for one sequence, closed as it ends.
  std::unique_ptr<TDataCursor> OpenCursor() {
    auto cursor = std::make_unique<TDataCursor>(*directory_);
    cursor->SetTableName(testing::kStockTable);
    cursor->OpenCursor();
    return cursor;
  }
  static void Start(TDataCursor& Cursor, uint8_t Slot, TStart At) {
    Cursor.SetIndexPos(Slot);
    switch (At) {
      case TStart::OnRecord:
        ASSERT_TRUE(Cursor.SetToRecordNumber(3));
        break;
      case TStart::AtBegin:
        Cursor.SetToBegin();
        break;
      case TStart::AtEnd:
        Cursor.SetToEnd();
        break;
      case TStart::NoRecords: {
        // A range whose begin is past its end.
        const std::vector<uint8_t> low = Image(Cursor, {70, "g", 7});
        const std::vector<uint8_t> high = Image(Cursor, {20, "b", 2});
        Cursor.SetRange(false, low.data(), 1, high.data(), 1);
        break;
      }
    }
  }
  static std::string Row(TDataCursor& Cursor, uint16_t Code, const std::vector<uint8_t>& Image) {
    std::ostringstream out;
    out << "code " << Code;
    if (Code == KOLVEX_NONE) out << " " << RowOf(Cursor, Image.data());
    return out.str();
  }
  static std::string Step(TDataCursor& Cursor, uint16_t (TDataCursor::*Read)(uint8_t*)) {
    std::vector<uint8_t> image(Cursor.RecordSize());
    const uint16_t code = (Cursor.*Read)(image.data());
    return Row(Cursor, code, image);
  }
  static std::string CurrentRow(TDataCursor& Cursor) {
    std::vector<uint8_t> image(Cursor.RecordSize());
    const uint16_t code = Cursor.GetCurrentRecord(image.data(), false);
    return Row(Cursor, code, image);
  }
  // What the cursor shows from then on: the current record and the steps
  // around it.
  static std::string Afterwards(TDataCursor& Cursor) {
    std::string shown = CurrentRow(Cursor);
    shown += "; next " + Step(Cursor, &TDataCursor::GetNextRecord);
    shown += "; prior " + Step(Cursor, &TDataCursor::GetPriorRecord);
    shown += "; prior " + Step(Cursor, &TDataCursor::GetPriorRecord);
    return shown;
  }
};

// Each operation is the first the cursor sees after the switch; its result
// and what the cursor shows afterwards must be what a cursor that found its
// record at the switch gives.
TEST_F(PendingRepositionTest, TheFirstOperationAfterASwitchSeesTheRecordFoundAtTheSwitch) {
  AppendRows();
  using TOperation = std::function<std::string(TDataCursor&)>;
  const std::vector<std::pair<std::string, TOperation>> operations = {
      {"current", [](TDataCursor& C) { return CurrentRow(C); }},
      {"next", [](TDataCursor& C) { return Step(C, &TDataCursor::GetNextRecord); }},
      {"prior", [](TDataCursor& C) { return Step(C, &TDataCursor::GetPriorRecord); }},
      {"ends",
       [](TDataCursor& C) {
         return std::to_string(C.IsBOF()) + std::to_string(C.IsEOF()) +
                std::to_string(C.CurrentRecord()->Size());
       }},
      {"record number", [](TDataCursor& C) { return std::to_string(C.RecordNumber()); }},
      {"physical number", [](TDataCursor& C) { return std::to_string(C.PhysicalRecordNumber()); }},
      {"bookmark",
       [](TDataCursor& C) {
         std::vector<uint8_t> bookmark(static_cast<std::size_t>(C.BookmarkSize()));
         C.GetBookmark(bookmark.data());
         return std::string(bookmark.begin(), bookmark.end());
       }},
      {"to the end",
       [](TDataCursor& C) {
         C.SetToEnd();
         return Step(C, &TDataCursor::GetPriorRecord);
       }},
      {"to the begin",
       [](TDataCursor& C) {
         C.SetToBegin();
         return Step(C, &TDataCursor::GetNextRecord);
       }},
      {"soft find",
       [](TDataCursor& C) {
         const std::vector<uint8_t> image = Image(C, {45, "cc", 4});
         return std::to_string(C.Find(false, image.data(), 1, true, 0, nullptr));
       }},
      {"exact find of a missing key",
       [](TDataCursor& C) {
         const std::vector<uint8_t> image = Image(C, {45, "cc", 6});
         return std::to_string(C.Find(false, image.data(), 0, false, 0, nullptr));
       }},
      {"range",
       [](TDataCursor& C) {
         const std::vector<uint8_t> low = Image(C, {20, "b", 2});
         const std::vector<uint8_t> high = Image(C, {70, "g", 7});
         C.SetRange(false, low.data(), 1, high.data(), 1);
         return std::to_string(C.RecordCount());
       }},
  };
  const std::set<std::string> readsOnly = {"ends", "record number", "physical number",
                                           "bookmark"};
  const std::vector<std::pair<uint8_t, uint8_t>> switches = {{kPrimaryIndexPos, kByStockName},
                                                             {kByStockName, kByStock},
                                                             {kByStock, kPhysicalOrderSlot},
                                                             {kPhysicalOrderSlot, kPrimaryIndexPos}};
  TDataCursor& changer = *cursor_;
  changer.SetIndexPos(kPhysicalOrderSlot);
  for (const auto& [from, to] : switches) {
    for (TStart start : {TStart::OnRecord, TStart::AtBegin, TStart::AtEnd, TStart::NoRecords}) {
      // Physical order takes no range.
      if (start == TStart::NoRecords && from == kPhysicalOrderSlot) continue;
      for (TChange change : {TChange::None, TChange::OtherDeletes, TChange::OtherRekeys,
                             TChange::FilteredOut}) {
        if (start == TStart::NoRecords && change != TChange::None) continue;
        for (const auto& [name, operation] : operations) {
          if (name == "range" && to == kPhysicalOrderSlot) continue;
          SCOPED_TRACE(::testing::Message()
                       << "from " << int(from) << " to " << int(to) << " start "
                       << int(start) << " change " << int(change) << ": " << name);
          std::unique_ptr<TDataCursor> lazy = OpenCursor();
          std::unique_ptr<TDataCursor> found = OpenCursor();
          Start(*lazy, from, start);
          Start(*found, from, start);
          const int32_t stoodOn = lazy->PhysicalRecordNumber();
          ASSERT_EQ(found->PhysicalRecordNumber(), stoodOn);
          lazy->SetIndexPos(to);
          found->SetIndexPos(to);
          // Takes the read lock and gives it back: the record is found now.
          found->Refresh();
          int32_t excluded = stoodOn;
          std::vector<uint8_t> removed;
          if (change == TChange::OtherDeletes || change == TChange::OtherRekeys) {
            // Read as it stands: the change acts on the current record, and
            // positioning alone would leave the record read before current.
            ASSERT_TRUE(changer.SetToRecordNumber(stoodOn));
            const std::optional<TStockRow> row = Current(changer);
            ASSERT_TRUE(row.has_value());
            if (change == TChange::OtherDeletes) {
              removed = Image(changer, *row);
              DeleteCurrent(changer);
            } else {
              // Moves it to the other end of both secondary orders, and
              // back in the next such sequence.
              const bool moved = row->Stock >= 100;
              ModifyCurrent(changer, {row->Num, moved ? row->Name.substr(1) : "z" + row->Name,
                                      moved ? row->Stock - 100 : row->Stock + 100});
            }
            // An operation catches up with the change as it takes the read
            // lock; a reader of the position alone does not, unless it has
            // the record to find: both catch up first.
            found->Refresh();
            if (readsOnly.contains(name)) lazy->Refresh();
          } else if (change == TChange::FilteredOut) {
            for (TDataCursor* cursor : {lazy.get(), found.get()}) {
              int32_t handle = 0;
              cursor->AddCallbackFilter(&excluded, &AllButOne, false, handle);
              cursor->ActivateFilter(handle);
            }
          }
          EXPECT_EQ(operation(*lazy), operation(*found));
          EXPECT_EQ(Afterwards(*lazy), Afterwards(*found));
          // The table as it was for the next sequence.
          if (!removed.empty())
            changer.AppendRecord(removed.data(), true, true, false, false, false);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kolvex
