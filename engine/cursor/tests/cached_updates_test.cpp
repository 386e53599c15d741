// Cached updates: a copy filled from a cursor, changed, and replayed onto
// the table; conflicts with changes another cursor made meanwhile, answered
// by the cache-error callback; a copy dropped leaves the table as it was.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

// Drives one table through several cursors. SetUp fills Parts with five records through source_,
// and the tests take a copy from that cursor, change it with the static helpers and replay it by
// calling the apply on the copy with the source as the target. Where a conflict is wanted, another
// cursor changes the same record after the copy was filled and before the apply. LogCacheError
// then writes what it was told into a TCallbackLog and takes its answer from there. Results are
// read back with Nums, often through a newly opened cursor, so that the table is checked and not
// just the view of source_.
class CachedUpdatesTest : public ::testing::Test {
 protected:
  // The records go into a new table in the order 1 to 5, which Nums later returns. The conflict
  // test relies on this when it expects record number 2 for the record whose Num is 2.
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Cached", folder_.path() + "/", false, false);
    testing::CreateTestTable(*directory_, "Parts");
    source_ = Open();
    for (int32_t num = 1; num <= 5; ++num) Append(*source_, num);
  }
  // The cursors were built on a directory of this session, so they have to go before the session
  // is closed.
  void TearDown() override {
    other_.reset();
    source_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  std::unique_ptr<TDataCursor> Open() {
    auto cursor = std::make_unique<TDataCursor>(*directory_);
    cursor->SetTableName("Parts");
    cursor->OpenCursor();
    return cursor;
  }

  // InitRecord comes first because the vector holds plain zeros; after it just field 1 is set, and
  // the other fields stay as InitRecord left them.
  static void Append(TDataCursor& Cursor, int32_t Num) {
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.InitRecord(record.data());
    Cursor.PutField(1, record.data(), &Num, false, false);
    Cursor.AppendRecord(record.data(), true, true, false, false, false);
  }

  // Stands on the record whose Num is Num; its image in Record.
  static void Find(TDataCursor& Cursor, int32_t Num, std::vector<uint8_t>& Record) {
    // The search walks from the beginning and needs no index. It ends with the cursor standing on
    // the match, which is what Modify and Delete build on, since they name no record to the
    // engine.
    Record.assign(Cursor.RecordSize(), 0);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == KOLVEX_NONE) {
      int32_t value = 0;
      bool blank = true;
      Cursor.GetField(1, Record.data(), &value, blank);
      if (value == Num) return;
    }
    // FAIL leaves this function alone: the test is marked as failed, but the caller goes on with
    // the last image that was read.
    FAIL() << "no record " << Num;
  }

  static void Modify(TDataCursor& Cursor, int32_t Num, int32_t NewNum) {
    std::vector<uint8_t> record;
    Find(Cursor, Num, record);
    // Reads the record again at the place where Find stopped, so the change starts from this image
    // and replaces just field 1.
    Cursor.CheckError(Cursor.GetCurrentRecord(record.data(), true), "");
    Cursor.PutField(1, record.data(), &NewNum, false, false);
    Cursor.ModifyRecord(record.data(), true, true, false);
  }

  static void Delete(TDataCursor& Cursor, int32_t Num) {
    std::vector<uint8_t> record;
    Find(Cursor, Num, record);
    Cursor.DeleteRecord(record.data(), true);
  }

  // Memo of the record whose Num is Num.
  static std::string MemoOf(TDataCursor& Cursor, int32_t Num) {
    // OpenBlob reports the length first, the string is sized to it, and GetBlob then fills exactly
    // that many bytes. The blob is opened in the record buffer, so the same buffer has to be
    // passed until FreeBlob.
    std::vector<uint8_t> record;
    Find(Cursor, Num, record);
    int32_t size = 0;
    Cursor.OpenBlob(3, record.data(), TDataCursor::kBlobOpenRead, false, false, size);
    std::string text(static_cast<std::size_t>(size), '\0');
    int32_t actual = 0;
    Cursor.GetBlob(3, record.data(), 0, text.data(), size, actual, false);
    Cursor.FreeBlob(3, record.data(), false);
    return text;
  }

  // Num of every visible record, in the cursor's order.
  static std::vector<int32_t> Nums(TDataCursor& Cursor) {
    std::vector<int32_t> nums;
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == KOLVEX_NONE) {
      int32_t value = 0;
      bool blank = true;
      Cursor.GetField(1, record.data(), &value, blank);
      nums.push_back(value);
    }
    return nums;
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlives the cursors
  // that work in it.
  testing::TempDirectory folder_;
  // Session and directory are plain pointers that own nothing here; TearDown closes the session
  // through the session list.
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> source_;
  std::unique_ptr<TDataCursor> other_;
};

