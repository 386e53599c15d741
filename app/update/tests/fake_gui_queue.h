// A GUI queue for tests without Qt: posted calls wait in a list until the test's thread (the
// "GUI thread") runs them.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/update/gui_queue.h"

namespace kestrova::update_test {

class TFakeGuiQueue : public TGuiQueue {
 public:
  void Post(std::function<void()> call) override {
    {
      std::lock_guard lock(FMutex);
      FCalls.push_back(std::move(call));
    }
    FPosted.notify_all();
  }

  void ProcessUntil(const std::function<bool()>& done) override {
    while (!done()) RunNext();
  }

  // Runs the calls posted so far.
  void RunPending() {
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard lock(FMutex);
      calls.swap(FCalls);
    }
    for (auto& call : calls) call();
  }

  // Runs posted calls until `done` holds (the test's "message loop").
  template <typename TDone>
  void RunUntil(TDone done) {
    ProcessUntil(done);
  }

 private:
  void RunNext() {
    std::function<void()> call;
    {
      std::unique_lock lock(FMutex);
      FPosted.wait(lock, [this] { return !FCalls.empty(); });
      call = std::move(FCalls.front());
      FCalls.pop_front();
    }
    call();
  }

  std::mutex FMutex;
  std::condition_variable FPosted;
  std::deque<std::function<void()>> FCalls;
};

}  // namespace kestrova::update_test
