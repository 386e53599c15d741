// The cursor's BLOB values: opening a value into memory, changing it there,
// and writing it back into the record slot's chain as a record change does,
// read back in the same cursor, a fresh one and another process; a value
// rewritten by another cursor meanwhile; a value copied from one record and
// written as another.
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::RaisedError;

constexpr const char* kMemosTable = "Memos";
// Block size of the table and the data bytes each block holds.
constexpr int32_t kMemoBlockSize = 512;
constexpr int32_t kData = kMemoBlockSize - 18;
// Fields: 1 Num, 2 Notes (plain), 3 Packed (compressed at level 6).
constexpr uint16_t kMemoNotes = 2;
constexpr uint16_t kPacked = 3;
constexpr std::size_t kNotesAt = 30;

std::vector<TFieldDefinition> MemoFields() {
  std::vector<TFieldDefinition> fields = {
      testing::TestField(1, "Num", kDataTypeInteger, 0, 4, 25),
      testing::TestField(2, "Notes", kDataTypeBlob, 0, 8, 30),
      testing::TestField(3, "Packed", kDataTypeBlob, 0, 8, 39),
  };
  fields[2].Compression = 6;
  return fields;
}

// Bytes that do not compress, so that compressed values span blocks too.
std::vector<uint8_t> ValueBytes(int32_t Size, uint32_t Seed) {
  std::mt19937 random(Seed);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(Size));
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

class BlobAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &Directory(*session_);
    const std::vector<TFieldDefinition> fields = MemoFields();
    TDataTable& table =
        directory_->CreateDataTable(kMemosTable, 0, 1, 0, false, "", "Memos", 1024, kMemoBlockSize,
                                    -1, fields, {}, false, false, false);
    directory_->CloseDataTable(table, true, false, false, false);
    cursor_ = NewCursor();
  }
  void TearDown() override {
    cursors_.clear();
    GetDataSessions().CloseDataSession(session_);
  }

  TDataDirectory& Directory(TDataSession& Session) {
    return Session.OpenDataDirectory("Memos", folder_.path() + "/", false, false);
  }
  TDataCursor* NewCursor() {
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_));
    TDataCursor& cursor = *cursors_.back();
    cursor.SetTableName(kMemosTable);
    cursor.OpenCursor();
    return &cursor;
  }
  TDataTable& Table() { return *cursor_->DataTable(); }

  // A new live record with its BLOB fields empty and without chains.
  int32_t AddRecord(int32_t Num) {
    testing::AppendTestRecord(Table(), Num);
    return Table().PhysicalRecordsUsed();
  }
  // A copy of slot RecordNum as a cursor reads it.
  static std::vector<uint8_t> ReadSlot(TDataCursor& Cursor, int32_t RecordNum) {
    TRecordHold record;
    EXPECT_TRUE(Cursor.GetRecord(RecordNum, false, kReadNoDirection, record, true));
    return {record->Buffer(), record->Buffer() + Cursor.RecordSize()};
  }

  // Writes Buffer into slot RecordNum the way a record change does: the
  // changed values get new signatures and are written into chains (an
  // append first hands the slot's chains to the values), then the image
  // goes into the slot, keeping the slot's header.
  static void PostRecord(TDataCursor& Cursor, std::vector<uint8_t> Buffer, int32_t RecordNum,
                         bool Append) {
    TDataTable& table = *Cursor.DataTable();
    testing::TTableWriteLock lock(table);
    TRecordHold slot;
    ASSERT_TRUE(Cursor.GetRecord(RecordNum, false, kReadNoDirection, slot, true));
    TDataCursor::PutRecordNo(Buffer.data(), RecordNum);
    if (Append) {
      Cursor.CopyBlobBlocks(slot->Buffer(), Buffer.data(), true);
      Cursor.UpdateBlobBlocks(Buffer.data(), true);
    }
    Cursor.UpdateBlobSignatures(Buffer.data());
    Cursor.WriteDirtyBlobs();
    Cursor.UpdateBlobBlocks(Buffer.data(), false);
    Cursor.FreeAllBlobs(false);
    std::memcpy(slot->Buffer() + 25, Buffer.data() + 25, Buffer.size() - 25);
    slot->SetIsDirty(true);
    slot.Release();
    table.FlushBuffers();
  }

  // Field FieldNum of Buffer opened for writing and made Bytes.
  static void SetValue(TDataCursor& Cursor, std::vector<uint8_t>& Buffer, uint16_t FieldNum,
                       const std::vector<uint8_t>& Bytes) {
    int32_t size = -1;
    Cursor.OpenBlob(FieldNum, Buffer.data(), TDataCursor::kBlobOpenWrite, false, false, size);
    Cursor.TruncateBlob(FieldNum, Buffer.data(), 0, false);
    Cursor.PutBlob(FieldNum, Buffer.data(), 0, Bytes.data(), static_cast<int32_t>(Bytes.size()),
                   false);
  }
  // Makes Bytes the value of field FieldNum of record RecordNum.
  static void WriteValue(TDataCursor& Cursor, int32_t RecordNum, uint16_t FieldNum,
                         const std::vector<uint8_t>& Bytes) {
    std::vector<uint8_t> buffer = ReadSlot(Cursor, RecordNum);
    SetValue(Cursor, buffer, FieldNum, Bytes);
    PostRecord(Cursor, buffer, RecordNum, false);
    Cursor.FreeBlob(FieldNum, buffer.data(), false);
  }
  // The value of field FieldNum in Buffer, opened for reading and freed.
  static std::vector<uint8_t> ValueIn(TDataCursor& Cursor, std::vector<uint8_t>& Buffer,
                                      uint16_t FieldNum) {
    int32_t size = -1;
    Cursor.OpenBlob(FieldNum, Buffer.data(), TDataCursor::kBlobOpenRead, false, false, size);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    int32_t actual = -1;
    Cursor.GetBlob(FieldNum, Buffer.data(), 0, bytes.data(), size, actual, false);
    EXPECT_EQ(actual, size);
    Cursor.FreeBlob(FieldNum, Buffer.data(), false);
    return bytes;
  }
  static std::vector<uint8_t> ReadValue(TDataCursor& Cursor, int32_t RecordNum, uint16_t FieldNum) {
    std::vector<uint8_t> buffer = ReadSlot(Cursor, RecordNum);
    return ValueIn(Cursor, buffer, FieldNum);
  }
  int32_t BlocksUsed() { return cursor_->PhysicalBlocksUsed(); }

  testing::TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
  TDataCursor* cursor_ = nullptr;
};

