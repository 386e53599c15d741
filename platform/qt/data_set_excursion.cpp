/*
 * Runs the walk inside nested try blocks that hold errors back, so the way home and the controls
 * are still tried before the first error is rethrown.
 */
#include "platform/qt/data_set_excursion.h"

#include <exception>

#include "platform/dataset/data_set.h"

namespace kestrova {

void RunDataSetExcursion(kolvex::TDataSet& dataSet, bool& busy, const std::function<void()>& walk) {
  busy = true;
  dataSet.DisableControls();
  std::exception_ptr failure;
  auto keepFirst = [&failure] {
    if (!failure) failure = std::current_exception();
  };
  try {
    const kolvex::TBookmark home = dataSet.GetBookmark();
    try {
      walk();
    } catch (...) {
      keepFirst();
    }
    try {
      dataSet.GotoBookmark(home);
    } catch (...) {
      keepFirst();
    }
  } catch (...) {
    keepFirst();
  }
  try {
    dataSet.EnableControls();
  } catch (...) {
    keepFirst();
  }
  // Cleared only after EnableControls, so that notifications it causes still count as the
  // excursion's.
  busy = false;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrova
