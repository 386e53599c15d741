// The program's modules and forms, each made once at start-up in a fixed
// order and reached afterwards by its class.
//
// Invariants: at most one object per class; objects are destroyed in the
// reverse order of their creation, so a form never outlives the data module
// or the global module it reads. While a registry exists it is the one that
// Forms() returns; there is at most one at a time.
//
// Threading: GUI thread only.
#pragma once

#include <memory>
#include <stdexcept>
#include <typeindex>
#include <vector>

namespace kestrova {

class TFormRegistry {
 public:
  TFormRegistry();
  ~TFormRegistry();
  TFormRegistry(const TFormRegistry&) = delete;
  TFormRegistry& operator=(const TFormRegistry&) = delete;

  // Takes object as the one of its class; throws std::logic_error for a
  // second one.
  template <class T>
  T& Add(std::unique_ptr<T> object) {
    if (Find<T>() != nullptr) throw std::logic_error("A form is created twice");
    T& added = *object;
    FEntries.push_back({std::type_index(typeid(T)), std::shared_ptr<void>(std::move(object))});
    return added;
  }

  // The object of class T, or nullptr before it is made.
  template <class T>
  T* Find() const {
    for (const TEntry& entry : FEntries)
      if (entry.Type == std::type_index(typeid(T))) return static_cast<T*>(entry.Object.get());
    return nullptr;
  }

  // The object of class T; throws std::logic_error before it is made.
  template <class T>
  T& Get() const {
    if (T* object = Find<T>()) return *object;
    throw std::logic_error("A form is used before it is created");
  }

 private:
  struct TEntry {
    std::type_index Type;
    std::shared_ptr<void> Object;  // keeps the deleter of its own class
  };
  std::vector<TEntry> FEntries;
};

// The running program's registry; throws std::logic_error when there is none.
TFormRegistry& Forms();

}  // namespace kestrova
