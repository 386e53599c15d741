// Appends, modifies and deletes through the cursor: a model of random
// changes on a table with a unique, a descending and a string index, a
// full-text index, validity checks, an auto-increment field and a memo,
// checked after each batch; failures injected at every step of a change,
// which must leave the table as it was; two cursors in both lock protocols;
// the error hook's retry; the checks and counters one by one.
//
// KOLVEX_RECORD_MODEL_OPS sets the operations of the model test.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/lock/table_locks.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/keyed_table_support.h"
#include "engine/cursor/tests/record_change_fault_probe.h"
#include "engine/cursor/tree/index_checker.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::KeyOf;
using testing::TempDirectory;

// Drives a data cursor through inserts, edits and removals on a small table built afresh for each
// test, and compares the result with an in-memory copy. A TRow is written into a record buffer by
// Fill, stored by Append or Modify, and its memo value is then given back by Release. A change
// that is expected to stay goes into model_ through Remember, which needs the record already
// stored, because it reads the RecordID back. ExpectModel then compares the indexes, counts, free
// chains and rows with model_. For a change that is expected to fail, the tests take State before
// and after it instead.
constexpr const char* kChangesTable = "Parts";
// Fields: ID (auto-increment), Code (required, unique index), Name (at
// least "A", string index, full-text), Score (at most 1000, descending
// index), Notes (memo).
constexpr uint16_t kChangesID = 1;
// Field numbers count from 1, while the vector of definitions in SetUp counts from 0, so a field's
// definition is found at its number less one.
constexpr uint16_t kChangesCode = 2;
constexpr uint16_t kChangesName = 3;
constexpr uint16_t kScore = 4;
constexpr uint16_t kChangesNotes = 5;
// These slots follow the order of the index list in SetUp, where the primary index comes first at
// slot 0. Reordering that list means changing these too.
constexpr uint8_t kByCode = 1;
constexpr uint8_t kByScore = 2;
constexpr uint8_t kByChangesName = 3;

// A missing, zero, negative or non-numeric setting falls back to Default: "500" gives 500, while
// "0", "-5" and "many" give the default.
int32_t EnvironmentSize(const char* Name, int32_t Default) {
  const char* text = std::getenv(Name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : Default;
}

// The fields a test chooses, plus the RecordID the engine assigns. RecordID stays 0 until the row
// is read back from the table, and the expected order of the non-unique indexes depends on it.
struct TRow {
  int32_t Code = 0;
  std::string Name;
  int16_t Score = 0;
  std::string Notes;
  int32_t RecordID = 0;
};

// Leaves Notes empty, so Fill opens no memo for such a row and a caller that builds its own buffer
// has nothing to release.
TRow Row(int32_t Code, const std::string& Name, int16_t Score = 0) {
  TRow row;
  row.Code = Code;
  row.Name = Name;
  row.Score = Score;
  return row;
}

// Shared setup and helpers. cursor_ is the cursor under test and the way to the table's counters,
// so Table, State and the lock checks need it open. Helpers that raise let the error through, so
// that ErrorOf can turn it into a code.
class RecordChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Parts", folder_.path() + "/", false, false);
    // The last argument places the fields one after another with one extra byte each: 25 + 4 + 1 =
    // 30, 30 + 4 + 1 = 35, 35 + 21 + 1 = 57, 57 + 2 + 1 = 60. EvenCode relies on this layout when
    // it reads Code straight from the record.
    std::vector<TFieldDefinition> fields = {
        MakeFieldDefinition(kChangesID, "ID", kDataTypeInteger, kSubTypeAutoInc, 0, 4, 25),
        MakeFieldDefinition(kChangesCode, "Code", kDataTypeInteger, 0, 0, 4, 30),
        MakeFieldDefinition(kChangesName, "Name", kDataTypeString, 0, 20, 21, 35),
        MakeFieldDefinition(kScore, "Score", kDataTypeSmallInt, 0, 0, 2, 57),
        MakeFieldDefinition(kChangesNotes, "Notes", kDataTypeBlob, kSubTypeMemo, 0, 8, 60),
    };
    fields[kChangesCode - 1].Required = true;
    fields[kChangesName - 1].Minimum = "A";
    fields[kScore - 1].Maximum = "1000";
    // A key takes its field's size plus one byte, 5 for the two integers. The non-unique indexes
    // take 4 bytes more: 2 + 1 + 4 = 7 for Score and 21 + 1 + 4 = 26 for Name.
    const std::vector<TIndexDefinition> indexes = {
        Index("", kChangesID, 5, true, false), Index("ByCode", kChangesCode, 5, true, false),
        Index("ByScore", kScore, 3 + 4, false, true),
        Index("ByName", kChangesName, 22 + 4, false, false)};
    TDataTable& table = directory_->CreateDataTable(kChangesTable, 0, 1, 0, false, "", "", 1024,
                                                    512, -1, fields, indexes, false, false, false);
    // The full-text index is not in the list above; its definition is fetched from the new table,
    // given its fields and written back. This happens before the table is closed, so the cursor
    // opened below already works with it.
    TIndexDefinition text = table.GetIndexDefinition(kTextIndexPos);
    text.KeyFieldCount = memoTextIndexed_ ? 2 : 1;
    text.KeyFields[0] = kChangesName;
    text.KeyFields[1] = memoTextIndexed_ ? kChangesNotes : 0;
    table.SetIndexDefinition(kTextIndexPos, text);
    table.IndexFile().WriteIndexDefinitions(true);
    directory_->CloseDataTable(table, true, false, false, false);
    cursor_ = OpenCursor(false);
  }
  // The cursors refer to the directory, so they go before the session is closed. The callbacks are
  // cleared because the engine object is shared between tests, while the context pointers they
  // were given lead to locals of a test body that has ended.
  void TearDown() override {
    cursors_.clear();
    cursor_.reset();
    GetDataEngine().SetErrorCallback(nullptr, nullptr);
    GetDataEngine().SetTriggerCallback(nullptr, nullptr);
    GetDataSessions().CloseDataSession(session_);
  }

  // Describes an index on a single field. The direction is set twice, for the key as a whole and
  // for its one field, and the two must agree.
  static TIndexDefinition Index(const std::string& Name, uint16_t Field, uint16_t KeySize,
                                bool Unique, bool Descending) {
    TIndexDefinition index;
    index.IndexName = Name;
    index.KeySize = KeySize;
    index.KeyUnique = Unique;
    index.KeyDescending = Descending;
    index.KeyDescendingFields[0] = Descending;
    index.KeyFieldCount = 1;
    index.KeyFields[0] = Field;
    return index;
  }

  // The caller owns the cursor. An exclusive one needs the table to itself, so tests that ask for
  // it reset cursor_ first.
  std::unique_ptr<TDataCursor> OpenCursor(bool Exclusive) {
    auto cursor = std::make_unique<TDataCursor>(*directory_);
    cursor->SetTableName(kChangesTable);
    cursor->SetExclusive(Exclusive);
    cursor->OpenCursor();
    return cursor;
  }
  // Adds a shared cursor in the same session. The reference stays good when more are added, since
  // the vector moves the pointers and not the cursors, and it ends in TearDown.
  TDataCursor& Other() {
    cursors_.push_back(OpenCursor(false));
    return *cursors_.back();
  }
  TDataTable& Table() { return *cursor_->DataTable(); }

  // A record buffer with the row's values; ID blank unless given.
  std::vector<uint8_t> Buffer(TDataCursor& Cursor, const TRow& Row,
                              std::optional<int32_t> ID = {}) {
    // Starts from zeros, so a field that is not put, such as ID when none is given, stays as a new
    // record has it. If the row has notes, the buffer comes back with an open memo that the caller
    // must release.
    std::vector<uint8_t> buffer(Cursor.RecordSize(), 0);
    Fill(Cursor, buffer, Row, ID);
    return buffer;
  }
  // Writes the row over whatever the buffer holds, so it serves both a new record and the image of
  // an existing one. ID is touched only when given.
  void Fill(TDataCursor& Cursor, std::vector<uint8_t>& Buffer, const TRow& Row,
            std::optional<int32_t> ID = {}) {
    if (ID) Cursor.PutField(kChangesID, Buffer.data(), &*ID, false, false);
    Cursor.PutField(kChangesCode, Buffer.data(), &Row.Code, false, false);
    char name[21] = {};
    // Copies at most 20 characters into 21 zeroed bytes, so the text is still terminated when the
    // name is 20 characters or longer.
    std::strncpy(name, Row.Name.c_str(), 20);
    Cursor.PutField(kChangesName, Buffer.data(), name, false, false);
    Cursor.PutField(kScore, Buffer.data(), &Row.Score, false, false);
    // Without notes the memo in the buffer is left alone. For a modify this means that the stored
    // memo keeps its value rather than being emptied.
    if (Row.Notes.empty()) return;
    int32_t size = 0;
    Cursor.OpenBlob(kChangesNotes, Buffer.data(), TDataCursor::kBlobOpenWrite, false, false, size);
    // Cuts the old value to nothing before writing; otherwise a shorter new text would leave the
    // end of the old one behind it.
    Cursor.TruncateBlob(kChangesNotes, Buffer.data(), 0, false);
    Cursor.PutBlob(kChangesNotes, Buffer.data(), 0, Row.Notes.data(),
                   static_cast<int32_t>(Row.Notes.size()), false);
  }
  // Gives back the memo value Fill opened.
  void Release(TDataCursor& Cursor, std::vector<uint8_t>& Buffer) {
    // Fill opens no memo for a row without notes, so the handle is checked before it is freed.
    // This lets the callers release without knowing what the row held.
    if (Cursor.ValidBlobHandle(kChangesNotes, Buffer.data(), false))
      Cursor.FreeBlob(kChangesNotes, Buffer.data(), false);
  }
  template <class T>
  static T Value(TDataCursor& Cursor, uint16_t Field, const uint8_t* Buffer) {
    // T must have the field's stored size, int32_t for ID and Code and int16_t for Score, since
    // GetField writes through the pointer. The blank flag is dropped, so a caller can't tell a
    // blank field from a value here.
    T value{};
    bool blank = true;
    Cursor.GetField(Field, Buffer, &value, blank);
    return value;
  }
  // Takes the buffer by value because opening the memo works on the buffer itself; the caller's
  // image stays fit for later checks.
  TRow RowOf(TDataCursor& Cursor, std::vector<uint8_t> Buffer) {
    TRow row;
    row.Code = Value<int32_t>(Cursor, kChangesCode, Buffer.data());
    char name[21] = {};
    bool blank = true;
    Cursor.GetField(kChangesName, Buffer.data(), name, blank);
    row.Name = name;
    row.Score = Value<int16_t>(Cursor, kScore, Buffer.data());
    row.RecordID = TDataCursor::GetRecordID(Buffer.data());
    int32_t size = 0;
    Cursor.OpenBlob(kChangesNotes, Buffer.data(), TDataCursor::kBlobOpenRead, false, false, size);
    // The text is sized from the length that OpenBlob reported, so GetBlob has room for the whole
    // memo in one read.
    row.Notes.resize(size);
    int32_t read = 0;
    Cursor.GetBlob(kChangesNotes, Buffer.data(), 0, row.Notes.data(), size, read, false);
    Cursor.FreeBlob(kChangesNotes, Buffer.data(), false);
    return row;
  }

  // The record with this ID becomes current (primary index).
  bool GoTo(TDataCursor& Cursor, int32_t ID) {
    // Leaves the cursor on the primary index whatever was selected before, so a test that depends
    // on another index must select it again afterwards. The seek and the refresh share one read
    // lock, so both see the same state of the table.
    Cursor.SelectIndex(0);
    Cursor.ReadLockOrDetectChanges();
    const bool found = Cursor.ExactSeek(KeyOf(ID).data());
    Cursor.RefreshCurrentRecord(0);
    Cursor.ReadUnlockTable();
    return found;
  }
  // The current record as the caller reads it.
  std::vector<uint8_t> Current(TDataCursor& Cursor, bool LockIt = false) {
    std::vector<uint8_t> buffer(Cursor.RecordSize());
    // A locked read hands in the cursor's own image of the record instead of zeros. A plain read
    // needs no such start, as it only fills the buffer.
    if (LockIt) std::memcpy(buffer.data(), Cursor.CurrentRecord()->Buffer(), buffer.size());
    EXPECT_EQ(Cursor.GetCurrentRecord(buffer.data(), LockIt), 0);
    return buffer;
  }
  // Returns the ID by reading the cursor's current record, which works because a successful append
  // leaves the cursor on the new record. With no ID given, this is how a test learns the number
  // assigned.
  int32_t Append(TDataCursor& Cursor, const TRow& Row, std::optional<int32_t> ID = {}) {
    std::vector<uint8_t> buffer = Buffer(Cursor, Row, ID);
    try {
      Cursor.AppendRecord(buffer.data(), true, true, false, false, false);
    } catch (...) {
      // The memo opened by Fill is freed on the failing path too, and the error goes on to the
      // caller, which checks its code.
      Release(Cursor, buffer);
      throw;
    }
    Release(Cursor, buffer);
    return Value<int32_t>(Cursor, kChangesID, Cursor.CurrentRecord()->Buffer());
  }
  void Modify(TDataCursor& Cursor, int32_t ID, const TRow& Row) {
    ASSERT_TRUE(GoTo(Cursor, ID));
    // Reads with LockIt, so in the pessimistic protocol the record is locked from here on. A lock
    // held by another cursor raises at this line, before there is a memo to release or an edit to
    // cancel.
    std::vector<uint8_t> buffer = Current(Cursor, true);
    Fill(Cursor, buffer, Row);
    try {
      Cursor.ModifyRecord(buffer.data(), true, true, false);
    } catch (...) {
      Release(Cursor, buffer);
      // A failed modify keeps the edit open for a retry. Cancelling ends it, so that neither the
      // kept copy of the record nor its lock carries over into the next step of a test.
      Cursor.CancelRecord();
      throw;
    }
    Release(Cursor, buffer);
  }
  // The copy handed to DeleteRecord is read just before, so it matches the stored record.
  // TwoCursorsDetectEachOthersChanges passes an older copy to see the delete refused.
  void Delete(TDataCursor& Cursor, int32_t ID) {
    ASSERT_TRUE(GoTo(Cursor, ID));
    std::vector<uint8_t> buffer = Current(Cursor);
    Cursor.DeleteRecord(buffer.data(), true);
  }

  // What must not move when a change fails.
  struct TState {
    int32_t RecordCount, FreeHead, LastRecordID, LastAutoIncID, RecordsUsed;
    // The defaulted comparison also supplies equality over the five counters, which is what
    // EXPECT_EQ uses to compare a state before and after.
    auto operator<=>(const TState&) const = default;
  };
  // Reads through cursor_ even when another cursor made the change; both stand on the same table.
  TState State() {
    TDataTable& table = Table();
    return {table.RecordCount(), table.GetNextFreeRecordNumber(), table.GetLastRecordID(),
            table.GetLastAutoIncID(), table.PhysicalRecordsUsed()};
  }
  bool WriteLocked() {
    const TDataTableLocks* locks = Table().DataTableLocks();
    // A table without a lock object counts as not write-locked.
    return locks != nullptr && locks->LockStates().Contains(lsWriteLocked);
  }
  bool AnyRecordLocked() {
    // Looks one slot past the end as well, where an append that was undone would have put its
    // record. With 3 slots in use, slots 1 to 4 are checked.
    for (int32_t record = 1; record <= Table().PhysicalRecordsUsed() + 1; ++record)
      if (Table().RecordIsLocked(record)) return true;
    return false;
  }

  // The IDs in the order of index Slot.
  std::vector<int32_t> Scan(TDataCursor& Cursor, uint8_t Slot) {
    std::vector<int32_t> ids;
    Cursor.SelectIndex(Slot);
    Cursor.ReadLockOrDetectChanges();
    Cursor.PositionFirst();
    Cursor.RefreshCurrentRecord(0);
    // Begin and end at once mean that no record is visible, so an empty table gives an empty list.
    // The size limit ends the walk one entry after the model's count: with 3 rows at most 4 IDs
    // are taken, so a looping index shows up as a mismatch and not as a hang.
    while (!(Cursor.IsBOF() && Cursor.IsEOF()) && ids.size() <= model_.size()) {
      ids.push_back(Value<int32_t>(Cursor, kChangesID, Cursor.CurrentRecord()->Buffer()));
      Cursor.MoveBy(1);
      // The end is checked before the refresh, since past the last entry there is no record to
      // read.
      if (Cursor.IsEOF()) break;
      Cursor.RefreshCurrentRecord(0);
    }
    Cursor.ReadUnlockTable();
    // Returns to the primary index, so the selected slot does not leak into the next check.
    Cursor.SelectIndex(0);
    return ids;
  }
  // The model's IDs in the order of index Slot.
  std::vector<int32_t> Expected(uint8_t Slot) {
    // Each row gets a sort key with a number, a text and a RecordID, and each index fills in the
    // parts it orders by. The non-unique indexes need RecordID to settle ties, so the model's rows
    // must carry the stored one.
    std::vector<std::pair<std::tuple<int64_t, std::string, int32_t>, int32_t>> keyed;
    for (const auto& [id, row] : model_) {
      std::tuple<int64_t, std::string, int32_t> key;
      if (Slot == 0) key = {id, "", 0};
      if (Slot == kByCode) key = {row.Code, "", 0};
      // Negating the score turns an ascending sort into a descending one: scores 40, 10 and 25
      // give -40, -10 and -25, so the order is 40, 25, 10. Equal scores still go by rising
      // RecordID.
      if (Slot == kByScore) key = {-row.Score, "", row.RecordID};
      if (Slot == kByChangesName) key = {0, row.Name, row.RecordID};
      keyed.push_back({key, id});
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<int32_t> ids;
    for (const auto& entry : keyed) ids.push_back(entry.second);
    return ids;
  }
  // Every index sound and in the model's order, the records and counts the
  // model's.
  void ExpectModel(TDataCursor& Cursor) {
    // The checks read through the caches outside any change: a miss takes
    // the read lock, which this hold gives back.
    struct TReadHold {
      // Tied to the scope because the assertions below can leave the function early; the read lock
      // is given back on those paths too.
      explicit TReadHold(TDataCursor& Cursor) : Held(Cursor) { Held.ReadLockTable(); }
      ~TReadHold() { Held.ReadUnlockTable(); }
      TDataCursor& Held;
    } hold(Cursor);
    // Stops the check here when the counts differ, as the comparisons below would then only repeat
    // the same failure for every index.
    ASSERT_EQ(Table().RecordCount(), static_cast<int32_t>(model_.size()));
    for (uint8_t slot : {uint8_t{0}, kByCode, kByScore, kByChangesName, kTextIndexPos}) {
      TIndexKeyDescription description;
      description.LoadIndexDescription(Table(), slot);
      // A memo's words are not counted: one key a record is the name's.
      std::optional<int64_t> keys = static_cast<int64_t>(model_.size());
      // With the memo indexed, the number of text keys depends on its words, so the count is not
      // compared; the tree's structure still is.
      if (slot == kTextIndexPos && memoTextIndexed_) keys.reset();
      EXPECT_EQ(CheckIndexTree(Table(), description, &Cursor, {.ExpectedKeyCount = keys}), "")
          << "slot " << int(slot);
      if (slot != kTextIndexPos) {
        // The full-text index is left out because Expected has no order for it. Its keys are
        // checked record by record further down.
        EXPECT_EQ(Scan(Cursor, slot), Expected(slot)) << "slot " << int(slot);
      }
    }
    EXPECT_EQ(Table().DataFile().CheckFreeChain(), "");
    EXPECT_EQ(Table().BlobFile().CheckFreeChain(), "");
    for (const auto& [id, row] : model_) {
      ASSERT_TRUE(GoTo(Cursor, id));
      // A copy is taken because reading the memo and verifying the text keys both go through the
      // cursor, whose current record buffer belongs to it.
      std::vector<uint8_t> record(Cursor.CurrentRecord()->Buffer(),
                                  Cursor.CurrentRecord()->Buffer() + Cursor.RecordSize());
      const TRow stored = RowOf(Cursor, record);
      EXPECT_EQ(std::tie(stored.Code, stored.Name, stored.Score, stored.Notes),
                std::tie(row.Code, row.Name, row.Score, row.Notes))
          << "ID " << id;
      EXPECT_TRUE(Cursor.VerifyTextIndexKeys(record.data())) << "ID " << id;
      Cursor.SelectIndex(0);
    }
  }
  // The row's RecordID as stored.
  void Remember(TDataCursor& Cursor, int32_t ID, TRow Row) {
    ASSERT_TRUE(GoTo(Cursor, ID));
    // Row is the function's own copy, so filling in the stored RecordID doesn't change the
    // caller's row. A modify replaces the model's earlier entry for the same ID in the next line.
    Row.RecordID = TDataCursor::GetRecordID(Cursor.CurrentRecord()->Buffer());
    model_[ID] = Row;
  }

  TRow RandomRow(std::mt19937& Random, int32_t CodeRange) {
    TRow row;
    row.Code = static_cast<int32_t>(Random() % CodeRange) + 1;
    // Six letters from Q on: never one of the default stop words.
    row.Name = "Q";
    // Five letters out of four give 4 * 4 * 4 * 4 * 4 = 1024 names, so a longer run also meets
    // equal names in the non-unique string index.
    for (int i = 0; i < 5; ++i) row.Name += static_cast<char>('A' + Random() % 4);
    // Scores run from 0 to 1099 and the limit is 1000, so 99 values in 1100, about one row in
    // eleven, fail the Maximum check.
    row.Score = static_cast<int16_t>(Random() % 1100);
    if (Random() % 3 != 0) row.Notes = "notes " + std::to_string(Random() % 100000);
    return row;
  }
  // ExceptID is the record being changed: it may keep its own code, which is a duplicate only when
  // another row has it.
  bool CodeTaken(int32_t Code, int32_t ExceptID) {
    for (const auto& [id, row] : model_)
      if (row.Code == Code && id != ExceptID) return true;
    return false;
  }

  // The full-text index takes the memo's words too.
  bool memoTextIndexed_ = false;
  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
  // Holds the rows the table is expected to contain, by ID. Its order is therefore that of the
  // primary index, and its first entry has the lowest ID.
  std::map<int32_t, TRow> model_;
};

