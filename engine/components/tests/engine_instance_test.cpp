/*
 * Drives the single engine object that GetEngineInstance hands out: its settings, its start and
 * stop events, its lock, and its session numbers and names. The tests share that object, so a
 * setting, handler or session number left behind would reach the next test; the fixture and the
 * tests therefore undo what they change. Several checks compare the component's getter with the
 * field of the engine behind Handle(), because a setting has to arrive in both.
 */
#include "engine/components/session/engine_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "engine/components/session/session.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/process/data_engine.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/string_list.h"

namespace kolvex {
namespace {

class EngineInstanceTest : public ::testing::Test {
 protected:
  // Stops the engine before restoring the defaults, since a changed setting is refused while it
  // runs.
  void TearDown() override {
    Instance.SetActive(false);
    Instance.SetDefaults();
  }
  TKolvexEngineInstance& Instance = GetEngineInstance();
};

using components_test::MessageOf;

// Each buffer setting: a value below its floor takes the floor, one above
// is kept, and the engine object holds what the instance stores.
TEST_F(EngineInstanceTest, BufferSettingsAreClampedToTheirFloors) {
  using I = TKolvexEngineInstance;
  // EngineField is a pointer to member, so one loop can read a different engine field for each
  // row.
  struct TCase {
    I::TBufferSetting Which;
    int32_t Given, Stored;
    int32_t TDataEngine::*EngineField;
  } const cases[] = {
      {I::bsDataSize, 100, 8192, &TDataEngine::FMaxDataBufferSize},
      {I::bsDataCount, 0, 16, &TDataEngine::FMaxDataBufferCount},
      {I::bsIndexSize, 1000, 32768, &TDataEngine::FMaxIndexBufferSize},
      {I::bsIndexCount, 7, 8, &TDataEngine::FMaxIndexBufferCount},
      {I::bsBlobSize, 8191, 8192, &TDataEngine::FMaxBlobBufferSize},
      {I::bsBlobCount, 31, 32, &TDataEngine::FMaxBlobBufferCount},
      {I::bsDataSize, 40000, 40000, &TDataEngine::FMaxDataBufferSize},
  };
  for (const TCase& c : cases) {
    Instance.SetBufferSetting(c.Which, c.Given);
    EXPECT_EQ(Instance.BufferSetting(c.Which), c.Stored) << int(c.Which) << " " << c.Given;
    EXPECT_EQ(Instance.Handle().*c.EngineField, c.Stored) << int(c.Which);
  }
}

TEST_F(EngineInstanceTest, IgnoredAndPrefixedValues) {
  // A threshold of 101 is dropped, not clamped: the 40 set before it stays.
  Instance.SetTableFilterIndexThreshhold(40);
  Instance.SetTableFilterIndexThreshhold(101);
  EXPECT_EQ(Instance.TableFilterIndexThreshhold(), 40);
  Instance.SetTableMaxReadLockCount(0);
  EXPECT_EQ(Instance.TableMaxReadLockCount(), 100);
  Instance.SetExtension(TKolvexEngineInstance::exData, "tbl");
  EXPECT_EQ(Instance.Extension(TKolvexEngineInstance::exData), ".tbl");
  EXPECT_EQ(Instance.Handle().FDataExtension, ".tbl");
  // The empty extension raises, and the check below shows the old value survives the failed call.
  EXPECT_EQ(MessageOf([&] { Instance.SetExtension(TKolvexEngineInstance::exBlob, ""); }),
            "A table file extension cannot be empty");
  EXPECT_EQ(Instance.Extension(TKolvexEngineInstance::exBlob), ".blb");
  // Zero is a valid wait time and reaches the engine unchanged, unlike the zero read lock count
  // above.
  Instance.SetLockSetting(TKolvexEngineInstance::lsReadWaitTime, 0);
  EXPECT_EQ(Instance.Handle().FReadLockWaitTime, 0);
}

// While the engine runs a changed setting is refused and keeps its value; an
// unchanged one passes; FilterRecordCounts is free.
TEST_F(EngineInstanceTest, SettingsRefusedWhileActive) {
  const std::string refused = "Cannot perform this operation when the engine is active";
  Instance.SetActive(true);
  ASSERT_TRUE(Instance.Active());
  EXPECT_EQ(MessageOf([&] { Instance.SetBufferSetting(TKolvexEngineInstance::bsDataSize, 9000); }),
            refused);
  EXPECT_EQ(Instance.BufferSetting(TKolvexEngineInstance::bsDataSize), 32768);
  EXPECT_EQ(MessageOf([&] { Instance.SetLockFileName("other.lck"); }), refused);
  EXPECT_EQ(MessageOf([&] { Instance.SetEngineType(etServer); }), refused);
  EXPECT_EQ(MessageOf([&] { Instance.SetTableMaxReadLockCount(5); }), refused);
  // The defaults already give ".dat", so this call changes nothing and passes; MessageOf then
  // returns its "(nothing raised)" text.
  EXPECT_EQ(MessageOf([&] { Instance.SetExtension(TKolvexEngineInstance::exData, ".dat"); }),
            "(nothing raised)");
  Instance.SetFilterRecordCounts(false);
  EXPECT_FALSE(Instance.FilterRecordCounts());
  Instance.SetActive(false);
  EXPECT_EQ(MessageOf([&] { Instance.CheckActive(); }),
            "Cannot perform this operation when the engine is not active");
}

TEST_F(EngineInstanceTest, StartupAndShutdownEvents) {
  std::string seen;
  Instance.OnStartup = [&](void*) { seen += "up;"; };
  Instance.OnShutdown = [&](void*) { seen += "down;"; };
  Instance.SetActive(true);
  // Starting a running engine is a no-op: "up;" is recorded once.
  Instance.SetActive(true);
  Instance.SetActive(false);
  EXPECT_EQ(seen, "up;down;");
  // An exception from the startup handler reaches the caller and leaves the engine inactive.
  Instance.OnStartup = [](void*) { throw EDatabaseError("no start"); };
  EXPECT_THROW(Instance.SetActive(true), EDatabaseError);
  EXPECT_FALSE(Instance.Active());
  // The shutdown handler holds the local string by reference, so it must be gone before the test
  // returns.
  Instance.OnStartup = nullptr;
  Instance.OnShutdown = nullptr;
}

// While one thread holds the engine, another's read of Active waits; the
// holder itself switches freely.
TEST_F(EngineInstanceTest, LockHoldsOtherThreadsOffTheEngineState) {
  Instance.Lock();
  Instance.SetActive(true);
  // The async policy forces a second thread; a deferred call would run on this one inside get().
  auto reader = std::async(std::launch::async, [this] { return Instance.Active(); });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Must come before get(), which would otherwise wait forever for a reader blocked on the lock.
  Instance.Unlock();
  EXPECT_TRUE(reader.get());
}

TEST_F(EngineInstanceTest, SessionNumbersReuseTheLowestFree) {
  const int32_t a = Instance.AllocSessionNumber();
  const int32_t b = Instance.AllocSessionNumber();
  const int32_t c = Instance.AllocSessionNumber();
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  Instance.ReleaseSessionNumber(b);
  // Releasing a negative number does nothing.
  Instance.ReleaseSessionNumber(-1);
  // Gives the gap at b, not a + 3.
  EXPECT_EQ(Instance.AllocSessionNumber(), b);
  for (int32_t n : {a, b, c}) Instance.ReleaseSessionNumber(n);
}

TEST_F(EngineInstanceTest, FindSessionByNameWithoutCase) {
  TKolvexSession other(nullptr);
  other.SetSessionName("Second");
  // An empty name means the default session.
  EXPECT_EQ(Instance.FindSession(""), &GetDefaultSession());
  EXPECT_EQ(Instance.FindSession("DEFAULT"), &GetDefaultSession());
  EXPECT_EQ(Instance.FindSession("second"), &other);
  EXPECT_TRUE(GetDefaultSession().IsDefault());
  EXPECT_FALSE(other.IsDefault());
  // Unlike a lookup through FindSession, an unknown name raises here.
  EXPECT_EQ(MessageOf([&] { Instance.GetSessionByName("Third"); }),
            "Session name 'Third' is not valid");
  TStringList names;
  Instance.GetSessionNames(names);
  EXPECT_EQ(names.Text(), "Default\nSecond\n");
}

}  // namespace
}  // namespace kolvex
