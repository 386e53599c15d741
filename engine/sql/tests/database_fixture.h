// A session on a fresh database folder for the SQL engine's tests, and small
// tables of numbered records in it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/database/data_session_list.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/definition_support.h"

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

  // Creates Name with Fields, its primary index on the first field, and a
  // record per row: each value as text, converted to its field's type; an
  // empty text leaves the field NULL.
  static void CreateTableOfRows(TDataDirectory& Directory, const std::string& Name,
                                std::vector<TFieldDefinition> Fields,
                                const std::vector<std::vector<std::string>>& Rows) {
    const auto Table =
        CreateTableWith(Directory, Name, std::move(Fields), {testing::Index("", {1}, true)});
    TDataCursor& Cursor = *Table;
    std::vector<uint8_t> Record(Cursor.RecordSize());
    for (const auto& Row : Rows) {
      Cursor.InitRecord(Record.data());
      for (uint16_t Pos = 0; Pos < Row.size(); ++Pos) {
        if (Row[Pos].empty()) continue;
        std::array<uint8_t, 1024> Value{};
        std::copy(Row[Pos].begin(), Row[Pos].end(), Value.begin());
        const TFieldDefinition& Field = Cursor.GetFieldDefinitionByPos(Pos + 1);
        ASSERT_TRUE(ConvertFieldValue(kDataTypeString, 513, 0, Field.DataType, Field.DataSize,
                                      Field.DataDecimals, std::span<uint8_t>(Value)));
        Cursor.PutField(Pos + 1, Record.data(), Value.data(), false, false);
      }
      Cursor.AppendRecord(Record.data(), true, true, false, false, false);
    }
  }

  // Creates Name with Fields and, in slots 0 on, Indexes (the first is the
  // primary index): the table is left open in the cursor returned,
  // exclusive, for its records to be appended.
  static std::unique_ptr<TDataCursor> CreateTableWith(TDataDirectory& Directory,
                                                      const std::string& Name,
                                                      std::vector<TFieldDefinition> Fields,
                                                      std::vector<TIndexDefinition> Indexes) {
    auto Cursor = std::make_unique<TDataCursor>(Directory);
    Cursor->SetTableName(Name);
    Cursor->SetExclusive(true);
    std::vector<TFieldDefinition*> FieldPointers;
    for (TFieldDefinition& Field : Fields) FieldPointers.push_back(&Field);
    std::array<TIndexDefinition, kIndexSlotCount> Slots{};
    std::copy(Indexes.begin(), Indexes.end(), Slots.begin());
    std::array<TIndexDefinition*, kIndexSlotCount> SlotPointers{};
    for (int32_t i = 0; i < kIndexSlotCount; ++i) SlotPointers[i] = &Slots[i];
    Cursor->CreateTable(0, 1, 0, false, "", "", 4096, 512, -1, nullptr, {}, {}, false,
                        FieldPointers, static_cast<uint8_t>(Indexes.size() - 1), SlotPointers,
                        true);
    return Cursor;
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