struct TValueCase {
  const char* Name;
  int32_t Size;
  int32_t PlainBlocks;  // blocks of the value in the plain field
};
constexpr TValueCase kValueCases[] = {
    {"empty", 0, 0},
    {"one block - 1", kData - 1, 1},
    {"one block", kData, 1},
    {"one block + 1", kData + 1, 2},
    {"ten blocks", 10 * kData, 10},
};

TEST_F(BlobAccessTest, ValuesRoundTripAndRewritesReuseTheirChains) {
  struct TWritten {
    int32_t RecordNum;
    uint16_t FieldNum;
    std::vector<uint8_t> Bytes;
  };
  std::vector<TWritten> written;
  uint32_t seed = 1;
  for (const uint16_t fieldNum : {kMemoNotes, kPacked}) {
    for (const TValueCase& c : kValueCases) {
      SCOPED_TRACE(std::string(c.Name) + (fieldNum == kPacked ? ", compressed" : ""));
      const int32_t recordNum = AddRecord(c.Size);
      const std::vector<uint8_t> bytes = ValueBytes(c.Size, seed++);
      const int32_t blocksBefore = BlocksUsed();
      WriteValue(*cursor_, recordNum, fieldNum, bytes);
      const int32_t blocksAfter = BlocksUsed();
      if (fieldNum == kMemoNotes) {
        EXPECT_EQ(blocksAfter - blocksBefore, c.PlainBlocks);
      }
      EXPECT_EQ(ReadValue(*cursor_, recordNum, fieldNum), bytes);

      // Shorter, then as long again: the chain is reused, no block taken.
      WriteValue(*cursor_, recordNum, fieldNum, ValueBytes(10, 99));
      EXPECT_EQ(ReadValue(*cursor_, recordNum, fieldNum), ValueBytes(10, 99));
      WriteValue(*cursor_, recordNum, fieldNum, bytes);
      EXPECT_EQ(BlocksUsed(), blocksAfter + (c.Size == 0 ? 1 : 0))
          << "only an empty value, which had no chain, takes one for the 10 bytes";
      written.push_back({recordNum, fieldNum, bytes});
    }
  }
  EXPECT_EQ(cursor_->OpenBlobCount(), 0);

  // A fresh cursor reads what this one wrote.
  TDataCursor& fresh = *NewCursor();
  for (const TWritten& w : written) EXPECT_EQ(ReadValue(fresh, w.RecordNum, w.FieldNum), w.Bytes);

  // So does another process.
  cursors_.clear();
  GetDataSessions().CloseDataSession(session_);
  session_ = nullptr;
  testing::TPeerProcess peer([&](testing::TPeerProcess&) {
    testing::InitializeTestEngine();
    TDataSession& session = testing::StartTestSession();
    TDataCursor cursor(Directory(session));
    cursor.SetTableName(kMemosTable);
    cursor.OpenCursor();
    for (const TWritten& w : written)
      if (ReadValue(cursor, w.RecordNum, w.FieldNum) != w.Bytes) return 1;
    return 0;
  });
  EXPECT_EQ(peer.Join(), 0);
  session_ = &testing::StartTestSession();
  directory_ = &Directory(*session_);
  cursor_ = NewCursor();

  // Truncated to 0: empty and NULL, the chain kept.
  const int32_t blocks = BlocksUsed();
  for (const TWritten& w : written) {
    std::vector<uint8_t> buffer = ReadSlot(*cursor_, w.RecordNum);
    int32_t size = -1;
    cursor_->OpenBlob(w.FieldNum, buffer.data(), TDataCursor::kBlobOpenWrite, false, false, size);
    cursor_->TruncateBlob(w.FieldNum, buffer.data(), 0, false);
    PostRecord(*cursor_, buffer, w.RecordNum, false);
    cursor_->FreeBlob(w.FieldNum, buffer.data(), false);
    std::vector<uint8_t> stored = ReadSlot(*cursor_, w.RecordNum);
    const std::size_t at = cursor_->GetFieldDefinition(w.FieldNum)->Offset;
    EXPECT_EQ(stored[at], 0) << "the field is NULL";
    EXPECT_TRUE(ValueIn(*cursor_, stored, w.FieldNum).empty());
  }
  EXPECT_EQ(BlocksUsed(), blocks);
}

