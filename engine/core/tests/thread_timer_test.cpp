#include "engine/core/base/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kolvex {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far longer than any interval below: a timer set to it makes no call during a test.
constexpr uint32_t kMinute = 60000;

// Polls until `done` holds; gives up (false) only after a limit that a sound timer never needs.
bool WaitUntil(const std::function<bool()>& done) {
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Whether `count` stays at `value` for many of the 1-2 ms intervals the tests use.
bool StaysAt(const std::atomic<int>& count, int value) {
  std::this_thread::sleep_for(milliseconds(25));
  return count.load() == value;
}

// Counts handler calls and notes whether two ever overlapped.
struct CallLog {
  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};

  using Body = std::function<void(TThreadTimer& sender, int call)>;

  // A handler that logs each call (numbered from 1) around `body`.
  TThreadTimer::TTimerEvent Handler(Body body = nullptr) {
    return [this, body](TThreadTimer& sender) {
      if (running.fetch_add(1) != 0) overlapped = true;
      const int call = ++calls;
      if (body) body(sender, call);
      running.fetch_sub(1);
    };
  }
};

TEST(ThreadTimerTest, StartsDisabledWithOneSecondIntervalAndNoHandler) {
  TThreadTimer timer;
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_EQ(timer.OnTimer(), nullptr);
}

TEST(ThreadTimerTest, CallsItsHandlerRepeatedlyOnAThreadOfItsOwn) {
  CallLog log;
  std::atomic<bool> on_owner_thread{false};
  std::atomic<bool> wrong_sender{false};
  const std::thread::id owner = std::this_thread::get_id();
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer(log.Handler([&](TThreadTimer& sender, int) {
    if (std::this_thread::get_id() == owner) on_owner_thread = true;
    if (&sender != &timer) wrong_sender = true;
  }));
  timer.SetEnabled(true);
  EXPECT_TRUE(WaitUntil([&] { return log.calls >= 5; }));
  timer.SetEnabled(false);
  EXPECT_FALSE(on_owner_thread.load());
  EXPECT_FALSE(wrong_sender.load());
  EXPECT_FALSE(log.overlapped.load());
}

