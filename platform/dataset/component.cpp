#include "platform/dataset/component.h"

#include <algorithm>
#include <stdexcept>

#include "platform/dataset/errors.h"

namespace kolvex {
namespace {

bool SameText(const std::string& A, const std::string& B) {
  return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
    auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; };
    return Lower(X) == Lower(Y);
  });
}

template <class T>
void EraseValue(std::vector<T*>& List, const T* Value) {
  List.erase(std::remove(List.begin(), List.end(), Value), List.end());
}

}  // namespace

// ---- TPersistent -----------------------------------------------------------

void TPersistent::Assign(const TPersistent& Source) {
  Source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent&) const {
  throw EConversionError("Cannot assign between these objects");
}

// ---- TComponent ------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  while (!FComponents.empty()) delete FComponents.back();  // each removes itself
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
  FComponentState |= csDestroying;
  if (FRemovalNotified) return;
  FRemovalNotified = true;
  NotifyRemoval();
}

void TComponent::NotifyRemoval() {
  if (FOwner != nullptr) FOwner->Notification(this, TOperation::opRemove);
  while (!FFreeNotifies.empty()) {
    TComponent* Other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    EraseValue(Other->FFreeNotifies, this);
    Other->Notification(this, TOperation::opRemove);
  }
}

void TComponent::SetName(const std::string& Value) {
  if (FOwner != nullptr && !Value.empty()) {
    const TComponent* Existing = FOwner->FindComponent(Value);
    if (Existing != nullptr && Existing != this)
      throw std::invalid_argument("A component named " + Value + " already exists");
  }
  FName = Value;
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* Component : FComponents)
    if (SameText(Component->FName, AName)) return Component;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  if (!AComponent->FName.empty() && FindComponent(AComponent->FName) != nullptr)
    throw std::invalid_argument("A component named " + AComponent->FName + " already exists");
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent->FOwner != this) return;
  Notification(AComponent, TOperation::opRemove);
  EraseValue(FComponents, AComponent);
  AComponent->FOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end())
    AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  EraseValue(FFreeNotifies, AComponent);
  EraseValue(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove) EraseValue(FFreeNotifies, AComponent);
  // Copy: a receiver may delete one of its siblings.
  const std::vector<TComponent*> Owned = FComponents;
  for (TComponent* Component : Owned)
    if (Component != AComponent &&
        std::find(FComponents.begin(), FComponents.end(), Component) != FComponents.end())
      Component->Notification(AComponent, Operation);
}

void TComponent::BeginLoading() {
  FComponentState |= csLoading;
  for (TComponent* Component : FComponents) Component->BeginLoading();
}

void TComponent::EndLoading() {
  if (!IsLoading()) return;
  FComponentState &= static_cast<uint8_t>(~csLoading);
  const std::vector<TComponent*> Owned = FComponents;
  for (TComponent* Component : Owned) Component->EndLoading();
  Loaded();
}

void TComponent::SetDesigning(bool Value) {
  if (Value)
    FComponentState |= csDesigning;
  else
    FComponentState &= static_cast<uint8_t>(~csDesigning);
}

void TComponent::Loaded() {}

// ---- TCollectionItem -------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* ACollection) {
  if (ACollection != nullptr) ACollection->InsertItem(this);
}

TCollectionItem::~TCollectionItem() {
  if (FCollection != nullptr) FCollection->RemoveItem(this);
}

int TCollectionItem::Index() const {
  if (FCollection == nullptr) return -1;
  const auto& Items = FCollection->FItems;
  return static_cast<int>(std::find(Items.begin(), Items.end(), this) - Items.begin());
}

void TCollectionItem::Changed(bool AllItems) {
  if (FCollection == nullptr || FCollection->FUpdateCount != 0) return;
  FCollection->Update(AllItems ? nullptr : this);
}

// ---- TCollection -----------------------------------------------------------

TCollection::~TCollection() {
  FClearing = true;
  while (!FItems.empty()) delete FItems.back();
}

void TCollection::InsertItem(TCollectionItem* Item) {
  FItems.push_back(Item);
  Item->FCollection = this;
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  EraseValue(FItems, Item);
  Item->FCollection = nullptr;
  if (!FClearing) Changed();
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  try {
    while (!FItems.empty()) delete FItems.back();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Delete(int Index) {
  delete FItems.at(Index);
}

void TCollection::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

}  // namespace kolvex
