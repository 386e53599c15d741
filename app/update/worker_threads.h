// One-shot worker threads for the update's network work. A worker runs one action and ends;
// its owner joins every worker it started before it goes away, so no worker outlives the
// objects it posts to and no thread frees itself.
//
// Threading: Run and RunAndWait are called on the GUI thread only. An action must not touch a
// widget; it reports through the GUI queue. Anything an action throws is caught on the worker
// and handed to the escape report (which must be callable from any thread), never ending the
// program.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "app/update/gui_queue.h"

namespace kestrova {

class TWorkerThreads {
 public:
  using TAction = std::function<void()>;
  using TEscapeReport = std::function<void(const std::string& message)>;

  TWorkerThreads(TGuiQueue& queue, TEscapeReport escapeReport);
  // Requests a stop, then joins every worker: blocks until running actions end, which they do
  // promptly by watching StopRequested.
  ~TWorkerThreads();
  TWorkerThreads(const TWorkerThreads&) = delete;
  TWorkerThreads& operator=(const TWorkerThreads&) = delete;

  // Starts the action on a new worker and returns at once.
  void RunInThread(TAction action);
  // Starts the action on a new worker and processes GUI work (posted calls, timers, clicks)
  // until it has ended; the caller must tolerate that re-entry.
  void RunInThreadAndWait(TAction action);
  // Any thread: the owner is going away, so every action should end as soon as it can.
  bool StopRequested() const { return FStopRequested.load(); }

 private:
  struct TWorker {
    std::thread FThread;
    std::atomic<bool> FFinished{false};
  };

  std::shared_ptr<TWorker> Start(TAction action);
  void JoinFinished();

  TGuiQueue& FQueue;
  TEscapeReport FEscapeReport;
  std::list<std::shared_ptr<TWorker>> FWorkers;  // started, not yet joined
  std::atomic<bool> FStopRequested{false};
};

}  // namespace kestrova