// Random appends, modifies and deletes against a model; a change that fails
// its unique or validity check leaves the counts, the free chain and the
// locks as they were.
TEST_F(RecordChangesTest, RandomChangesKeepEveryIndexAndTheRecordsInStepWithAModel) {
  const int32_t operations = EnvironmentSize("KOLVEX_RECORD_MODEL_OPS", 2000);
  // Half as many codes as operations makes duplicates frequent: the default 2000 operations draw
  // from 1000 codes and are checked every 250, 8 times in all. With 100000 operations the batch is
  // 1000, which gives 100 checks.
  const int32_t codeRange = std::max(operations / 2, 50);
  // A check walks every record: a hundred of them at most.
  const int32_t batch = std::max(250, operations / 100);
  // The fixed seed repeats the same sequence on each run, so the operation number in a failure
  // message can be reached again.
  std::mt19937 random(20261212);
  for (int32_t op = 1; op <= operations; ++op) {
    // Out of ten values, 0 to 4 append, 5 to 7 modify and 8 or 9 delete, so the table tends to
    // grow. An empty model forces an append, as there is nothing to pick for the others.
    const uint32_t kind = model_.empty() ? 0 : random() % 10;
    TRow row = RandomRow(random, codeRange);
    if (kind < 5) {
      // The score is tested first because the order matters when a row breaks both rules: a score
      // of 1050 with a taken code is reported as a validity error, not as a duplicate.
      const uint16_t expected = row.Score > 1000         ? KOLVEX_MAXVALERR
                                : CodeTaken(row.Code, 0) ? KOLVEX_KEYVIOL
                                                         : KOLVEX_NONE;
      const TState before = State();
      int32_t id = 0;
      EXPECT_EQ(ErrorOf([&] { id = Append(*cursor_, row); }), expected) << "op " << op;
      if (expected == KOLVEX_NONE)
        Remember(*cursor_, id, row);
      else
        EXPECT_EQ(State(), before) << "op " << op;
    } else {
      auto it = model_.begin();
      std::advance(it, random() % model_.size());
      const int32_t id = it->first;
      if (kind < 8) {
        // A memo left out of the buffer keeps its value.
        if (row.Notes.empty()) row.Notes = it->second.Notes;
        // The record's own ID is exempt, so drawing the code it already has counts as a valid
        // change.
        const uint16_t expected = row.Score > 1000          ? KOLVEX_MAXVALERR
                                  : CodeTaken(row.Code, id) ? KOLVEX_KEYVIOL
                                                            : KOLVEX_NONE;
        const TState before = State();
        EXPECT_EQ(ErrorOf([&] { Modify(*cursor_, id, row); }), expected) << "op " << op;
        if (expected == KOLVEX_NONE)
          Remember(*cursor_, id, row);
        else
          EXPECT_EQ(State(), before) << "op " << op;
      } else {
        EXPECT_EQ(ErrorOf([&] { Delete(*cursor_, id); }), KOLVEX_NONE) << "op " << op;
        model_.erase(id);
      }
    }
    EXPECT_FALSE(WriteLocked()) << "op " << op;
    EXPECT_FALSE(AnyRecordLocked()) << "op " << op;
    // The last operation is checked even when the total is no multiple of the batch, so the end
    // state doesn't go unchecked.
    if (op % batch == 0 || op == operations) {
      ExpectModel(*cursor_);
      // Once the table and the model differ, later batches would fail for the same reason, so the
      // run ends at the first bad one.
      if (HasFailure()) return;
    }
  }
}

