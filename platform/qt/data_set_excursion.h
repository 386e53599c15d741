// Reading records of a dataset without the user seeing it move: the
// excursion disables its controls, runs the walk, goes back to the record
// it started on and enables the controls again, even when the walk fails.
// The first error (of the walk, the way back, or the controls' refresh) is
// raised afterwards. Busy is true from start to end, so that a link can
// tell the notifications of the excursion from others.
#pragma once

#include <functional>

namespace kolvex {
class TDataSet;
}  // namespace kolvex

namespace kestrova {

void RunDataSetExcursion(kolvex::TDataSet& dataSet, bool& busy, const std::function<void()>& walk);

}  // namespace kestrova
