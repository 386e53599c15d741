#include <gtest/gtest.h>

#include "data/tests/data_folder_fixture.h"

namespace kestrova::data::testing {
namespace {

TEST_F(ShippedDataFolderTest, EveryTableIsBuiltAndVerifiedSound) {
  ASSERT_EQ(Verified->size(), 8u);
  for (const TTableVerification& table : *Verified) {
    SCOPED_TRACE(table.Table);
    EXPECT_TRUE(table.Sound);
  }
  EXPECT_EQ(Verified->at(4).Rows, 3000);
  EXPECT_EQ(Verified->at(5).Rows, 800);
  EXPECT_EQ(Verified->at(6).Rows, 300);
  EXPECT_EQ(Verified->at(7).Rows, 0);
}

}  // namespace
}  // namespace kestrova::data::testing
