// A fixture for tests of processes that share tables: the tables are made by
// a process of their own, and every process that opens the database is a
// forked peer (peer_process.h) directed by the test over its pipes. A peer's
// exit status is 0 when all its checks held, else the number of the first
// check that failed.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "gtest/gtest.h"

namespace kolvex::testing {

// The step the test sends to set the peers going; they answer kDone.
inline constexpr int32_t kGo = 1;

// Ends the peer with status Check when Condition does not hold.
#define PEER_CHECK(Condition, Check) \
  do {                               \
    if (!(Condition)) return Check;  \
  } while (false)

class TTablePeersTest : public ::testing::Test {
 protected:
  // Parts (Num, Name) and Notes (Num, Name and the BLOB field Notes), made by
  // a process of its own, so that this one holds nothing of the database
  // when the peers fork.
  void SetUp() override {
    InitializeTestEngine();
    ASSERT_EQ(RunInChildProcess([this] {
                InitializeTestEngine();
                TDataSession& session = StartTestSession();
                CreateTestTable(Directory(session), "Parts");
                CreateTestTable(Directory(session), "Notes", true);
                GetDataSessions().CloseDataSession(&session);
                return 0;
              }),
              0);
  }

  TDataDirectory& Directory(TDataSession& Session) {
    return Session.OpenDataDirectory("Parts", folder_.path() + "/", false, false);
  }
  // The shared table Name in a new session of the calling process.
  TDataTable& OpenShared(const std::string& Name = "Parts") {
    return OpenSharedTable(Directory(StartTestSession()), Name);
  }
  // A peer running Body on its own open of the table Name. Peers start
  // together, and one that a loaded machine starts late may find the others
  // at work on the table already: its open waits for the read lock as long
  // as it takes (TPatientTableLocks). Body runs with the retries before.
  std::unique_ptr<TPeerProcess> StartPeer(
      const std::function<int(TPeerProcess&, TDataTable&)>& Body,
      const std::string& Name = "Parts") {
    return std::make_unique<TPeerProcess>([this, Body, Name](TPeerProcess& Self) {
      TDataTable* table = nullptr;
      {
        const TPatientTableLocks patientLocks;
        table = &OpenShared(Name);
      }
      return Body(Self, *table);
    });
  }

  // Runs in a fresh process: opens the table Name with its header checks
  // and compares its records' Num with Values, record by record. 0 when
  // they match, else the number of the failed check.
  int FreshProcessFinds(const std::vector<int32_t>& Values, const std::string& Name = "Parts") {
    return RunInChildProcess([&] {
      InitializeTestEngine();
      TDataTable& table = OpenShared(Name);
      PEER_CHECK(table.RecordCount() == static_cast<int32_t>(Values.size()), 101);
      PEER_CHECK(table.PhysicalRecordsUsed() == table.RecordCount(), 102);
      for (std::size_t i = 0; i < Values.size(); ++i)
        PEER_CHECK(TestRecordValue(table, static_cast<int32_t>(i + 1)) == Values[i], 103);
      return 0;
    });
  }

  TempDirectory folder_;
};

}  // namespace kolvex::testing