TEST(ThreadTimerTest, StaysIdleUntilEnabledWithAnIntervalAndAHandler) {
  struct Case {
    std::string name;
    // Enables the timer but for one missing piece, which `complete` then supplies.
    std::function<void(TThreadTimer&, CallLog&)> incomplete;
    std::function<void(TThreadTimer&, CallLog&)> complete;
  };
  const std::vector<Case> cases = {
      {"interval 0",
       [](TThreadTimer& t, CallLog& log) {
         t.SetInterval(0);
         t.SetOnTimer(log.Handler());
         t.SetEnabled(true);
       },
       [](TThreadTimer& t, CallLog&) { t.SetInterval(1); }},
      {"no handler",
       [](TThreadTimer& t, CallLog&) {
         t.SetInterval(1);
         t.SetEnabled(true);
       },
       [](TThreadTimer& t, CallLog& log) { t.SetOnTimer(log.Handler()); }},
      {"disabled",
       [](TThreadTimer& t, CallLog& log) {
         t.SetInterval(1);
         t.SetOnTimer(log.Handler());
       },
       [](TThreadTimer& t, CallLog&) { t.SetEnabled(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallLog log;
    TThreadTimer timer;
    c.incomplete(timer, log);
    EXPECT_TRUE(StaysAt(log.calls, 0));
    c.complete(timer, log);
    EXPECT_TRUE(WaitUntil([&] { return log.calls >= 2; }));
  }
}

// A change that ends the timer's thread waits for the handler call in progress, so no call runs
// after it returns; setting Interval or Enabled to its current value leaves the thread alone.
TEST(ThreadTimerTest, ChangeEndsTheThreadOnlyAfterTheCallInProgress) {
  struct Case {
    std::string name;
    std::function<void(std::unique_ptr<TThreadTimer>&)> change;
    bool ends_thread;
  };
  const std::vector<Case> cases = {
      {"same interval", [](auto& t) { t->SetInterval(1); }, false},
      {"enabled again", [](auto& t) { t->SetEnabled(true); }, false},
      {"other interval", [](auto& t) { t->SetInterval(kMinute); }, true},
      {"disabled", [](auto& t) { t->SetEnabled(false); }, true},
      {"new handler", [](auto& t) { t->SetOnTimer([](TThreadTimer&) {}); }, true},
      {"destroyed", [](auto& t) { t.reset(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallLog log;
    std::latch release(1);
    std::atomic<bool> first_call_over{false};
    std::mutex ids_lock;
    std::vector<std::thread::id> caller_ids;
    auto timer = std::make_unique<TThreadTimer>();
    timer->SetInterval(1);
    timer->SetOnTimer(log.Handler([&](TThreadTimer&, int call) {
      {
        const std::lock_guard lock(ids_lock);
        caller_ids.push_back(std::this_thread::get_id());
      }
      if (call == 1) {
        release.wait();
        first_call_over = true;
      }
    }));
    timer->SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return log.calls >= 1; }));

    // The calls made when the change returned: on a loaded machine the
    // change may start only after the first call is over, and later calls
    // may come before it.
    std::atomic<int> calls_at_return{0};
    std::future<bool> changed = std::async(std::launch::async, [&] {
      c.change(timer);
      calls_at_return = log.calls.load();
      return first_call_over.load();
    });
    if (c.ends_thread) {
      EXPECT_EQ(changed.wait_for(milliseconds(30)), std::future_status::timeout);
      release.count_down();
      EXPECT_TRUE(changed.get());
      EXPECT_TRUE(StaysAt(log.calls, calls_at_return.load()));
    } else {
      EXPECT_EQ(changed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
      release.count_down();
      EXPECT_FALSE(changed.get());
      ASSERT_TRUE(WaitUntil([&] { return log.calls >= 2; }));
      const std::lock_guard lock(ids_lock);
      EXPECT_EQ(caller_ids[1], caller_ids[0]);
    }
    timer.reset();
    EXPECT_FALSE(log.overlapped.load());
  }
}

// The same at random points of the timer's cycle, including just as it is about to call.
TEST(ThreadTimerTest, NoCallRunsAfterAChangeReturnsAtAnyMoment) {
  struct Case {
    std::string name;
    std::function<void(std::unique_ptr<TThreadTimer>&)> change;
  };
  const std::vector<Case> cases = {
      {"disabled", [](auto& t) { t->SetEnabled(false); }},
      {"other interval", [](auto& t) { t->SetInterval(kMinute); }},
      {"new handler", [](auto& t) { t->SetOnTimer([](TThreadTimer&) {}); }},
      {"destroyed", [](auto& t) { t.reset(); }},
  };
  constexpr int kRounds = 25;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> late_calls{0};
    for (int round = 0; round < kRounds; ++round) {
      std::atomic<bool> changed{false};
      std::atomic<int> calls{0};
      auto timer = std::make_unique<TThreadTimer>();
      timer->SetInterval(1);
      timer->SetOnTimer([&](TThreadTimer&) {
        if (changed) ++late_calls;
        ++calls;
      });
      timer->SetEnabled(true);
      ASSERT_TRUE(WaitUntil([&] { return calls >= 1; }));
      std::this_thread::sleep_for(std::chrono::microseconds(round * 97 % 1000));
      c.change(timer);
      changed = true;
      std::this_thread::sleep_for(milliseconds(2));
      timer.reset();
    }
    EXPECT_EQ(late_calls.load(), 0);
  }
}

// The handler changes its own timer on its first call; the thread cannot wait for itself, so it
// either ends after the call or goes on with the new settings.
TEST(ThreadTimerTest, HandlerMayChangeItsOwnTimer) {
  struct Case {
    std::string name;
    std::function<void(TThreadTimer&, CallLog&)> change;
    // For a change that stops the timer: what the owner does to start it again.
    std::function<void(TThreadTimer&, CallLog&)> restart;
  };
  const std::vector<Case> cases = {
      {"disables", [](TThreadTimer& t, CallLog&) { t.SetEnabled(false); },
       [](TThreadTimer& t, CallLog&) { t.SetEnabled(true); }},
      {"clears the handler", [](TThreadTimer& t, CallLog&) { t.SetOnTimer(nullptr); },
       [](TThreadTimer& t, CallLog& log) { t.SetOnTimer(log.Handler()); }},
      {"sets interval 0", [](TThreadTimer& t, CallLog&) { t.SetInterval(0); },
       [](TThreadTimer& t, CallLog&) { t.SetInterval(1); }},
      {"sets another interval", [](TThreadTimer& t, CallLog&) { t.SetInterval(2); }, nullptr},
      {"disables and enables again",
       [](TThreadTimer& t, CallLog&) {
         t.SetEnabled(false);
         t.SetEnabled(true);
       },
       nullptr},
      {"replaces the handler", [](TThreadTimer& t, CallLog& log) { t.SetOnTimer(log.Handler()); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallLog log;
    std::atomic<bool> captures_lost{false};
    TThreadTimer timer;
    timer.SetInterval(1);
    // The running handler's own captures must outlive a change that replaces it.
    auto tag = std::make_shared<std::string>("first handler");
    timer.SetOnTimer(log.Handler([&, tag](TThreadTimer& sender, int call) {
      if (call != 1) return;
      c.change(sender, log);
      if (*tag != "first handler") captures_lost = true;
    }));
    tag.reset();
    timer.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return log.calls >= 1; }));
    if (c.restart) {
      EXPECT_TRUE(StaysAt(log.calls, 1));
      c.restart(timer, log);
    }
    EXPECT_TRUE(WaitUntil([&] { return log.calls >= 3; }));
    EXPECT_FALSE(captures_lost.load());
    EXPECT_FALSE(log.overlapped.load());
  }
}

// A thread that its own handler stopped is joined by the timer's destruction, after the call.
TEST(ThreadTimerTest, DestroyingWaitsForAThreadItsHandlerStopped) {
  CallLog log;
  std::latch release(1);
  std::atomic<bool> first_call_over{false};
  auto timer = std::make_unique<TThreadTimer>();
  timer->SetInterval(1);
  timer->SetOnTimer(log.Handler([&](TThreadTimer& sender, int) {
    sender.SetEnabled(false);
    release.wait();
    first_call_over = true;
  }));
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return log.calls >= 1; }));
  std::future<bool> destroyed = std::async(std::launch::async, [&] {
    timer.reset();
    return first_call_over.load();
  });
  EXPECT_EQ(destroyed.wait_for(milliseconds(30)), std::future_status::timeout);
  release.count_down();
  EXPECT_TRUE(destroyed.get());
  EXPECT_EQ(log.calls.load(), 1);
}

