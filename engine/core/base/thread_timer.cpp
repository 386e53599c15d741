#include "engine/core/base/thread_timer.h"

#include <chrono>
#include <thread>

namespace kolvex {

// One run of a timer: waits FInterval ms on its event, calls the timer's handler on a time-out,
// and repeats until told to stop. Every field but the thread itself is guarded by the timer's
// FLock.
class TTimerThread {
 public:
  // The caller holds the timer's FLock, so the body starts waiting only once the caller is done.
  TTimerThread(TThreadTimer& Timer, uint32_t Interval) : FTimer(Timer), FInterval(Interval) {
    FThread = std::thread([this] { Execute(); });
    FId = FThread.get_id();
  }

  // Signals the event and waits for the thread to end, with `Lock` (on the timer's FLock)
  // released meanwhile so that a handler call in progress can finish. Never called from this
  // thread.
  void Stop(std::unique_lock<std::mutex>& Lock) {
    FStopRequested = true;
    FEvent.notify_one();
    Lock.unlock();
    FThread.join();
    Lock.lock();
  }

  bool IsCallingThread() const { return FId == std::this_thread::get_id(); }

  // Called from this thread's own handler call: takes effect when that call returns, either as a
  // fresh wait of `Interval` ms or, when the timer no longer runs, as the end of the thread.
  void TakeSettings(bool Run, uint32_t Interval) {
    FStopRequested = !Run;
    FInterval = Interval;
  }

 private:
  void Execute() {
    std::unique_lock lock(FTimer.FLock);
    while (!FEvent.wait_for(lock, std::chrono::milliseconds(FInterval),
                            [this] { return FStopRequested; })) {
      // A copy, because the handler may replace OnTimer while it runs.
      const TThreadTimer::TTimerEvent handler = FTimer.FOnTimer;
      lock.unlock();
      try {
        handler(FTimer);
      } catch (...) {
        return;  // like a failed wait, an escaped exception ends the thread quietly
      }
      lock.lock();
    }
  }

  TThreadTimer& FTimer;
  uint32_t FInterval;
  bool FStopRequested = false;
  std::condition_variable FEvent;
  // Set once before the thread can read it; unlike FThread, never changed by join.
  std::thread::id FId;
  std::thread FThread;
};

TThreadTimer::TThreadTimer() = default;

TThreadTimer::~TThreadTimer() {
  // Always re-evaluates: a thread that its own handler stopped may still wait to be joined.
  std::unique_lock lock(FLock);
  FEnabled = false;
  Reevaluate(lock);
}

bool TThreadTimer::Enabled() const {
  std::lock_guard lock(FLock);
  return FEnabled;
}

void TThreadTimer::SetEnabled(bool Value) {
  std::unique_lock lock(FLock);
  if (Value == FEnabled) return;
  FEnabled = Value;
  Reevaluate(lock);
}

uint32_t TThreadTimer::Interval() const {
  std::lock_guard lock(FLock);
  return FInterval;
}

void TThreadTimer::SetInterval(uint32_t Value) {
  std::unique_lock lock(FLock);
  if (Value == FInterval) return;
  FInterval = Value;
  Reevaluate(lock);
}

TThreadTimer::TTimerEvent TThreadTimer::OnTimer() const {
  std::lock_guard lock(FLock);
  return FOnTimer;
}

void TThreadTimer::SetOnTimer(TTimerEvent Value) {
  std::unique_lock lock(FLock);
  FOnTimer = std::move(Value);
  Reevaluate(lock);
}

bool TThreadTimer::ShouldRun() const {
  return FEnabled && FInterval != 0 && FOnTimer != nullptr;
}

void TThreadTimer::Reevaluate(std::unique_lock<std::mutex>& Lock) {
  // A handler call on the thread being joined: that join applies the settings once it is over.
  if (FJoining != nullptr && FJoining->IsCallingThread()) return;
  FJoined.wait(Lock, [this] { return FJoining == nullptr; });

  if (FThread != nullptr && FThread->IsCallingThread()) {
    FThread->TakeSettings(ShouldRun(), FInterval);
    return;
  }
  if (FThread != nullptr) {
    const std::unique_ptr<TTimerThread> old = std::move(FThread);
    FJoining = old.get();
    old->Stop(Lock);
    FJoining = nullptr;
    FJoined.notify_all();
  }
  if (ShouldRun()) FThread = std::make_unique<TTimerThread>(*this, FInterval);
}

}  // namespace kolvex
