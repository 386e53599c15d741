// Record changes through a shared cursor reach the table's files whole or
// not at all. Each append, modify and delete (with its keys, full-text keys
// and memo) is one flush of the table; a write refused at any step of one
// leaves the table as it was, byte for byte, and lets the next change
// through; and a writer killed at random moments, round after round, leaves
// every change that returned, the one in flight whole or absent, no row
// twice, the same rows through every index as in physical order, and sound
// indexes. KOLVEX_KILL_ROUNDS sets the rounds of the kill loop.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/file/journal_names.h"
#include "engine/core/table_file/rollback_journal.h"
#include "engine/core/tests/change_log.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/kill_loop.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/tests/write_faults.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/tests/keyed_table_support.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::ExpectIndexesSound;
using testing::kByName;
using testing::kName;
using testing::kNotes;
using testing::kNum;
using testing::kPartsTable;
using testing::ReadAll;
using testing::TPart;
using testing::TWriteFaults;

// Slots: the primary index, unique on Num; "ByName"; "ByNameNum".
constexpr uint8_t kByNameNum = 2;

// The parts table with a third index, on Name and Num.
testing::TDefinition ThreeIndexes() {
  testing::TDefinition definition;
  definition.NumberOfIndexes = 2;
  definition.Indexes[kByNameNum] = testing::Index("ByNameNum", {kName, kNum}, false);
  return definition;
}

// The part a change writes: a name of two words (two full-text keys) and,
// for most variants, a memo of its own length.
TPart PartOf(int32_t Num, int32_t Variant) {
  static const std::array<const char*, 5> kFirst = {"red", "green", "blue", "amber", "grey"};
  static const std::array<const char*, 5> kSecond = {"pear", "plum", "fig", "lime", "kiwi"};
  const auto variant = static_cast<std::size_t>(Variant);
  TPart part{Num, std::string(kFirst[variant % 5]) + " " + kSecond[variant / 5 % 5], ""};
  if (Variant % 4 != 0)
    part.Notes = std::string(static_cast<std::size_t>(Variant * 97 % 2900 + 1), 'a' + Variant % 26);
  return part;
}

// Runs Use on a shared cursor of its own session on the table in Folder.
void WithSharedCursor(const std::string& Folder, const std::function<void(TDataCursor&)>& Use) {
  TDataSession& session = testing::StartTestSession();
  {
    TDataCursor cursor(session.OpenDataDirectory("Parts", Folder, false, false));
    cursor.SetTableName(kPartsTable);
    cursor.OpenCursor();
    Use(cursor);
    cursor.CloseCursor();
  }
  GetDataSessions().CloseDataSession(&session);
}

// Stands on the record with Num (primary index); false when there is none.
bool GoTo(TDataCursor& Cursor, int32_t Num) {
  Cursor.SelectIndex(0);
  Cursor.ReadLockOrDetectChanges();
  const bool found = Cursor.ExactSeek(testing::KeyOf(Num).data());
  Cursor.RefreshCurrentRecord(0);
  Cursor.ReadUnlockTable();
  return found;
}

// Appends Part; a memo value opened for it is given back whether the
// append goes through or not, as a statement gives it back.
void AppendPart(TDataCursor& Cursor, const TPart& Part) {
  std::vector<uint8_t> buffer(Cursor.RecordSize());
  Cursor.InitRecord(buffer.data());
  try {
    Cursor.PutField(kNum, buffer.data(), &Part.Num, false, false);
    Cursor.PutField(kName, buffer.data(), Part.Name.c_str(), false, false);
    if (!Part.Notes.empty()) {
      int32_t size = 0;
      Cursor.OpenBlob(kNotes, buffer.data(), TDataCursor::kBlobOpenWrite, false, false, size);
      Cursor.PutBlob(kNotes, buffer.data(), 0, Part.Notes.data(),
                     static_cast<int32_t>(Part.Notes.size()), false);
    }
    Cursor.AppendRecord(buffer.data(), true, true, false, false, false);
  } catch (...) {
    Cursor.ReleaseBlobHandles(buffer.data(), true);
    throw;
  }
  Cursor.CancelAllBlobs(buffer.data());
}

