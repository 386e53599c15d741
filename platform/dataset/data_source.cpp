/*
 * Relays dataset notifications to the attached links and then to the source's own handlers. FState
 * is a filtered copy of the dataset's state, recomputed when the dataset is exchanged, the source
 * is enabled or disabled, or deUpdateState arrives. While it is dsInactive, other events stop
 * here. Adding or removing a link makes the dataset update its buffer count.
 */
#include "platform/dataset/data_source.h"

#include <algorithm>

#include "platform/dataset/data_links.h"
#include "platform/dataset/data_set.h"

namespace kolvex {

TDataSource::TDataSource(TComponent* aOwner) : TComponent(aOwner) {}

TDataSource::~TDataSource() {
  // Comes first so that SetState, reached through SetDataSet below, finds the source being
  // destroyed and skips OnStateChange.
  Destroying();
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

// Leaves the old dataset completely before joining the new one, and updates the state last so that
// links see the new dataset's state.
void TDataSource::SetDataSet(TDataSet* aDataSet) {
  if (aDataSet == FDataSet) return;
  if (FDataSet != nullptr) {
    RemoveFreeNotification(FDataSet);
    FDataSet->RemoveDataSource(this);
  }
  FDataSet = aDataSet;
  if (FDataSet != nullptr) {
    FDataSet->AddDataSource(this);
    FreeNotification(FDataSet);
  }
  UpdateState();
}

void TDataSource::Notification(TComponent* aComponent, TOperation operation) {
  TComponent::Notification(aComponent, operation);
  if (operation == TOperation::opRemove && aComponent == FDataSet) SetDataSet(nullptr);
}

void TDataSource::SetEnabled(bool value) {
  FEnabled = value;
  UpdateState();
}

void TDataSource::UpdateState() {
  SetState(FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState value) {
  if (FState == value) return;
  FState = value;
  NotifyDataLinks(deUpdateState, 0);
  // A source being destroyed calls no handler: whatever the handler reaches
  // may be gone before it.
  if (OnStateChange && !IsDestroying()) OnStateChange(this);
}

void TDataSource::Edit() {
  // FState can be dsBrowse only with a dataset present, since UpdateState gives dsInactive without
  // one, so no null test is needed.
  if (AutoEdit && FState == dsBrowse) FDataSet->Edit();
}

// Climbs from source to dataset to that dataset's own source until aDataSet turns up or the chain
// ends. A null aDataSet gives false.
bool TDataSource::IsLinkedTo(TDataSet* aDataSet) const {
  const TDataSource* source = this;
  // A chain of masters cannot loop back without passing aDataSet; the bound
  // guards against a malformed chain.
  for (int depth = 0; source != nullptr && depth < 1000; ++depth) {
    if (source->FDataSet == nullptr) return false;
    if (source->FDataSet == aDataSet) return true;
    source = source->FDataSet->GetDataSource();
  }
  return false;
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // Handled before the inactive test, because this event is what wakes an inactive source.
  if (event == deUpdateState) return UpdateState();
  if (FState == dsInactive) return;
  NotifyDataLinks(event, info);
  switch (event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(info));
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

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
  // A link may leave (or destroy another) while it is told.
  const std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* link : links)
    if (std::find(FDataLinks.begin(), FDataLinks.end(), link) != FDataLinks.end())
      link->DataEvent(event, info);
}

void TDataSource::AddDataLink(TDataLink* link) {
  FDataLinks.push_back(link);
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), link), FDataLinks.end());
  // A dataset being destroyed is not asked to resize its buffers.
  if (FDataSet != nullptr && !FDataSet->IsDestroying()) FDataSet->UpdateBufferCount();
}

}  // namespace kolvex
