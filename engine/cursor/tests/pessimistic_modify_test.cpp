// In a pessimistic session an edit holds the record's lock from
// GetCurrentRecord (LockIt) to ModifyRecord (UnlockIt). A modify asked to
// release a lock the session does not hold fails before anything is
// written: the record and every index keep the old values, and no lock is
// left behind; with the lock the same modify succeeds.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session.h"
#include "engine/core/tests/raised_error.h"
#include "engine/cursor/tests/stock_table_support.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::kByStock;
using testing::kByStockName;
using testing::kFourStockRows;
using testing::TStockRow;

const TStockRow kOld = {30, "c", 1};
const TStockRow kNew = {35, "zz", 99};

class PessimisticModifyTest : public testing::TStockTableTest {
 protected:
  void SetUp() override {
    TStockTableTest::SetUp();
    session_->SetLockProtocol(lpPessimistic);
    editor_ = &NewCursor();
    for (const TStockRow& row : kFourStockRows) Append(*editor_, row);
    ASSERT_TRUE(Find(*editor_, kOld));
  }
  // A fresh cursor finds Row through every index, and the rows are Rows.
  void ExpectStored(const TStockRow& Row, const TStockRow& Gone, std::vector<TStockRow> Rows) {
    TDataCursor& reader = NewCursor();
    for (uint8_t slot : {kPrimaryIndexPos, kByStockName, kByStock}) {
      SCOPED_TRACE(::testing::Message() << "slot " << int(slot));
      reader.SetIndexPos(slot);
      EXPECT_TRUE(Find(reader, Row));
      EXPECT_EQ(Current(reader), Row);
      EXPECT_FALSE(Find(reader, Gone));
      EXPECT_EQ(testing::TStockTableTest::Rows(reader), InOrder(Rows, slot));
    }
  }
  bool AnyRecordLocked() {
    TDataTable& table = *editor_->DataTable();
    for (int32_t record = 1; record <= table.PhysicalRecordsUsed(); ++record)
      if (table.RecordIsLocked(record)) return true;
    return false;
  }

  TDataCursor* editor_ = nullptr;
};

TEST_F(PessimisticModifyTest, AModifyWithoutTheRecordLockFailsBeforeWriting) {
  struct TCase {
    const char* Name;
    std::function<void(TDataCursor&, uint8_t*)> Begin;
  };
  const std::vector<TCase> cases = {
      {"never locked",
       [](TDataCursor& Cursor, uint8_t* Image) {
         ASSERT_EQ(Cursor.GetCurrentRecord(Image, false), KOLVEX_NONE);
       }},
      {"lock given back",
       [](TDataCursor& Cursor, uint8_t* Image) {
         std::memcpy(Image, Cursor.CurrentRecord()->Buffer(), Cursor.RecordSize());
         ASSERT_EQ(Cursor.GetCurrentRecord(Image, true), KOLVEX_NONE);
         Cursor.CancelRecord();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> image(editor_->RecordSize());
    c.Begin(*editor_, image.data());
    Put(*editor_, image, kNew);
    EXPECT_EQ(ErrorOf([&] { editor_->ModifyRecord(image.data(), true, true, false); }),
              KOLVEX_UNLOCKFAILED);
    EXPECT_FALSE(AnyRecordLocked());
    EXPECT_EQ(Current(*editor_), kOld);
    ExpectStored(kOld, kNew, kFourStockRows);
  }
}

// Inside a transaction a lock given back stays held until its end, and
// covers the modify; a record never locked is refused as outside one.
TEST_F(PessimisticModifyTest, InsideATransactionOnlyAHeldLockLetsTheModifyWrite) {
  directory_->StartTransaction(nullptr);
  std::vector<uint8_t> image(editor_->RecordSize());
  ASSERT_EQ(editor_->GetCurrentRecord(image.data(), false), KOLVEX_NONE);
  Put(*editor_, image, kNew);
  EXPECT_EQ(ErrorOf([&] { editor_->ModifyRecord(image.data(), true, true, false); }),
            KOLVEX_UNLOCKFAILED);
  EXPECT_EQ(Current(*editor_), kOld);

  std::memcpy(image.data(), editor_->CurrentRecord()->Buffer(), editor_->RecordSize());
  ASSERT_EQ(editor_->GetCurrentRecord(image.data(), true), KOLVEX_NONE);
  editor_->CancelRecord();
  Put(*editor_, image, kNew);
  editor_->ModifyRecord(image.data(), true, true, false);
  directory_->CommitTransaction(true, true);
  EXPECT_FALSE(AnyRecordLocked());
  std::vector<TStockRow> rows = kFourStockRows;
  rows[2] = kNew;
  ExpectStored(kNew, kOld, rows);
}

TEST_F(PessimisticModifyTest, AModifyUnderTheRecordLockSucceedsAndReleasesIt) {
  ModifyCurrent(*editor_, kNew);
  EXPECT_FALSE(AnyRecordLocked());
  EXPECT_EQ(Current(*editor_), kNew);
  std::vector<TStockRow> rows = kFourStockRows;
  rows[2] = kNew;
  ExpectStored(kNew, kOld, rows);
}

}  // namespace
}  // namespace kolvex
