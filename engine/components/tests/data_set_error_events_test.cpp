// The engine's failures reach a dataset's error events: a post the engine
// refuses (a key violation) comes to OnPostError as the engine's error, and
// the handler's answer decides: fail raises it, abort ends quietly in the
// insert state, retry after mending the record posts it.
#include <string>

#include "engine/components/tests/engine_table_data_set.h"
#include "engine/core/base/engine_error.h"

namespace kolvex::components_test {
namespace {

using DataSetErrorEventsTest = TEngineTableTest;

TEST_F(DataSetErrorEventsTest, ARefusedPostComesToOnPostErrorWithTheEnginesError) {
  CreateItemsTable();
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.Open();
  dataSet.Append();
  dataSet.FieldByName("Num")->SetAsInteger(1);
  dataSet.FieldByName("Name")->SetAsString("first");
  dataSet.Post();

  int calls = 0;
  uint16_t code = 0;
  TDataAction answer = daFail;
  dataSet.OnPostError = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
    ++calls;
    if (const auto* engineError = dynamic_cast<const EKolvexEngineError*>(&e))
      code = engineError->ErrorCode;
    action = answer;
    if (answer == daRetry) {
      dataSet.FieldByName("Num")->SetAsInteger(2);
      answer = daFail;
    }
  };
  auto appendDuplicate = [&] {
    dataSet.Append();
    dataSet.FieldByName("Num")->SetAsInteger(1);
    dataSet.FieldByName("Name")->SetAsString("second");
  };

  appendDuplicate();
  EXPECT_THROW(dataSet.Post(), EKolvexEngineError);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(code, KOLVEX_KEYVIOL);
  EXPECT_EQ(dataSet.State(), dsInsert);

  answer = daAbort;
  EXPECT_THROW(dataSet.Post(), EAbort);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(dataSet.State(), dsInsert);

  answer = daRetry;
  dataSet.Post();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(dataSet.State(), dsBrowse);
  EXPECT_EQ(StoredItems(), (std::map<int32_t, std::string>{{1, "first"}, {2, "second"}}));
}

}  // namespace
}  // namespace kolvex::components_test
