// The undo log of one record change: each step that changed the table in
// the caches leaves the step that takes it back, and a failed change runs
// them last first, so that the table is as it was before the change.
//
// Some steps cannot be taken back one by one (a BLOB chain rewritten in
// place, the words of a memo whose old text is gone): they mark the log
// beyond repair, and the caller then has to drop the table's unwritten
// buffers instead.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace kolvex {

class TRecordChangeUndo {
 public:
  // Step undoes what the step just done changed.
  void Add(std::function<void()> Step) { FSteps.push_back(std::move(Step)); }
  // What follows cannot be undone step by step.
  void MarkBeyondRepair() { FBeyondRepair = true; }
  // The change is complete: nothing to undo any more.
  void Commit() {
    FSteps.clear();
    FBeyondRepair = false;
  }
  // Runs the steps last first; false when one of them failed or the log is
  // beyond repair (the rest still run, so that as much as can be is undone).
  bool Undo() {
    bool undone = !FBeyondRepair;
    while (!FSteps.empty()) {
      std::function<void()> step = std::move(FSteps.back());
      FSteps.pop_back();
      try {
        step();
      } catch (...) {
        undone = false;
      }
    }
    FBeyondRepair = false;
    return undone;
  }

 private:
  std::vector<std::function<void()>> FSteps;
  bool FBeyondRepair = false;
};

}  // namespace kolvex
