// A table's Filter text and OnFilterRecord handed to the cursor: over a
// seeded table both give exactly the rows a plain evaluation selects, alone
// and together; and the properties behave as a program expects when they
// change, fail or run into a handler's exception.
//
// KOLVEX_TABLE_FILTER_ROWS sets the number of rows.
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/tests/kolvex_table_fixture.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/tests/environment_size.h"
#include "platform/dataset/application_exception.h"

namespace kolvex::components_test {
namespace {

struct TFilterRow {
  int32_t Num;
  int32_t Grp;
  std::optional<std::string> Name;
};

using TRowPredicate = std::function<bool(const TFilterRow&)>;

bool StartsWithB(const std::optional<std::string>& Name, bool AnyCase) {
  return Name && !Name->empty() && ((*Name)[0] == 'b' || (AnyCase && (*Name)[0] == 'B'));
}

// A filter text with its options, and the same condition written in C++.
struct TFilterCase {
  const char* Text;
  TFilterOptions Options;
  TRowPredicate Passes;
};

const std::vector<TFilterCase>& FilterCases() {
  static const std::vector<TFilterCase> cases = {
      {"Grp = 3", 0, [](const TFilterRow& r) { return r.Grp == 3; }},
      {"Num > 40 AND Grp <> 2", 0, [](const TFilterRow& r) { return r.Num > 40 && r.Grp != 2; }},
      {"Grp >= 2 AND Grp <= 4 OR Num < 10", 0,
       [](const TFilterRow& r) { return (r.Grp >= 2 && r.Grp <= 4) || r.Num < 10; }},
      {"Name = 'b*'", 0, [](const TFilterRow& r) { return StartsWithB(r.Name, false); }},
      {"Name = 'b*'", foCaseInsensitive,
       [](const TFilterRow& r) { return StartsWithB(r.Name, true); }},
      {"Name = 'b*'", foNoPartialCompare, [](const TFilterRow& r) { return r.Name == "b*"; }},
      {"Name IS NULL", 0, [](const TFilterRow& r) { return !r.Name.has_value(); }},
      {"NOT (Grp = 1) AND Name > 'a'", 0,
       [](const TFilterRow& r) { return r.Grp != 1 && r.Name && *r.Name > "a"; }},
  };
  return cases;
}

class KolvexTableFiltersTest : public TKolvexTableTest {
 protected:
  void SetUp() override {
    TKolvexTableTest::SetUp();
    Items.Open();
  }
  void AddRows(const std::vector<TFilterRow>& Rows) {
    for (const TFilterRow& row : Rows) {
      Items.Append();
      Items.FieldByName("Num")->SetAsInteger(row.Num);
      Items.FieldByName("Grp")->SetAsInteger(row.Grp);
      if (row.Name) Items.FieldByName("Name")->SetAsString(*row.Name);
      Items.Post();
    }
  }
  // Nums 1..Count in groups 1..5, names of up to three letters of "abBc"
  // (every seventh NULL).
  std::vector<TFilterRow> SeededRows(int32_t Count) {
    std::mt19937 random(41);
    std::vector<TFilterRow> rows;
    for (int32_t num = 1; num <= Count; ++num) {
      TFilterRow row{num, static_cast<int32_t>(random() % 5) + 1, std::nullopt};
      if (random() % 7 != 0) {
        std::string name;
        for (uint32_t n = random() % 3 + 1; n > 0; --n) name += "abBc"[random() % 4];
        row.Name = name;
      }
      rows.push_back(row);
    }
    return rows;
  }
  // The row the dataset shows in the current state's buffer.
  TFilterRow ShownRow() {
    TField* name = Items.FieldByName("Name");
    return {Items.FieldByName("Num")->AsInteger(), Items.FieldByName("Grp")->AsInteger(),
            name->IsNull() ? std::nullopt : std::optional<std::string>(name->AsString())};
  }
  static std::vector<int32_t> Expected(const std::vector<TFilterRow>& Rows,
                                       const TRowPredicate& Passes) {
    std::vector<int32_t> nums;
    for (const TFilterRow& row : Rows)
      if (Passes(row)) nums.push_back(row.Num);
    return nums;
  }
  // OnFilterRecord judging each record by Passes.
  TDataSet::TFilterRecordEvent HandlerFor(TRowPredicate Passes) {
    return [this, Passes](TDataSet*, bool& Accept) { Accept = Passes(ShownRow()); };
  }
};

TEST_F(KolvexTableFiltersTest, ExpressionAndCallbackFiltersSelectWhatAPlainEvaluationSelects) {
  const std::vector<TFilterRow> rows =
      SeededRows(testing::SizeFromEnvironment("KOLVEX_TABLE_FILTER_ROWS", 300));
  AddRows(rows);
  const std::vector<TFilterCase>& cases = FilterCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const TFilterCase& each = cases[i];
    SCOPED_TRACE(each.Text + std::string(" options ") + std::to_string(each.Options));
    const std::vector<int32_t> expected = Expected(rows, each.Passes);

    Items.SetFilter(each.Text);
    Items.SetFilterOptionsValue(each.Options);
    Items.SetFilteredValue(true);
    EXPECT_EQ(Nums(Items), expected) << "expression";
    EXPECT_EQ(Items.FilterRecordCount(), static_cast<int>(expected.size()));

    // The callback alone, then together with the text of another case:
    // the cursor shows what passes both.
    Items.SetFilter("");
    Items.SetOnFilterRecordValue(HandlerFor(each.Passes));
    EXPECT_EQ(Nums(Items), expected) << "callback";
    const TFilterCase& other = cases[(i + 1) % cases.size()];
    Items.SetFilterOptionsValue(other.Options);
    Items.SetFilter(other.Text);
    EXPECT_EQ(
        Nums(Items),
        Expected(rows, [&](const TFilterRow& r) { return each.Passes(r) && other.Passes(r); }))
        << "both with " << other.Text;

    Items.SetFilteredValue(false);
    Items.SetOnFilterRecordValue(nullptr);
    EXPECT_EQ(Nums(Items).size(), rows.size());
  }
}

TEST_F(KolvexTableFiltersTest, PropertiesTakeEffectWhenTheyShould) {
  AddRows({{1, 1, "a"}, {2, 2, "b"}, {3, 1, "c"}, {4, 2, "d"}});
  // A text set on a closed table is compiled when it opens filtered.
  Items.Close();
  Items.SetFilter("Grp = 1");
  Items.SetFilteredValue(true);
  EXPECT_EQ(Items.FilterExecutionTime(), 0.0);
  Items.Open();
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{1, 3}));
  // Filtered set to the value it has still moves to the first record.
  Items.Last();
  Items.SetFilteredValue(true);
  EXPECT_EQ(CurrentNum(Items), 1);
  // A text changed while unfiltered is the one used when filtering again.
  Items.SetFilteredValue(false);
  Items.SetFilter("Grp = 2");
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{1, 2, 3, 4}));
  Items.SetFilteredValue(true);
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{2, 4}));
  // A text that does not parse is refused and the filter in place stays.
  EXPECT_THROW(Items.SetFilter("Grp = "), EKolvexEngineError);
  EXPECT_EQ(Items.Filter(), "Grp = 2");
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{2, 4}));
  // Closing and opening again keeps the filter.
  Items.Close();
  Items.Open();
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{2, 4}));
  // A text that does not parse, set while closed, fails the open, which
  // leaves the table closed and ready to open once the text is mended.
  Items.Close();
  Items.SetFilter("Grp = ");
  EXPECT_THROW(Items.Open(), EKolvexEngineError);
  EXPECT_FALSE(Items.Active());
  Items.SetFilter("Grp = 1");
  Items.Open();
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{1, 3}));
}

