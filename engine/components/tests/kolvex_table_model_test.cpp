// A seeded random mix of inserts, edits, deletes, range changes, index
// switches, searches and moves through a table component, checked at every
// step against a plain model of the rows in each index's order: the current
// record, the end flags, the record count and the record number.
//
// KOLVEX_TABLE_MODEL_STEPS sets the number of steps.
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/components/tests/kolvex_table_fixture.h"
#include "engine/core/tests/environment_size.h"

namespace kolvex::components_test {
namespace {

struct TModelRow {
  int32_t Num;
  int32_t Grp;
  std::string Name;
  // Order of insertion: the RecordID that orders a non-unique index's
  // duplicates.
  int32_t Rank;
};

// The rows, the current index and range, and the current record.
class TTableModel {
 public:
  // The indexes of "Items" in slot order; a range applies to the first key
  // field (Num on the primary index, Grp on the others).
  static inline const std::vector<std::string> kIndexes{"", "ByGrp", "ByGrpName"};

  std::vector<TModelRow> Rows;
  int IndexSlot = 0;
  std::optional<int32_t> RangeLow, RangeHigh;
  // Num of the current record; none on an empty view.
  std::optional<int32_t> Current;
  // The end flags when the last step fixed them.
  std::optional<bool> Bof, Eof;

  int32_t FirstKey(const TModelRow& row) const { return IndexSlot == 0 ? row.Num : row.Grp; }

  // The visible rows in the current index's order.
  std::vector<TModelRow> View() const {
    std::vector<TModelRow> view;
    for (const TModelRow& row : Rows)
      if ((!RangeLow || FirstKey(row) >= *RangeLow) && (!RangeHigh || FirstKey(row) <= *RangeHigh))
        view.push_back(row);
    std::sort(view.begin(), view.end(), [this](const TModelRow& a, const TModelRow& b) {
      switch (IndexSlot) {
        case 0:
          return a.Num < b.Num;
        case 1:
          return std::tie(a.Grp, a.Rank) < std::tie(b.Grp, b.Rank);
        default:
          return std::tie(a.Grp, a.Name, a.Rank) < std::tie(b.Grp, b.Name, b.Rank);
      }
    });
    return view;
  }
  // Position of Num in the view; -1 when not visible.
  int PositionOf(int32_t num) const {
    const std::vector<TModelRow> view = View();
    for (size_t i = 0; i < view.size(); ++i)
      if (view[i].Num == num) return static_cast<int>(i);
    return -1;
  }
  bool Visible(int32_t num) const { return PositionOf(num) >= 0; }
  TModelRow* Find(int32_t num) {
    for (TModelRow& row : Rows)
      if (row.Num == num) return &row;
    return nullptr;
  }
  void SetCurrentAt(int position) {
    const std::vector<TModelRow> view = View();
    if (view.empty())
      Current.reset();
    else
      Current =
          view[static_cast<size_t>(std::clamp(position, 0, static_cast<int>(view.size()) - 1))].Num;
  }
};

class KolvexTableModelTest : public TKolvexTableTest {
 protected:
  static int Steps() { return testing::SizeFromEnvironment("KOLVEX_TABLE_MODEL_STEPS", 2000); }

  int32_t RandomUnusedNum() {
    for (;;) {
      const auto num = static_cast<int32_t>(Random() % 1000);
      if (Model.Find(num) == nullptr) return num;
    }
  }
  int32_t RandomGrp() { return static_cast<int32_t>(Random() % 8); }
  std::string RandomName() { return std::string(1, static_cast<char>('a' + Random() % 5)); }
  std::optional<int32_t> RandomRangeEnd() {
    if (Random() % 3 == 0) return std::nullopt;
    return Model.IndexSlot == 0 ? static_cast<int32_t>(Random() % 1000) : RandomGrp();
  }

  // A step may leave the current record out of the view (a row posted
  // outside the range): the table is then moved to its first record.
  void FirstWhenCurrentHidden() {
    if (Model.Current && Model.Visible(*Model.Current)) return;
    Items.First();
    Model.SetCurrentAt(0);
    Model.Bof = true;
    Model.Eof = Model.View().empty();
  }

