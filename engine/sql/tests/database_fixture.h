// A session on a fresh database folder for the SQL engine's tests, and small
// tables of numbered records in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/database/data_session_list.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/cursor/data_cursor.h"

namespace kolvex::sql_test {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Statements", folder_.path() + "/", false, false);
  }
  void TearDown() override { GetDataSessions().CloseDataSession(session_); }

  // Creates Name in Directory (fields Num, an integer, and Name, a string)
  // with a record for each of Nums, in that order, then deletes those of
  // Deleted.
  static void CreateNumberedTable(TDataDirectory& Directory, const std::string& Name,
                                  const std::vector<int32_t>& Nums,
                                  const std::vector<int32_t>& Deleted = {}) {
    testing::CreateTestTable(Directory, Name);
    TDataCursor Cursor(Directory);
    Cursor.SetTableName(Name);
    Cursor.OpenCursor();
    std::vector<uint8_t> Record(Cursor.RecordSize());
    for (int32_t Num : Nums) {
      Cursor.InitRecord(Record.data());
      Cursor.PutField(1, Record.data(), &Num, false, false);
      const std::string Text = "part " + std::to_string(Num);
      Cursor.PutField(2, Record.data(), Text.c_str(), false, false);
      Cursor.AppendRecord(Record.data(), true, true, false, false, false);
    }
    for (int32_t Num : Deleted) {
      Cursor.SetToBegin();
      while (Cursor.GetNextRecord(Record.data()) == 0)
        if (NumOf(Cursor, Record.data()) == Num) {
          Cursor.DeleteRecord(Record.data(), true);
          break;
        }
    }
  }

  static int32_t NumOf(const TDataCursor& Cursor, const uint8_t* Record) {
    int32_t Num = 0;
    bool IsBlank = false;
    Cursor.GetPhysicalField(1, Record, &Num, IsBlank);
    return Num;
  }

  testing::TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace kolvex::sql_test
