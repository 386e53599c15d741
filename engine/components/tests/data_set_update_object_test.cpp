// A dataset's update object: one dataset at a time, detached when replaced
// or taken by another dataset, and forgotten by the dataset when destroyed.
#include <memory>

#include "engine/components/data_set/kolvex_data_set.h"
#include <gtest/gtest.h>

namespace kolvex::components_test {
namespace {

class TRecordingUpdateObject : public TKolvexDataSetUpdateObject {
 public:
  using TKolvexDataSetUpdateObject::TKolvexDataSetUpdateObject;
  ~TRecordingUpdateObject() override { Destroying(); }
  TKolvexDataSet* GetDataSet() const override { return FDataSet; }
  void SetDataSet(TKolvexDataSet* value) override { FDataSet = value; }
  TStringList& GetSQL(TUpdateKind) override { return FSQL; }

 private:
  TKolvexDataSet* FDataSet = nullptr;
  TStringList FSQL;
};

TEST(DataSetUpdateObjectTest, BelongsToOneDataSetAtATime) {
  TKolvexDataSet first(nullptr);
  auto second = std::make_unique<TKolvexDataSet>(nullptr);
  TRecordingUpdateObject a(nullptr);
  auto b = std::make_unique<TRecordingUpdateObject>(nullptr);
  first.SetUpdateObject(&a);
  EXPECT_EQ(a.GetDataSet(), &first);
  // Taken by another dataset: the first one lets it go.
  second->SetUpdateObject(&a);
  EXPECT_EQ(first.UpdateObject(), nullptr);
  EXPECT_EQ(a.GetDataSet(), second.get());
  // Replaced: the old one is detached.
  second->SetUpdateObject(b.get());
  EXPECT_EQ(a.GetDataSet(), nullptr);
  EXPECT_EQ(b->GetDataSet(), second.get());
  // Destroyed: the dataset forgets it.
  b.reset();
  EXPECT_EQ(second->UpdateObject(), nullptr);
  // The dataset destroyed: its update object is detached.
  second->SetUpdateObject(&a);
  second.reset();
  EXPECT_EQ(a.GetDataSet(), nullptr);
}

}  // namespace
}  // namespace kolvex::components_test
