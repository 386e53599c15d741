#include "platform/dataset/data_source.h"

#include <algorithm>

#include "platform/dataset/data_links.h"
#include "platform/dataset/data_set.h"

namespace kolvex {

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  Destroying();
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* ADataSet) {
  if (ADataSet == FDataSet) return;
  if (FDataSet != nullptr) {
    RemoveFreeNotification(FDataSet);
    FDataSet->RemoveDataSource(this);
  }
  FDataSet = ADataSet;
  if (FDataSet != nullptr) {
    FDataSet->AddDataSource(this);
    FreeNotification(FDataSet);
  }
  UpdateState();
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FDataSet) SetDataSet(nullptr);
}

void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  UpdateState();
}

void TDataSource::UpdateState() {
  SetState(FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  NotifyDataLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(this);
}

void TDataSource::Edit() {
  if (AutoEdit && FState == dsBrowse) FDataSet->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* ADataSet) const {
  const TDataSource* Source = this;
  // A chain of masters cannot loop back without passing ADataSet; the bound
  // guards against a malformed chain.
  for (int Depth = 0; Source != nullptr && Depth < 1000; ++Depth) {
    if (Source->FDataSet == nullptr) return false;
    if (Source->FDataSet == ADataSet) return true;
    Source = Source->FDataSet->GetDataSource();
  }
  return false;
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) return UpdateState();
  if (FState == dsInactive) return;
  NotifyDataLinks(Event, Info);
  switch (Event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(Info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyDataLinks(TDataEvent Event, intptr_t Info) {
  // A link may leave (or destroy another) while it is told.
  const std::vector<TDataLink*> Links = FDataLinks;
  for (TDataLink* Link : Links)
    if (std::find(FDataLinks.begin(), FDataLinks.end(), Link) != FDataLinks.end())
      Link->DataEvent(Event, Info);
}

void TDataSource::AddDataLink(TDataLink* Link) {
  FDataLinks.push_back(Link);
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), Link), FDataLinks.end());
  if (FDataSet != nullptr && !FDataSet->IsDestroying()) FDataSet->UpdateBufferCount();
}

}  // namespace kolvex