  void Insert() {
    LastStep = "Insert";
    const TModelRow row{RandomUnusedNum(), RandomGrp(), RandomName(), NextRank++};
    AddRow(Items, row.Num, row.Grp, row.Name);
    Model.Rows.push_back(row);
    Model.Current = row.Num;
    Model.Bof.reset();
    Model.Eof.reset();
    FirstWhenCurrentHidden();
  }
  void Edit() {
    LastStep = "Edit";
    if (!Model.Current) return;
    TModelRow& row = *Model.Find(*Model.Current);
    Items.Edit();
    if (Random() % 3 == 0) {
      row.Num = RandomUnusedNum();
      Items.FieldByName("Num")->SetAsInteger(row.Num);
    }
    row.Grp = RandomGrp();
    row.Name = RandomName();
    Items.FieldByName("Grp")->SetAsInteger(row.Grp);
    Items.FieldByName("Name")->SetAsString(row.Name);
    Items.Post();
    Model.Current = row.Num;
    Model.Bof.reset();
    Model.Eof.reset();
    FirstWhenCurrentHidden();
  }
  void Delete() {
    LastStep = "Delete";
    if (!Model.Current) return;
    const int position = Model.PositionOf(*Model.Current);
    Items.Delete();
    std::erase_if(Model.Rows, [&](const TModelRow& row) { return row.Num == *Model.Current; });
    // The next record becomes current, the prior one after the last.
    Model.SetCurrentAt(position);
    Model.Bof.reset();
    Model.Eof.reset();
  }
  void ChangeRange() {
    LastStep = "ChangeRange";
    if (Random() % 4 == 0) {
      Items.CancelRange();
      Model.RangeLow.reset();
      Model.RangeHigh.reset();
      // The current record stays when still visible.
      Model.Bof.reset();
      Model.Eof.reset();
      FirstWhenCurrentHidden();
      return;
    }
    // Now and then the range in effect again: nothing moves.
    const bool same = Random() % 4 == 0;
    const std::optional<int32_t> low = same ? Model.RangeLow : RandomRangeEnd();
    const std::optional<int32_t> high = same ? Model.RangeHigh : RandomRangeEnd();
    std::vector<Variant> start, end;
    if (low) start.emplace_back(*low);
    if (high) end.emplace_back(*high);
    Items.SetRange(start, end);
    if (low == Model.RangeLow && high == Model.RangeHigh) return;
    Model.RangeLow = low;
    Model.RangeHigh = high;
    Model.SetCurrentAt(0);
    Model.Bof = true;
    Model.Eof = Model.View().empty();
  }
  void SwitchIndex() {
    LastStep = "SwitchIndex";
    const int slot = static_cast<int>(Random() % TTableModel::kIndexes.size());
    if (Random() % 2 == 0)
      Items.SetIndexName(TTableModel::kIndexes[static_cast<size_t>(slot)]);
    else
      Items.SetIndexFieldNames(slot == 0 ? "Num" : slot == 1 ? "Grp" : "Grp;Name");
    Model.Bof.reset();
    Model.Eof.reset();
    // The same index chosen again keeps its range.
    if (slot == Model.IndexSlot) return;
    // The range goes with the old index; the current record stays.
    Model.IndexSlot = slot;
    Model.RangeLow.reset();
    Model.RangeHigh.reset();
    // From an empty range there is no current record to keep.
    FirstWhenCurrentHidden();
  }
  void Search() {
    LastStep = "Search";
    const std::vector<TModelRow> view = Model.View();
    const int32_t key =
        Random() % 2 == 0 && !view.empty()
            ? Model.FirstKey(view[Random() % view.size()])
            : (Model.IndexSlot == 0 ? static_cast<int32_t>(Random() % 1000) : RandomGrp());
    const auto firstAtOrAfter = std::find_if(
        view.begin(), view.end(), [&](const TModelRow& row) { return Model.FirstKey(row) >= key; });
    if (Random() % 2 == 0) {
      const bool found = firstAtOrAfter != view.end() && Model.FirstKey(*firstAtOrAfter) == key;
      ASSERT_EQ(Items.FindKey({Variant(key)}), found) << "FindKey " << key;
      if (!found) return;
      Model.Current = firstAtOrAfter->Num;
    } else {
      Items.FindNearest({Variant(key)});
      if (view.empty()) return;
      // Past every key the last record is reached.
      Model.Current = firstAtOrAfter != view.end() ? firstAtOrAfter->Num : view.back().Num;
    }
    Model.Bof.reset();
    Model.Eof.reset();
  }
  void Move() {
    LastStep = "Move";
    const int count = static_cast<int>(Model.View().size());
    int position = Model.Current ? Model.PositionOf(*Model.Current) : 0;
    switch (Random() % 4) {
      case 0:
        Items.First();
        position = 0;
        Model.Bof = true;
        Model.Eof = count == 0;
        break;
      case 1:
        Items.Last();
        position = count - 1;
        Model.Eof = true;
        Model.Bof = count == 0;
        break;
      default: {
        const int distance = static_cast<int>(Random() % 7) - 3;
        LastStep = "MoveBy " + std::to_string(distance) + " from " + std::to_string(position) +
                   " of " + std::to_string(count);
        Items.MoveBy(distance);
        const int target = position + distance;
        if (distance == 0) break;
        Model.Bof = target < 0;
        Model.Eof = target >= count;
        if (count == 0) Model.Bof = Model.Eof = true;
        position = target;
        break;
      }
    }
    Model.SetCurrentAt(position);
  }

