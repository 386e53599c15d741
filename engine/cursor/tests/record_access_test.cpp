// The cursor's record and block access: the chain of deleted slots that new
// records reuse, the record header and BLOB signatures in record images, and
// the read-ahead counts the caches take from the cursor.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::RaisedError;
using testing::TRaisedError;

// An exclusive cursor on a new table Parts, or Notes with its BLOB field.
class RecordAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Parts", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  TDataCursor& OpenCursor(bool WithBlob = false) {
    const std::string name = WithBlob ? "Notes" : "Parts";
    testing::CreateTestTable(*directory_, name, WithBlob);
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName(name);
    cursor_->SetExclusive(true);
    cursor_->OpenCursor();
    return *cursor_;
  }

  // Takes a slot for a new live record, as an append does.
  int32_t AddRecord() {
    TRecordHold record;
    EXPECT_TRUE(cursor_->PopFreeRecord(record));
    record->SetStatus(kRecordLive);
    cursor_->IncRecordCount();
    return record->OriginalNumber();
  }
  // Deletes record RecordNum, as a delete does.
  void DeleteRecord(int32_t RecordNum) {
    TRecordHold record;
    ASSERT_TRUE(cursor_->GetRecord(RecordNum, false, kReadNoDirection, record, true));
    cursor_->PushFreeRecord(*record);
    if (!cursor_->CachedUpdates()) cursor_->DecRecordCount();
  }
  TRecordHold Record(int32_t RecordNum) {
    TRecordHold record;
    EXPECT_TRUE(cursor_->GetRecord(RecordNum, false, kReadNoDirection, record, false));
    return record;
  }

  testing::TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(RecordAccessTest, NewRecordsTakeTheLastDeletedSlotFirst) {
  TDataCursor& cursor = OpenCursor();
  TDataTable& table = *cursor.DataTable();
  EXPECT_EQ(cursor.GetNextFreeRecordNumber(), 1) << "an empty table appends";
  EXPECT_EQ(AddRecord(), 1);
  EXPECT_EQ(AddRecord(), 2);
  EXPECT_EQ(AddRecord(), 3);
  EXPECT_EQ(cursor.GetNextFreeRecordNumber(), 4) << "appends leave the chain empty";

  // Delete A = 1, then B = 2: B heads the chain and links to A, A ends it.
  DeleteRecord(1);
  DeleteRecord(2);
  EXPECT_EQ(cursor.GetNextFreeRecordNumber(), 2);
  EXPECT_EQ(Record(2)->NextFreeNumber(), 1);
  EXPECT_EQ(Record(1)->NextFreeNumber(), 0);
  EXPECT_EQ(Record(2)->Status(), kRecordDeleted);
  EXPECT_EQ(table.DataFile().CheckFreeChain(), "");

  EXPECT_EQ(AddRecord(), 2);
  EXPECT_EQ(AddRecord(), 1);
  EXPECT_EQ(AddRecord(), 4) << "the chain used up, the table grows again";
  EXPECT_EQ(table.DataFile().CheckFreeChain(), "");
  EXPECT_EQ(table.DataFile().BuffersInUse(), 0);
}

TEST_F(RecordAccessTest, ACachedUpdatesCopyOnlyMarksItsDeletions) {
  TDataCursor& cursor = OpenCursor();
  AddRecord();
  AddRecord();
  cursor.SetCachedUpdates(true);
  DeleteRecord(1);
  EXPECT_EQ(Record(1)->Status(), kRecordDeleted);
  EXPECT_EQ(cursor.GetNextFreeRecordNumber(), 3) << "the slot is not chained";
}

TEST_F(RecordAccessTest, ADamagedChainNeverHandsOutALiveRecord) {
  TDataCursor& cursor = OpenCursor();
  AddRecord();
  AddRecord();
  DeleteRecord(1);
  const struct {
    const char* Name;
    int32_t Head;
    int32_t Link;  // record 1's link; -2 leaves it
  } cases[] = {
      {"head on a live record", 2, -2},
      {"link past the file", 1, 9},
      {"link onto itself", 1, 1},
  };
  for (const auto& Case : cases) {
    SCOPED_TRACE(Case.Name);
    if (Case.Link != -2) Record(1)->SetNextFreeNumber(Case.Link);
    cursor.SetNextFreeRecordNumber(Case.Head);
    TRecordHold record;
    EXPECT_EQ(RaisedError([&] { (void)cursor.PopFreeRecord(record); }),
              (TRaisedError{KOLVEX_FILECORRUPT, "Parts"}));
    EXPECT_FALSE(record);
    EXPECT_EQ(cursor.DataTable()->DataFile().BuffersInUse(), 0);
    Record(1)->SetNextFreeNumber(0);
  }
}

