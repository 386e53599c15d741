// The way a worker reaches the GUI thread: calls posted to it run there later, in the order
// posted, never inside the poster's call (the program's queued calls; a fake in the tests).
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace kestrova {

class TGuiQueue {
 public:
  virtual ~TGuiQueue() = default;
  // Any thread. The call runs on the GUI thread; it must not throw.
  virtual void Post(std::function<void()> call) = 0;
  // GUI thread only. Runs posted calls (and, in the program, every other GUI event: timers,
  // clicks, repaints) until `done` holds. `done` is tested after each batch of work, so a thread
  // that makes it true must post a call afterwards to wake the wait.
  virtual void ProcessUntil(const std::function<bool()>& done) = 0;
};

// Posts calls for an object of the GUI thread that may be gone by the time they run: a call
// posted through it is dropped once the guard is destroyed (on the GUI thread, with its owner).
class TGuiPostGuard {
 public:
  explicit TGuiPostGuard(TGuiQueue& queue) : FQueue(queue) {}
  // Any thread.
  void Post(std::function<void()> call) const {
    FQueue.Post([alive = std::weak_ptr<const int>(FAlive), call = std::move(call)] {
      if (alive.lock()) call();
    });
  }

 private:
  TGuiQueue& FQueue;
  std::shared_ptr<const int> FAlive = std::make_shared<const int>(0);
};

}  // namespace kestrova
