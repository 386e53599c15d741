// The undo log of one record change: each step that changed the table in
// the caches leaves the step that takes it back, and a failed change runs
// them last first, so that the table is as it was before the change. A step
// of the undo that fails leaves the rest to run; the caller then has to drop
// the table's unwritten buffers where it can.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace kolvex {

class TRecordChangeUndo {
 public:
  // Room for a change's usual steps (counters, slot, count, a key per
  // index), so that registering them seldom grows the list.
  TRecordChangeUndo() { FSteps.reserve(8); }
  // Step undoes what the step just done changed.
  void Add(std::function<void()> Step) { FSteps.push_back(std::move(Step)); }
  // The change is complete: nothing to undo any more.
  void Commit() { FSteps.clear(); }
  // Runs the steps last first; false when one of them failed (the rest
  // still run, so that as much as can be is undone).
  bool Undo() {
    bool undone = true;
    while (!FSteps.empty()) {
      std::function<void()> step = std::move(FSteps.back());
      FSteps.pop_back();
      try {
        step();
      } catch (...) {
        undone = false;
      }
    }
    return undone;
  }

 private:
  std::vector<std::function<void()>> FSteps;
};

}  // namespace kolvex