// After an append the cursor stands on the new record at its rank in the
// selected index, wherever the key went: the first or last entry of a leaf,
// either half of a split, a new root; unique, descending and non-unique
// string keys.
TEST_F(RecordChangesTest, AnAppendLeavesTheCursorOnTheNewRecordAtItsRank) {
  enum class TOrder { Ascending, Descending, Shuffled };
  const struct {
    uint8_t Slot;
    TOrder Order;
  } cases[] = {{0, TOrder::Ascending},        {kByCode, TOrder::Ascending},
               {kByCode, TOrder::Descending}, {kByCode, TOrder::Shuffled},
               {kByScore, TOrder::Shuffled},  {kByChangesName, TOrder::Shuffled}};
  constexpr int32_t kRows = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.Slot) + ", order " +
                 std::to_string(static_cast<int>(c.Order)));
    // Delete changes the table and not model_, so walking the map meanwhile is sound; it is
    // cleared afterwards. The slots freed here are there for the next case to reuse.
    for (const auto& [id, row] : model_) Delete(*cursor_, id);
    model_.clear();
    std::vector<int32_t> codes(kRows);
    for (int32_t i = 0; i < kRows; ++i) codes[i] = i + 1;
    std::mt19937 random(c.Slot * 7 + static_cast<int>(c.Order));
    if (c.Order == TOrder::Descending) std::reverse(codes.begin(), codes.end());
    if (c.Order == TOrder::Shuffled) std::shuffle(codes.begin(), codes.end(), random);
    // Selected after the deletions, because GoTo inside Delete switches to the primary index.
    // Append doesn't switch, so this slot stays selected through the loop.
    cursor_->SelectIndex(c.Slot);
    for (int32_t code : codes) {
      TRow row = RandomRow(random, 1);
      row.Code = code;
      // Only 40 different scores for 300 rows, so the descending index has many equal keys and the
      // rank depends on RecordID.
      row.Score = static_cast<int16_t>(random() % 40);
      row.Notes.clear();
      const int32_t id = Append(*cursor_, row);
      const uint8_t* current = cursor_->CurrentRecord()->Buffer();
      ASSERT_EQ(Value<int32_t>(*cursor_, kChangesCode, current), code);
      row.RecordID = TDataCursor::GetRecordID(current);
      // Stored directly and not through Remember, whose seek would select the primary index and
      // move the cursor away from the position being tested.
      model_[id] = row;
      const std::vector<int32_t> order = Expected(c.Slot);
      // Ranks count from 1: a new record found at position 0 of the expected order must be
      // reported as record number 1.
      const auto rank =
          static_cast<int32_t>(std::find(order.begin(), order.end(), id) - order.begin()) + 1;
      ASSERT_FALSE(cursor_->IsBOF() || cursor_->IsEOF()) << "code " << code;
      ASSERT_EQ(cursor_->RecordNumber(), rank) << "code " << code;
    }
    // The position taken is one the steps go on from.
    cursor_->ReadLockOrDetectChanges();
    // Steps back from the record appended last. It is the one with the highest ID, hence
    // model_.rbegin() below. When it is the first in the index there is no neighbour to compare
    // with.
    cursor_->MoveBy(-1);
    cursor_->RefreshCurrentRecord(0);
    cursor_->ReadUnlockTable();
    const std::vector<int32_t> order = Expected(c.Slot);
    const auto last = std::find(order.begin(), order.end(), model_.rbegin()->first);
    if (last != order.begin()) {
      EXPECT_EQ(Value<int32_t>(*cursor_, kChangesID, cursor_->CurrentRecord()->Buffer()),
                *(last - 1));
    }
    ExpectModel(*cursor_);
  }
}

// The full-text index covers the memo as well as the name.
class RecordChangesWithIndexedMemoTest : public RecordChangesTest {
 protected:
  // Set in the constructor because SetUp reads the flag while it creates the table; a change in
  // the test body would come too late.
  RecordChangesWithIndexedMemoTest() { memoTextIndexed_ = true; }
};

