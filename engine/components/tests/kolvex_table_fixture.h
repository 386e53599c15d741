// A fixture for the table component's tests: "Items" in database "Data",
// rows written through the table itself.
#pragma once

#include <string>
#include <vector>

#include "engine/components/table/kolvex_table.h"
#include "engine/components/tests/engine_table_data_set.h"

namespace kolvex::components_test {

// "Items": Num (unique primary key), Grp, Name (10 characters); indexes
// "ByGrp" (Grp) and "ByGrpName" (Grp, Name), neither unique.
class TKolvexTableTest : public TEngineTableTest {
 protected:
  static constexpr uint16_t kNum = 1;
  static constexpr uint16_t kGrp = 2;
  static constexpr uint16_t kName = 3;

  void SetUp() override {
    TEngineTableTest::SetUp();
    CreateTable("Items",
                {testing::Field(kNum, "Num", kDataTypeInteger),
                 testing::Field(kGrp, "Grp", kDataTypeInteger),
                 testing::Field(kName, "Name", kDataTypeString, 0, 10)},
                {testing::Index("", {kNum}, true), testing::Index("ByGrp", {kGrp}, false),
                 testing::Index("ByGrpName", {kGrp, kName}, false)});
    Items.SetName("Items");
    Items.SetDatabaseName("Data");
    Items.SetTableName("Items");
  }
  void TearDown() override {
    Items.Close();
    TEngineTableTest::TearDown();
  }

  // Appends one row through Table (open).
  static void AddRow(TKolvexTable& Table, int32_t Num, int32_t Grp, const std::string& Name) {
    Table.Append();
    Table.FieldByName("Num")->SetAsInteger(Num);
    Table.FieldByName("Grp")->SetAsInteger(Grp);
    Table.FieldByName("Name")->SetAsString(Name);
    Table.Post();
  }
  // Num of every record from the first to the last, in Table's order.
  static std::vector<int32_t> Nums(TKolvexTable& Table) {
    std::vector<int32_t> nums;
    for (Table.First(); !Table.Eof(); Table.Next())
      nums.push_back(Table.FieldByName("Num")->AsInteger());
    return nums;
  }
  static int32_t CurrentNum(TKolvexTable& Table) {
    return Table.FieldByName("Num")->AsInteger();
  }

  TKolvexTable Items{nullptr};
};

}  // namespace kolvex::components_test