// Rewrites the record Num with Part's values, its memo emptied or
// replaced.
void Modify(TDataCursor& Cursor, int32_t Num, const TPart& Part) {
  if (!GoTo(Cursor, Num)) GetDataEngine().RaiseError(KOLVEX_RECNOTFOUND);
  std::vector<uint8_t> buffer(Cursor.RecordSize());
  std::memcpy(buffer.data(), Cursor.CurrentRecord()->Buffer(), buffer.size());
  Cursor.CheckError(Cursor.GetCurrentRecord(buffer.data(), true), "");
  try {
    Cursor.PutField(kNum, buffer.data(), &Part.Num, false, false);
    Cursor.PutField(kName, buffer.data(), Part.Name.c_str(), false, false);
    int32_t size = 0;
    Cursor.OpenBlob(kNotes, buffer.data(), TDataCursor::kBlobOpenWrite, false, false, size);
    Cursor.TruncateBlob(kNotes, buffer.data(), 0, false);
    if (!Part.Notes.empty())
      Cursor.PutBlob(kNotes, buffer.data(), 0, Part.Notes.data(),
                     static_cast<int32_t>(Part.Notes.size()), false);
    Cursor.ModifyRecord(buffer.data(), true, true, false);
  } catch (...) {
    Cursor.ReleaseBlobHandles(buffer.data(), true);
    Cursor.CancelRecord();
    throw;
  }
  Cursor.CancelAllBlobs(buffer.data());
}

void Delete(TDataCursor& Cursor, int32_t Num) {
  if (!GoTo(Cursor, Num)) GetDataEngine().RaiseError(KOLVEX_RECNOTFOUND);
  std::vector<uint8_t> buffer(Cursor.RecordSize());
  Cursor.CheckError(Cursor.GetCurrentRecord(buffer.data(), false), "");
  Cursor.DeleteRecord(buffer.data(), true);
}

// What a fresh reader finds: the rows through each index and in physical
// order, each in its order.
struct TTableRows {
  std::vector<TPart> ByNum, ByName, ByNameNum, Physical;
  bool operator==(const TTableRows&) const = default;
};

TTableRows RowsOf(TDataCursor& Cursor) {
  TTableRows rows;
  const auto read = [&](uint8_t Slot) {
    Cursor.SelectIndex(Slot);
    return ReadAll(Cursor);
  };
  rows.ByNum = read(0);
  rows.ByName = read(kByName);
  rows.ByNameNum = read(kByNameNum);
  rows.Physical = read(kPhysicalOrderSlot);
  Cursor.SelectIndex(0);
  return rows;
}

// The same rows, whatever the order, each Num once; the checks of the
// indexes (every key of every index, two full-text keys a row) on the way.
std::map<int32_t, TPart> CheckedRows(TDataCursor& Cursor) {
  const TTableRows rows = RowsOf(Cursor);
  std::map<int32_t, TPart> byNum;
  for (const TPart& part : rows.ByNum) EXPECT_TRUE(byNum.emplace(part.Num, part).second) << part;
  for (const std::vector<TPart>* other : {&rows.ByName, &rows.ByNameNum, &rows.Physical}) {
    std::vector<TPart> sorted = *other;
    std::sort(sorted.begin(), sorted.end(),
              [](const TPart& A, const TPart& B) { return A.Num < B.Num; });
    EXPECT_EQ(sorted, rows.ByNum);
  }
  EXPECT_EQ(Cursor.RecordCount(), static_cast<int32_t>(rows.ByNum.size()));
  const auto count = static_cast<int64_t>(rows.ByNum.size());
  ExpectIndexesSound(Cursor, count, 2 * count);
  return byNum;
}

class WholeRecordChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    TDataSession& session = testing::StartTestSession();
    {
      TDataCursor cursor(session.OpenDataDirectory("Parts", Folder(), false, false));
      cursor.SetTableName(kPartsTable);
      cursor.SetExclusive(true);
      ThreeIndexes().CreateWith(cursor, false, false);
    }
    GetDataSessions().CloseDataSession(&session);
    WithSharedCursor(Folder(), [](TDataCursor& Cursor) {
      for (int32_t num = 1; num <= 12; ++num) AppendPart(Cursor, PartOf(num, num));
    });
  }

  std::string Folder() const { return folder_.path() + "/"; }
  std::array<testing::TFileBytes, 3> FileBytes() const {
    return {testing::ReadFileBytes(folder_ / "Parts.dat"),
            testing::ReadFileBytes(folder_ / "Parts.idx"),
            testing::ReadFileBytes(folder_ / "Parts.blb")};
  }

  testing::TempDirectory folder_;
};

// One change of each kind, as the cases below make it.
struct TChangeCase {
  const char* Name;
  std::function<void(TDataCursor&)> Make;
};

const std::vector<TChangeCase>& Changes() {
  static const std::vector<TChangeCase> changes = {
      {"an append with a memo", [](TDataCursor& C) { AppendPart(C, PartOf(100, 7)); }},
      {"a modify that moves the unique key", [](TDataCursor& C) { Modify(C, 5, PartOf(105, 5)); }},
      {"a modify of the name, which moves three indexes' keys and the full-text keys",
       [](TDataCursor& C) { Modify(C, 6, PartOf(6, 18)); }},
      {"a memo that grows past the BLOB file's end",
       [](TDataCursor& C) {
         Modify(C, 7, {7, PartOf(7, 7).Name, std::string(9000, 'm')});
       }},
      {"a delete with a memo", [](TDataCursor& C) { Delete(C, 9); }},
  };
  return changes;
}

// Each change is one flush: one write of the journal and one emptying.
TEST_F(WholeRecordChangesTest, EachRecordChangeIsOneFlush) {
  WithSharedCursor(Folder(), [](TDataCursor& Cursor) {
    for (const TChangeCase& change : Changes()) {
      TWriteFaults journalWrites(0, {std::string(kRollbackJournalSuffix)});
      change.Make(Cursor);
      EXPECT_EQ(journalWrites.Count(), 2) << change.Name;
    }
  });
}

// The journal of a change holds what the change alters of each index page,
// not the whole page: read back after the change (its emptying zeroes only
// the signature), every index entry is shorter than a page.
TEST_F(WholeRecordChangesTest, AChangesJournalHoldsTheBytesItChangesOfEachIndexPage) {
  const int32_t pageSize = ThreeIndexes().IndexPageSize;
  int32_t indexEntries = 0;
  WithSharedCursor(Folder(), [&](TDataCursor& Cursor) {
    for (const TChangeCase& change : Changes()) {
      change.Make(Cursor);
      testing::TFileBytes image =
          testing::ReadFileBytes(folder_ / ("Parts.dat" + std::string(kRollbackJournalSuffix)));
      ASSERT_GE(image.size(), 4u) << change.Name;
      std::memcpy(image.data(), "KRBJ", 4);
      TJournalContent journal;
      ASSERT_EQ(journal.DecodeFrom(image), TJournalState::jsWhole) << change.Name;
      for (const TJournalEntry& entry : journal.Entries) {
        if (entry.FileKind != tfkIndex) continue;
        ++indexEntries;
        EXPECT_LT(entry.Bytes.size(), static_cast<std::size_t>(pageSize))
            << change.Name << ", at " << entry.Offset;
      }
    }
  });
  EXPECT_GT(indexEntries, 0);
}

// Each change refused at each of its writes in turn: the change raises the
// write error, the table is as it was (its files byte for byte, its rows
// through every index), and once no write is refused the change goes
// through.
TEST_F(WholeRecordChangesTest, AChangeRefusedAtAnyWriteLeavesTheTableAsItWas) {
  for (const TChangeCase& change : Changes()) {
    SCOPED_TRACE(change.Name);
    WithSharedCursor(Folder(), [&](TDataCursor& Cursor) {
      const TTableRows before = RowsOf(Cursor);
      const auto bytes = FileBytes();
      int32_t failAt = 1;
      for (;; ++failAt) {
        TWriteFaults faults(failAt);
        const uint16_t failure = ErrorOf([&] { change.Make(Cursor); });
        if (!faults.Failed()) {
          EXPECT_EQ(failure, 0);
          break;
        }
        EXPECT_EQ(failure, KOLVEX_WRITEERR) << "write " << failAt;
        EXPECT_TRUE(FileBytes() == bytes) << "write " << failAt;
        EXPECT_EQ(RowsOf(Cursor), before) << "write " << failAt;
        if (::testing::Test::HasFailure()) return;
      }
      EXPECT_GT(failAt, 3);  // the journal, then at least two files
      EXPECT_NE(RowsOf(Cursor), before);
      CheckedRows(Cursor);
    });
  }
}