// A failure injected after each step of each change leaves the table as it
// was, the memo chains rewritten in place and the memo's words included, for
// a shared cursor, an exclusive one and inside a transaction; the table then
// verifies sound. A retry from the error hook after a failure at the BLOB
// step writes the memo again.
TEST_F(RecordChangesWithIndexedMemoTest, AChangeFailingAtAnyStepChangesNothing) {
  // These names must match the text the cursor passes at its steps. A name that matches nothing
  // would let the change succeed, and the expected error would then be missing.
  const std::vector<std::string> appendSteps = {"free record", "record count", "counters",
                                                "index key",   "text keys",    "blobs"};
  const std::vector<std::string> modifySteps = {"record", "index key", "text keys", "blobs"};
  const std::vector<std::string> deleteSteps = {"record", "index key", "record count",
                                                "text keys and blobs", "free record"};
  // Longer than a BLOB block, so that a rewrite reuses and extends a chain.
  auto longNotes = [](const std::string& Word) {
    // The running length is added to each word to keep them distinct: "fresh0 " is 7 characters,
    // so "fresh7 " follows, then "fresh14 ". The memo thus brings many different words to the
    // full-text index.
    std::string notes;
    while (notes.size() < 1500) notes += Word + std::to_string(notes.size()) + " ";
    return notes;
  };
  enum class TMode { Shared, Exclusive, Transaction };
  for (TMode mode : {TMode::Shared, TMode::Exclusive, TMode::Transaction}) {
    SCOPED_TRACE(mode == TMode::Shared      ? "shared"
                 : mode == TMode::Exclusive ? "exclusive"
                                            : "transaction");
    // The old cursor is closed first. Assigning directly would open the new one while the old one
    // still had the table open, which an exclusive open can't share.
    cursor_.reset();
    cursor_ = OpenCursor(mode == TMode::Exclusive);
    // The transaction stays open through the failures and retries below and is committed near the
    // end of the pass, so here each failed change has to be undone inside it.
    if (mode == TMode::Transaction) directory_->StartTransaction(nullptr);
    std::mt19937 random(7);
    // Rows that pass every check: the failure is the injected one.
    auto validRow = [&] {
      TRow row = RandomRow(random, 1000000);
      row.Score = 5;
      if (row.Notes.empty()) row.Notes = "first notes";
      return row;
    };
    for (int i = 0; i < 3; ++i) {
      TRow row = validRow();
      Remember(*cursor_, Append(*cursor_, row), row);
    }
    // A slot on the free chain, so that appends reuse one and its chain.
    TRow doomedRow = validRow();
    doomedRow.Notes = longNotes("doomed");
    const int32_t doomed = Append(*cursor_, doomedRow);
    Delete(*cursor_, doomed);
    // The fault raises only at the first match but goes on counting, so a retried change passes
    // the step the second time. Wanted is copied, while Seen is the caller's variable, so the
    // fault has to be removed before that variable goes out of scope.
    auto failAt = [&](const std::string& Wanted, int& Seen) {
      return [&, Wanted](const char* Step) {
        if (Step == Wanted && Seen++ == 0) RaiseEngineError(KOLVEX_INDEXCORRUPT);
      };
    };
    for (const std::string& step : appendSteps) {
      SCOPED_TRACE("append at " + step);
      int seen = 0;
      TRecordChangeFaultProbe::Set(*cursor_, failAt(step, seen));
      const TState before = State();
      TRow row = validRow();
      row.Notes = longNotes("fresh");
      EXPECT_EQ(ErrorOf([&] { Append(*cursor_, row); }), KOLVEX_INDEXCORRUPT);
      // Shows that the step was really reached, and once only: without a retry from the hook the
      // append isn't run again.
      EXPECT_EQ(seen, 1);
      EXPECT_EQ(State(), before);
      // Removed before the checks, and before seen ends with this pass of the loop.
      TRecordChangeFaultProbe::Set(*cursor_, {});
      ExpectModel(*cursor_);
    }
    for (const std::string& step : modifySteps) {
      SCOPED_TRACE("modify at " + step);
      int seen = 0;
      TRecordChangeFaultProbe::Set(*cursor_, failAt(step, seen));
      const TState before = State();
      TRow row = validRow();
      row.Notes = longNotes("changed");
      // Each step works on the same first record. This is possible because the modify before it
      // failed and left the record as the model has it.
      EXPECT_EQ(ErrorOf([&] { Modify(*cursor_, model_.begin()->first, row); }),
                KOLVEX_INDEXCORRUPT);
      EXPECT_EQ(State(), before);
      TRecordChangeFaultProbe::Set(*cursor_, {});
      ExpectModel(*cursor_);
    }
    for (const std::string& step : deleteSteps) {
      SCOPED_TRACE("delete at " + step);
      int seen = 0;
      TRecordChangeFaultProbe::Set(*cursor_, failAt(step, seen));
      const TState before = State();
      // The same record is the target at each step, and it is still there for the next one because
      // the delete was undone.
      EXPECT_EQ(ErrorOf([&] { Delete(*cursor_, model_.begin()->first); }), KOLVEX_INDEXCORRUPT);
      EXPECT_EQ(State(), before);
      TRecordChangeFaultProbe::Set(*cursor_, {});
      ExpectModel(*cursor_);
    }
    EXPECT_FALSE(AnyRecordLocked());

    uint8_t retry = 2;
    // The hook is a plain function without captures, so its answer comes through the context
    // pointer; 2 is the answer that runs the change again.
    GetDataEngine().SetErrorCallback(
        &retry, [](void* Response, uint8_t, TDataSession*, TDataDirectory*, TDataCursor*, int32_t,
                   void*, const std::exception&, uint8_t& Answer) {
          Answer = *static_cast<uint8_t*>(Response);
          return true;
        });
    for (bool append : {true, false}) {
      SCOPED_TRACE(append ? "append retried" : "modify retried");
      int seen = 0;
      TRecordChangeFaultProbe::Set(*cursor_, failAt("blobs", seen));
      TRow row = validRow();
      row.Notes = longNotes(append ? "appended" : "retried");
      const int32_t id = append ? Append(*cursor_, row) : model_.begin()->first;
      if (!append) Modify(*cursor_, id, row);
      // One count for the pass that failed and one for the retry that went through, so the change
      // ran exactly twice.
      EXPECT_EQ(seen, 2);
      TRecordChangeFaultProbe::Set(*cursor_, {});
      Remember(*cursor_, id, row);
      ExpectModel(*cursor_);
    }
    // Cleared while retry still exists, and so that a later error reaches the test instead of
    // being answered with another attempt.
    GetDataEngine().SetErrorCallback(nullptr, nullptr);

    // The table goes on working: a change after the failures succeeds.
    TRow row = validRow();
    Remember(*cursor_, Append(*cursor_, row), row);
    ExpectModel(*cursor_);
    if (mode == TMode::Transaction) directory_->CommitTransaction(true, true);
    // Written out, verified on disk, and read back by a fresh cursor.
    cursor_->FlushBuffers(true, false, true, true, true);
    // The verifier opens the table exclusively, so no other cursor may have it open.
    cursor_.reset();
    {
      TDataCursor verifier(*directory_);
      verifier.SetTableName(kChangesTable);
      verifier.SetExclusive(true);
      EXPECT_TRUE(verifier.RepairTable(true, false, false, false, false, false));
    }
    cursor_ = OpenCursor(false);
    ExpectModel(*cursor_);
    // Emptying the table tests the deletion of the reused and rewritten memos as well, and the
    // next mode starts without rows.
    for (const auto& [id, entry] : model_) Delete(*cursor_, id);
    model_.clear();
    ExpectModel(*cursor_);
  }
}

