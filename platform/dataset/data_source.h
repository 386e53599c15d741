// TDataSource: the junction between one dataset and its data links.
//
// The dataset sends every notification to its data sources (DataEvent);
// a source passes it to its links and fires its own events. A source that
// is disabled, or has no dataset, is inactive for its links.
//
// Lifetime: the source registers with its dataset and asks for removal
// notification, so a freed dataset unlinks itself; freeing the source
// unlinks it from the dataset and detaches every link (links survive it,
// inactive and without source).
#pragma once

#include <functional>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/field_types.h"

namespace kolvex {

class TDataSet;
class TDataLink;
class TField;

class TDataSource : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TDataSource* sender)>;
  using TDataChangeEvent = std::function<void(TDataSource* sender, TField* field)>;

  explicit TDataSource(TComponent* aOwner);
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* aDataSet);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  // The dataset's state as the links see it (dsInactive when disabled).
  TDataSetState State() const { return FState; }
  // Puts the dataset in edit mode when AutoEdit is on and it browses.
  void Edit();
  bool AutoEdit = true;
  // True when this source feeds DataSet, directly or through masters.
  bool IsLinkedTo(TDataSet* aDataSet) const;

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

  // Called by the dataset for every notification.
  void DataEvent(TDataEvent event, intptr_t info);

 protected:
  void Notification(TComponent* aComponent, TOperation operation) override;

 private:
  friend class TDataLink;
  friend class TDataSet;

  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void NotifyDataLinks(TDataEvent event, intptr_t info);
  void UpdateState();
  void SetState(TDataSetState value);

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;
};

}  // namespace kolvex
