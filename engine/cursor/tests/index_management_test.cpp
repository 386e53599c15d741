// Adding, deleting and selecting indexes on a filled table, against a model
// of its live records: every tree and the index file checked after each
// change, each index scanned in the model's order; the data-lost choices of
// a unique index over colliding keys; the automatic primary index rebuilt;
// the dump and space statistics of trees.
//
// KOLVEX_INDEX_BUILD_RECORDS sets the records of the model test's table.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/index_file.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/tree/index_checker.h"
#include "engine/cursor/tree/index_tree.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::TempDirectory;

constexpr const char* kManagedTable = "Parts";
// Physical field numbers and where their values lie in a record.
constexpr uint16_t kManagedNum = 1;
constexpr uint16_t kManagedName = 2;
constexpr uint16_t kRemark = 3;
// Offsets build on each other: Num is 1 + 4 bytes from 25, Name 1 + 21 bytes from 30, so Remark
// starts at 52. Append writes at these places, so they must agree with ManagedPartFields.
constexpr int32_t kManagedNumAt = 25;
constexpr int32_t kManagedNameAt = 30;
constexpr int32_t kNameLength = 20;
constexpr int32_t kRemarkAt = 52;
constexpr int32_t kRemarkLength = 300;

int32_t BuildRecords() {
  const char* value = std::getenv("KOLVEX_INDEX_BUILD_RECORDS");
  // Text that is no number reads as 0 and is raised to 1, so the table is never empty and the
  // remainders taken by the record count stay defined.
  return value != nullptr ? std::max(std::atoi(value), 1) : 300;
}

// Num, Name (20 characters) and Remark (300 characters, for large keys).
std::vector<TFieldDefinition> ManagedPartFields() {
  return {
      MakeFieldDefinition(kManagedNum, "Num", kDataTypeInteger, 0, 0, 4, kManagedNumAt),
      MakeFieldDefinition(kManagedName, "Name", kDataTypeString, 0, kNameLength, kNameLength + 1,
                          kManagedNameAt),
      MakeFieldDefinition(kRemark, "Remark", kDataTypeString, 0, kRemarkLength, kRemarkLength + 1,
                          kRemarkAt),
  };
}

// KeyFieldCount and KeySize are left unset because adding an index to an open table works them out
// from KeyFields. A definition meant for CreateDataTable needs both, as PrimaryOnNum sets them.
TIndexDefinition IndexOn(const std::string& Name, std::vector<uint16_t> Fields, bool Unique) {
  TIndexDefinition definition;
  definition.IndexName = Name;
  definition.KeyUnique = Unique;
  for (std::size_t i = 0; i < Fields.size(); ++i) definition.KeyFields[i] = Fields[i];
  return definition;
}

// The primary index on Num as a new table's definitions give it.
TIndexDefinition PrimaryOnNum() {
  TIndexDefinition definition = IndexOn("", {kManagedNum}, true);
  definition.KeyFieldCount = 1;
  // One flag byte and the 4 bytes of Num; a unique index carries no RecordID.
  definition.KeySize = 5;
  return definition;
}

// A live record as the model keeps it.
struct TManagedPart {
  int32_t Num = 0;
  std::string Name;
  std::string Remark;
  // RecordID breaks ties between equal keys, while RecordNumber is the slot in the data file that
  // index entries point to. The two are kept apart because a scan yields slots but ties are sorted
  // by ID.
  int32_t RecordID = 0;
  int32_t RecordNumber = 0;
};