// A change whose undo fails too: a shared cursor drops its unwritten
// buffers, so that the table stays as it is on disk; an exclusive cursor, or
// a transaction that commits, writes the table marked for repair, which
// verification reports and a repair clears.
TEST_F(RecordChangesTest, AChangeWhoseUndoFailsMarksTheTableForRepair) {
  const std::string marked = "Table marked for repair after a change that could not be undone";
  // Runs RepairTable on its own exclusive cursor and collects the lines it reports. The result is
  // true when no error was found. The callers close cursor_ first.
  auto verify = [&](bool VerifyOnly, std::vector<std::string>& Log) {
    TDataCursor verifier(*directory_);
    verifier.SetTableName(kChangesTable);
    verifier.SetExclusive(true);
    verifier.SetLogCallback(&Log, [](void* Lines, const std::string& Line) {
      static_cast<std::vector<std::string>*>(Lines)->push_back(Line);
      return true;
    });
    return verifier.RepairTable(VerifyOnly, false, false, false, false, false);
  };
  enum class TMode { Shared, Exclusive, Transaction };
  for (TMode mode : {TMode::Shared, TMode::Exclusive, TMode::Transaction}) {
    SCOPED_TRACE(mode == TMode::Shared      ? "shared"
                 : mode == TMode::Exclusive ? "exclusive"
                                            : "transaction");
    cursor_.reset();
    cursor_ = OpenCursor(mode == TMode::Exclusive);
    if (mode == TMode::Transaction) directory_->StartTransaction(nullptr);
    for (int32_t code : {1, 2}) {
      TRow row = Row(code, "QKEPT", 3);
      row.Notes = "kept notes";
      Remember(*cursor_, Append(*cursor_, row), row);
    }
    // Fails the change at its index key and then fails the undo that follows. Unlike failAt it
    // raises each time it meets one of these steps.
    TRecordChangeFaultProbe::Set(*cursor_, [](const char* Step) {
      if (std::string(Step) == "index key" || std::string(Step) == "undo")
        RaiseEngineError(KOLVEX_INDEXCORRUPT);
    });
    // The caller sees the error of the change, even though the undo failed after it.
    EXPECT_EQ(ErrorOf([&] { Append(*cursor_, Row(3, "QLOST", 3)); }), KOLVEX_INDEXCORRUPT);
    TRecordChangeFaultProbe::Set(*cursor_, {});
    const bool markable = mode != TMode::Shared;
    EXPECT_EQ(Table().DataFile().NeedsRepair(), markable);
    if (mode == TMode::Transaction) directory_->CommitTransaction(true, true);
    cursor_->FlushBuffers(true, false, true, true, true);
    cursor_.reset();

    std::vector<std::string> log;
    // Verification finds nothing for the shared cursor and one error for the other two, so the
    // expected result is the opposite of markable.
    EXPECT_EQ(verify(true, log), !markable);
    EXPECT_EQ(std::count(log.begin(), log.end(), marked), markable ? 1 : 0);
    if (markable) {
      log.clear();
      // The repair returns false because it found an error, although it fixed it; the verification
      // after it returns true. The log is cleared between runs, as the counts compare whole lines
      // of a single run.
      EXPECT_FALSE(verify(false, log));
      EXPECT_EQ(std::count(log.begin(), log.end(), marked + ", error fixed"), 1);
      log.clear();
      EXPECT_TRUE(verify(true, log));
    }
    cursor_ = OpenCursor(false);
    // The model has only the two rows added before the fault, so this also shows that the row with
    // code 3 is gone from the records and the indexes.
    ExpectModel(*cursor_);
    for (const auto& [id, entry] : model_) Delete(*cursor_, id);
    model_.clear();
  }
}

// Modify and delete without a current record raise KOLVEX_NOCURRREC before
// they fire a trigger, lock or compare anything.
TEST_F(RecordChangesTest, ChangesWithoutACurrentRecordRaiseBeforeLockingAnything) {
  int triggers = 0;
  GetDataEngine().SetTriggerCallback(
      &triggers, [](void* Count, uint8_t, TDataSession*, TDataDirectory*, TDataCursor*, int32_t,
                    void*, const void*) {
        ++*static_cast<int*>(Count);
        return true;
      });
  cursor_->SetToBegin();
  ASSERT_TRUE(cursor_->IsBOF() && cursor_->IsEOF());
  // Filled with a byte other than zero, so the comparison below can show that the buffer was
  // cleared and not just left alone.
  std::vector<uint8_t> buffer(cursor_->RecordSize(), 0xAB);
  // Reading without a current record returns the code, while the modify and delete below raise it.
  EXPECT_EQ(cursor_->GetCurrentRecord(buffer.data(), true), KOLVEX_NOCURRREC);
  EXPECT_EQ(buffer, std::vector<uint8_t>(cursor_->RecordSize(), 0));
  EXPECT_EQ(ErrorOf([&] { cursor_->ModifyRecord(buffer.data(), true, true, false); }),
            KOLVEX_NOCURRREC);
  buffer.assign(buffer.size(), 0xAB);
  EXPECT_EQ(ErrorOf([&] { cursor_->DeleteRecord(buffer.data(), true); }), KOLVEX_NOCURRREC);
  EXPECT_EQ(buffer, std::vector<uint8_t>(cursor_->RecordSize(), 0));
  EXPECT_EQ(triggers, 0);
  EXPECT_FALSE(WriteLocked());
  EXPECT_FALSE(AnyRecordLocked());
}

// A duplicate names its index, "Primary" for the unnamed primary index.
TEST_F(RecordChangesTest, ADuplicateKeyNamesItsIndex) {
  const int32_t id = Append(*cursor_, Row(7, "QALPHA", 1));
  struct TCase {
    std::optional<int32_t> ID;
    int32_t Code;
    std::string IndexName;
  };
  // The first case reuses the ID with a free code, so only the primary index can object; the
  // second leaves the ID out and repeats code 7, so only ByCode can.
  for (const TCase& each : {TCase{id, 8, "Primary"}, TCase{{}, 7, "ByCode"}}) {
    const TState before = State();
    std::vector<uint8_t> buffer = Buffer(*cursor_, Row(each.Code, "QBETA"), each.ID);
    // Caught here and not through ErrorOf, because the index and table names are read from the
    // exception itself.
    try {
      cursor_->AppendRecord(buffer.data(), true, true, false, false, false);
      ADD_FAILURE() << "no duplicate found";
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KOLVEX_KEYVIOL);
      EXPECT_EQ(e.ErrorIndexName, each.IndexName);
      EXPECT_EQ(e.ErrorTableName, kChangesTable);
    }
    EXPECT_EQ(State(), before);
    EXPECT_FALSE(AnyRecordLocked());
  }
}

// Required, Minimum and Maximum, and the limits of each type.
TEST_F(RecordChangesTest, ValidityChecksAndFieldLimits) {
  struct TAppendCase {
    TRow Row;
    bool CodeBlank;
    uint16_t Expected;
  };
  // Both sides of the limit are covered: a score of 1001 is refused and 1000 accepted, so Maximum
  // is inclusive. The empty name sorts before "A" and fails Minimum.
  for (const TAppendCase& each : {
           TAppendCase{Row(1, "", 1), false, KOLVEX_MINVALERR},
           TAppendCase{Row(2, "QX", 1), true, KOLVEX_REQDERR},
           TAppendCase{Row(3, "QX", 1001), false, KOLVEX_MAXVALERR},
           TAppendCase{Row(4, "QX", 1000), false, KOLVEX_NONE},
       }) {
    std::vector<uint8_t> buffer = Buffer(*cursor_, each.Row);
    // A null value pointer makes the field blank, which is what Required refuses.
    if (each.CodeBlank) cursor_->PutField(kChangesCode, buffer.data(), nullptr, false, false);
    EXPECT_EQ(
        ErrorOf([&] { cursor_->AppendRecord(buffer.data(), true, true, false, false, false); }),
        each.Expected)
        << each.Row.Code;
  }
  // A blank Score (an integer with a limit) passes.
  std::vector<uint8_t> buffer = Buffer(*cursor_, Row(5, "QY"));
  cursor_->PutField(kScore, buffer.data(), nullptr, false, false);
  EXPECT_EQ(ErrorOf([&] { cursor_->AppendRecord(buffer.data(), true, true, false, false, false); }),
            KOLVEX_NONE);

  struct TLimitCase {
    uint8_t DataType;
    std::string Limit;
    uint8_t Kind;
    std::vector<uint8_t> Value;
    bool Passes;
  };
  auto int32Image = [](int32_t V) {
    std::vector<uint8_t> image(4);
    std::memcpy(image.data(), &V, 4);
    return image;
  };
  const auto minimum = TDataCursor::kLimitMinimum;
  const auto maximum = TDataCursor::kLimitMaximum;
  // Times are in milliseconds: "08:00" is 28800000, so 9 * 3600000 + 1800000 = 34200000 (09:30)
  // passes as a minimum and 7 * 3600000 + 900000 = 26100000 (07:15) doesn't. False ranks below
  // True, an empty string below "A", and a value equal to its limit passes.
  for (const TLimitCase& each : {
           TLimitCase{kDataTypeTime, "08:00", minimum, int32Image(9 * 3600000 + 1800000), true},
           TLimitCase{kDataTypeTime, "08:00", minimum, int32Image(7 * 3600000 + 900000), false},
           TLimitCase{kDataTypeBoolean, "True", minimum, {0, 0}, false},
           TLimitCase{kDataTypeBoolean, "True", minimum, {1, 0}, true},
           TLimitCase{kDataTypeBoolean, "False", maximum, {1, 0}, false},
           TLimitCase{kDataTypeInteger, "-5", minimum, int32Image(-5), true},
           TLimitCase{kDataTypeInteger, "-5", maximum, int32Image(-4), false},
           TLimitCase{kDataTypeString, "A", minimum, std::vector<uint8_t>(21, 0), false},
           TLimitCase{kDataTypeString, "M", maximum, {'M', 0}, true},
       }) {
    const uint16_t size = static_cast<uint16_t>(each.Value.size());
    const TFieldDefinition field = MakeFieldDefinition(1, "F", each.DataType, 0, 0, size, 25);
    EXPECT_EQ(cursor_->CheckFieldLimit(each.Limit, each.Kind, field, each.Value.data()),
              each.Passes)
        << int(each.DataType) << " " << each.Limit;
  }
}

