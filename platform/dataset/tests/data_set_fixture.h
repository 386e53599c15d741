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

// A dataset of Count rows: N = 1..Count, Name = "r1".."rCount".
inline std::unique_ptr<TVectorDataSet> NumberedDataSet(int Count, TComponent* Owner = nullptr) {
  auto DataSet = std::make_unique<TVectorDataSet>(
      Owner, std::vector<TColumn>{{"N", ftInteger, 0, true}, {"Name", ftString, 10}});
  for (int I = 1; I <= Count; ++I)
    DataSet->AddRow({Variant(int32_t(I)), Variant("r" + std::to_string(I))});
  DataSet->Open();
  DataSet->First();
  return DataSet;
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
  void DataSetScrolled(int Distance) override {
    ++Scrolls;
    ScrollDistance += Distance;
  }
  void LayoutChanged() override { ++LayoutChanges; }
  void EditingChanged() override { ++EditingChanges; }
  void UpdateData() override { ++UpdateDatas; }
  void CheckBrowseMode() override { ++BrowseChecks; }
};

// Hooks every dataset event to a text log ("BeforeEdit AfterEdit ...").
inline void LogEvents(TDataSet& DataSet, std::string& Log) {
  auto Add = [&Log](const char* Name) {
    return [&Log, Name](TDataSet*) { Log += (Log.empty() ? "" : " ") + std::string(Name); };
  };
  DataSet.BeforeEdit = Add("BeforeEdit");
  DataSet.AfterEdit = Add("AfterEdit");
  DataSet.BeforeInsert = Add("BeforeInsert");
  DataSet.AfterInsert = Add("AfterInsert");
  DataSet.OnNewRecord = Add("OnNewRecord");
  DataSet.BeforePost = Add("BeforePost");
  DataSet.AfterPost = Add("AfterPost");
  DataSet.BeforeCancel = Add("BeforeCancel");
  DataSet.AfterCancel = Add("AfterCancel");
  DataSet.BeforeDelete = Add("BeforeDelete");
  DataSet.AfterDelete = Add("AfterDelete");
  DataSet.BeforeScroll = Add("BeforeScroll");
  DataSet.AfterScroll = Add("AfterScroll");
}

}  // namespace kolvex::test
