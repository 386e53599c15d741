// The cached copy of a cursor ordered by a secondary index, here one whose
// key is the table's last field: the copy has that index, stands in its
// order, keeps the order and finds keys through it after appends and
// modifies made in the copy, and the apply brings those changes home.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/cursor/tests/stock_table_support.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::kByStock;
using testing::kByStockName;
using testing::TStockRow;

class CachedUpdatesOrderTest : public testing::TStockTableTest {};

TEST_F(CachedUpdatesOrderTest, ACopyKeepsTheSecondaryOrderOnTheLastFieldAndFindsThroughIt) {
  TDataCursor& source = NewCursor();
  std::vector<TStockRow> model = {{10, "a", 5}, {20, "b", 3}, {30, "c", 1}, {40, "d", 4},
                                  {50, "e", 8}};
  for (const TStockRow& row : model) Append(source, row);
  source.SetIndexName("ByStock");

  TDataCursor& copy = source.GetCachedUpdatesCursor();
  ASSERT_EQ(copy.IndexCount(), source.IndexCount());
  EXPECT_EQ(copy.IndexName(), "ByStock");
  EXPECT_EQ(Rows(copy), InOrder(model, kByStock));

  Append(copy, {60, "f", 2});
  model.push_back({60, "f", 2});
  ASSERT_TRUE(Find(copy, {40, "d", 4}));
  ModifyCurrent(copy, {40, "d", 9});
  model[3] = {40, "d", 9};
  EXPECT_EQ(Rows(copy), InOrder(model, kByStock));
  for (const TStockRow& row : model) {
    SCOPED_TRACE(::testing::Message() << row);
    EXPECT_TRUE(Find(copy, row));
    EXPECT_EQ(Current(copy), row);
  }
  EXPECT_FALSE(Find(copy, {40, "d", 4}));
  // The copy's other secondary index kept step too.
  copy.SetIndexName("ByName");
  EXPECT_EQ(Rows(copy), InOrder(model, kByStockName));

  copy.ApplyCachedUpdatesToCursor(source, false);
  EXPECT_EQ(Rows(source), InOrder(model, kByStock));
}

}  // namespace
}  // namespace kolvex
