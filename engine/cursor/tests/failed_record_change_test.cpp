// A record change that fails leaves the cursor as before the call: on the
// record it stood on, as that record is stored; an edit still open (the
// record as it was when the edit began kept for a retry or a cancel, and in
// a pessimistic session the record lock still held), every lock the call
// took given back. The change can then be made again, and a cancelled edit
// lets another cursor lock and change the record.
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/write_faults.h"
#include "engine/cursor/tests/record_change_fault_probe.h"
#include "engine/cursor/tests/stock_table_support.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::kByStock;
using testing::kByStockName;
using testing::kFourStockRows;
using testing::TStockRow;
using testing::TWriteFaults;

// Refuses the FailAt-th write of the table's files, where a shared cursor's
// flush meets a full disk; an exclusive cursor's flush writes nothing, so
// for it the FailAt-th step of the change in the caches is refused, as it
// is when a block written out to make room meets the full disk.
class TChangeFault {
 public:
  TChangeFault(TDataCursor& Cursor, int32_t FailAt) : FCursor(Cursor) {
    if (!Cursor.Exclusive()) {
      FWrites.emplace(FailAt);
      return;
    }
    TRecordChangeFaultProbe::Set(Cursor, [this, FailAt](const char* Step) {
      if (std::string_view(Step) == "undo" || ++FSteps != FailAt) return;
      FStepFailed = true;
      RaiseEngineError(KOLVEX_WRITEERR);
    });
  }
  ~TChangeFault() { TRecordChangeFaultProbe::Set(FCursor, {}); }
  TChangeFault(const TChangeFault&) = delete;
  TChangeFault& operator=(const TChangeFault&) = delete;

  bool Failed() const { return FWrites ? FWrites->Failed() : FStepFailed; }

 private:
  TDataCursor& FCursor;
  std::optional<TWriteFaults> FWrites;
  int32_t FSteps = 0;
  bool FStepFailed = false;
};

// One change of each kind, made from the second row in key order.
struct TChange {
  const char* Name;
  // Begins the change on the cursor standing on the second row; returns
  // the buffer the change takes.
  std::function<std::vector<uint8_t>(TDataCursor&, const TStockRow& New)> Begin;
  std::function<void(TDataCursor&, std::vector<uint8_t>&)> Make;
  // The rows once it has gone through.
  std::function<void(std::vector<TStockRow>&, const TStockRow& New)> Apply;
  // A failed modify leaves the edit open; an append or a delete ends.
  bool LeavesEditOpen;
};

class FailedRecordChangeTest : public testing::TStockTableTest {
 protected:
  void SetUp() override {
    TStockTableTest::SetUp();
    TDataCursor& writer = NewCursor();
    for (const TStockRow& row : kFourStockRows) Append(writer, row);
    cursors_.clear();
  }

  TDataCursor& Editor(bool Exclusive) {
    cursors_.clear();
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_));
    TDataCursor& cursor = *cursors_.back();
    cursor.SetTableName(testing::kStockTable);
    cursor.SetExclusive(Exclusive);
    cursor.OpenCursor();
    return cursor;
  }

  // The records this process holds locked, the slot a failed append grew by
  // included.
  static std::vector<int32_t> LockedRecords(TDataCursor& Cursor) {
    const TDataTable& table = *Cursor.DataTable();
    std::vector<int32_t> locked;
    for (int32_t record = 1; record <= table.PhysicalRecordsUsed() + 1; ++record)
      if (table.RecordIsLocked(record)) locked.push_back(record);
    return locked;
  }

  // The rows through every index are Rows (read through a cursor of its own
  // unless Reader is given).
  void ExpectRows(const std::vector<TStockRow>& Rows, TDataCursor* Reader = nullptr) {
    TDataCursor& reader = Reader != nullptr ? *Reader : NewCursor();
    for (uint8_t slot : {kPrimaryIndexPos, kByStockName, kByStock}) {
      reader.SetIndexPos(slot);
      EXPECT_EQ(testing::TStockTableTest::Rows(reader), InOrder(Rows, slot))
          << "slot " << int(slot);
    }
    reader.SetIndexPos(kPrimaryIndexPos);
  }

  // Begins an edit of the current record, its values to become New.
  static std::vector<uint8_t> BeginEdit(TDataCursor& Cursor, const TStockRow& New) {
    std::vector<uint8_t> image(Cursor.RecordSize());
    std::memcpy(image.data(), Cursor.CurrentRecord()->Buffer(), image.size());
    Cursor.CheckError(Cursor.GetCurrentRecord(image.data(), true), "");
    Put(Cursor, image, New);
    return image;
  }

  // One change of each kind.
  static const std::vector<TChange>& Changes() {
    static const std::vector<TChange> changes = {
        {"append", [](TDataCursor& C, const TStockRow& New) { return Image(C, New); },
         [](TDataCursor& C, std::vector<uint8_t>& Buffer) {
           C.AppendRecord(Buffer.data(), true, true, false, false, false);
         },
         [](std::vector<TStockRow>& Rows, const TStockRow& New) { Rows.push_back(New); }, false},
        {"modify that moves every key", BeginEdit,
         [](TDataCursor& C, std::vector<uint8_t>& Buffer) {
           C.ModifyRecord(Buffer.data(), true, true, false);
         },
         [](std::vector<TStockRow>& Rows, const TStockRow& New) { Rows[1] = New; }, true},
        {"delete",
         [](TDataCursor& C, const TStockRow&) {
           std::vector<uint8_t> image(C.RecordSize());
           C.CheckError(C.GetCurrentRecord(image.data(), false), "");
           return image;
         },
         [](TDataCursor& C, std::vector<uint8_t>& Buffer) { C.DeleteRecord(Buffer.data(), true); },
         [](std::vector<TStockRow>& Rows, const TStockRow&) { Rows.erase(Rows.begin() + 1); },
         false},
    };
    return changes;
  }
};

