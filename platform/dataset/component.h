// The component model: persistent objects, owned and named components with
// removal notification, and collections.
//
// Lifetime: an owner holds its components and deletes them (the last first)
// in its destructor. A component's destructor tells its owner and every
// component that asked for it (FreeNotification) of its removal, through
// Notification(Component, opRemove), before its own members go; a component
// that holds a pointer to another must clear it there. Notification is
// virtual and is called on fully constructed objects only: a destructor
// notifies before any derived part is torn down only when the derived class
// calls Destroying() first, which the data-aware classes do.
//
// States: csLoading between BeginLoading() and EndLoading(), which runs
// Loaded() (there are no stored forms: the program ends loading after it
// has set the properties; an Active or Connected set meanwhile takes effect
// then),
// csDesigning for the template editor's designing mode, csDestroying from
// Destroying() on.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolvex {

class TPersistent {
 public:
  virtual ~TPersistent() = default;
  // Copies source into this object; the default asks source's AssignTo and
  // raises EConversionError when neither side knows the other.
  virtual void Assign(const TPersistent& source);

 protected:
  virtual void AssignTo(TPersistent& dest) const;
};

enum class TOperation : uint8_t { opInsert, opRemove };

enum TComponentStateFlag : uint8_t {
  csLoading = 1,
  csDesigning = 2,
  csDestroying = 4,
};

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* aOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // A name another component of the same owner has raises
  // std::invalid_argument.
  void SetName(const std::string& value);

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(index); }
  // The owned component of that name (case-insensitive), or nullptr.
  TComponent* FindComponent(const std::string& aName) const;

  void InsertComponent(TComponent* aComponent);
  // Takes aComponent out of this owner's list without deleting it.
  void RemoveComponent(TComponent* aComponent);

  // aComponent is told (Notification opRemove) when this one is destroyed.
  void FreeNotification(TComponent* aComponent);
  void RemoveFreeNotification(TComponent* aComponent);

  uint8_t ComponentState() const { return FComponentState; }
  bool IsLoading() const { return (FComponentState & csLoading) != 0; }
  bool IsDesigning() const { return (FComponentState & csDesigning) != 0; }
  bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }
  void BeginLoading();
  // Ends loading: clears csLoading, then runs Loaded() of each owned
  // component and of this one.
  void EndLoading();
  void SetDesigning(bool value);

 protected:
  virtual void Notification(TComponent* aComponent, TOperation operation);
  // Called once the properties are set (end of loading).
  virtual void Loaded();
  // Marks the component as being destroyed and sends the removal
  // notifications; derived destructors call it first so that receivers see
  // this object whole. Safe to call more than once.
  void Destroying();

 private:
  void NotifyRemoval();
  // Takes aComponent out of the list without notification.
  void DetachComponent(TComponent* aComponent);

  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  // Counts insertions into and removals from FComponents.
  uint64_t FComponentsChanges = 0;
  std::vector<TComponent*> FFreeNotifies;
  uint8_t FComponentState = 0;
  bool FRemovalNotified = false;
};

class TCollection;

class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* aCollection);
  ~TCollectionItem() override;

  TCollection* Collection() const { return FCollection; }
  int Index() const;
  virtual std::string DisplayName() const { return {}; }

 protected:
  // Tells the collection that this item changed (one item) or that every
  // item may have (AllItems).
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
};

// Owns its items. Update() runs after each change unless updates are
// suspended by BeginUpdate; EndUpdate of the outermost level sends one
// Update(nullptr) for everything changed meanwhile.
class TCollection : public TPersistent {
 public:
  TCollection() = default;
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* Item(int index) const { return FItems.at(index); }
  void Clear();
  void Delete(int index);
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  // The owner component, when there is one (context of errors).
  virtual TComponent* GetOwner() const { return nullptr; }

 protected:
  // A change of item (nullptr: of the collection as a whole).
  virtual void Update(TCollectionItem* item);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);

  std::vector<TCollectionItem*> FItems;
  int FUpdateCount = 0;
  bool FClearing = false;
};

}  // namespace kolvex