// Keeps a table and model_, a list of its live records, in step. Append changes both; a test that
// deletes or drops records must call RemoveFromModel itself before ExpectIndexesMatchModel
// compares the two.
class IndexManagementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Parts", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    // The cursor goes first because it works in a directory of the session closed next.
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  // Creates the table (with Primary as its primary index unless empty, and
  // a full-text index over Name when asked) and opens it exclusively.
  void CreateTable(const std::vector<TIndexDefinition>& Indexes = {}, bool TextIndex = false,
                   const std::vector<TFieldDefinition>& Fields = ManagedPartFields()) {
    // Locale 0 matters: it compares strings by bytes, as the std::string comparison in ModelOrder
    // does. Another locale would make the model's order differ from the index's.
    TDataTable& table = directory_->CreateDataTable(kManagedTable, 0, 1, 0, false, "", "", 1024,
                                                    512, -1, Fields, Indexes, false, false, false);
    if (TextIndex) {
      // The slot already has a definition in a new table; giving it one key field puts Name under
      // it. The definitions are written out because the table is closed and reopened below.
      TIndexDefinition text = table.GetIndexDefinition(kTextIndexPos);
      text.KeyFieldCount = 1;
      text.KeyFields[0] = kManagedName;
      table.SetIndexDefinition(kTextIndexPos, text);
      table.IndexFile().WriteIndexDefinitions(true);
    }
    directory_->CloseDataTable(table, true, false, false, false);
    OpenCursor(true);
  }
  void OpenCursor(bool Exclusive, bool ReadOnly = false) {
    // The old cursor closes its table before a new one is made, since an exclusive open cannot
    // share it. Callbacks set on the old cursor do not carry over.
    cursor_.reset();
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName(kManagedTable);
    cursor_->SetExclusive(Exclusive);
    cursor_->SetReadOnly(ReadOnly);
    cursor_->OpenCursor();
  }
  // The reference belongs to the open cursor, so take it anew after OpenCursor or DropTable.
  TDataTable& Table() { return *cursor_->DataTable(); }
  // Closes the table and removes its files and records.
  void DropTable() {
    // Closing comes before removing the files. Calling this with no table yet is fine: a null
    // cursor resets to null and removing an absent file just returns false.
    cursor_.reset();
    for (const char* extension : {".dat", ".idx", ".blb"})
      std::filesystem::remove(folder_.path() + "/" + kManagedTable + extension);
    model_.clear();
  }

  // Appends a record with its keys in every index (full-text ones too),
  // as the record operations will.
  void Append(int32_t Num, const std::string& Name, const std::string& Remark = {}) {
    TDataTable& table = Table();
    // Braced initializers run from left to right, so the RecordID is taken before the slot number.
    TManagedPart part{Num, Name, Remark, table.GetNextRecordID(), table.GetNextFreeRecordNumber()};
    std::vector<uint8_t> image(table.RecordSize(), 0);
    TDataCursor::PutRecordNo(image.data(), part.RecordNumber);
    TDataCursor::PutRecordID(image.data(), part.RecordID);
    image[kManagedNumAt] = 1;
    std::memcpy(image.data() + kManagedNumAt + 1, &Num, sizeof Num);
    PutText(image, kManagedNameAt, kNameLength, Name);
    PutText(image, kRemarkAt, kRemarkLength, Remark);
    {
      TRecordHold record;
      // The hold lives in its own block, so the record is let go before the index trees are
      // changed. A failed assertion returns from Append alone, with no count, key or model entry
      // added.
      ASSERT_TRUE(table.GetRecord(nullptr, part.RecordNumber, false, kReadNoDirection, record));
      std::memcpy(record->Buffer(), image.data(), image.size());
      record->SetStatus(kRecordLive);
      record->SetIsDirty(true);
    }
    // The record was written straight into its slot, past the cursor's own insert, so the count
    // has to be raised by hand.
    table.IncRecordCount();
    ForEachKey(image.data(), [&](TIndexTree& Tree, const uint8_t* Key) {
      Tree.InsertKey(Key, part.RecordNumber);
    });
    // Adding text keys may move the cursor to another index, so the selected slot is saved and put
    // back.
    const uint8_t selected = cursor_->IndexPos();
    cursor_->AddTextIndexKeys(image.data());
    cursor_->SelectIndex(selected);
    model_.push_back(part);
  }
  static void PutText(std::vector<uint8_t>& Image, int32_t At, int32_t Length,
                      const std::string& Text) {
    // Empty text is stored as null. That keeps the model's order valid, since null sorts first in
    // the index just as an empty string does among strings.
    Image[At] = Text.empty() ? 0 : 1;
    std::memcpy(Image.data() + At + 1, Text.data(), std::min<std::size_t>(Text.size(), Length));
  }
  // Calls Visit with the key of the record image in slots 0..IndexCount.
  template <typename TVisit>
  void ForEachKey(const uint8_t* Image, TVisit Visit) {
    TDataTable& table = Table();
    // The bound is inclusive: slot 0 is the primary index and 1 to IndexCount are the secondary
    // ones. The full-text index lies outside this range and needs separate handling.
    for (int32_t slot = 0; slot <= table.IndexCount(); ++slot) {
      TIndexKeyDescription description;
      description.LoadIndexDescription(table, static_cast<uint8_t>(slot));
      TIndexTree tree(table, description, nullptr);
      // The key buffer lasts for one slot, so Visit must not keep the pointer.
      std::vector<uint8_t> key(description.FKeySize);
      description.GetKeyValues(Image, key.data());
      Visit(tree, key.data());
    }
  }

  // Every index tree and the index file are sound and hold the model's
  // records; each index's order shows them as the model sorts them.
  void ExpectIndexesMatchModel() {
    TDataTable& table = Table();
    // Stops here on a wrong count, since the comparisons below would then fail for that reason in
    // every slot.
    ASSERT_EQ(table.RecordCount(), static_cast<int32_t>(model_.size()));
    EXPECT_EQ(CheckIndexFile(table, nullptr), "");
    for (int32_t slot = 0; slot <= table.IndexCount(); ++slot) {
      TIndexKeyDescription description;
      description.LoadIndexDescription(table, static_cast<uint8_t>(slot));
      // Each live record has one key in each of these trees, and no entry may name a slot beyond
      // those the data file uses. An empty string from the checker means it found nothing wrong.
      EXPECT_EQ(CheckIndexTree(table, description, nullptr,
                               {.ExpectedKeyCount = static_cast<int64_t>(model_.size()),
                                .RecordNumberLimit = table.PhysicalRecordsUsed()}),
                "")
          << "slot " << slot;
      // The scan selects the slot on the shared cursor, so after this method the last index is
      // selected. A test that cares about IndexPos has to check it first.
      EXPECT_EQ(ScanRecordNumbers(static_cast<uint8_t>(slot)), ModelOrder(description))
          << "slot " << slot;
    }
  }
  // The record numbers of the index's leaves in key order.
  std::vector<int32_t> ScanRecordNumbers(uint8_t Slot) {
    cursor_->SetIndexPos(Slot);
    std::vector<int32_t> numbers;
    cursor_->SetToBegin();
    // At both ends at once means the table is empty, and there is no current record to read.
    if (cursor_->IsBOF() && cursor_->IsEOF()) return numbers;
    while (true) {
      // The number is taken before moving on, so the last record is included: EOF comes when
      // MoveBy steps past it.
      numbers.push_back(cursor_->PhysicalRecordNumber());
      cursor_->MoveBy(1);
      if (cursor_->IsEOF()) break;
    }
    return numbers;
  }
  // The model's record numbers in the order of the slot's key fields, ties
  // (a non-unique index) by RecordID.
  std::vector<int32_t> ModelOrder(const TIndexKeyDescription& Description) const {
    // Gives the key fields as strings followed by the RecordID, and tuple comparison does the
    // rest. It knows ascending, case-sensitive order alone; indexes with other orders are tested
    // by comparing two scans.
    const auto sortKey = [&](const TManagedPart& Part) {
      std::vector<std::string> parts;
      for (int32_t i = 0; i < Description.FKeyFieldCount; ++i) {
        switch (Description.FKeyFields[i]) {
          case kManagedNum: {
            char image[16];
            // The offset makes every 32-bit Num positive and the zero padding gives equal lengths,
            // so text order is number order: -1 becomes 04999999999 and 7 becomes 05000000007.
            std::snprintf(image, sizeof image, "%011lld", Part.Num + 5000000000LL);
            parts.emplace_back(image);
            break;
          }
          case kManagedName:
            parts.push_back(Part.Name);
            break;
          case kRemark:
            parts.push_back(Part.Remark);
            break;
          // A key field other than the three adds no part, so the automatic primary index falls
          // back to the RecordID in the tuple.
          default:
            break;
        }
      }
      return std::tuple(parts, Part.RecordID);
    };
    std::vector<TManagedPart> sorted = model_;
    std::sort(sorted.begin(), sorted.end(), [&](const TManagedPart& A, const TManagedPart& B) {
      return sortKey(A) < sortKey(B);
    });
    std::vector<int32_t> numbers;
    for (const TManagedPart& part : sorted) numbers.push_back(part.RecordNumber);
    return numbers;
  }
  void RemoveFromModel(int32_t RecordNumber) {
    std::erase_if(model_,
                  [&](const TManagedPart& Part) { return Part.RecordNumber == RecordNumber; });
  }
  // Looks for the copy of the index file that an index change can leave; the tests expect it gone
  // whether the change succeeded, was refused or was stopped.
  bool BackupExists() const {
    return std::filesystem::exists(folder_.path() + "/" + kManagedTable + ".ibk");
  }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<TManagedPart> model_;
};

