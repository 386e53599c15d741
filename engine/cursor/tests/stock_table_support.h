// The "Stock" table of the tests of changes seen through an index: Num,
// Name and Stock, with the primary index on Num, "ByName" on Name and
// "ByStock" on Stock, the table's last field (both secondary indexes
// non-unique); rows written and read through cursors, and a model of the
// rows in each index's order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex::testing {

inline constexpr const char* kStockTable = "Stock";
inline constexpr uint16_t kStockNum = 1;
inline constexpr uint16_t kStockName = 2;
inline constexpr uint16_t kStockLevel = 3;
inline constexpr uint8_t kByStockName = 1;
inline constexpr uint8_t kByStock = 2;

struct TStockRow {
  int32_t Num = 0;
  std::string Name;
  int32_t Stock = 0;
  bool operator==(const TStockRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& Out, const TStockRow& Row) {
  return Out << "{" << Row.Num << ", " << Row.Name << ", " << Row.Stock << "}";
}

// Four rows whose names and stock levels differ from row to row, so that
// every index orders them one way.
inline const std::vector<TStockRow> kFourStockRows = {
    {10, "a", 5}, {20, "b", 3}, {30, "c", 1}, {40, "d", 4}};

class TStockTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeTestEngine();
    session_ = &StartTestSession();
    directory_ = &session_->OpenDataDirectory("Stock", folder_.path() + "/", false, false);
    TDefinition definition;
    definition.Fields = {Field(kStockNum, "Num", kDataTypeInteger),
                         Field(kStockName, "Name", kDataTypeString, 0, 20),
                         Field(kStockLevel, "Stock", kDataTypeInteger)};
    definition.NumberOfIndexes = 2;
    definition.Indexes[kByStockName] = Index("ByName", {kStockName}, false);
    definition.Indexes[kByStock] = Index("ByStock", {kStockLevel}, false);
    TDataCursor creator(*directory_);
    creator.SetTableName(kStockTable);
    creator.SetExclusive(true);
    definition.CreateWith(creator, true, false);
  }
  void TearDown() override {
    cursors_.clear();
    GetDataSessions().CloseDataSession(session_);
  }

  // A shared cursor on the table, owned by the fixture.
  TDataCursor& NewCursor() {
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_));
    TDataCursor& cursor = *cursors_.back();
    cursor.SetTableName(kStockTable);
    cursor.OpenCursor();
    return cursor;
  }

  static std::vector<uint8_t> Image(TDataCursor& Cursor, const TStockRow& Row) {
    std::vector<uint8_t> image(Cursor.RecordSize());
    Cursor.InitRecord(image.data());
    Put(Cursor, image, Row);
    return image;
  }
  static void Put(TDataCursor& Cursor, std::vector<uint8_t>& Image, const TStockRow& Row) {
    char name[21] = {};
    std::strncpy(name, Row.Name.c_str(), 20);
    Cursor.PutField(kStockNum, Image.data(), &Row.Num, false, false);
    Cursor.PutField(kStockName, Image.data(), name, false, false);
    Cursor.PutField(kStockLevel, Image.data(), &Row.Stock, false, false);
  }
  static TStockRow RowOf(TDataCursor& Cursor, const uint8_t* Image) {
    TStockRow row;
    bool blank = true;
    char name[21] = {};
    Cursor.GetField(kStockNum, Image, &row.Num, blank);
    Cursor.GetField(kStockName, Image, name, blank);
    Cursor.GetField(kStockLevel, Image, &row.Stock, blank);
    row.Name = name;
    return row;
  }

  static void Append(TDataCursor& Cursor, const TStockRow& Row) {
    std::vector<uint8_t> image = Image(Cursor, Row);
    Cursor.AppendRecord(image.data(), true, true, false, false, false);
  }
  // The current record, or nothing with the code GetCurrentRecord gave.
  static std::optional<TStockRow> Current(TDataCursor& Cursor, uint16_t* Code = nullptr) {
    std::vector<uint8_t> image(Cursor.RecordSize());
    const uint16_t result = Cursor.GetCurrentRecord(image.data(), false);
    if (Code != nullptr) *Code = result;
    if (result != KOLVEX_NONE) return std::nullopt;
    return RowOf(Cursor, image.data());
  }
  // The next record in the cursor's order, nothing at the end.
  static std::optional<TStockRow> Next(TDataCursor& Cursor) {
    std::vector<uint8_t> image(Cursor.RecordSize());
    if (Cursor.GetNextRecord(image.data()) != KOLVEX_NONE) return std::nullopt;
    return RowOf(Cursor, image.data());
  }
  // The visible rows from the first in the cursor's order.
  static std::vector<TStockRow> Rows(TDataCursor& Cursor) {
    std::vector<TStockRow> rows;
    Cursor.SetToBegin();
    while (std::optional<TStockRow> row = Next(Cursor)) rows.push_back(*row);
    return rows;
  }
  // Finds the row with the key fields of Row in the cursor's index (every
  // key field of a non-unique one); true when the record reached has them.
  static bool Find(TDataCursor& Cursor, const TStockRow& Row) {
    std::vector<uint8_t> image = Image(Cursor, Row);
    return Cursor.Find(false, image.data(), 0, false, 0, nullptr);
  }
  // Rewrites the current record with Row, under the record lock the edit
  // takes.
  static void ModifyCurrent(TDataCursor& Cursor, const TStockRow& Row) {
    std::vector<uint8_t> image(Cursor.RecordSize());
    std::memcpy(image.data(), Cursor.CurrentRecord()->Buffer(), image.size());
    Cursor.CheckError(Cursor.GetCurrentRecord(image.data(), true), "");
    Put(Cursor, image, Row);
    try {
      Cursor.ModifyRecord(image.data(), true, true, false);
    } catch (...) {
      Cursor.CancelRecord();
      throw;
    }
  }
  static void DeleteCurrent(TDataCursor& Cursor) {
    std::vector<uint8_t> image(Cursor.RecordSize());
    Cursor.CheckError(Cursor.GetCurrentRecord(image.data(), false), "");
    Cursor.DeleteRecord(image.data(), true);
  }

  // Rows in the order of Slot (ties by physical order, which is the order
  // of the rows given when nothing was deleted before an append), or in
  // physical order.
  static std::vector<TStockRow> InOrder(std::vector<TStockRow> Rows, uint8_t Slot) {
    std::stable_sort(Rows.begin(), Rows.end(), [Slot](const TStockRow& A, const TStockRow& B) {
      if (Slot == kPrimaryIndexPos) return A.Num < B.Num;
      if (Slot == kByStockName) return A.Name < B.Name;
      if (Slot == kByStock) return A.Stock < B.Stock;
      return false;
    });
    return Rows;
  }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

}  // namespace kolvex::testing