// A change a writer logs before it starts it and once it has returned.
struct TLoggedChange {
  enum : int32_t { kAppend = 1, kModify = 2, kDelete = 3 };
  int32_t Kind = 0;
  int32_t Num = 0;
  int32_t NewNum = 0;
  int32_t Variant = 0;
  int32_t Phase = 0;

  void ApplyTo(std::map<int32_t, TPart>& Rows) const {
    if (Kind != kAppend) Rows.erase(Num);
    if (Kind != kDelete) Rows[NewNum] = PartOf(NewNum, Variant);
  }
};

// A shared cursor appends, modifies and deletes at random until it is
// killed, logging each change; after each kill the table holds what the log
// says returned, with the change in flight whole or absent.
TEST_F(WholeRecordChangesTest, ChangesOfAKilledWriterAreWholeOrAbsent) {
  const std::string log = folder_ / "changes.log";
  std::map<int32_t, TPart> start;
  WithSharedCursor(Folder(), [&](TDataCursor& Cursor) { start = CheckedRows(Cursor); });
  testing::TChangeLogReplay<TLoggedChange, std::map<int32_t, TPart>> replay(log, start);
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        testing::TChangeLogWriter logFile(log);
        std::mt19937 random(static_cast<uint32_t>(replay.Round()));
        WithSharedCursor(Folder(), [&](TDataCursor& Cursor) {
          std::map<int32_t, TPart> mine = replay.Rows();
          int32_t nextNum = mine.empty() ? 1 : mine.rbegin()->first + 1;
          Parent.Send(testing::kWorking);
          for (int32_t step = 0; step < 30; ++step) {
            TLoggedChange change;
            const auto pick = [&] {
              auto at = mine.begin();
              std::advance(at, random() % mine.size());
              return at->first;
            };
            const uint32_t dice = random() % 10;
            change.Kind = mine.size() < 4 || dice < 4    ? TLoggedChange::kAppend
                          : mine.size() > 40 || dice < 6 ? TLoggedChange::kDelete
                                                         : TLoggedChange::kModify;
            change.Num = change.Kind == TLoggedChange::kAppend ? nextNum : pick();
            change.NewNum = change.Kind == TLoggedChange::kDelete   ? 0
                            : change.Kind == TLoggedChange::kAppend ? nextNum
                            : random() % 2 == 0                     ? nextNum
                                                                    : change.Num;
            if (change.NewNum == nextNum) ++nextNum;
            change.Variant = static_cast<int32_t>(random() % 100);
            change.Phase = testing::kChangeBegun;
            logFile.Write(change);
            try {
              if (change.Kind == TLoggedChange::kAppend)
                AppendPart(Cursor, PartOf(change.NewNum, change.Variant));
              else if (change.Kind == TLoggedChange::kModify)
                Modify(Cursor, change.Num, PartOf(change.NewNum, change.Variant));
              else
                Delete(Cursor, change.Num);
              change.Phase = testing::kChangeReturned;
            } catch (...) {
              change.Phase = testing::kChangeFailed;
            }
            logFile.Write(change);
            if (change.Phase == testing::kChangeReturned) change.ApplyTo(mine);
          }
        });
        Parent.Send(testing::kDone);
        return 0;
      },
      [&] {
        std::map<int32_t, TPart> found;
        WithSharedCursor(Folder(), [&](TDataCursor& Cursor) { found = CheckedRows(Cursor); });
        replay.CheckRound(found);
      });
  std::cout << "[ killed   ] the change in flight was found whole in " << replay.InFlightApplied()
            << " rounds\n";
}

}  // namespace
}  // namespace kolvex