  // The table against the model.
  void Check(int step) {
    const std::vector<TModelRow> view = Model.View();
    SCOPED_TRACE("step " + std::to_string(step) + ": " + LastStep);
    ASSERT_EQ(Items.RecordCount(), static_cast<int>(view.size()));
    ASSERT_EQ(Items.IsEmpty(), view.empty());
    if (Model.Bof) {
      ASSERT_EQ(Items.Bof(), *Model.Bof);
    }
    if (Model.Eof) {
      ASSERT_EQ(Items.Eof(), *Model.Eof);
    }
    if (view.empty()) return;
    ASSERT_TRUE(Model.Current.has_value());
    ASSERT_EQ(CurrentNum(Items), *Model.Current);
    ASSERT_EQ(Items.RecNo(), Model.PositionOf(*Model.Current) + 1);
  }
  // Every record in order, then back to the model's current record.
  void CheckWholeView(int step) {
    SCOPED_TRACE("walk after step " + std::to_string(step));
    std::vector<int32_t> expected;
    for (const TModelRow& row : Model.View()) expected.push_back(row.Num);
    ASSERT_EQ(Nums(Items), expected);
    Model.SetCurrentAt(static_cast<int>(expected.size()) - 1);
    Model.Bof.reset();
    Model.Eof = true;
  }

  std::mt19937 Random{20261213};
  TTableModel Model;
  int32_t NextRank = 1;
  // What the last step did, for the failure's trace.
  std::string LastStep;
};

TEST_F(KolvexTableModelTest, RandomStepsAgreeWithTheModel) {
  Items.Open();
  for (int i = 0; i < 40; ++i) Insert();
  const int steps = Steps();
  for (int step = 1; step <= steps; ++step) {
    const unsigned kind = Random() % 20;
    // As many inserts as deletes: the table stays near its first size.
    if (kind < 3)
      Insert();
    else if (kind < 5)
      Edit();
    else if (kind < 8)
      Delete();
    else if (kind < 10)
      ChangeRange();
    else if (kind < 11)
      SwitchIndex();
    else if (kind < 14)
      Search();
    else
      Move();
    ASSERT_NO_FATAL_FAILURE(Check(step));
    if (step % 25 == 0) {
      ASSERT_NO_FATAL_FAILURE(CheckWholeView(step));
    }
  }
}

}  // namespace
}  // namespace kolvex::components_test