// Auto-increment values: a given one is kept and raises the counter; after
// the largest the next is 1 and the counter restarts from it. RecordIDs do
// not wrap: a table that used them all up refuses new records.
TEST_F(RecordChangesTest, AutoIncrementWrapsAndRecordIDsRefuseToWrap) {
  const int32_t given = Append(*cursor_, Row(1, "QA"), 500);
  EXPECT_EQ(given, 500);
  EXPECT_EQ(cursor_->LastAutoIncID(), 500);
  EXPECT_EQ(session_->SessionLastAutoInc(), 500);
  EXPECT_EQ(Append(*cursor_, Row(2, "QB")), 501);
  {
    testing::TTableWriteLock lock(Table());
    // The counter is set directly under the table's write lock and flushed. The inner scope ends
    // the lock before the append below takes its own.
    Table().SetLastAutoIncID(std::numeric_limits<int32_t>::max());
    Table().FlushBuffers(false, true);
  }
  EXPECT_EQ(Append(*cursor_, Row(3, "QC")), 1);
  EXPECT_EQ(cursor_->LastAutoIncID(), 1);
  {
    testing::TTableWriteLock lock(Table());
    // Same method for the RecordID counter, but here the next append must be refused and leave the
    // counters as they are.
    Table().SetLastRecordID(std::numeric_limits<int32_t>::max());
    Table().FlushBuffers(false, true);
  }
  const TState before = State();
  EXPECT_EQ(ErrorOf([&] { Append(*cursor_, Row(4, "QD")); }), KOLVEX_TABLEFULL);
  EXPECT_EQ(State(), before);
  EXPECT_FALSE(AnyRecordLocked());
}

// Two cursors: an optimistic edit finds the other cursor's change at
// ModifyRecord; a pessimistic edit holds the record; a delete with an
// outdated copy fails in both protocols.
TEST_F(RecordChangesTest, TwoCursorsDetectEachOthersChanges) {
  const int32_t id = Append(*cursor_, Row(1, "QFIRST", 3));
  TDataCursor& other = Other();

  session_->SetLockProtocol(lpOptimistic);
  ASSERT_TRUE(GoTo(*cursor_, id));
  // Asks for a lock, but in the optimistic protocol this doesn't keep others out: the other
  // cursor's change in the next line succeeds.
  std::vector<uint8_t> mine = Current(*cursor_, true);
  Modify(other, id, Row(2, "QOTHER", 4));
  Fill(*cursor_, mine, Row(3, "QMINE", 5));
  EXPECT_EQ(ErrorOf([&] { cursor_->ModifyRecord(mine.data(), true, true, false); }),
            KOLVEX_KEYORRECDELETED);
  EXPECT_NE(cursor_->LastRecord()->Size(), 0) << "kept for a retry or CancelRecord";
  EXPECT_FALSE(AnyRecordLocked());
  cursor_->CancelRecord();
  EXPECT_EQ(cursor_->LastRecord()->Size(), 0);

  // The protocol belongs to the session, so it applies to both cursors at once.
  session_->SetLockProtocol(lpPessimistic);
  ASSERT_TRUE(GoTo(*cursor_, id));
  mine = Current(*cursor_, true);
  EXPECT_TRUE(Table().RecordIsLocked(cursor_->PhysicalRecordNumber()));
  // The other cursor can't lock the record while this one is editing it, so its change is refused
  // at the start instead of being found at the end as above.
  EXPECT_EQ(ErrorOf([&] { Modify(other, id, Row(9, "QOTHER")); }), KOLVEX_RECLOCKFAILED);
  Fill(*cursor_, mine, Row(3, "QMINE", 5));
  cursor_->ModifyRecord(mine.data(), true, true, false);
  EXPECT_FALSE(AnyRecordLocked());

  for (uint8_t protocol : {lpPessimistic, lpOptimistic}) {
    session_->SetLockProtocol(protocol);
    ASSERT_TRUE(GoTo(*cursor_, id));
    std::vector<uint8_t> outdated = Current(*cursor_);
    // Adding the protocol to the code makes the two passes write different values, so the copy
    // taken before is outdated in both.
    Modify(other, id, Row(10 + protocol, "QAGAIN"));
    // Brings the cursor itself up to date, which leaves the caller's buffer as the only outdated
    // copy. The refusal therefore comes from comparing that buffer with the record.
    ASSERT_TRUE(GoTo(*cursor_, id));
    EXPECT_EQ(ErrorOf([&] { cursor_->DeleteRecord(outdated.data(), true); }),
              KOLVEX_KEYORRECDELETED);
    EXPECT_FALSE(AnyRecordLocked());
    EXPECT_FALSE(WriteLocked());
    EXPECT_EQ(Table().RecordCount(), 1);
  }
}

// What the two hooks record, and the answer the error hook gives: 2 runs the change again, 1
// aborts it. The hooks reach it through their context pointer.
struct THookLog {
  std::vector<uint8_t> Triggers;
  int Errors = 0;
  uint8_t Response = 2;
};