TEST_F(BlobAccessTest, AnOpenValueChangesInMemoryAndSharesItsHandle) {
  const int32_t recordNum = AddRecord(1);
  WriteValue(*cursor_, recordNum, kMemoNotes, ValueBytes(300, 5));
  std::vector<uint8_t> buffer = ReadSlot(*cursor_, recordNum);
  const auto image = [&] {
    int32_t number = 0;
    std::memcpy(&number, buffer.data() + kNotesAt + 1, 4);
    return number;
  };
  const int32_t firstBlock = image();
  int32_t size = -1;

  // Opened for reading: writes change nothing.
  cursor_->OpenBlob(kMemoNotes, buffer.data(), TDataCursor::kBlobOpenRead, false, false, size);
  EXPECT_EQ(size, 300);
  EXPECT_LT(image(), 0) << "the image holds the negated handle";
  const uint8_t byte = 7;
  cursor_->PutBlob(kMemoNotes, buffer.data(), 0, &byte, 1, false);
  cursor_->TruncateBlob(kMemoNotes, buffer.data(), 0, false);
  cursor_->GetBlobSize(kMemoNotes, buffer.data(), size, false);
  EXPECT_EQ(size, 300);
  int32_t actual = -1;
  uint8_t read[4];
  cursor_->GetBlob(kMemoNotes, buffer.data(), 301, read, 4, actual, false);
  EXPECT_EQ(actual, 0) << "an offset beyond the value reads nothing";
  cursor_->GetBlob(kMemoNotes, buffer.data(), 298, read, 4, actual, false);
  EXPECT_EQ(actual, 2);

  // A second open shares the value; the first free keeps the handle.
  cursor_->OpenBlob(kMemoNotes, buffer.data(), TDataCursor::kBlobOpenRead, false, false, size);
  EXPECT_EQ(cursor_->OpenBlobCount(), 1);
  cursor_->FreeBlob(kMemoNotes, buffer.data(), false);
  EXPECT_TRUE(cursor_->ValidBlobHandle(kMemoNotes, buffer.data(), false));
  cursor_->FreeBlob(kMemoNotes, buffer.data(), false);
  EXPECT_EQ(image(), firstBlock) << "the last free puts the first block back";
  EXPECT_EQ(cursor_->OpenBlobCount(), 0);
  EXPECT_EQ(RaisedError([&] { cursor_->FreeBlob(kMemoNotes, buffer.data(), false); }).Code,
            KOLVEX_INVALIDBLOBHANDLE);

  // Written at 100 on an empty value: zeros before, the flag set; truncated
  // to 0 the field is NULL while the value stays open.
  const int32_t emptyNum = AddRecord(2);
  std::vector<uint8_t> empty = ReadSlot(*cursor_, emptyNum);
  cursor_->OpenBlob(kMemoNotes, empty.data(), TDataCursor::kBlobOpenWrite, false, false, size);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(empty[kNotesAt], 0);
  const std::vector<uint8_t> bytes = ValueBytes(20, 6);
  cursor_->PutBlob(kMemoNotes, empty.data(), 100, bytes.data(), 20, false);
  EXPECT_EQ(empty[kNotesAt], 1);
  std::vector<uint8_t> value(120);
  cursor_->GetBlob(kMemoNotes, empty.data(), 0, value.data(), 120, actual, false);
  EXPECT_EQ(actual, 120);
  EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.begin() + 100), std::vector<uint8_t>(100));
  EXPECT_EQ(std::vector<uint8_t>(value.begin() + 100, value.end()), bytes);
  cursor_->TruncateBlob(kMemoNotes, empty.data(), 0, false);
  EXPECT_EQ(empty[kNotesAt], 0);
  EXPECT_TRUE(cursor_->ValidBlobHandle(kMemoNotes, empty.data(), false));

  // Closing frees every value; a handle left in an image is then stale.
  cursor_->CloseCursor();
  EXPECT_EQ(cursor_->OpenBlobCount(), 0);
  cursor_->OpenCursor();
  EXPECT_EQ(RaisedError([&] {
              cursor_->OpenBlob(kMemoNotes, empty.data(), TDataCursor::kBlobOpenRead, false, false,
                                size);
            }).Code,
            KOLVEX_INVALIDBLOBOFFSET);
  EXPECT_EQ(RaisedError([&] { cursor_->GetBlobSize(kMemoNotes, empty.data(), size, false); }).Code,
            KOLVEX_INVALIDBLOBHANDLE);
}