// What the data-lost callback was asked, and what it answers: Continues[i]
// to the i-th question (the last one from then on).
struct TLossAnswers {
  // Must keep at least one entry, because the last one is looked up at size() - 1.
  std::vector<bool> Continues = {true};
  bool StopAsking = false;
  std::vector<std::tuple<uint8_t, std::string>> Asked;
};

bool AnswerLossFromList(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                        bool& Continue, bool& StopAsking) {
  auto& answers = *static_cast<TLossAnswers*>(ClientData);
  // Asked still has its old size here, so the first question gets entry 0. With {true, false} the
  // first answer is true and the second and all later ones are false.
  Continue = answers.Continues[std::min(answers.Asked.size(), answers.Continues.size() - 1)];
  StopAsking = answers.StopAsking;
  answers.Asked.emplace_back(Cause, ContextInfo);
  return true;
}

// A unique index over Num where records 2 and 4 repeat the Num of record 1.
TEST_F(IndexManagementTest, UniqueIndexOverCollidingKeysFollowsTheDataLostChoice) {
  enum class TCallback { None, Continue, Stop, ContinueThenStop, ContinueStopAsking };
  // Dropped lists the slots expected to be freed, in the order of the build, and Asked the number
  // of questions put to the callback. Error 0 stands for no error.
  struct TCase {
    const char* Name;
    TCallback Callback;
    bool SuppressKeyViolation;
    uint16_t Error;
    std::vector<int32_t> Dropped;  // record numbers
    int32_t Asked;
  };
  const std::vector<TCase> cases = {
      {"no callback refuses", TCallback::None, false, KOLVEX_KEYVIOL, {}, 0},
      {"continue drops", TCallback::Continue, false, 0, {2, 4}, 2},
      {"stop restores", TCallback::Stop, false, 0, {}, 1},
      // Record 2, dropped by the first answer, is live again with the
      // restored index file.
      {"continue then stop keeps every record", TCallback::ContinueThenStop, false, 0, {}, 2},
      {"stop asking drops unasked", TCallback::ContinueStopAsking, false, 0, {2, 4}, 1},
      {"suppressed drops unasked", TCallback::None, true, 0, {2, 4}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new table for each case makes slots start at 1 again, which the record numbers in Dropped
    // rely on.
    DropTable();
    CreateTable({}, true);
    Append(7, "alpha");
    Append(7, "beta");
    Append(8, "gamma");
    Append(7, "delta");
    Append(9, "epsilon");
    // With this index in place a dropped record has keys outside the index being built, and those
    // must go too.
    cursor_->AddSecondaryIndex(IndexOn("ByName", {kManagedName}, false), false);
    const int32_t freeBefore = Table().GetNextFreeRecordNumber();

    TLossAnswers answers;
    if (c.Callback == TCallback::Stop) answers.Continues = {false};
    if (c.Callback == TCallback::ContinueThenStop) answers.Continues = {true, false};
    answers.StopAsking = c.Callback == TCallback::ContinueStopAsking;
    // A cursor without a callback is a case of its own: it refuses the build with an error, or
    // drops records unasked when violations are suppressed.
    if (c.Callback != TCallback::None) cursor_->SetDataLostCallback(&answers, AnswerLossFromList);
    EXPECT_EQ(ErrorOf([&] {
                cursor_->AddSecondaryIndex(IndexOn("ByNum", {kManagedNum}, true),
                                           c.SuppressKeyViolation);
              }),
              c.Error);
    ASSERT_EQ(static_cast<int32_t>(answers.Asked.size()), c.Asked);
    for (const auto& [cause, context] : answers.Asked) {
      EXPECT_EQ(cause, dlKeyViolation);
      EXPECT_EQ(context, "ByNum");
    }
    // Stopping is not an error: the call returns normally, yet the index is missing, so the error
    // code alone cannot tell whether it was added.
    const bool added =
        c.Error == 0 && c.Callback != TCallback::Stop && c.Callback != TCallback::ContinueThenStop;
    EXPECT_EQ(cursor_->IndexCount(), added ? 2 : 1);
    for (const int32_t dropped : c.Dropped) RemoveFromModel(dropped);
    // When nothing was dropped the next free slot is as before. Otherwise it is the slot freed
    // last, here 4 after 2 and 4 were dropped.
    if (c.Dropped.empty())
      EXPECT_EQ(Table().GetNextFreeRecordNumber(), freeBefore);
    else
      EXPECT_EQ(Table().GetNextFreeRecordNumber(), c.Dropped.back());
    EXPECT_FALSE(BackupExists());
    ExpectIndexesMatchModel();
    // The dropped records' words left the full-text index.
    TIndexKeyDescription text;
    // ExpectIndexesMatchModel does not cover this tree. One key for each record is right because
    // each name here is a single word.
    text.LoadIndexDescription(Table(), kTextIndexPos);
    EXPECT_EQ(CheckIndexTree(Table(), text, nullptr,
                             {.ExpectedKeyCount = static_cast<int64_t>(model_.size())}),
              "");
  }
}

TEST_F(IndexManagementTest, AddIndexChecksItsCallerAndDefinition) {
  CreateTable();
  Append(1, "one", "first");
  struct TCase {
    const char* Name;
    bool Exclusive;
    bool ReadOnly;
    TIndexDefinition Definition;
    uint16_t Error;
  };
  // A page allows 337 bytes for a key. Remark takes 302 and Name 22, so Name is listed twice to
  // pass the limit: 302 + 22 + 22 = 346. The last case shows that a name differing in case and
  // outer spaces still counts as taken.
  const std::vector<TCase> cases = {
      {"shared cursor", false, false, IndexOn("ByNum", {kManagedNum}, true), KOLVEX_NEEDEXCLACCESS},
      {"read-only cursor", true, true, IndexOn("ByNum", {kManagedNum}, true), KOLVEX_OSEACCES},
      {"key above a third of a page", true, false,
       IndexOn("ByRemark", {kRemark, kManagedName, kManagedName}, true), KOLVEX_INVALIDKEY},
      {"no such field", true, false, IndexOn("ByNothing", {9}, true), KOLVEX_INVALIDIDXDESC},
      {"no key field", true, false, IndexOn("Empty", {}, true), KOLVEX_INVALIDKEY},
      {"duplicate name", true, false, IndexOn(" byname ", {kManagedNum}, true), KOLVEX_INDEXEXISTS},
  };
  // Added before the loop for the duplicate name case; it is also the one index that must remain
  // after each refusal.
  cursor_->AddSecondaryIndex(IndexOn("ByName", {kManagedName}, false), false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case opens the table with its own access, since that is what the first two are refused
    // for.
    OpenCursor(c.Exclusive, c.ReadOnly);
    EXPECT_EQ(ErrorOf([&] { cursor_->AddSecondaryIndex(c.Definition, false); }), c.Error);
    EXPECT_EQ(cursor_->IndexCount(), 1);
    EXPECT_FALSE(BackupExists());
  }
  // The table is closed and opened once more, then every index is compared with the model to show
  // that the refusals left the data as it was.
  OpenCursor(true);
  ExpectIndexesMatchModel();
}

TEST_F(IndexManagementTest, KeySizeCountsFlagBytesAndTheRecordIdOfANonUniqueIndex) {
  CreateTable();
  Append(3, "three", "x");
  Append(3, "three again", "y");
  // Both records have Num 3, which a non-unique index accepts. The two unique indexes after it
  // work because the names and the remarks differ.
  cursor_->AddSecondaryIndex(IndexOn("ByNum", {kManagedNum}, false), false);
  cursor_->AddSecondaryIndex(IndexOn("ByNumName", {kManagedNum, kManagedName}, true), false);
  cursor_->AddSecondaryIndex(IndexOn("ByRemark", {kRemark}, true), false);
  // The flag byte, the integer and the RecordID make 9. The unique index over Num and Name has no
  // RecordID, so its key is 5 + 22 = 27 bytes.
  EXPECT_EQ(Table().GetIndexDefinition(1).KeySize, 1 + 4 + 4);
  EXPECT_EQ(Table().GetIndexDefinition(1).KeyFieldCount, 1);
  EXPECT_EQ(Table().GetIndexDefinition(2).KeySize, (1 + 4) + (1 + 21));
  EXPECT_EQ(Table().GetIndexDefinition(2).KeyFieldCount, 2);
  // The largest key a 1,024-byte page allows: (1024 - 13) / 3 = 337 bytes.
  EXPECT_EQ(Table().GetIndexDefinition(3).KeySize, 1 + 301);
  ExpectIndexesMatchModel();
}

TEST_F(IndexManagementTest, PrimaryIndexReplacesTheAutomaticOneAndComesBackOnDelete) {
  CreateTable();
  // Num falls from 9 to 4 as slots rise from 1 to 6, so an index on Num must show the records in
  // the reverse of the RecordID order.
  for (int32_t i = 1; i <= 6; ++i) Append(10 - i, "name" + std::to_string(i));
  cursor_->AddSecondaryIndex(IndexOn("ByName", {kManagedName}, false), false);
  cursor_->AddPrimaryIndex(IndexOn("", {kManagedNum}, true), false);
  EXPECT_FALSE(cursor_->AutoPrimaryIndex());
  EXPECT_EQ(cursor_->IndexPos(), 0);
  ExpectIndexesMatchModel();
  // A defined primary index has to be deleted before another can be added.
  EXPECT_EQ(ErrorOf([&] { cursor_->AddPrimaryIndex(IndexOn("", {kManagedName}, true), false); }),
            KOLVEX_PRIMARYKEYREDEFINE);

  // A deleted record (its keys gone, its slot left) is not counted again.
  {
    TRecordHold record;
    ASSERT_TRUE(Table().GetRecord(nullptr, 3, false, kReadNoDirection, record));
    // A copy of the record, from which the keys to delete are built for slot 0 and slot 1. The
    // deletion is done by hand like the insert in Append: keys, slot status, record count and
    // model each need their own step.
    std::vector<uint8_t> image(record->Buffer(), record->Buffer() + Table().RecordSize());
    ForEachKey(image.data(), [](TIndexTree& Tree, const uint8_t* Key) { Tree.DeleteKey(Key); });
    record->SetStatus(kRecordDeleted);
    record->SetIsDirty(true);
  }
  Table().DecRecordCount();
  RemoveFromModel(3);
  // The primary index answers to the empty name, trimmed.
  cursor_->DeleteIndex("  ");
  EXPECT_TRUE(cursor_->AutoPrimaryIndex());
  EXPECT_EQ(cursor_->IndexCount(), 1);
  EXPECT_EQ(Table().RecordCount(), 5);
  EXPECT_TRUE(cursor_->IsBOF());
  EXPECT_EQ(cursor_->IndexPos(), 0);
  ExpectIndexesMatchModel();
  // Deleting the automatic index changes nothing.
  cursor_->DeleteIndex("");
  EXPECT_TRUE(cursor_->AutoPrimaryIndex());
  ExpectIndexesMatchModel();
}

TEST_F(IndexManagementTest, IndexNamesMatchIgnoringCaseAndOnlyDeleteTrims) {
  CreateTable();
  Append(1, "one");
  Append(2, "two");
  cursor_->AddSecondaryIndex(IndexOn("ByName", {kManagedName}, false), false);
  cursor_->AddSecondaryIndex(IndexOn("ByNum", {kManagedNum}, true), false);

  // Selecting takes the name as given, so the spaces make it unknown, while DeleteIndex below
  // accepts them. The full-text index cannot be selected by its name either.
  EXPECT_EQ(ErrorOf([&] { cursor_->SetIndexName(" ByNum "); }), KOLVEX_INVALIDINDEXNAME);
  EXPECT_EQ(ErrorOf([&] { cursor_->SetIndexName("Sys Text"); }), KOLVEX_INVALIDINDEXNAME);
  cursor_->SetIndexName("bynum");
  EXPECT_EQ(cursor_->IndexPos(), 2);
  EXPECT_EQ(cursor_->IndexName(), "ByNum");
  // Leaves slot 0 first; otherwise the check below would pass even if the empty name selected
  // nothing.
  cursor_->SetIndexPos(kPhysicalOrderSlot);
  cursor_->SetIndexName("");
  EXPECT_EQ(cursor_->IndexPos(), 0);

  EXPECT_EQ(ErrorOf([&] { cursor_->DeleteIndex("ByNothing"); }), KOLVEX_INVALIDINDEXNAME);
  // Slots past the secondary indexes hold none.
  EXPECT_EQ(ErrorOf([&] { cursor_->SetIndexPos(3); }), KOLVEX_OUTOFRANGE);
  // 256 is one more than a byte holds and would become slot 0 if it were narrowed before the range
  // check.
  EXPECT_EQ(ErrorOf([&] { cursor_->DumpIndex(256); }), KOLVEX_OUTOFRANGE);
  cursor_->DeleteIndex("  byname ");
  EXPECT_EQ(cursor_->IndexCount(), 1);
  // ByNum moved down into slot 1.
  EXPECT_EQ(Table().GetIndexDefinition(1).IndexName, "ByNum");
  ExpectIndexesMatchModel();
}

TEST_F(IndexManagementTest, DeleteAllIndexesKeepsTheFullTextIndex) {
  CreateTable({PrimaryOnNum()}, true);
  for (int32_t i = 1; i <= 20; ++i) Append(i, "word" + std::to_string(i % 7));
  cursor_->AddSecondaryIndex(IndexOn("ByName", {kManagedName}, false), false);
  cursor_->AddSecondaryIndex(IndexOn("ByNumDown", {kManagedNum, kManagedName}, true), false);
  // The definition and the root page are both kept for comparison: an equal root shows that the
  // full-text tree stayed where it was instead of being built anew.
  const TIndexDefinition text = Table().GetIndexDefinition(kTextIndexPos);
  const int32_t textRoot = Table().GetRootPageNumber(kTextIndexPos);
  // Selects an index that is about to disappear, so the cursor has to fall back to slot 0.
  cursor_->SetIndexPos(2);

  cursor_->DeleteAllIndexes();
  EXPECT_EQ(cursor_->IndexCount(), 0);
  EXPECT_TRUE(cursor_->AutoPrimaryIndex());
  EXPECT_EQ(cursor_->IndexPos(), 0);
  EXPECT_EQ(Table().GetIndexDefinition(kTextIndexPos), text);
  EXPECT_EQ(Table().GetRootPageNumber(kTextIndexPos), textRoot);
  ExpectIndexesMatchModel();
}

TEST_F(IndexManagementTest, DumpShowsEveryPageOfATwoLevelTree) {
  CreateTable();
  // A tree without keys dumps as an empty string, with no heading for a root.
  EXPECT_EQ(cursor_->DumpIndex(0), "");
  // 302-byte keys: three to a page.
  for (const char* remark : {"kiwi", "fig", "apple", "date"}) Append(1, "n", remark);
  cursor_->AddSecondaryIndex(IndexOn("ByRemark", {kRemark}, true), false);
  cursor_->SetIndexPos(1);
  const std::string rule(30, '=');
  // Writes the text expected for one page. The \x01 before each key is the flag byte of a Remark
  // that is not null.
  const auto page = [&](const std::string& Heading, int32_t Number,
                        const std::vector<std::pair<std::string, int32_t>>& Entries) {
    std::string text = "\r\n\r\n" + Heading + " Page # " + std::to_string(Number) + "\r\n" + rule +
                       "\r\nKey Count: " + std::to_string(Entries.size()) +
                       "\r\nTotal Page Size: 0\r\n" + rule + "\r\n";
    for (const auto& [key, pointer] : Entries)
      text += "\x01" + key + "\r\n\r\nRow/Page Pointer: " + std::to_string(pointer) + "\r\n\r\n";
    return text;
  };
  const int32_t root = Table().GetRootPageNumber(1);
  TPageHold rootPage;
  TIndexKeyDescription description;
  description.LoadIndexDescription(Table(), 1);
  TIndexTree tree(Table(), description, nullptr);
  ASSERT_TRUE(tree.GetIndexPage(root, rootPage));
  // One entry for each leaf. On a page that is not a leaf, GetRecordNumber gives the number of the
  // child page instead of a record, and entries count from 1.
  ASSERT_EQ(rootPage->NumberOfKeys(), 2);
  const int32_t left = rootPage->GetRecordNumber(1);
  const int32_t right = rootPage->GetRecordNumber(2);
  rootPage.Release();
  // The build inserts in key order: the split of the full leaf moves only
  // the last key on.
  const std::string expected = page("Root", root, {{"apple", left}, {"kiwi", right}}) +
                               page("External", left, {{"apple", 3}, {"date", 4}, {"fig", 2}}) +
                               page("External", right, {{"kiwi", 1}});
  EXPECT_EQ(cursor_->DumpIndex(1), expected);
  // The selection is kept.
  EXPECT_EQ(cursor_->IndexPos(), 1);
}

// Num, Name and a BLOB field Notes where Remark would be: a dropped record's
// value is emptied and its chain given back, the kept record's stays.
TEST_F(IndexManagementTest, ADroppedRecordLosesItsBlobValue) {
  CreateTable({}, false, testing::TestFields(true));
  // With no Remark given, Append writes just a zero flag at offset 52, which leaves the BLOB field
  // null until CacheTestBlob fills it.
  Append(5, "kept");
  Append(5, "dropped");
  const std::vector<uint8_t> kept(1500, 7);
  testing::CacheTestBlob(Table(), 1, kept);
  testing::CacheTestBlob(Table(), 2, std::vector<uint8_t>(1500, 9));
  // Suppressing key violations drops record 2 without a question, since it repeats the Num 5 of
  // record 1.
  cursor_->AddSecondaryIndex(IndexOn("ByNum", {kManagedNum}, true), true);
  RemoveFromModel(2);
  ExpectIndexesMatchModel();
  EXPECT_EQ(testing::TestBlobValue(Table(), 1), kept);
  EXPECT_TRUE(testing::TestBlobValue(Table(), 2).empty());
  // An empty result means the chain of free blocks is sound after the dropped value's blocks were
  // added to it.
  EXPECT_EQ(Table().BlobFile().CheckFreeChain(), "");
}

// Builds indexes over a random table and deletes them again, checking the
// trees, the scans and the space statistics after every step.
TEST_F(IndexManagementTest, RandomBuildsMatchTheModel) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(20261212);
  CreateTable({}, true);
  const int32_t records = BuildRecords();
  // For 300 records Num is drawn from 1,200 values and Name from 101, so the unique index meets
  // some repeats and the index on Name many.
  for (int32_t i = 0; i < records; ++i)
    Append(static_cast<int32_t>(random() % (records * 4)),
           "n" + std::to_string(random() % (records / 3 + 1)),
           std::string(random() % 40, static_cast<char>('a' + random() % 26)));
  std::vector<uint16_t> progress;
  cursor_->SetProgressCallback(&progress, [](void* ClientData, uint16_t PercentDone) {
    static_cast<std::vector<uint16_t>*>(ClientData)->push_back(PercentDone);
    return true;
  });
  TLossAnswers answers;
  // The default answers let the build go on at each question and keep asking, so the number of
  // questions equals the number of dropped records.
  cursor_->SetDataLostCallback(&answers, AnswerLossFromList);

  const std::vector<std::tuple<std::string, std::vector<uint16_t>, bool, uint8_t>> indexes = {
      {"ByName", {kManagedName}, false, kCompressionNone},
      {"ByNumUnique", {kManagedNum}, true, kCompressionNone},
      {"ByRemark", {kRemark, kManagedName}, false, kCompressionFull},
      {"ByNameNum", {kManagedName, kManagedNum}, false, kCompressionDuplicateByte},
  };
  for (const auto& [name, fields, unique, compression] : indexes) {
    SCOPED_TRACE(name);
    TIndexDefinition definition = IndexOn(name, fields, unique);
    definition.KeyCompressionType = compression;
    // Progress, questions and the read count are all measured for one build, so they start afresh
    // before each.
    progress.clear();
    answers.Asked.clear();
    const int32_t dataReads = Table().DataFile().Reads();
    cursor_->AddSecondaryIndex(definition, false);
    // The pass reads the data file ahead, many records a read (the dropped
    // records of a unique index may cost a read each).
    EXPECT_LE(Table().DataFile().Reads() - dataReads, records / 4);
    // The first record of each Num keeps it; the others were dropped.
    if (unique) {
      // insert tells whether the Num was new. The model is in append order, which here is slot
      // order, so the part kept is the one in the lowest slot.
      std::set<int32_t> seen;
      std::vector<TManagedPart> kept;
      for (const TManagedPart& part : model_)
        if (seen.insert(part.Num).second) kept.push_back(part);
      EXPECT_EQ(answers.Asked.size(), model_.size() - kept.size());
      model_ = kept;
    }
    // Spaced by the session's step, ending at 100.
    ASSERT_FALSE(progress.empty());
    // The last step is left out because the jump to 100 may be shorter than the others; the first
    // is measured from 0.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i)
      EXPECT_GE(progress[i] - (i == 0 ? 0 : progress[i - 1]), cursor_->ProgressPercent());
    EXPECT_EQ(progress.back(), 100);
    ExpectIndexesMatchModel();

    // A new index takes the slot after the existing ones, which is the count itself.
    const uint8_t slot = cursor_->IndexCount();
    int32_t internalCount = 0, internalSpace = 0, externalCount = 0, externalSpace = 0;
    int32_t keyCount = 0, freeInternalCount = 0, freeInternal = 0, freeExternalCount = 0,
            freeExternal = 0;
    cursor_->GetIndexSpaceStats(slot, internalCount, internalSpace, externalCount, externalSpace,
                                keyCount);
    cursor_->GetIndexFreeSpaceStats(slot, freeInternalCount, freeInternal, freeExternalCount,
                                    freeExternal);
    EXPECT_EQ(keyCount, static_cast<int32_t>(model_.size()));
    // Both statistics calls count the pages on their own and must agree. Used and free space then
    // have to fill the pages exactly; for leaves this is checked for the uncompressed indexes
    // alone.
    EXPECT_EQ(freeInternalCount, internalCount);
    EXPECT_EQ(freeExternalCount, externalCount);
    const int32_t room = cursor_->IndexPageBufferSize();
    EXPECT_EQ(internalSpace + freeInternal, internalCount * room);
    if (compression == kCompressionNone) {
      EXPECT_EQ(externalSpace + freeExternal, externalCount * room);
    }
    // The pages of the tree, counted by walking its levels.
    TIndexKeyDescription description;
    description.LoadIndexDescription(Table(), slot);
    TIndexTree tree(Table(), description, nullptr);
    // Starts at the root and goes down one level at a time, collecting the children of each page
    // that is not a leaf, until a level has none. The counts so reached do not depend on the
    // statistics calls.
    std::vector<int32_t> level = {Table().GetRootPageNumber(slot)};
    int32_t leaves = 0, nonLeaves = 0, leafKeys = 0;
    while (!level.empty()) {
      std::vector<int32_t> next;
      for (const int32_t number : level) {
        TPageHold page;
        ASSERT_TRUE(tree.GetIndexPage(number, page));
        if (page->IsLeaf()) {
          ++leaves;
          leafKeys += page->NumberOfKeys();
        } else {
          ++nonLeaves;
          for (int32_t entry = 1; entry <= page->NumberOfKeys(); ++entry)
            next.push_back(page->GetRecordNumber(entry));
        }
      }
      level = next;
    }
    EXPECT_EQ(externalCount, leaves);
    EXPECT_EQ(internalCount, nonLeaves);
    EXPECT_EQ(keyCount, leafKeys);
  }
  // Deleting from the middle closes the slots up.
  cursor_->DeleteIndex("ByNumUnique");
  ExpectIndexesMatchModel();
  cursor_->DeleteIndex("ByName");
  // With slots 2 and 1 deleted in turn, the index that was third now stands first.
  EXPECT_EQ(Table().GetIndexDefinition(1).IndexName, "ByRemark");
  ExpectIndexesMatchModel();
  cursor_->DeleteAllIndexes();
  ExpectIndexesMatchModel();
}