// An error hook that answers retry runs the append again from its
// before-insert trigger; abort ends it silently.
TEST_F(RecordChangesTest, TheErrorHookRetriesFromTheBeforeTriggerOrAborts) {
  Append(*cursor_, Row(1, "QONE"));
  THookLog log;
  GetDataEngine().SetTriggerCallback(
      &log, [](void* Log, uint8_t Type, TDataSession*, TDataDirectory*, TDataCursor*, int32_t,
               void*, const void*) {
        static_cast<THookLog*>(Log)->Triggers.push_back(Type);
        return true;
      });
  GetDataEngine().SetErrorCallback(
      &log,
      [](void* Log, uint8_t ErrorType, TDataSession*, TDataDirectory*, TDataCursor* Cursor,
         int32_t RecordNumber, void* RecordBuffer, const std::exception& E, uint8_t& Response) {
        auto& hook = *static_cast<THookLog*>(Log);
        ++hook.Errors;
        EXPECT_EQ(ErrorType, 0);
        // An append that failed has no record yet, so the hook is given -1 as its number.
        EXPECT_EQ(RecordNumber, -1);
        EXPECT_EQ(ConvertExceptionToCode(E), KOLVEX_KEYVIOL);
        // The retry takes a code that is free.
        const int32_t code = 2;
        // The hook corrects the caller's buffer in place, so the retry appends the row with code 2
        // and no longer meets the duplicate on 1.
        Cursor->PutField(kChangesCode, static_cast<uint8_t*>(RecordBuffer), &code, false, false);
        Response = hook.Response;
        return true;
      });
  EXPECT_EQ(ErrorOf([&] { Append(*cursor_, Row(1, "QTWO")); }), KOLVEX_NONE);
  EXPECT_EQ(log.Errors, 1);
  // The before-insert trigger, 0, fires for both attempts; the after-insert trigger, 1, only for
  // the one that succeeded.
  EXPECT_EQ(log.Triggers, (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(Table().RecordCount(), 2);

  log.Response = 1;
  // The hook puts the code right here as well, but the abort ends the append before another
  // attempt, so the count stays at 2.
  EXPECT_THROW(Append(*cursor_, Row(1, "QTHREE")), EKolvexAbort);
  EXPECT_EQ(Table().RecordCount(), 2);
  EXPECT_FALSE(AnyRecordLocked());
}

bool EvenCode(void*, int32_t, const uint8_t* RecordBuffer, int32_t) {
  int32_t code = 0;
  // Code is placed at 30 and its value starts one byte later, hence 31. A change to the field
  // layout in SetUp must be followed here.
  std::memcpy(&code, RecordBuffer + 31, 4);
  return code % 2 == 0;
}

// Changes keep a callback filter's count and visible records right.
TEST_F(RecordChangesTest, ChangesKeepAFiltersCount) {
  for (int32_t code = 1; code <= 6; ++code)
    Append(*cursor_, Row(code, "QN" + std::string(1, char('A' + code))));
  int32_t handle = 0;
  cursor_->AddCallbackFilter(nullptr, &EvenCode, false, handle);
  cursor_->ActivateFilter(handle);
  // Of the codes 1 to 6, the even ones 2, 4 and 6 pass.
  EXPECT_EQ(cursor_->FilterRecordCount(), 3);
  const int32_t id = Append(*cursor_, Row(8, "QEIGHT"));
  EXPECT_EQ(cursor_->FilterRecordCount(), 4);
  Append(*cursor_, Row(9, "QNINE"));
  EXPECT_EQ(cursor_->FilterRecordCount(), 4);
  Modify(*cursor_, id, Row(11, "QELEVEN"));
  EXPECT_EQ(cursor_->FilterRecordCount(), 3);
  // The record has code 11 at this point and is hidden by the filter, yet GoTo must still reach it
  // by its key; the change to 12 makes it visible again.
  Modify(*cursor_, id, Row(12, "QTWELVE"));
  EXPECT_EQ(cursor_->FilterRecordCount(), 4);
  Delete(*cursor_, id);
  EXPECT_EQ(cursor_->FilterRecordCount(), 3);
  // With the filter active RecordCount gives the visible records: the table holds 7 rows, codes 1
  // to 6 and 9, and 3 of them are even.
  EXPECT_EQ(cursor_->RecordCount(), 3);
}

// The parameter buffer of the block operations: ID left as it is, the
// other fields given.
std::vector<uint8_t> BlockParams(const TRow& Row) {
  // Each field is a presence byte followed by its value, and an absent field still takes its full
  // size so that the later ones keep their place. Up to Score that is 5 + 5 + 22 + 3 = 35 bytes.
  std::vector<uint8_t> params;
  auto add = [&](bool Present, const void* Bytes, std::size_t Size) {
    params.push_back(Present ? 1 : 0);
    const auto* bytes = static_cast<const uint8_t*>(Bytes);
    params.insert(params.end(), bytes, bytes + Size);
  };
  const int32_t none = 0;
  add(false, &none, 4);
  add(true, &Row.Code, 4);
  char name[21] = {};
  std::strncpy(name, Row.Name.c_str(), 20);
  add(true, name, 21);
  add(true, &Row.Score, 2);
  const int32_t count = static_cast<int32_t>(Row.Notes.size());
  // The memo is passed as a length and a pointer, not as a copy, so the row must live until the
  // block call returns. A temporary row built within the call expression does.
  const char* notes = Row.Notes.data();
  params.push_back(1);
  params.insert(params.end(), reinterpret_cast<const uint8_t*>(&count),
                reinterpret_cast<const uint8_t*>(&count) + 4);
  params.insert(params.end(), reinterpret_cast<const uint8_t*>(&notes),
                reinterpret_cast<const uint8_t*>(&notes) + sizeof notes);
  return params;
}

// The block operations report each record's outcome in its header instead
// of raising.
TEST_F(RecordChangesTest, BlockChangesReportEachOutcomeInTheRecord) {
  const int32_t bookmarkSize = cursor_->BookmarkSize();
  std::vector<uint8_t> bookmark(bookmarkSize);
  std::vector<uint8_t> record(cursor_->RecordSize(), 0);
  // Starts at -1, a count no call reports, so a call that left it unset would be noticed.
  int32_t done = -1;
  TRow first = Row(1, "QFIRST", 10);
  first.Notes = "block notes";
  cursor_->AddRecordBlock(done, BlockParams(first).data(), record.data(), bookmark.data());
  EXPECT_EQ(done, 1);
  EXPECT_EQ(TDataCursor::GetRecordStatus(record.data()), 0);
  const int32_t firstID = Value<int32_t>(*cursor_, kChangesID, cursor_->CurrentRecord()->Buffer());
  EXPECT_EQ(bookmark, KeyOf(firstID));
  Remember(*cursor_, firstID, first);

  std::fill(record.begin(), record.end(), 0);
  cursor_->AddRecordBlock(done, BlockParams(Row(1, "QDUP")).data(), record.data(), bookmark.data());
  EXPECT_EQ(done, 0);
  // Status 2 marks the failed entry, and the header's record number then carries the error code
  // instead of a number.
  EXPECT_EQ(TDataCursor::GetRecordStatus(record.data()), 2);
  EXPECT_EQ(TDataCursor::GetRecordNo(record.data()), KOLVEX_KEYVIOL);
  ExpectModel(*cursor_);

  // Update: the record as last read, by its bookmark.
  ASSERT_TRUE(GoTo(*cursor_, firstID));
  record = Current(*cursor_);
  bookmark = KeyOf(firstID);
  TRow changed = Row(2, "QCHANGED", 20);
  changed.Notes = "new notes";
  cursor_->UpdateRecordBlock(done, BlockParams(changed).data(), record.data(), bookmark.data());
  EXPECT_EQ(done, 1);
  EXPECT_EQ(TDataCursor::GetRecordStatus(record.data()), 0);
  Remember(*cursor_, firstID, changed);
  ExpectModel(*cursor_);

  // Delete three bookmarks, one of them for a record that is gone.
  const int32_t second = Append(*cursor_, Row(3, "QSECOND"));
  Remember(*cursor_, second, Row(3, "QSECOND"));
  const int32_t third = Append(*cursor_, Row(4, "QTHIRD"));
  Delete(*cursor_, third);
  std::vector<uint8_t> records;
  std::vector<uint8_t> bookmarks;
  // The missing record stands in the middle, so the test shows that the deletion goes on to the
  // entry after it.
  for (int32_t id : {firstID, third, second}) {
    if (GoTo(*cursor_, id)) {
      const std::vector<uint8_t> current = Current(*cursor_);
      records.insert(records.end(), current.begin(), current.end());
    } else {
      // Adds a zeroed image for the record that is gone. Images and bookmarks are matched by
      // position, so leaving it out would pair the second record's bookmark with the wrong image.
      records.resize(records.size() + cursor_->RecordSize());
    }
    const std::vector<uint8_t> key = KeyOf(id);
    bookmarks.insert(bookmarks.end(), key.begin(), key.end());
  }
  cursor_->DeleteRecordBlock(3, done, records.data(), bookmarks.data());
  // Counts the deletions that succeeded, two out of three, not the entries handled.
  EXPECT_EQ(done, 2);
  const std::size_t size = cursor_->RecordSize();
  struct TOutcome {
    uint8_t Status;
    int32_t Code;
    bool operator==(const TOutcome&) const = default;
  };
  std::vector<TOutcome> outcomes;
  for (std::size_t entry = 0; entry < 3; ++entry)
    outcomes.push_back({TDataCursor::GetRecordStatus(records.data() + entry * size),
                        TDataCursor::GetRecordNo(records.data() + entry * size)});
  // After a block delete the status is 1 for the failed entry too, so only the code in the record
  // number tells the outcomes apart.
  EXPECT_EQ(outcomes, (std::vector<TOutcome>{{1, 0}, {1, KOLVEX_KEYORRECDELETED}, {1, 0}}));
  model_.clear();
  ExpectModel(*cursor_);
}

}  // namespace
}  // namespace kolvex