TEST_F(BlobAccessTest, AValueRewrittenByAnotherCursorIsReadFromTheRecordsNewChain) {
  const int32_t recordNum = AddRecord(1);
  WriteValue(*cursor_, recordNum, kMemoNotes, ValueBytes(700, 1));
  std::vector<uint8_t> stale = ReadSlot(*cursor_, recordNum);
  const int32_t oldSignature = cursor_->GetBlobSignature(kMemoNotes, stale.data(), false);

  // Another cursor rewrites the value in place under a new signature.
  TDataCursor& other = *NewCursor();
  WriteValue(other, recordNum, kMemoNotes, ValueBytes(600, 2));

  EXPECT_EQ(ValueIn(*cursor_, stale, kMemoNotes), ValueBytes(600, 2));
  EXPECT_NE(cursor_->GetBlobSignature(kMemoNotes, stale.data(), false), oldSignature)
      << "the buffer took the record's new signature";

  // The record gone, or another record in its slot: the value is refused.
  WriteValue(other, recordNum, kMemoNotes, ValueBytes(500, 3));
  std::vector<uint8_t> staleAgain = stale;
  {
    testing::TTableWriteLock lock(Table());
    TRecordHold record;
    ASSERT_TRUE(cursor_->GetRecord(recordNum, false, kReadNoDirection, record, true));
    record->SetID(record->ID() + 1000);
    record->SetIsDirty(true);
    record.Release();
    Table().FlushBuffers();
  }
  int32_t size = -1;
  EXPECT_EQ(RaisedError([&] {
              cursor_->OpenBlob(kMemoNotes, staleAgain.data(), TDataCursor::kBlobOpenRead, false,
                                false, size);
            }).Code,
            KOLVEX_KEYORRECDELETED);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0) << "a failed open leaves no value behind";
}

