// The table component's delete and rename while another process has the
// table open: refused as its emptying is, with nothing in the folder
// changed, so that the other process's later row stays in the table; once
// that process has closed the table, they run.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/session/database.h"
#include "engine/components/session/engine_instance.h"
#include "engine/components/table/kolvex_table.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex::components_test {
namespace {

// What the peer is told after it answered with Items open.
constexpr int32_t kInsert = 1;
constexpr int32_t kClose = 2;

struct TComponentCase {
  const char* Name;
  std::function<void(TKolvexTable&)> Operation;
  // The table that holds Items' rows once the operation ran; none after a
  // delete.
  const char* Result;
};

class KolvexTableInUseTest : public ::testing::TestWithParam<TComponentCase> {
 protected:
  void TearDown() override { GetEngineInstance().SetActive(false); }

  // The database component on the folder, named as the tables find it.
  void OpenDatabase(TKolvexDatabase& Database) const {
    Database.SetDatabaseName("Data");
    Database.SetDirectory(folder_.path());
    Database.Open();
  }
  static void SetItems(TKolvexTable& Table, const std::string& Name = "Items") {
    Table.SetDatabaseName("Data");
    Table.SetTableName(Name);
  }

  // Items with one row, made by a process of its own, then a peer holding
  // Items open in a table component of a program of its own: it answers
  // kDone; sent kInsert it inserts a row and answers kDone; sent kClose it
  // closes the table and answers kDone. Both run before this process opens
  // the folder: the peer shares none of its locks.
  std::unique_ptr<testing::TPeerProcess> StartHolder() {
    EXPECT_EQ(testing::RunInChildProcess([this] {
                testing::InitializeTestEngine();
                TKolvexDatabase database(nullptr);
                OpenDatabase(database);
                database.Execute("CREATE TABLE Items (Num INTEGER NOT NULL, PRIMARY KEY (Num))");
                database.Execute("INSERT INTO Items (Num) VALUES (1)");
                return 0;
              }),
              0);
    return std::make_unique<testing::TPeerProcess>(
        [this](testing::TPeerProcess& Self) {
          TKolvexDatabase database(nullptr);
          OpenDatabase(database);
          TKolvexTable items(nullptr);
          SetItems(items);
          items.Open();
          Self.Send(testing::kDone);
          if (Self.Receive() != kInsert) return 1;
          database.Execute("INSERT INTO Items (Num) VALUES (2)");
          Self.Send(testing::kDone);
          if (Self.Receive() != kClose) return 2;
          items.Close();
          Self.Send(testing::kDone);
          return 0;
        },
        &testing::InitializeTestEngine);
  }

  testing::TempDirectory folder_;
};

TEST_P(KolvexTableInUseTest, WaitsForAnotherProcessToCloseTheTable) {
  const std::unique_ptr<testing::TPeerProcess> holder = StartHolder();
  ASSERT_EQ(holder->Receive(), testing::kDone);
  TKolvexDatabase database(nullptr);
  OpenDatabase(database);
  TKolvexTable items(nullptr);
  SetItems(items);
  const std::string emptyRefused = MessageOf([&] { items.EmptyTable(); });
  ASSERT_NE(emptyRefused.find("# 11013"), std::string::npos) << emptyRefused;
  const std::vector<std::string> before = testing::FolderContents(folder_.path());
  EXPECT_EQ(MessageOf([&] { GetParam().Operation(items); }), emptyRefused);
  EXPECT_EQ(testing::FolderContents(folder_.path()), before);

  holder->Send(kInsert);
  ASSERT_EQ(holder->Receive(), testing::kDone);
  holder->Send(kClose);
  ASSERT_EQ(holder->Receive(), testing::kDone);
  EXPECT_EQ(holder->Join(), 0);
  items.Open();
  EXPECT_EQ(items.RecordCount(), 2) << "the peer's row stays";
  items.Close();

  GetParam().Operation(items);
  if (GetParam().Result == nullptr) {
    EXPECT_FALSE(items.Exists());
  } else {
    TKolvexTable result(nullptr);
    SetItems(result, GetParam().Result);
    result.Open();
    EXPECT_EQ(result.RecordCount(), 2);
    result.Close();
  }
  database.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Operations, KolvexTableInUseTest,
    ::testing::Values(
        TComponentCase{"Delete", [](TKolvexTable& Table) { Table.DeleteTable(); }, nullptr},
        TComponentCase{"Rename", [](TKolvexTable& Table) { Table.RenameTable("Renamed"); },
                       "Renamed"}),
    [](const ::testing::TestParamInfo<TComponentCase>& Info) {
      return std::string(Info.param.Name);
    });

}  // namespace
}  // namespace kolvex::components_test