// An index added to a filled table holds the same entries in the same order
// as the same index kept key by key while the records came in, whether its
// keys were sorted in memory or in runs on disk (a tiny sort budget); its
// leaves are no more than the key-by-key index's, since the keys come in
// ascending order and fill each leaf before the next; the runs' file goes.
TEST_F(IndexManagementTest, ABuiltIndexEqualsOneKeptKeyByKey) {
  struct TCase {
    const char* Name;
    std::vector<uint16_t> Fields;
    bool Unique = false;
    bool Descending = false;  // the whole index
    bool CaseInsensitive = false;
    bool SecondFieldDescending = false;
    int32_t Records = 0;
    int32_t DeleteEvery = 0;  // every n-th record in index order deleted; 0: none
  };
  const int32_t records = BuildRecords();
  const std::vector<TCase> cases = {
      {"duplicates", {kManagedName}, false, false, false, false, records, 0},
      {"unique", {kManagedNum}, true, false, false, false, records, 0},
      {"descending", {kManagedNum}, false, true, false, false, records, 0},
      {"case-insensitive", {kManagedName}, false, false, true, false, records, 0},
      {"multi-field", {kManagedName, kManagedNum}, false, false, false, true, records, 0},
      {"large keys", {kRemark}, false, false, false, false, records, 0},
      {"empty table", {kManagedName}, false, false, false, false, 0, 0},
      {"deleted records", {kManagedName, kManagedNum}, false, false, false, false, records, 3},
  };
  // The sort budget belongs to the engine, which all tests in the process share, so its value is
  // kept to be put back after each build.
  const int32_t defaultSortBytes = GetDataEngine().FIndexBuildSortBytes;
  for (const TCase& c : cases) {
    for (const int32_t sortBytes : {defaultSortBytes, 2'000}) {
      SCOPED_TRACE(std::string(c.Name) + ", sort budget " + std::to_string(sortBytes));
      DropTable();
      CreateTable();
      // Both indexes come from this one definition and differ by name alone, so any difference
      // between their trees is due to how they were built.
      const auto definition = [&](const std::string& Name) {
        TIndexDefinition index = IndexOn(Name, c.Fields, c.Unique);
        index.KeyFieldCount = static_cast<uint8_t>(c.Fields.size());
        index.KeyDescending = c.Descending;
        index.KeyCaseInsensitive = c.CaseInsensitive;
        index.KeyDescendingFields[1] = c.SecondFieldDescending;
        return index;
      };
      // Added while the table is empty, so it takes slot 1 and gets its keys one at a time from
      // Append. The index built later from the filled table takes slot 2.
      cursor_->AddSecondaryIndex(definition("KeyByKey"), false);
      std::mt19937 random(20261215);
      // Spellings that differ in case alone give the case-insensitive index equal keys, which it
      // then has to order by RecordID.
      const char* names[] = {"alpha", "Alpha", "BETA", "beta", "gamma", "Delta", "delta"};
      for (int32_t i = 0; i < c.Records; ++i) {
        // 7919 is prime, so the remainders are distinct unless Records + 1 is a multiple of it,
        // and they come out of order: with 300 records Num runs 0, 93, 186, 279, 71. The other
        // cases draw from 50 values to get duplicates.
        const int32_t num =
            c.Unique ? i * 7919 % (c.Records + 1) : static_cast<int32_t>(random() % 50);
        Append(num, std::string(names[random() % 7]) + std::to_string(random() % 5),
               std::string(random() % 200, static_cast<char>('a' + random() % 3)));
      }
      if (c.DeleteEvery > 0) {
        cursor_->SetIndexPos(1);
        std::vector<uint8_t> record(cursor_->RecordSize());
        // Goes from the last position to the first, because a deletion shifts the positions behind
        // it but not those still to come. With 300 records and every third deleted, k is 300, 297
        // and so on, 100 in all.
        for (int32_t k = c.Records; k >= 1; --k) {
          if (k % c.DeleteEvery != 0) continue;
          ASSERT_TRUE(cursor_->SetToRecordNumber(k));
          // SetToRecordNumber takes a position in the index while the model goes by slot, so the
          // slot is read from the cursor, and before DeleteRecord takes the record away.
          RemoveFromModel(cursor_->PhysicalRecordNumber());
          cursor_->DeleteRecord(record.data(), false);
        }
      }
      // Set just for the build under test and put back straight after it. At 2,000 bytes the keys
      // of a table of some size do not fit in memory and go to disk in runs.
      GetDataEngine().FIndexBuildSortBytes = sortBytes;
      cursor_->AddSecondaryIndex(definition("Built"), false);
      GetDataEngine().FIndexBuildSortBytes = defaultSortBytes;

      TDataTable& table = Table();
      ASSERT_EQ(table.RecordCount(), static_cast<int32_t>(model_.size()));
      for (const uint8_t slot : {1, 2}) {
        TIndexKeyDescription description;
        description.LoadIndexDescription(table, slot);
        EXPECT_EQ(CheckIndexTree(table, description, nullptr,
                                 {.ExpectedKeyCount = static_cast<int64_t>(model_.size()),
                                  .RecordNumberLimit = table.PhysicalRecordsUsed()}),
                  "")
            << "slot " << int{slot};
      }
      // Comparing two scans works for descending and case-insensitive indexes too, whose order
      // ModelOrder does not produce.
      EXPECT_EQ(ScanRecordNumbers(2), ScanRecordNumbers(1));
      // Indexed by slot, so element 0 stays unused.
      int32_t leaves[3] = {};
      for (const uint8_t slot : {1, 2}) {
        int32_t internalCount = 0, internalSpace = 0, externalSpace = 0, keyCount = 0;
        cursor_->GetIndexSpaceStats(slot, internalCount, internalSpace, leaves[slot], externalSpace,
                                    keyCount);
      }
      EXPECT_LE(leaves[2], leaves[1]);
      EXPECT_EQ(CheckIndexFile(table, nullptr), "");
      for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
}

TEST_F(IndexManagementTest, ARecreatedIndexFileGetsTheAutomaticIndexes) {
  CreateTable({PrimaryOnNum()});
  for (int32_t i = 1; i <= 30; ++i) Append(i, "x");
  // The table must be closed before its index file is removed.
  cursor_.reset();
  ASSERT_TRUE(std::filesystem::remove(folder_.path() + "/" + kManagedTable + ".idx"));
  OpenCursor(true);
  // The primary index on Num was defined in the removed file, so the new one has the automatic
  // index instead, and the model accordingly expects RecordID order.
  EXPECT_TRUE(cursor_->AutoPrimaryIndex());
  EXPECT_EQ(cursor_->IndexCount(), 0);
  EXPECT_EQ(Table().GetIndexDefinition(kTextIndexPos).IndexName, "Sys Text");
  ExpectIndexesMatchModel();
}

}  // namespace
}  // namespace kolvex
