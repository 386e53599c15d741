// Runs a change of a definition collection as one update: the collection
// signals once when it is done, also when the change fails.
#pragma once

#include "platform/dataset/component.h"

namespace kolvex {

template <typename TChange>
void RunInCollectionUpdate(TCollection* collection, TChange&& change) {
  if (collection == nullptr) return change();
  collection->BeginUpdate();
  try {
    change();
  } catch (...) {
    collection->EndUpdate();
    throw;
  }
  collection->EndUpdate();
}

}  // namespace kolvex
