// Data links: the receivers of a data source's notifications.
//
// TDataLink turns the notifications into virtual calls: ActiveChanged
// (the dataset opened or closed, or the link's source changed),
// RecordChanged (a field or the record changed; Field nullptr for the whole
// record), DataSetChanged (a refresh), DataSetScrolled (a move, with the
// distance the link's window moved), LayoutChanged, EditingChanged,
// UpdateData (write pending values before a post), CheckBrowseMode and
// FocusControl. A link asks for BufferCount records of the ring; its window
// starts at FirstRecord and ActiveRecord is the current record's slot in it.
//
// TDetailDataLink names the dataset it feeds; TMasterDataLink moves a
// detail dataset when the master's record or key fields change;
// TFieldDataLink binds one field by name for a single-value control.
//
// Lifetime: a link is owned by whoever made it; destroying it takes it out
// of its source. A freed source leaves its links without source.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/field_types.h"

namespace kolvex {

class TDataSet;
class TDataSource;
class TField;

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* aDataSource);
  TDataSet* DataSet() const;
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int value);
  // Slot of the current record in this link's window.
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  // Records in this link's window.
  int RecordCount() const;
  // Puts the dataset in edit mode when possible; returns Editing.
  bool Edit();
  // Writes pending values (UpdateData) without the link's own RecordChanged.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*Distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* /*Field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*Field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;

  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  // Moves the window to keep the dataset's active record inside it;
  // returns how far the window moved.
  int UpdateRange();

  TDataSource* FDataSource = nullptr;
  int FFirstRecord = 0;
  int FBufferCount = 1;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

class TDetailDataLink : public TDataLink {
 public:
  TDataSet* DetailDataSet() const { return GetDetailDataSet(); }

 protected:
  virtual TDataSet* GetDetailDataSet() const { return nullptr; }
};

class TMasterDataLink : public TDetailDataLink {
 public:
  using TNotifyEvent = std::function<void()>;

  // aDataSet is the detail dataset this link moves.
  explicit TMasterDataLink(TDataSet* aDataSet) : FDataSet(aDataSet) {}

  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const std::string& value);
  // The master's fields named by FieldNames while active.
  const std::vector<TField*>& Fields() const { return FFields; }

  // The master moved or a key field changed.
  TNotifyEvent OnMasterChange;
  // The master closed or its key fields went away.
  TNotifyEvent OnMasterDisable;

 protected:
  TDataSet* GetDetailDataSet() const override { return FDataSet; }
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* FDataSet;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

class TFieldDataLink : public TDataLink {
 public:
  using TNotifyEvent = std::function<void()>;

  TField* Field() const { return FField; }
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& value);
  // The control changed its value: UpdateData will ask it for the value.
  void Modified() { FModified = true; }
  bool IsModified() const { return FModified; }
  // Drops the control's pending change and shows the field's value again.
  void Reset();

  TNotifyEvent OnDataChange;
  TNotifyEvent OnEditingChange;
  TNotifyEvent OnUpdateData;
  TNotifyEvent OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();

  TField* FField = nullptr;
  std::string FFieldName;
  bool FModified = false;
};

}  // namespace kolvex