// The handler changes its timer while the owner is stopping it, so the owner's change comes
// first and the handler's second.
TEST(ThreadTimerTest, HandlerChangeDuringTheOwnersStopIsKept) {
  struct Case {
    std::string name;
    std::function<void(TThreadTimer&)> change;
    bool runs_after;
  };
  const std::vector<Case> cases = {
      {"sets interval", [](TThreadTimer& t) { t.SetInterval(7); }, false},
      {"enables again", [](TThreadTimer& t) { t.SetEnabled(true); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallLog log;
    std::latch release(1);
    TThreadTimer timer;
    timer.SetInterval(1);
    timer.SetOnTimer(log.Handler([&](TThreadTimer& sender, int call) {
      if (call != 1) return;
      release.wait();
      c.change(sender);
    }));
    timer.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return log.calls >= 1; }));
    std::future<void> stopped = std::async(std::launch::async, [&] { timer.SetEnabled(false); });
    // Enabled reads false only once the owner's stop holds the thread to be joined.
    EXPECT_TRUE(WaitUntil([&] { return !timer.Enabled(); }));
    release.count_down();
    stopped.get();
    EXPECT_EQ(timer.Enabled(), c.runs_after);
    if (c.runs_after) {
      EXPECT_TRUE(WaitUntil([&] { return log.calls >= 3; }));
    } else {
      EXPECT_EQ(timer.Interval(), 7u);
      EXPECT_TRUE(StaysAt(log.calls, 1));
    }
    timer.SetEnabled(false);
    EXPECT_FALSE(log.overlapped.load());
  }
}

// A second outside change waits for a stop in progress instead of starting a thread beside the
// one still in its handler.
TEST(ThreadTimerTest, ChangeWaitsForAnotherThreadsStopInProgress) {
  CallLog log;
  std::latch release(1);
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer(log.Handler([&](TThreadTimer&, int call) {
    if (call == 1) release.wait();
  }));
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return log.calls >= 1; }));
  std::future<void> stopped = std::async(std::launch::async, [&] { timer.SetEnabled(false); });
  EXPECT_TRUE(WaitUntil([&] { return !timer.Enabled(); }));
  std::future<void> restarted = std::async(std::launch::async, [&] { timer.SetEnabled(true); });
  EXPECT_EQ(restarted.wait_for(milliseconds(30)), std::future_status::timeout);
  release.count_down();
  stopped.get();
  restarted.get();
  EXPECT_TRUE(timer.Enabled());
  EXPECT_TRUE(WaitUntil([&] { return log.calls >= 3; }));
  timer.SetEnabled(false);
  EXPECT_FALSE(log.overlapped.load());
}

TEST(ThreadTimerTest, ThrowingHandlerEndsTheThreadUntilTheNextChange) {
  CallLog log;
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer(log.Handler([](TThreadTimer&, int call) {
    if (call == 1) throw std::runtime_error("handler failed");
  }));
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return log.calls >= 1; }));
  EXPECT_TRUE(StaysAt(log.calls, 1));
  EXPECT_TRUE(timer.Enabled());
  timer.SetInterval(2);
  EXPECT_TRUE(WaitUntil([&] { return log.calls >= 3; }));
}

}  // namespace
}  // namespace kolvex