TEST_F(BlobAccessTest, AValueCopiedFromOneRecordWritesIntoTheChainOfTheRecordWritten) {
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "append" : "modify");
    const int32_t source = AddRecord(1);
    const std::vector<uint8_t> original = ValueBytes(2 * kData + 5, 10);
    WriteValue(*cursor_, source, kMemoNotes, original);
    const int32_t target = AddRecord(2);

    // A copy of the source record, its value changed, written as the target.
    std::vector<uint8_t> copy = ReadSlot(*cursor_, source);
    int32_t size = -1;
    cursor_->OpenBlob(kMemoNotes, copy.data(), TDataCursor::kBlobOpenWrite, false, false, size);
    const uint8_t changed[3] = {1, 2, 3};
    cursor_->PutBlob(kMemoNotes, copy.data(), 0, changed, 3, false);
    cursor_->PutBlob(kMemoNotes, copy.data(), size, changed, 3, false);
    PostRecord(*cursor_, copy, target, append);
    cursor_->FreeBlob(kMemoNotes, copy.data(), false);

    EXPECT_EQ(ReadValue(*cursor_, source, kMemoNotes), original) << "the source keeps its value";
    std::vector<uint8_t> expected = original;
    std::memcpy(expected.data(), changed, 3);
    expected.insert(expected.end(), changed, changed + 3);
    EXPECT_EQ(ReadValue(*cursor_, target, kMemoNotes), expected);
  }
}

TEST_F(BlobAccessTest, WholeRecordOperationsOpenReleaseAndEmptyEveryField) {
  const int32_t recordNum = AddRecord(1);
  WriteValue(*cursor_, recordNum, kMemoNotes, ValueBytes(900, 1));
  WriteValue(*cursor_, recordNum, kPacked, ValueBytes(900, 2));
  const int32_t blocks = BlocksUsed();

  // Private copies are read but never written back, and released together.
  std::vector<uint8_t> copies = ReadSlot(*cursor_, recordNum);
  cursor_->CreateBlobCopies(copies.data(), false);
  EXPECT_EQ(cursor_->OpenBlobCount(), 2);
  cursor_->PutBlob(kMemoNotes, copies.data(), 0, "x", 1, false);
  {
    testing::TTableWriteLock lock(Table());
    EXPECT_FALSE(cursor_->WriteDirtyBlobs());
  }
  cursor_->ReleaseBlobHandles(copies.data(), false);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0);
  EXPECT_EQ(copies, ReadSlot(*cursor_, recordNum)) << "the images hold the chains again";

  // Cancelling frees the clean values and the engine's, not a changed one
  // the caller opened.
  std::vector<uint8_t> edit = ReadSlot(*cursor_, recordNum);
  int32_t size = -1;
  cursor_->OpenBlob(kMemoNotes, edit.data(), TDataCursor::kBlobOpenWrite, false, false, size);
  cursor_->PutBlob(kMemoNotes, edit.data(), 0, "y", 1, false);
  cursor_->OpenBlob(kPacked, edit.data(), TDataCursor::kBlobOpenWrite, false, true, size);
  cursor_->PutBlob(kPacked, edit.data(), 0, "z", 1, false);
  cursor_->CancelAllBlobs(edit.data());
  EXPECT_TRUE(cursor_->ValidBlobHandle(kMemoNotes, edit.data(), false));
  EXPECT_FALSE(cursor_->ValidBlobHandle(kPacked, edit.data(), false));
  cursor_->FreeAllBlobs(true);

  // Deleting empties every value; the chains stay with the slot.
  std::vector<uint8_t> deleted = ReadSlot(*cursor_, recordNum);
  cursor_->DeleteAllBlobs(deleted.data());
  PostRecord(*cursor_, deleted, recordNum, false);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0) << "the engine's values are freed after the change";
  EXPECT_TRUE(ReadValue(*cursor_, recordNum, kMemoNotes).empty());
  EXPECT_TRUE(ReadValue(*cursor_, recordNum, kPacked).empty());
  EXPECT_EQ(BlocksUsed(), blocks);

  // The next record in the slot grows into the same chains.
  WriteValue(*cursor_, recordNum, kMemoNotes, ValueBytes(900, 3));
  EXPECT_EQ(ReadValue(*cursor_, recordNum, kMemoNotes), ValueBytes(900, 3));
  EXPECT_EQ(BlocksUsed(), blocks);
}

