/*
 * Runs each action on its own thread and keeps its TWorker in FWorkers until that thread is
 * joined. Start first clears out finished workers, so the list does not grow with every run, and
 * the destructor joins the rest.
 */
#include "app/update/worker_threads.h"

#include <exception>
#include <utility>

namespace kestrova {

TWorkerThreads::TWorkerThreads(TGuiQueue& queue, TEscapeReport escapeReport)
    : FQueue(queue), FEscapeReport(std::move(escapeReport)) {}

TWorkerThreads::~TWorkerThreads() {
  // Set before the joins, or they would wait for actions that have not been told to stop.
  FStopRequested.store(true);
  for (auto& worker : FWorkers) worker->FThread.join();
}

std::shared_ptr<TWorkerThreads::TWorker> TWorkerThreads::Start(TAction action) {
  JoinFinished();
  auto worker = std::make_shared<TWorker>();
  // A plain reference is enough for the thread, as the list holds the worker until after its join.
  TWorker& started = *worker;
  FWorkers.push_back(worker);
  started.FThread = std::thread([this, &started, action = std::move(action)] {
    try {
      action();
    } catch (const std::exception& error) {
      FEscapeReport(error.what());
    } catch (...) {
      FEscapeReport("unknown exception");
    }
    // Set before the post, so the wait woken by it finds the flag true.
    started.FFinished.store(true);
    // Wakes a RunInThreadAndWait that tests FFinished between batches of GUI work.
    FQueue.Post([] {});
  });
  return worker;
}

void TWorkerThreads::RunInThread(TAction action) {
  Start(std::move(action));
}

void TWorkerThreads::RunInThreadAndWait(TAction action) {
  // Shared, since GUI work done during the wait may start workers and join this one.
  const std::shared_ptr<TWorker> worker = Start(std::move(action));
  FQueue.ProcessUntil([&worker] { return worker->FFinished.load(); });
}

void TWorkerThreads::JoinFinished() {
  for (auto it = FWorkers.begin(); it != FWorkers.end();) {
    if ((*it)->FFinished.load()) {
      (*it)->FThread.join();
      it = FWorkers.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kestrova
