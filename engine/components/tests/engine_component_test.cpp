#include "engine/components/session/engine_component.h"

#include <gtest/gtest.h>

#include "engine/components/session/session.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {
namespace {

class EngineComponentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    GetEngineInstance().SetActive(false);
    GetEngineInstance().SetDefaults();
  }
  TKolvexEngineInstance& Instance = GetEngineInstance();
};

// Every setting written through an engine component is the instance's, with
// the instance's clamps, and a second component reads the same value.
TEST_F(EngineComponentTest, SettingsAreTheInstancesSeenByEveryComponent) {
  TKolvexEngine first(nullptr);
  TKolvexEngine second(nullptr);
  using I = TKolvexEngineInstance;
  struct TCase {
    const char* Name;
    std::function<void(TKolvexEngine&)> Write;
    std::function<bool(const TKolvexEngine&)> Holds;
  } const cases[] = {
      {"EngineType", [](TKolvexEngine& E) { E.SetEngineType(etServer); },
       [](const TKolvexEngine& E) { return E.EngineType() == etServer && E.Handle().FIsServer; }},
      {"EngineSignature", [](TKolvexEngine& E) { E.SetEngineSignature("OTHER_SIG"); },
       [](const TKolvexEngine& E) { return E.EngineSignature() == "OTHER_SIG"; }},
      {"LargeFileSupport", [](TKolvexEngine& E) { E.SetLargeFileSupport(true); },
       [](const TKolvexEngine& E) { return E.LargeFileSupport() && E.Handle().FLargeFileSupport; }},
      {"FilterRecordCounts", [](TKolvexEngine& E) { E.SetFilterRecordCounts(false); },
       [](const TKolvexEngine& E) { return !E.FilterRecordCounts(); }},
      {"LockFileName", [](TKolvexEngine& E) { E.SetLockFileName("other.lck"); },
       [](const TKolvexEngine& E) { return E.LockFileName() == "other.lck"; }},
      {"CreateTempTablesInDatabase",
       [](TKolvexEngine& E) { E.SetCreateTempTablesInDatabase(true); },
       [](const TKolvexEngine& E) { return E.Handle().FTempTablesInDataDirectory; }},
      {"MaxTableIndexBufferSize",
       [](TKolvexEngine& E) { E.SetBufferSetting(I::bsIndexSize, 1000); },
       [](const TKolvexEngine& E) { return E.Handle().FMaxIndexBufferSize == 32768; }},
      {"MaxTableBlobBufferCount", [](TKolvexEngine& E) { E.SetBufferSetting(I::bsBlobCount, 64); },
       [](const TKolvexEngine& E) { return E.BufferSetting(I::bsBlobCount) == 64; }},
      {"TableIndexExtension", [](TKolvexEngine& E) { E.SetExtension(I::exIndex, "ndx"); },
       [](const TKolvexEngine& E) { return E.Handle().FIndexExtension == ".ndx"; }},
      {"TableFilterIndexThreshhold", [](TKolvexEngine& E) { E.SetTableFilterIndexThreshhold(101); },
       [](const TKolvexEngine& E) { return E.TableFilterIndexThreshhold() == 1; }},
      {"TableWriteLockRetryCount",
       [](TKolvexEngine& E) { E.SetLockSetting(I::lsWriteRetryCount, 7); },
       [](const TKolvexEngine& E) { return E.Handle().FWriteLockRetries == 7; }},
      {"TableMaxReadLockCount", [](TKolvexEngine& E) { E.SetTableMaxReadLockCount(0); },
       [](const TKolvexEngine& E) { return E.TableMaxReadLockCount() == 100; }},
      {"ServerSettings",
       [](TKolvexEngine& E) {
         auto server = E.ServerSettings();
         server.MainPort = 13000;
         E.SetServerSettings(server);
       },
       [](const TKolvexEngine& E) { return E.ServerSettings().MainPort == 13000; }},
  };
  for (const TCase& c : cases) {
    c.Write(first);
    EXPECT_TRUE(c.Holds(first)) << c.Name;
    EXPECT_TRUE(c.Holds(second)) << c.Name;
  }
  EXPECT_EQ(&first.Handle(), &Instance.Handle());
  EXPECT_STREQ(TKolvexEngine::EngineVersion(), "4.36 Build 1");
}