TEST_F(KolvexTableFiltersTest, OptimizeLevelOfTheCombinedFilters) {
  AddRows({{1, 1, "a"}, {2, 2, "b"}});
  EXPECT_EQ(Items.FilterOptimizeLevel(), foNone);
  struct {
    const char* Text;
    TFilterOptimizeLevel Level;
  } cases[] = {
      {"Grp = 2", foFull},
      {"Num + 0 = 2", foNone},
      {"Grp = 2 AND Num + 0 = 2", foPartial},
  };
  Items.SetFilteredValue(true);
  for (const auto& each : cases) {
    Items.SetFilter(each.Text);
    EXPECT_EQ(Items.FilterOptimizeLevel(), each.Level) << each.Text;
  }
  Items.Close();
  EXPECT_THROW(Items.FilterOptimizeLevel(), EDatabaseError);
}

TEST_F(KolvexTableFiltersTest, ExecutionTimeIsThatOfTheFiltersActivated) {
  AddRows({{1, 1, "a"}, {2, 2, "b"}});
  // The handler's first call takes a while: the callback filter's build
  // shows in the time.
  bool slept = false;
  Items.SetOnFilterRecordValue([&slept](TDataSet*, bool&) {
    if (!slept) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    slept = true;
  });
  Items.SetFilter("Grp = 1");
  Items.SetFilteredValue(true);
  EXPECT_GE(Items.FilterExecutionTime(), 0.02);
  // Removing the text activates no filter and takes no time.
  Items.SetFilter("");
  EXPECT_EQ(Items.FilterExecutionTime(), 0.0);
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{1, 2}));
}

