/*
 * Runs a worker thread that sleeps on a condition variable and calls the given function for each
 * signal it picks up, with two flags under one mutex carrying the signal and the stop.
 */
#include "engine/remote/ping_thread.h"

namespace kolvex {

TPingThread::TPingThread(std::function<void()> SendPing)
    : FSendPing(std::move(SendPing)), FThread([this] { Execute(); }) {}

TPingThread::~TPingThread() {
  {
    const std::lock_guard<std::mutex> lock(FEventLock);
    FTerminated = true;
  }
  FEvent.notify_one();
  FThread.join();
}

void TPingThread::Ping() {
  {
    const std::lock_guard<std::mutex> lock(FEventLock);
    FSignalled = true;
  }
  FEvent.notify_one();
}

void TPingThread::Execute() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(FEventLock);
      FEvent.wait(lock, [this] { return FSignalled || FTerminated; });
      // Tested first, so a ping still pending at destruction is dropped.
      if (FTerminated) return;
      FSignalled = false;
    }
    // Called without the lock, so Ping does not wait for a send.
    FSendPing();
  }
}

}  // namespace kolvex
