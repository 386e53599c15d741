// DROP TABLE and RENAME TABLE run by one process while another has the
// table open, as a user's second program would meet them: refused as "in
// use", as EMPTY TABLE is, with nothing changed, so that the other
// process's later changes land in the table and stay there; once it has
// closed the table, they run.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/differential_support.h"

namespace kolvex::sql_test {
namespace {

// What the peer is told, and answers.
constexpr int32_t kInsert = 1;
constexpr int32_t kClose = 2;

// How the peer holds the table open.
enum class THold { Cursor, PreparedSelect };

struct TCase {
  const char* Name;
  const char* Statement;
  // The table the statement leaves with both rows once it has run; none
  // for a drop.
  const char* Survivor;
};

const TCase kCases[] = {
    {"Drop", "DROP TABLE T", nullptr},
    {"Rename", "RENAME TABLE T TO T9", "T9"},
};

class TableInUseTest : public ::testing::TestWithParam<std::tuple<TCase, THold>> {
 protected:
  void SetUp() override { testing::InitializeTestEngine(); }

  TDataDirectory& Directory(TDataSession& Session) {
    return Session.OpenDataDirectory("InUse", folder_.path() + "/", false, false);
  }

  // T with one row, made by a process of its own, then a peer that holds T
  // open as Hold says and answers 1 (the rows it counts); sent kInsert it
  // inserts a second row and answers the rows it counts then; sent kClose
  // it lets the table go and answers kDone. Both run before this process
  // opens the folder: the peer shares none of its locks.
  std::unique_ptr<testing::TPeerProcess> StartHolder(THold Hold) {
    EXPECT_EQ(testing::RunInChildProcess([this] {
                testing::InitializeTestEngine();
                TDataSession& session = testing::StartTestSession();
                TDataDirectory& directory = Directory(session);
                RunText(directory,
                        "CREATE TABLE T (Id INTEGER NOT NULL, V INTEGER, PRIMARY KEY (Id))");
                RunText(directory, "INSERT INTO T (Id, V) VALUES (1, 10)");
                GetDataSessions().CloseDataSession(&session);
                return 0;
              }),
              0);
    return std::make_unique<testing::TPeerProcess>(
        [this, Hold](testing::TPeerProcess& Self) {
          TDataSession& session = testing::StartTestSession();
          TDataDirectory& directory = Directory(session);
          auto cursor = std::make_unique<TDataCursor>(directory);
          auto select = std::make_unique<TQueryStatement>(directory);
          if (Hold == THold::Cursor) {
            cursor->SetTableName("T");
            cursor->OpenCursor();
          } else {
            select->PrepareStatement("SELECT Id FROM T", 1, 1);
          }
          const auto count = [&] {
            return static_cast<int32_t>(KolvexRows(directory, "SELECT Id FROM T").size());
          };
          Self.Send(count());
          if (Self.Receive() != kInsert) return 1;
          RunText(directory, "INSERT INTO T (Id, V) VALUES (2, 20)");
          Self.Send(count());
          if (Self.Receive() != kClose) return 2;
          select.reset();
          cursor.reset();
          Self.Send(testing::kDone);
          Self.Receive();
          return 0;
        },
        &testing::InitializeTestEngine);
  }

  // The code and text of the error Sql raises on Directory; 0 when none.
  static std::pair<uint16_t, std::string> Refusal(TDataDirectory& Directory,
                                                  const std::string& Sql) {
    try {
      RunText(Directory, Sql);
    } catch (const EKolvexEngineError& E) {
      return {E.ErrorCode, E.what()};
    }
    return {0, ""};
  }

  testing::TempDirectory folder_;
};

TEST_P(TableInUseTest, WaitsForAnotherProcessToCloseTheTable) {
  const auto& [statement, hold] = GetParam();
  const std::unique_ptr<testing::TPeerProcess> holder = StartHolder(hold);
  ASSERT_EQ(holder->Receive(), 1);
  TDataSession& session = testing::StartTestSession();
  TDataDirectory& directory = Directory(session);
  const std::vector<std::string> before = testing::FolderContents(folder_.path());
  const auto emptyRefused = Refusal(directory, "EMPTY TABLE T");
  ASSERT_EQ(emptyRefused.first, KOLVEX_OSEACCES);
  EXPECT_EQ(Refusal(directory, statement.Statement), emptyRefused);
  EXPECT_EQ(testing::FolderContents(folder_.path()), before);

  holder->Send(kInsert);
  EXPECT_EQ(holder->Receive(), 2);
  holder->Send(kClose);
  ASSERT_EQ(holder->Receive(), testing::kDone);
  EXPECT_EQ(KolvexRows(directory, "SELECT Id, V FROM T").size(), 2u) << "the peer's row stays";

  RunText(directory, statement.Statement);
  if (statement.Survivor == nullptr) {
    EXPECT_FALSE(directory.DataTableExists("T", false, false));
  } else {
    EXPECT_EQ(KolvexRows(directory, std::string("SELECT Id FROM ") + statement.Survivor).size(),
              2u);
  }
  GetDataSessions().CloseDataSession(&session);
  holder->Send(testing::kDone);
  EXPECT_EQ(holder->Join(), 0);
}

INSTANTIATE_TEST_SUITE_P(Statements, TableInUseTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(THold::Cursor,
                                                              THold::PreparedSelect)),
                         [](const ::testing::TestParamInfo<std::tuple<TCase, THold>>& Info) {
                           return std::string(std::get<0>(Info.param).Name) +
                                  (std::get<1>(Info.param) == THold::Cursor ? "ByOpenCursor"
                                                                            : "ByPreparedSelect");
                         });

}  // namespace
}  // namespace kolvex::sql_test
