/*
 * Maintains a tree of owned components, the removal notices between them, and collections that
 * report changes through a virtual Update. Destroying notifies the owner and the linked components
 * once; the destructor then deletes the owned components and leaves the owner's list. Notification
 * also passes inserts and removals down to owned components. The lists hold raw pointers and can
 * change during callbacks, so loops here either work on a copy or reread the list's end.
 */
#include "platform/dataset/component.h"

#include <algorithm>
#include <stdexcept>

#include "platform/dataset/errors.h"

namespace kolvex {
namespace {

// Folds only A to Z, whatever the locale, so "Notes" equals "NOTES" while other bytes must match
// exactly. Texts of different length are unequal.
bool SameText(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

template <class T>
void EraseValue(std::vector<T*>& list, const T* value) {
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

// ---- TPersistent -----------------------------------------------------------

void TPersistent::Assign(const TPersistent& source) {
  source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent&) const {
  throw EConversionError("Cannot assign between these objects");
}

// ---- TComponent ------------------------------------------------------------

TComponent::TComponent(TComponent* aOwner) {
  // The derived part does not exist yet, so receivers of this opInsert must not use more than the
  // TComponent base.
  if (aOwner != nullptr) aOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  while (!FComponents.empty()) delete FComponents.back();  // each removes itself
  // Destroying() has told the owner of the removal already.
  if (FOwner != nullptr) FOwner->DetachComponent(this);
}

void TComponent::Destroying() {
  FComponentState |= csDestroying;
  if (FRemovalNotified) return;
  // Set before the notices go out, so a receiver that leads back here does not start a second
  // round.
  FRemovalNotified = true;
  NotifyRemoval();
}

void TComponent::NotifyRemoval() {
  if (FOwner != nullptr) FOwner->Notification(this, TOperation::opRemove);
  // Both ends of a link are cut before the call, so other cannot reach this object through its
  // list, and the loop stays valid if the receiver removes further links.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    EraseValue(other->FFreeNotifies, this);
    other->Notification(this, TOperation::opRemove);
  }
}

void TComponent::SetName(const std::string& value) {
  // Empty names are exempt from uniqueness. Changing "abc" to "ABC" finds this same component and
  // is allowed.
  if (FOwner != nullptr && !value.empty()) {
    const TComponent* existing = FOwner->FindComponent(value);
    if (existing != nullptr && existing != this)
      throw std::invalid_argument("A component named " + value + " already exists");
  }
  FName = value;
}

TComponent* TComponent::FindComponent(const std::string& aName) const {
  if (aName.empty()) return nullptr;
  for (TComponent* component : FComponents)
    if (SameText(component->FName, aName)) return component;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* aComponent) {
  // Leaving the present owner first also covers a second insert into the same owner: the name
  // check below would otherwise find the component itself.
  if (aComponent->FOwner != nullptr) aComponent->FOwner->RemoveComponent(aComponent);
  if (!aComponent->FName.empty() && FindComponent(aComponent->FName) != nullptr)
    throw std::invalid_argument("A component named " + aComponent->FName + " already exists");
  FComponents.push_back(aComponent);
  ++FComponentsChanges;
  aComponent->FOwner = this;
  Notification(aComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* aComponent) {
  if (aComponent->FOwner != this) return;
  // Sent while the component is still listed and owned, so receivers can still ask for its owner.
  Notification(aComponent, TOperation::opRemove);
  DetachComponent(aComponent);
}

void TComponent::DetachComponent(TComponent* aComponent) {
  EraseValue(FComponents, aComponent);
  // Tells a Notification loop in progress that its copy may hold pointers that are no longer
  // valid.
  ++FComponentsChanges;
  aComponent->FOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* aComponent) {
  if (aComponent == nullptr || aComponent == this) return;
  // The link is stored on both sides, each at most once, so whichever component goes first can
  // remove itself from the other's list.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), aComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(aComponent);
  if (std::find(aComponent->FFreeNotifies.begin(), aComponent->FFreeNotifies.end(), this) ==
      aComponent->FFreeNotifies.end())
    aComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* aComponent) {
  if (aComponent == nullptr) return;
  EraseValue(FFreeNotifies, aComponent);
  EraseValue(aComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* aComponent, TOperation operation) {
  if (operation == TOperation::opRemove) EraseValue(FFreeNotifies, aComponent);
  if (FComponents.empty()) return;
  // Copy: a receiver may delete one of its siblings. Only once the list has
  // changed need each one be looked up before it is told.
  const std::vector<TComponent*> owned = FComponents;
  // If the first of three receivers deletes the third, the count goes from, say, 7 to 8; the third
  // is then looked up, not found and skipped without being dereferenced.
  const uint64_t changes = FComponentsChanges;
  for (TComponent* component : owned)
    if (component != aComponent &&
        (changes == FComponentsChanges ||
         std::find(FComponents.begin(), FComponents.end(), component) != FComponents.end()))
      component->Notification(aComponent, operation);
}

void TComponent::BeginLoading() {
  FComponentState |= csLoading;
  for (TComponent* component : FComponents) component->BeginLoading();
}

void TComponent::EndLoading() {
  if (!IsLoading()) return;
  // Cleared before any Loaded runs, so that properties set there take effect at once instead of
  // being deferred again.
  FComponentState &= static_cast<uint8_t>(~csLoading);
  const std::vector<TComponent*> owned = FComponents;
  // Owned components finish first, so this component's Loaded can rely on theirs having run. One
  // that was inserted after BeginLoading lacks the flag and is passed over.
  for (TComponent* component : owned) component->EndLoading();
  Loaded();
}

void TComponent::SetDesigning(bool value) {
  if (value)
    FComponentState |= csDesigning;
  else
    FComponentState &= static_cast<uint8_t>(~csDesigning);
}

void TComponent::Loaded() {}

// ---- TCollectionItem -------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* aCollection) {
  if (aCollection != nullptr) aCollection->InsertItem(this);
}

TCollectionItem::~TCollectionItem() {
  if (FCollection != nullptr) FCollection->RemoveItem(this);
}

int TCollectionItem::Index() const {
  if (FCollection == nullptr) return -1;
  const auto& items = FCollection->FItems;
  // Searched on each call, so the index stays right after earlier items are deleted.
  return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::Changed(bool allItems) {
  // A change during suspended updates is dropped here, not queued; the outermost EndUpdate makes
  // up for it.
  if (FCollection == nullptr || FCollection->FUpdateCount != 0) return;
  FCollection->Update(allItems ? nullptr : this);
}

// ---- TCollection -----------------------------------------------------------

TCollection::~TCollection() {
  // Silences the Changed call of each item's removal, as a derived Update can no longer be reached
  // from this destructor.
  FClearing = true;
  while (!FItems.empty()) delete FItems.back();
}

void TCollection::InsertItem(TCollectionItem* item) {
  // Runs from the item's base constructor, so an Update override sees the new item listed before
  // its derived part is built.
  FItems.push_back(item);
  item->FCollection = this;
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  EraseValue(FItems, item);
  item->FCollection = nullptr;
  if (!FClearing) Changed();
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  // Clearing three items thus sends one Update(nullptr) instead of three; an empty collection
  // sends none.
  BeginUpdate();
  try {
    while (!FItems.empty()) delete FItems.back();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Delete(int index) {
  // The item's destructor takes it out of FItems, so nothing is erased here. A bad index raises
  // std::out_of_range.
  delete FItems.at(index);
}

void TCollection::EndUpdate() {
  // With two nested levels the count goes from 2 to 1 silently, then to 0 with one notice. A
  // surplus call at 0 does nothing.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

}  // namespace kolvex
