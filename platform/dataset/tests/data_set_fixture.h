// Shared fixtures of the dataset tests: a numbered table over the vector
// dataset, a spy link that counts its calls, and an event log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/data_links.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/tests/vector_data_set.h"

namespace kolvex::test {

// A dataset of count rows: N = 1..count, Name = "r1".."r<count>".
inline std::unique_ptr<TVectorDataSet> NumberedDataSet(int count, TComponent* owner = nullptr) {
  auto dataSet = std::make_unique<TVectorDataSet>(
      owner, std::vector<TColumn>{{"N", ftInteger, 0, true}, {"Name", ftString, 10}});
  for (int i = 1; i <= count; ++i)
    dataSet->AddRow({Variant(int32_t(i)), Variant("r" + std::to_string(i))});
  dataSet->Open();
  dataSet->First();
  return dataSet;
}

// Counts every call a link receives.
class TSpyLink : public TDataLink {
 public:
  int ActiveChanges = 0, RecordChanges = 0, DataSetChanges = 0, Scrolls = 0, LayoutChanges = 0,
      EditingChanges = 0, UpdateDatas = 0, BrowseChecks = 0;
  int ScrollDistance = 0;

  int Total() const {
    return ActiveChanges + RecordChanges + DataSetChanges + Scrolls + LayoutChanges +
           EditingChanges + UpdateDatas + BrowseChecks;
  }

 protected:
  void ActiveChanged() override { ++ActiveChanges; }
  void RecordChanged(TField*) override { ++RecordChanges; }
  void DataSetChanged() override { ++DataSetChanges; }
  void DataSetScrolled(int distance) override {
    ++Scrolls;
    ScrollDistance += distance;
  }
  void LayoutChanged() override { ++LayoutChanges; }
  void EditingChanged() override { ++EditingChanges; }
  void UpdateData() override { ++UpdateDatas; }
  void CheckBrowseMode() override { ++BrowseChecks; }
};

// Hooks every dataset event to a text log ("BeforeEdit AfterEdit ...").
inline void LogEvents(TDataSet& dataSet, std::string& log) {
  auto add = [&log](const char* name) {
    return [&log, name](TDataSet*) { log += (log.empty() ? "" : " ") + std::string(name); };
  };
  dataSet.BeforeEdit = add("BeforeEdit");
  dataSet.AfterEdit = add("AfterEdit");
  dataSet.BeforeInsert = add("BeforeInsert");
  dataSet.AfterInsert = add("AfterInsert");
  dataSet.OnNewRecord = add("OnNewRecord");
  dataSet.BeforePost = add("BeforePost");
  dataSet.AfterPost = add("AfterPost");
  dataSet.BeforeCancel = add("BeforeCancel");
  dataSet.AfterCancel = add("AfterCancel");
  dataSet.BeforeDelete = add("BeforeDelete");
  dataSet.AfterDelete = add("AfterDelete");
  dataSet.BeforeScroll = add("BeforeScroll");
  dataSet.AfterScroll = add("AfterScroll");
}

}  // namespace kolvex::test