TEST_F(KolvexTableFiltersTest, AHandlersWritesNeverReachTheTable) {
  AddRows({{1, 1, "a"}, {2, 2, "b"}});
  Items.SetOnFilterRecordValue([](TDataSet* DataSet, bool& Accept) {
    DataSet->FieldByName("Name")->SetAsString("changed");
    Accept = DataSet->FieldByName("Grp")->AsInteger() == 2;
  });
  Items.SetFilteredValue(true);
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{2}));
  EXPECT_EQ(Items.FieldByName("Name")->AsString(), "b");
  Items.SetFilteredValue(false);
  Items.First();
  EXPECT_EQ(Items.FieldByName("Name")->AsString(), "a");
}

// The messages of the exceptions the program's handler hears of while it
// lives.
class THandledExceptions {
 public:
  THandledExceptions() {
    SetApplicationExceptionHandler([this](std::exception_ptr Error) {
      try {
        std::rethrow_exception(Error);
      } catch (const std::exception& E) {
        Messages.push_back(E.what());
      }
    });
  }
  ~THandledExceptions() { SetApplicationExceptionHandler({}); }
  THandledExceptions(const THandledExceptions&) = delete;
  THandledExceptions& operator=(const THandledExceptions&) = delete;
  std::vector<std::string> Messages;
};

// A failing filter handler does not stop the scan: the program's handler of
// exceptions hears of it, and the record keeps Accept as it was left.
TEST_F(KolvexTableFiltersTest, AnExceptionOfTheHandlerGoesToTheProgramsHandlerAndTheScanGoesOn) {
  AddRows({{1, 1, "a"}, {2, 2, "b"}, {3, 1, "c"}});
  const THandledExceptions handled;
  // Rejects group 2 and fails on group 1 after accepting it.
  Items.SetOnFilterRecordValue([](TDataSet* DataSet, bool& Accept) {
    const int32_t grp = DataSet->FieldByName("Grp")->AsInteger();
    Accept = grp != 2;
    if (grp == 1) throw std::runtime_error("group one");
  });
  EXPECT_NO_THROW(Items.SetFilteredValue(true));
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{1, 3}));
  ASSERT_FALSE(handled.Messages.empty());
  EXPECT_EQ(handled.Messages.front(), "group one");
}

}  // namespace
}  // namespace kolvex::components_test