TEST_F(BlobAccessTest, AValueRewrittenByAnotherProcessIsReadFromTheRecordsNewChain) {
  const int32_t recordNum = AddRecord(1);
  WriteValue(*cursor_, recordNum, kMemoNotes, ValueBytes(1200, 1));
  cursors_.clear();
  GetDataSessions().CloseDataSession(session_);
  session_ = nullptr;

  testing::TPeerProcess peer([&](testing::TPeerProcess& Self) {
    testing::InitializeTestEngine();
    TDataSession& session = testing::StartTestSession();
    TDataCursor cursor(Directory(session));
    cursor.SetTableName(kMemosTable);
    cursor.OpenCursor();
    if (Self.Receive() != 1) return 1;
    WriteValue(cursor, recordNum, kMemoNotes, ValueBytes(1100, 2));
    Self.Send(1);
    return 0;
  });
  // Under strict change detection each open takes the read lock, which
  // shows this process the other's change; without it a cursor keeps reading
  // its own consistent older view.
  session_ = &testing::StartTestSession();
  session_->SetStrictChangeDetection(true);
  directory_ = &Directory(*session_);
  cursor_ = NewCursor();
  std::vector<uint8_t> stale = ReadSlot(*cursor_, recordNum);
  EXPECT_EQ(ValueIn(*cursor_, stale, kMemoNotes), ValueBytes(1200, 1)) << "its blocks are cached";
  peer.Send(1);
  ASSERT_EQ(peer.Receive(), 1);
  EXPECT_EQ(ValueIn(*cursor_, stale, kMemoNotes), ValueBytes(1100, 2));
  EXPECT_EQ(peer.Join(), 0);
}

TEST_F(BlobAccessTest, ChangedValuesOfTwoRecordsAreNotWrittenTogether) {
  const int32_t first = AddRecord(1);
  const int32_t second = AddRecord(2);
  WriteValue(*cursor_, first, kMemoNotes, ValueBytes(50, 1));
  WriteValue(*cursor_, second, kMemoNotes, ValueBytes(50, 2));
  std::vector<uint8_t> a = ReadSlot(*cursor_, first);
  std::vector<uint8_t> b = ReadSlot(*cursor_, second);
  SetValue(*cursor_, a, kMemoNotes, ValueBytes(60, 3));
  SetValue(*cursor_, b, kMemoNotes, ValueBytes(60, 4));
  {
    testing::TTableWriteLock lock(Table());
    EXPECT_EQ(RaisedError([&] { cursor_->WriteDirtyBlobs(); }).Code, KOLVEX_MEMOCORRUPT);
  }
  cursor_->FreeAllBlobs(true);
  EXPECT_EQ(ReadValue(*cursor_, first, kMemoNotes), ValueBytes(50, 1));
  EXPECT_EQ(ReadValue(*cursor_, second, kMemoNotes), ValueBytes(50, 2));
}

}  // namespace
}  // namespace kolvex