TEST_F(CachedUpdatesTest, ChangesOfTheCopyReachTheTableOnApply) {
  TDataCursor& copy = source_->GetCachedUpdatesCursor();
  EXPECT_EQ(Nums(copy), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  Modify(copy, 2, 20);
  Delete(copy, 4);
  Append(copy, 6);
  Append(copy, 7);
  Delete(copy, 7);  // added and deleted again: never replayed
  // Until the apply, the source still shows the five records as they were.
  EXPECT_EQ(Nums(*source_), (std::vector<int32_t>{1, 2, 3, 4, 5}));

  // Replayed on 1 2 3 4 5: 2 becomes 20 in its place, 4 goes, 6 is added at the end, and 7 leaves
  // no trace.
  copy.ApplyCachedUpdatesToCursor(*source_, false);
  EXPECT_EQ(Nums(*source_), (std::vector<int32_t>{1, 20, 3, 5, 6}));
  EXPECT_EQ(Nums(*Open()), (std::vector<int32_t>{1, 20, 3, 5, 6}));

  // Filled anew, the copy holds the table as it is now.
  TDataCursor& again = source_->GetCachedUpdatesCursor();
  // The refill reuses the same cursor object, so a reference taken earlier still serves after it.
  EXPECT_EQ(&again, &copy);
  EXPECT_EQ(Nums(again), (std::vector<int32_t>{1, 20, 3, 5, 6}));
}

TEST_F(CachedUpdatesTest, DroppedChangesLeaveTheTableUntouched) {
  TDataCursor& copy = source_->GetCachedUpdatesCursor();
  Modify(copy, 1, 10);
  Delete(copy, 3);
  Append(copy, 9);
  // The refill throws away three pending changes (1 to 10, 3 deleted, 9 added), so the apply below
  // has nothing to replay.
  source_->PopulateCachedUpdates();
  EXPECT_EQ(Nums(copy), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  copy.ApplyCachedUpdatesToCursor(*source_, false);  // nothing changed since
  EXPECT_EQ(Nums(*source_), (std::vector<int32_t>{1, 2, 3, 4, 5}));

  // The copy's session ends with the copy, and with its source's open;
  // no refill or close leaves a table in memory.
  const auto memoryFiles = [] { return GetFileRegistry().GetFileNames(true, "*", true, true); };
  const std::size_t sessions = GetDataSessions().SessionCount();
  // From here on the reference copy is not used again; a later copy is fetched anew from the
  // source.
  source_->CloseCacheCursor();
  EXPECT_EQ(GetDataSessions().SessionCount(), sessions - 1);
  // The list is taken while no copy exists, so it is the measure for the end, after another copy
  // was made, refilled and closed.
  const std::vector<std::string> closedFiles = memoryFiles();
  source_->PopulateCachedUpdates();  // without a copy: nothing
  EXPECT_EQ(GetDataSessions().SessionCount(), sessions - 1);
  // This creates a second copy, which brings the session count back up by one. Its change of 5 to
  // 50 is dropped by the refill, as the last check shows.
  Modify(source_->GetCachedUpdatesCursor(), 5, 50);
  source_->PopulateCachedUpdates();
  EXPECT_EQ(GetDataSessions().SessionCount(), sessions);
  // Closing the source closes its copy as well, without a call to CloseCacheCursor.
  source_->CloseCursor();
  EXPECT_EQ(GetDataSessions().SessionCount(), sessions - 1);
  EXPECT_EQ(memoryFiles(), closedFiles);
  source_->OpenCursor();
  EXPECT_EQ(Nums(*source_), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// What the callback saw and answers.
struct TCallbackLog {
  std::vector<uint8_t> Responses;  // one per call; the last repeats
  std::vector<int32_t> RecordNumbers;
  std::vector<uint8_t> Operations;
  std::vector<bool> Retrying;
  std::vector<uint16_t> Codes;
  bool TakeTableHash = false;  // a retry then carries the table's record hash
};

// ClientData is the TCallbackLog given to SetCacheErrorCallback, which has to live as long as the
// callback is set.
bool LogCacheError(void* ClientData, int32_t RecordNumber, uint16_t /*RecordSize*/,
                   uint8_t* RecordBuffer, uint8_t* OldRecordBuffer, const std::exception& E,
                   uint8_t OperationType, bool Retrying, uint8_t& Response) {
  auto& log = *static_cast<TCallbackLog*>(ClientData);
  // Taken before the push below, so the first call is 0. With Responses {2, 3}, call 0 answers 2
  // and call 1, like any later one, answers 3.
  const std::size_t call = log.RecordNumbers.size();
  log.RecordNumbers.push_back(RecordNumber);
  log.Operations.push_back(OperationType);
  log.Retrying.push_back(Retrying);
  log.Codes.push_back(ConvertExceptionToCode(E));
  Response = log.Responses[std::min(call, log.Responses.size() - 1)];
  // A retry with an unchanged hash meets the same conflict again. With the hash of the table's
  // present record in the buffer, the retried change matches that record and overwrites it.
  if (log.TakeTableHash)
    TDataCursor::PutRecordHash(RecordBuffer, TDataCursor::GetRecordHash(OldRecordBuffer));
  return true;
}

// Each case changes records 2 and 3 in the copy while another cursor turns 2 into 200. Record 2
// therefore conflicts, and record 3 shows whether the apply went on after the answer.
TEST_F(CachedUpdatesTest, ConflictsAskTheCallback) {
  enum TOutcome : uint8_t { kApplied, kRaised, kAborted };
  struct TCase {
    const char* Name;
    bool DeleteInCopy;  // else modify 2 to 20
    std::vector<uint8_t> Responses;
    bool TakeTableHash;
    TOutcome Outcome;
    std::vector<int32_t> Expected;  // the table afterwards
    std::size_t Calls;
  };
  // After fail or abort the table keeps 200 and 3 stays 3, as the apply ended at the conflict.
  // After a skip 200 stays but 3 becomes 30. A retry with the table's hash puts 20 over 200, or
  // deletes the record, and needs one call because the second attempt succeeds.
  const std::vector<TCase> cases = {
      {"fail", false, {0}, false, kRaised, {1, 200, 3, 4, 5}, 1},
      {"abort", false, {1}, false, kAborted, {1, 200, 3, 4, 5}, 1},
      {"retry unchanged fails again, then skip",
       false,
       {2, 3},
       false,
       kApplied,
       {1, 200, 30, 4, 5},
       2},
      {"skip", false, {3}, false, kApplied, {1, 200, 30, 4, 5}, 1},
      {"skip any value above", false, {255}, false, kApplied, {1, 200, 30, 4, 5}, 1},
      {"retry with the table's hash overwrites", false, {2}, true, kApplied, {1, 20, 30, 4, 5}, 1},
      {"delete skipped", true, {3}, false, kApplied, {1, 200, 30, 4, 5}, 1},
      {"delete retried with the table's hash", true, {2}, true, kApplied, {1, 30, 4, 5}, 1},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TDataCursor& copy = source_->GetCachedUpdatesCursor();
    if (test.DeleteInCopy)
      Delete(copy, 2);
    else
      Modify(copy, 2, 20);
    Modify(copy, 3, 30);
    other_ = Open();
    // The copy was filled when this record still held 2, so its pending change no longer matches
    // the table.
    Modify(*other_, 2, 200);  // meanwhile, by another cursor

    TCallbackLog log;
    log.Responses = test.Responses;
    log.TakeTableHash = test.TakeTableHash;
    // The callback is set on the target of the replay, not on the copy whose apply is called.
    source_->SetCacheErrorCallback(&log, LogCacheError);
    TOutcome outcome = kApplied;
    try {
      copy.ApplyCachedUpdatesToCursor(*source_, false);
    } catch (const EKolvexEngineError& E) {
      EXPECT_EQ(E.ErrorCode, KOLVEX_KEYORRECDELETED);
      outcome = kRaised;
    } catch (const EKolvexAbort&) {
      outcome = kAborted;
    }
    // The log is local to this pass of the loop, so the cursor must not keep its address.
    source_->SetCacheErrorCallback(nullptr, nullptr);
    EXPECT_EQ(outcome, test.Outcome);
    EXPECT_EQ(Nums(*Open()), test.Expected);
    // An assertion that stops the test, since the loop below indexes the log up to this count.
    ASSERT_EQ(log.RecordNumbers.size(), test.Calls);
    for (std::size_t call = 0; call < test.Calls; ++call) {
      EXPECT_EQ(log.RecordNumbers[call], 2);
      EXPECT_EQ(log.Operations[call],
                test.DeleteInCopy ? TDataCursor::kCacheDelete : TDataCursor::kCacheUpdate);
      EXPECT_EQ(log.Retrying[call], call > 0);
      EXPECT_EQ(log.Codes[call], KOLVEX_KEYORRECDELETED);
    }

    // The table as it was for the next case.
    other_.reset();
    // Both cursors leave the table before it is deleted. Closing the source also ends its copy, so
    // the next case fills one from the new table.
    source_->CloseCursor();
    directory_->DeleteDataTable("Parts");
    testing::CreateTestTable(*directory_, "Parts");
    source_->OpenCursor();
    for (int32_t num = 1; num <= 5; ++num) Append(*source_, num);
  }
}

TEST_F(CachedUpdatesTest, WithoutACallbackAConflictFailsTheApply) {
  TDataCursor& copy = source_->GetCachedUpdatesCursor();
  Delete(copy, 1);
  Modify(copy, 4, 40);
  other_ = Open();
  Delete(*other_, 1);
  // The deletion of 1 fails because the record is already gone, and the exception ends the apply
  // before 4 can become 40.
  EXPECT_THROW(copy.ApplyCachedUpdatesToCursor(*source_, false), EKolvexEngineError);
  EXPECT_EQ(Nums(*source_), (std::vector<int32_t>{2, 3, 4, 5}));
}

TEST_F(CachedUpdatesTest, AppendsInTheCopyContinueTheTablesCounter) {
  const std::vector<TFieldDefinition> fields = {
      MakeFieldDefinition(1, "Num", kDataTypeInteger, kSubTypeAutoInc, 0, 4, 25)};
  // The table is closed again right after its creation; the cursor below opens it by name.
  TDataTable& table = directory_->CreateDataTable("Counted", 0, 1, 0, false, "", "", 1024, 512, -1,
                                                  fields, {}, false, false, false);
  directory_->CloseDataTable(table, true, false, false, false);
  TDataCursor counted(*directory_);
  counted.SetTableName("Counted");
  counted.OpenCursor();
  std::vector<uint8_t> record(counted.RecordSize());
  // No field is set here: the counter gives Num the values 1, 2 and 3.
  for (int32_t n = 0; n < 3; ++n) {
    counted.InitRecord(record.data());
    counted.AppendRecord(record.data(), true, true, false, false, false);
  }
  Delete(counted, 3);  // the counter stays at 3
  TDataCursor& copy = counted.GetCachedUpdatesCursor();
  // The copy holds just 1 and 2, so a counter derived from its records would stand at 2 and hand
  // out 3 again. Taken over from the table it is 3, and the next append gets 4.
  EXPECT_EQ(copy.LastAutoIncID(), 3);
  copy.InitRecord(record.data());
  copy.AppendRecord(record.data(), true, true, false, false, false);
  EXPECT_EQ(Nums(copy), (std::vector<int32_t>{1, 2, 4}));
  copy.ApplyCachedUpdatesToCursor(counted, false);
  EXPECT_EQ(Nums(counted), (std::vector<int32_t>{1, 2, 4}));
  // The replayed append keeps its 4 and moves the table's own counter along with it.
  EXPECT_EQ(counted.LastAutoIncID(), 4);
}

TEST_F(CachedUpdatesTest, MemosTravelAndSurviveARetry) {
  testing::CreateTestTable(*directory_, "Notes", true);
  TDataCursor notes(*directory_);
  notes.SetTableName("Notes");
  notes.OpenCursor();
  std::vector<uint8_t> record(notes.RecordSize());
  for (int32_t num = 1; num <= 2; ++num) {
    notes.InitRecord(record.data());
    notes.PutField(1, record.data(), &num, false, false);
    // Memos of 900 and 1800 bytes, so the two records can be told apart by length.
    const std::string text(static_cast<std::size_t>(num) * 900, 'a');
    int32_t size = 0;
    notes.OpenBlob(3, record.data(), TDataCursor::kBlobOpenWrite, false, false, size);
    notes.PutBlob(3, record.data(), 0, text.data(), static_cast<int32_t>(text.size()), false);
    notes.AppendRecord(record.data(), true, true, false, false, false);
    // The blobs opened in the buffer are let go after the append has stored them and before the
    // buffer is used for the next record.
    notes.CancelAllBlobs(record.data());
  }
  TDataCursor& copy = notes.GetCachedUpdatesCursor();
  EXPECT_EQ(MemoOf(copy, 2), std::string(1800, 'a'));
  Find(copy, 1, record);
  copy.CheckError(copy.GetCurrentRecord(record.data(), true), "");
  const std::string rewritten(1500, 'b');
  int32_t size = 0;
  copy.OpenBlob(3, record.data(), TDataCursor::kBlobOpenWrite, false, false, size);
  // The old 900 bytes are cut off first, so the memo consists of the new text alone.
  copy.TruncateBlob(3, record.data(), 0, false);
  copy.PutBlob(3, record.data(), 0, rewritten.data(), static_cast<int32_t>(rewritten.size()),
               false);
  copy.ModifyRecord(record.data(), true, true, false);
  copy.CancelAllBlobs(record.data());
  TDataCursor other(*directory_);
  other.SetTableName("Notes");
  other.OpenCursor();
  // Changing Num is enough for a conflict, although the copy changed just the memo of that record.
  Modify(other, 1, 10);  // meanwhile

  TCallbackLog log;
  log.Responses = {TDataCursor::kCacheResponseRetry};
  log.TakeTableHash = true;
  notes.SetCacheErrorCallback(&log, LogCacheError);
  copy.ApplyCachedUpdatesToCursor(notes, false);
  EXPECT_EQ(log.RecordNumbers.size(), 1u);
  // The retry writes the copy's whole record, so Num returns from 10 to 1, and the memo must still
  // be there after the failed first attempt.
  EXPECT_EQ(Nums(notes), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(MemoOf(notes, 1), rewritten);
  EXPECT_EQ(MemoOf(notes, 2), std::string(1800, 'a'));
}

bool EvenNum(void* /*ClientData*/, int32_t /*RecordSize*/, const uint8_t* RecordBuffer,
             int32_t /*RecordNumber*/) {
  int32_t num = 0;
  // Reads Num straight from the record image at byte 26, so it depends on the record layout of
  // Parts. The copy by memcpy is needed because that offset is not aligned for an int32_t.
  std::memcpy(&num, RecordBuffer + 26, sizeof num);
  return num % 2 == 0;
}

TEST_F(CachedUpdatesTest, AFilteredCopyChangesOnlyWhatItShows) {
  int32_t handle = 0;
  // The filter has to be active before the copy is made, as it decides which records the copy
  // receives.
  source_->AddCallbackFilter(nullptr, &EvenNum, false, handle);
  source_->ActivateFilter(handle);
  TDataCursor& copy = source_->GetCachedUpdatesCursor();
  EXPECT_EQ(Nums(copy), (std::vector<int32_t>{2, 4}));
  Modify(copy, 2, 20);
  Delete(copy, 4);
  Append(copy, 6);
  other_ = Open();
  Append(*other_, 8);  // meanwhile: the table's next RecordID is taken
  copy.ApplyCachedUpdatesToCursor(*source_, false);
  // The new cursor has no filter, so 1, 3 and 5 show that records absent from the copy were not
  // taken as deleted. The replayed 6 comes after 8, which was appended first.
  EXPECT_EQ(Nums(*Open()), (std::vector<int32_t>{1, 20, 3, 5, 8, 6}));
}

}  // namespace
}  // namespace kolvex