TEST_F(RecordAccessTest, TheRecordHeaderAccessorsMatchTheSlotLayout) {
  TDataCursor& cursor = OpenCursor();
  std::vector<uint8_t> image(cursor.RecordSize(), 0);
  TMD5Digest hash{};
  hash.A = 0x01020304;
  hash.D = 0xA0B0C0D0;
  TDataCursor::PutRecordStatus(image.data(), kRecordDeleted);
  TDataCursor::PutRecordNo(image.data(), 77);
  TDataCursor::PutRecordID(image.data(), -12345);
  TDataCursor::PutRecordHash(image.data(), hash);

  EXPECT_EQ(TDataCursor::GetRecordStatus(image.data()), kRecordDeleted);
  EXPECT_EQ(TDataCursor::GetRecordNo(image.data()), 77);
  EXPECT_EQ(TDataCursor::GetRecordID(image.data()), -12345);
  EXPECT_EQ(MD5DigestBytes(TDataCursor::GetRecordHash(image.data())), MD5DigestBytes(hash));

  // The data file reads the same image the same way.
  // Without a current record the cursor's record buffer is empty.
  TRecord& record = *cursor.CurrentRecord();
  record.SetSize(cursor.RecordSize());
  record.CopyBuffer(image.data());
  EXPECT_EQ(record.Status(), kRecordDeleted);
  EXPECT_EQ(record.NextFreeNumber(), 77);
  EXPECT_EQ(record.ID(), -12345);
  EXPECT_EQ(MD5DigestBytes(record.Hash()), MD5DigestBytes(hash));
}

TEST_F(RecordAccessTest, BlobSignaturesFollowTheFieldsFirstBlock) {
  TDataCursor& cursor = OpenCursor(true);
  std::vector<uint8_t> image(cursor.RecordSize(), 0);
  cursor.PutBlobSignature(3, image.data(), 0x11223344, false);
  EXPECT_EQ(image[testing::kNotesAt + 5], 0x44);
  EXPECT_EQ(image[testing::kNotesAt + 8], 0x11);
  EXPECT_EQ(cursor.GetBlobSignature(3, image.data(), true), 0x11223344);

  EXPECT_EQ(RaisedError([&] { cursor.GetBlobSignature(1, image.data(), false); }),
            (TRaisedError{KOLVEX_NOTABLOB, "Notes"}));
  EXPECT_EQ(RaisedError([&] { cursor.PutBlobSignature(4, image.data(), 1, true); }),
            (TRaisedError{KOLVEX_OUTOFRANGE, "Notes"}));
}

TEST_F(RecordAccessTest, AMissReadsAheadAsTheCursorAsks) {
  TDataCursor& cursor = OpenCursor(true);
  TDataTable& table = *cursor.DataTable();
  for (int32_t i = 0; i < 4; ++i) {
    AddRecord();
    cursor.AllocateBlobBlock();
  }
  EXPECT_EQ(cursor.PhysicalBlocksUsed(), 4);
  table.FlushBuffers();

  // Records: the records keyed nowhere give the primary index no position
  // to read ahead from; in physical order the four live records follow the
  // first. Blocks: as many as GetBlock asks.
  const struct {
    bool Physical;
    int32_t BlockCount;
    int32_t Misses;
  } cases[] = {{false, 1, 4}, {true, 4, 1}};
  for (const auto& Case : cases) {
    SCOPED_TRACE(Case.Physical);
    if (Case.Physical) {
      cursor.SelectIndex(kPhysicalOrderSlot);
      cursor.SetToBegin();
    }
    table.FreeBuffers(false);
    const int32_t recordMisses = table.DataCacheMisses();
    const int32_t blockMisses = table.BlobCacheMisses();
    for (int32_t n = 1; n <= 4; ++n) {
      TRecordHold record;
      ASSERT_TRUE(cursor.GetRecord(n, true, kReadForward, record, true));
      EXPECT_EQ(record->OriginalNumber(), n);
      TBlockHold block;
      ASSERT_TRUE(cursor.GetBlock(n, true, Case.BlockCount, block));
      EXPECT_EQ(block->Number(), n);
    }
    EXPECT_EQ(table.DataCacheMisses() - recordMisses, Case.Misses);
    EXPECT_EQ(table.BlobCacheMisses() - blockMisses, Case.Misses);
  }
}

}  // namespace
}  // namespace kolvex
