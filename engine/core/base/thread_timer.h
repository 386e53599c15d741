// A timer that calls its handler every Interval milliseconds on a thread of its own, so that
// periodic work (such as keeping a remote session alive) needs no window message loop.
//
// Guarantees:
// - Handler calls of one timer never overlap, and none runs on the thread that owns the timer.
// - When a change made from any thread other than the timer's own returns (Enabled, a different
//   Interval, OnTimer, or destruction), the previous thread has ended: no handler call runs after
//   it. Such a change therefore waits for a handler call in progress; the caller must not hold
//   anything that the handler waits for.
// - The handler may change its own timer. Its thread cannot wait for itself, so it only takes the
//   new settings: it ends after the call when the timer no longer runs, and is joined by the next
//   change or by destruction; otherwise it starts a fresh Interval after the call returns.
// - A handler that throws ends the timer's thread; the next change starts a new one.
//
// The handler must not destroy its own timer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kolvex {

class TTimerThread;

class TThreadTimer {
 public:
  using TTimerEvent = std::function<void(TThreadTimer& sender)>;

  TThreadTimer();
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  bool Enabled() const;
  void SetEnabled(bool Value);
  // Milliseconds between the end of one handler call and the next; 0 keeps the timer idle.
  uint32_t Interval() const;
  void SetInterval(uint32_t Value);
  TTimerEvent OnTimer() const;
  void SetOnTimer(TTimerEvent Value);

 private:
  friend class TTimerThread;

  bool ShouldRun() const;
  // Brings the thread in line with the settings; `Lock` holds FLock and holds it again on return.
  void Reevaluate(std::unique_lock<std::mutex>& Lock);

  // Guards every field below and the state of the timer's threads.
  mutable std::mutex FLock;
  uint32_t FInterval = 1000;
  bool FEnabled = false;
  TTimerEvent FOnTimer;
  // The thread serving the timer: running, or stopped by its own handler and not yet joined.
  std::unique_ptr<TTimerThread> FThread;
  // The thread being stopped and joined with FLock released; other changes wait for it.
  const TTimerThread* FJoining = nullptr;
  std::condition_variable FJoined;
};

}  // namespace kolvex
