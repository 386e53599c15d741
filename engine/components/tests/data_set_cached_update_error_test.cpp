// Errors of a cached-updates apply brought to OnCachedUpdateError: the
// handler sees the failing record and the table's current one, and its
// answer fails the apply, passes the record over, or retries it as changed.
#include <map>
#include <string>
#include <vector>

#include "engine/components/data_set/kolvex_record.h"
#include "engine/components/tests/engine_table_data_set.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/tests/raised_error.h"

namespace kolvex::components_test {
namespace {

using ItemRows = std::map<int32_t, std::string>;

// Provokes conflicts between two datasets on one table: DataSet caches a change, Other writes a
// competing one straight to the table, and ApplyCachedUpdates then runs into it. The handler set
// by each test notes what it was shown and gives an answer, and the test compares the notes and
// the stored rows with what that answer should lead to. Every test starts with the single row 10,
// added through Other after DataSet was opened.
class DataSetCachedUpdateErrorTest : public TEngineTableTest {
 protected:
  void SetUp() override {
    TEngineTableTest::SetUp();
    CreateItemsTable();
    DataSet.Open();
    Other.Open();
    AddRow(Other, 10, "ten");
  }
  void TearDown() override {
    // Both datasets stand on the base fixture's database, so they are closed before the base class
    // takes it down.
    DataSet.Close();
    Other.Close();
    TEngineTableTest::TearDown();
  }
  static void AddRow(TDataSet& Rows, int32_t Num, const std::string& Name) {
    Rows.Append();
    Rows.FieldByName("Num")->SetAsInteger(Num);
    Rows.FieldByName("Name")->SetAsString(Name);
    Rows.Post();
  }

  TEngineTableDataSet DataSet{Database, "Items"};
  // Another user of the table.
  TEngineTableDataSet Other{Database, "Items"};
};

TEST_F(DataSetCachedUpdateErrorTest, TheAnswerFailsSkipsOrRetriesTheFailingInsert) {
  // Raised is the error code the apply must end with, 0 for none, and Stored is the table's
  // contents afterwards.
  struct TCase {
    TUpdateAction Action;
    uint16_t Raised;
    ItemRows Stored;
  };
  // The other user's row 40 survives in every case. The cached row gets in only on a retry, under
  // its new number 41.
  const std::vector<TCase> cases = {
      {uaFail, KOLVEX_KEYVIOL, {{10, "ten"}, {40, "theirs"}}},
      {uaSkip, 0, {{10, "ten"}, {40, "theirs"}}},
      {uaRetry, 0, {{10, "ten"}, {40, "theirs"}, {41, "cached"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Action));
    std::vector<std::string> seen;
    DataSet.OnCachedUpdateError = [&](TDataSet* Sender, TKolvexRecord* Record,
                                      const std::exception& E, TUpdateType UpdateType,
                                      TUpdateAction& Action) {
      EXPECT_EQ(Sender, &DataSet);
      // An exception of another type gives a null pointer here and is noted as code 0, so the
      // comparison below fails instead of the test crashing.
      const auto* engineError = dynamic_cast<const EKolvexEngineError*>(&E);
      seen.push_back(std::to_string(UpdateType) + " " +
                     std::to_string(engineError != nullptr ? engineError->ErrorCode : 0) + " " +
                     Record->GetFieldValue("Num").AsString() + " " +
                     Record->FieldByName("Name")->AsString());
      // The retry needs a new number, since 40 would meet the same stored row again.
      if (c.Action == uaRetry) Record->FieldByName("Num")->SetAsInteger(41);
      Action = c.Action;
    };
    DataSet.BeginCachedUpdates();
    // The cached 40 goes into the copy without a clash. The duplicate arises when Other stores its
    // own 40, and it shows up at the apply.
    AddRow(DataSet, 40, "cached");
    AddRow(Other, 40, "theirs");
    EXPECT_EQ(testing::ErrorOf([&] { DataSet.ApplyCachedUpdates(); }), c.Raised);
    // Caching has ended even when the apply raised an error, so the next case can begin its own.
    EXPECT_FALSE(DataSet.CachingUpdates());
    // The parts are update type 0 for an insert, the error code, Num and Name. A single entry also
    // shows that the renumbered retry did not fail a second time.
    EXPECT_EQ(seen, (std::vector<std::string>{"0 9729 40 cached"}));
    EXPECT_EQ(StoredItems(), c.Stored);
    // Back to the one row both users began with.
    for (Other.First(); !Other.Eof();)
      if (Other.FieldByName("Num")->AsInteger() != 10)
        Other.Delete();
      else
        Other.Next();
  }
}

TEST_F(DataSetCachedUpdateErrorTest, AFailedUpdateShowsTheRecordAndTheTablesCurrentOne) {
  // DataSet was opened while the table was still empty, so it must be refreshed to stand on row 10
  // before the edit.
  DataSet.Refresh();
  DataSet.BeginCachedUpdates();
  DataSet.Edit();
  DataSet.FieldByName("Name")->SetAsString("mine");
  DataSet.Post();
  // Changing the row after DataSet has cached its edit means the stored row is no longer the one
  // that edit started from, which makes the apply fail.
  Other.First();
  Other.Edit();
  Other.FieldByName("Name")->SetAsString("theirs");
  Other.Post();
  std::string seen;
  DataSet.OnCachedUpdateError = [&](TDataSet*, TKolvexRecord* Record, const std::exception&,
                                    TUpdateType UpdateType, TUpdateAction& Action) {
    TField* name = Record->FieldByName("Name");
    // OldValue gives what the table holds now, "theirs", and not the "ten" that the cached edit
    // began with.
    seen = std::to_string(UpdateType) + " " + name->AsString() + " over " +
           name->OldValue().AsString();
    Action = uaSkip;
  };
  DataSet.ApplyCachedUpdates();
  EXPECT_EQ(seen, "1 mine over theirs");
  EXPECT_EQ(StoredItems(), (ItemRows{{10, "theirs"}}));
}

}  // namespace
}  // namespace kolvex::components_test