// Events assigned through a component are the instance's: they fire when
// the engine switches, whichever component switches it.
TEST_F(EngineComponentTest, EventsAreTheInstancesSlots) {
  TKolvexEngine first(nullptr);
  TKolvexEngine second(nullptr);
  std::string fired;
  first.OnStartup() = [&](void*) { fired += "startup;"; };
  first.OnShutdown() = [&](void*) { fired += "shutdown;"; };
  first.CommitTrigger() = [](void*, TKolvexSession*, TKolvexDatabase*) {};
  second.SetActive(true);
  EXPECT_TRUE(first.Active());
  second.SetActive(false);
  EXPECT_EQ(fired, "startup;shutdown;");
  EXPECT_TRUE(static_cast<bool>(Instance.CommitTrigger));
  Instance.OnStartup = nullptr;
  Instance.OnShutdown = nullptr;
  Instance.CommitTrigger = nullptr;
  EXPECT_EQ(components_test::MessageOf([&] {
              first.SetActive(true);
              first.SetLockFileName("late.lck");
            }),
            "Cannot perform this operation when the engine is active");
}

// A form loading an engine component with Active and a buffer size: the
// engine is held inactive while the settings arrive, so the size can still be
// set even though the engine ran before, and it runs with it after loading.
TEST_F(EngineComponentTest, ActiveWrittenWhileLoadingTakesEffectAtLoaded) {
  Instance.SetActive(true);
  TComponent form(nullptr);
  auto* engine = new TKolvexEngine(&form);
  form.BeginLoading();
  engine->SetActive(true);
  EXPECT_FALSE(Instance.Active());
  engine->SetBufferSetting(TKolvexEngineInstance::bsDataSize, 40000);
  form.EndLoading();
  EXPECT_TRUE(Instance.Active());
  EXPECT_EQ(Instance.Handle().FMaxDataBufferSize, 40000);

  // Loaded without an Active written leaves the running engine alone.
  form.BeginLoading();
  form.EndLoading();
  EXPECT_TRUE(Instance.Active());
}

// The first engine component a designed form adds beside the default one
// puts the engine back to inactive and to its defaults.
TEST_F(EngineComponentTest, DesignedFormStartsFromTheDefaults) {
  Instance.SetBufferSetting(TKolvexEngineInstance::bsDataCount, 500);
  Instance.SetActive(true);
  TComponent form(nullptr);
  form.SetDesigning(true);
  TKolvexEngine designed(&form);
  EXPECT_FALSE(Instance.Active());
  EXPECT_EQ(Instance.BufferSetting(TKolvexEngineInstance::bsDataCount), 8192);

  // A second one on the form changes nothing.
  Instance.SetBufferSetting(TKolvexEngineInstance::bsDataCount, 500);
  TKolvexEngine another(&form);
  EXPECT_EQ(Instance.BufferSetting(TKolvexEngineInstance::bsDataCount), 500);
}

// The component's texts take the value first and the 24-hour flag second.
TEST_F(EngineComponentTest, TextsOfValuesTakeTheComponentsArgumentOrder) {
  const TDateTime afternoon = 45000.75;  // 2023-03-15 18:00
  EXPECT_EQ(TKolvexEngine::TimeToAnsiStr(afternoon, /*MilitaryTime=*/true), "18:00");
  EXPECT_EQ(TKolvexEngine::TimeToAnsiStr(afternoon, /*MilitaryTime=*/false), "06:00 PM");
  EXPECT_EQ(TKolvexEngine::DateTimeToAnsiStr(afternoon, /*MilitaryTime=*/true), "2023-03-15 18:00");
  EXPECT_EQ(TKolvexEngine::QuotedSQLStr("it's"), "'it''s'");
  EXPECT_EQ(TKolvexEngine::AnsiStrToDateTime("2023-03-15 18:00"), afternoon);
}

TEST_F(EngineComponentTest, DefaultEngineAndOpenSession) {
  EXPECT_EQ(&GetDefaultEngine().Handle(), &Instance.Handle());
  TKolvexSession* opened = GetDefaultEngine().OpenSession("Opened");
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->Active());
  EXPECT_EQ(opened->SessionName(), "Opened");
  EXPECT_EQ(GetDefaultEngine().OpenSession("OPENED"), opened);
  EXPECT_EQ(GetDefaultEngine().GetSessionByName("opened"), opened);
  delete opened;
  EXPECT_EQ(GetDefaultEngine().FindSession("Opened"), nullptr);
}

}  // namespace
}  // namespace kolvex
