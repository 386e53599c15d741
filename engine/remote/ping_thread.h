// The keep-alive thread of a remote session: it sleeps until pinged, then
// sends one ping through its owner, until it is terminated.
//
// Lifetime: the owner creates it when pinging starts and destroys it when
// pinging stops; destruction wakes and joins the thread, so the owner must
// not hold anything the ping waits for (the ping only ever tries the session
// lock, so holding that lock is safe).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kolvex {

class TPingThread {
 public:
  // SendPing runs on the thread once per Ping.
  explicit TPingThread(std::function<void()> SendPing);
  ~TPingThread();
  TPingThread(const TPingThread&) = delete;
  TPingThread& operator=(const TPingThread&) = delete;

  // Wakes the thread for one ping (an auto-reset event: pings that arrive
  // while one runs fold into one).
  void Ping();

 private:
  void Execute();

  std::function<void()> FSendPing;
  std::mutex FEventLock;
  std::condition_variable FEvent;
  bool FSignalled = false;
  bool FTerminated = false;
  std::thread FThread;
};

}  // namespace kolvex