// Each change refused at each of its writes (or steps) in turn, then let
// through, the one call made again after each failure: the failure leaves
// the cursor on the row it stood on, as stored, the rows as they were, the
// edit of a modify open with its lock (pessimistic, shared) and no other
// lock; the change made again goes through and leaves no lock.
TEST_F(FailedRecordChangeTest, AFailedChangeLeavesTheCursorAndItsLocksAsBefore) {
  std::vector<TStockRow> rows = InOrder(kFourStockRows, kPrimaryIndexPos);
  int32_t nextNum = 50;
  for (bool exclusive : {false, true})
    for (uint8_t protocol : {lpPessimistic, lpOptimistic})
      for (const TChange& change : Changes()) {
        SCOPED_TRACE(::testing::Message()
                     << change.Name << (exclusive ? ", exclusive" : ", shared")
                     << (protocol == lpPessimistic ? ", pessimistic" : ", optimistic"));
        session_->SetLockProtocol(protocol);
        TDataCursor& editor = Editor(exclusive);
        const TStockRow before = rows[1];
        ASSERT_TRUE(Find(editor, before));
        const int32_t record = editor.PhysicalRecordNumber();
        const TStockRow changed = {nextNum, "n" + std::to_string(nextNum), nextNum};
        ++nextNum;
        std::vector<uint8_t> image = change.Begin(editor, changed);
        const bool editLocked = change.LeavesEditOpen && !exclusive && protocol == lpPessimistic;
        int32_t failAt = 1;
        for (;; ++failAt) {
          TChangeFault fault(editor, failAt);
          const uint16_t failure = ErrorOf([&] { change.Make(editor, image); });
          if (!fault.Failed()) {
            EXPECT_EQ(failure, 0);
            break;
          }
          SCOPED_TRACE(::testing::Message() << "failed at " << failAt);
          EXPECT_EQ(failure, KOLVEX_WRITEERR);
          EXPECT_EQ(Current(editor), before);
          EXPECT_EQ(editor.PhysicalRecordNumber(), record);
          EXPECT_EQ(editor.LastRecord()->Size() != 0, change.LeavesEditOpen);
          EXPECT_EQ(LockedRecords(editor),
                    editLocked ? std::vector{record} : std::vector<int32_t>{});
          if (!exclusive) ExpectRows(rows);
          if (::testing::Test::HasFailure()) return;
        }
        EXPECT_GT(failAt, 2);
        change.Apply(rows, changed);
        rows = InOrder(rows, kPrimaryIndexPos);
        EXPECT_TRUE(LockedRecords(editor).empty());
        EXPECT_EQ(editor.LastRecord()->Size(), 0);
        ExpectRows(rows, &editor);
      }
}

// A modify refused in its flush, then cancelled: the record lock goes with
// the edit, and another cursor locks and changes the record.
TEST_F(FailedRecordChangeTest, ACancelledEditLetsAnotherCursorChangeTheRecord) {
  std::vector<TStockRow> rows = InOrder(kFourStockRows, kPrimaryIndexPos);
  for (uint8_t protocol : {lpPessimistic, lpOptimistic}) {
    SCOPED_TRACE(protocol == lpPessimistic ? "pessimistic" : "optimistic");
    session_->SetLockProtocol(protocol);
    TDataCursor& editor = Editor(false);
    ASSERT_TRUE(Find(editor, rows[1]));
    std::vector<uint8_t> image = BeginEdit(editor, {60 + protocol, "mine", 60});
    {
      TWriteFaults fault(2);  // the first write in place, after the journal's
      EXPECT_EQ(ErrorOf([&] { editor.ModifyRecord(image.data(), true, true, false); }),
                KOLVEX_WRITEERR);
    }
    editor.CancelRecord();
    EXPECT_TRUE(LockedRecords(editor).empty());
    EXPECT_EQ(editor.LastRecord()->Size(), 0);

    TDataCursor& other = NewCursor();
    ASSERT_TRUE(Find(other, rows[1]));
    rows[1] = {70 + protocol, "theirs", 70 + protocol};
    EXPECT_EQ(ErrorOf([&] { ModifyCurrent(other, rows[1]); }), 0);
    EXPECT_TRUE(LockedRecords(editor).empty());
    rows = InOrder(rows, kPrimaryIndexPos);
    ExpectRows(rows);
  }
}

}  // namespace
}  // namespace kolvex
