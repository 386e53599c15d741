// Verification and repair of whole tables: what a sound table logs, each
// kind of finding with its exact lines before and after repair, the BLOB
// chain checks, the space the BLOB file's chains take, and seeded damage to
// the files after which repair must leave a table that verifies and reads
// back every record the damage did not touch.
#include "engine/cursor/maintenance/table_repair.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/clock_random_source.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/kill_loop.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/fixed_clock.h"
#include "engine/cursor/tests/kill_loop_cursor.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::Append;
using testing::ErrorOf;
using testing::ExpectIndexesSound;
using testing::kName;
using testing::kNotes;
using testing::kNum;
using testing::kPartsTable;
using testing::RaisedError;
using testing::ReadAll;
using testing::SomeParts;
using testing::TDefinition;
using testing::TempDirectory;
using testing::TFixedClock;
using testing::TPart;

// Blocks of 512 bytes hold 494 bytes of a value.
constexpr int32_t kBlockData = 512 - 18;
// Where the first slot, the first index page and the first block start.
constexpr int64_t kFirstSlotAt = 512 + 768 * 4;
// Seeded damage is placed at or after these offsets, so the bytes ahead of them stay whole. For
// the index file that is 512 + 32 * 768 = 25088.
constexpr int64_t kFirstPageAt = 512 + 32 * 768;
// Blocks are numbered from 1 and are 512 bytes long, so byte 1100 of the BLOB file lies in block
// (1100 - 512) / 512 + 1 = 2.
constexpr int64_t kFirstBlockAt = 512;

// What one run reported.
struct TRun {
  // A repair that found damage is expected to give false here even when it mended everything. Only
  // a further run that gives true shows that the table is now sound.
  bool Result = false;
  std::vector<std::string> Log;
  // Step names with their percentages in the order reported; one name can occur several times.
  std::vector<std::pair<std::string, uint16_t>> Steps;
  // The lines between the started and the completed one.
  std::vector<std::string> Findings() const {
    // With fewer than two lines there is no pair to strip, and the range below would run backwards
    // for a single line. The log is returned whole, so a run that broke off shows its line when
    // compared.
    if (Log.size() < 2) return Log;
    return {Log.begin() + 1, Log.end() - 1};
  }
};

// ClientData must be the TRun that was given to SetLogCallback. The cast checks nothing, and that
// object has to live as long as the repair that logs into it.
bool CollectRunLog(void* ClientData, const std::string& Line) {
  static_cast<TRun*>(ClientData)->Log.push_back(Line);
  return true;
}

bool CollectStep(void* ClientData, const std::string& Step, uint16_t Percent) {
  static_cast<TRun*>(ClientData)->Steps.emplace_back(Step, Percent);
  return true;
}

// An unset variable gives Default, while a negative number or text that atoi can't read gives 0.
// The seeded test then runs no cases: "-5" becomes 0, not 3.
int32_t EnvCount(const char* Name, int32_t Default) {
  const char* text = std::getenv(Name);
  return text != nullptr ? std::max(std::atoi(text), 0) : Default;
}

class TableRepairTest : public ::testing::Test {
 public:
  void SetUp() override {
    testing::InitializeTestEngine();
    // The clock stands still, so the times in the log lines can be compared as literal text.
    GetDataEngine().SetClockRandomSource(&clock_);
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Parts", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    // The cursors were built on the session's directory, so they go before the session is closed.
    cursors_.clear();
    GetDataSessions().CloseDataSession(session_);
    // The engine outlives the fixture, so it must let go of clock_ before that member is
    // destroyed.
    GetDataEngine().SetClockRandomSource(nullptr);
  }

  TDataCursor& NewCursor() {
    // Each cursor sits behind its own pointer, so the references handed out stay valid when the
    // vector grows.
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_));
    TDataCursor& cursor = *cursors_.back();
    cursor.SetTableName(kPartsTable);
    // RepairTable refuses a cursor that isn't exclusive, so this is the default here and a test
    // that wants sharing switches it off.
    cursor.SetExclusive(true);
    return cursor;
  }
  // The table with Parts, closed.
  void CreateParts(const std::vector<TPart>& Parts) {
    TDefinition definition;
    TDataCursor& cursor = NewCursor();
    definition.CreateWith(cursor, true, true);
    // Parts are appended in order, so part n lands in slot n. The tests that edit a slot by number
    // and the seeded test count on this.
    for (const TPart& part : Parts) Append(cursor, part);
    cursor.CloseCursor();
  }
  TRun Run(bool VerifyOnly, bool FixBlobSignatures = false, bool ForceIndexRebuild = false,
           bool RecoverDeletedRecords = false) {
    TRun run;
    // A new, unopened cursor is needed for each run, as RepairTable raises KOLVEX_TABLEOPEN on an
    // open one.
    TDataCursor& cursor = NewCursor();
    cursor.SetLogCallback(&run, &CollectRunLog);
    cursor.SetSteppedProgressCallback(&run, &CollectStep);
    run.Result = cursor.RepairTable(VerifyOnly, FixBlobSignatures, false, false, ForceIndexRebuild,
                                    RecoverDeletedRecords);
    // Whatever the result, the run must leave its cursor closed and out of the repairing state.
    EXPECT_FALSE(cursor.IsOpen());
    EXPECT_FALSE(cursor.Repairing());
    return run;
  }
  // Runs Edit on the open table, whose changes reach the files at close.
  void WithOpenTable(const std::function<void(TDataCursor&)>& Edit) {
    TDataCursor& cursor = NewCursor();
    cursor.OpenCursor();
    // An ASSERT that fails inside Edit returns from Edit alone, so the cursor is still closed
    // below and the test goes on after the call.
    Edit(cursor);
    cursor.CloseCursor();
  }
  // Record slot RecordNum changed in place by Edit; with Rehash its stored
  // hash is made to match again.
  void EditSlot(int32_t RecordNum, const std::function<void(TDataCursor&, uint8_t*)>& Edit,
                bool Rehash) {
    WithOpenTable([&](TDataCursor& Cursor) {
      TRecordHold record;
      ASSERT_TRUE(Cursor.GetRecord(RecordNum, false, kReadNoDirection, record, false));
      Edit(Cursor, record->Buffer());
      // The hash is computed after Edit because it has to match the changed bytes. Without Rehash
      // the old hash stays, and an edit that the hash covers shows up as a checksum finding.
      if (Rehash)
        TDataCursor::PutRecordHash(record->Buffer(), Cursor.CalcRecordHash(record->Buffer()));
      // Edit writes straight into the held buffer, so the record has to be marked as changed by
      // hand.
      record->SetIsDirty(true);
    });
  }
  std::string PathOf(const std::string& Extension) const {
    return folder_.path() + "/" + kPartsTable + Extension;
  }
  std::vector<TPart> ReadBack() {
    // Reading through a new cursor shows what the closed files hold, not what an earlier cursor
    // had in memory.
    TDataCursor& cursor = NewCursor();
    cursor.OpenCursor();
    std::vector<TPart> parts = ReadAll(cursor);
    cursor.CloseCursor();
    return parts;
  }

  // 2024-03-15 13:45:30.250.
  TFixedClock clock_{{738960, ((13 * 60 + 45) * 60 + 30) * 1000 + 250}};
  TempDirectory folder_;
  // The engine's session list closes this in TearDown, so it must point to an open session when a
  // test ends. Tests that close it early start another one.
  TDataSession* session_ = nullptr;
  // Belongs to session_ and is used by NewCursor. A test that replaces the session must open the
  // directory again before it calls NewCursor.
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

// ---- Sound tables ----

TEST_F(TableRepairTest, ASoundTableLogsOnlyItsStartAndEndInEitherMode) {
  CreateParts(SomeParts(30));
  for (const bool verifyOnly : {true, false}) {
    SCOPED_TRACE(verifyOnly ? "verify" : "repair");
    const TRun run = Run(verifyOnly);
    EXPECT_TRUE(run.Result);
    const std::string work = verifyOnly ? "Verification of table Parts " : "Repair of table Parts ";
    // Both lines carry the same second because the clock is fixed, and its 250 milliseconds aren't
    // printed.
    EXPECT_EQ(run.Log, (std::vector<std::string>{work + "started at 2024-03-15 13:45:30",
                                                 work + "completed at 2024-03-15 13:45:30"}));
    // Every step starts above its last report by the session's step and
    // ends at 100.
    std::map<std::string, std::vector<uint16_t>> steps;
    for (const auto& [name, percent] : run.Steps) steps[name].push_back(percent);
    const std::string verb = verifyOnly ? "Verifying" : "Repairing";
    // Exactly three steps also rules out "Rebuilding indexes", which a sound table must not set
    // off.
    EXPECT_EQ(steps.size(), 3U);
    for (const std::string& name :
         {verb + " headers", verb + " record, index, and BLOB data", verb + " index data"}) {
      // The check comes first because steps[name] would create an empty list for an absent name,
      // and back() on that is undefined.
      ASSERT_TRUE(steps.count(name)) << name;
      EXPECT_EQ(steps[name].back(), 100) << name;
      // Equal neighbours pass, so a percentage may be reported twice but may not fall.
      EXPECT_TRUE(std::is_sorted(steps[name].begin(), steps[name].end())) << name;
    }
    EXPECT_EQ(steps[verb + " headers"], (std::vector<uint16_t>{0, 100}));
  }
  // Neither the verification nor the repair that followed may have changed a record.
  EXPECT_EQ(ReadBack(), SomeParts(30));
}

TEST_F(TableRepairTest, TheLinesNameTheErrorTableNameWhenSet) {
  CreateParts(SomeParts(3));
  TRun run;
  TDataCursor& cursor = NewCursor();
  // This name replaces Parts in the log lines only; the table worked on is still the one set by
  // SetTableName.
  cursor.SetErrorTableName("Catalogue");
  cursor.SetLogCallback(&run, &CollectRunLog);
  EXPECT_TRUE(cursor.RepairTable(true, false, false, false, false, false));
  // Stops the test before Log[0] is read from an empty log.
  ASSERT_EQ(run.Log.size(), 2U);
  EXPECT_EQ(run.Log[0], "Verification of table Catalogue started at 2024-03-15 13:45:30");
}

TEST_F(TableRepairTest, GuardsRefuseBeforeAnythingIsOpened) {
  CreateParts(SomeParts(3));
  TDataCursor& shared = NewCursor();
  shared.SetExclusive(false);
  // Even a run that only verifies needs exclusive access.
  EXPECT_EQ(ErrorOf([&] { shared.RepairTable(true, false, false, false, false, false); }),
            KOLVEX_NEEDEXCLACCESS);
  TDataCursor& readOnly = NewCursor();
  readOnly.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { readOnly.RepairTable(false, false, false, false, false, false); }),
            KOLVEX_OSEACCES);
  // The same cursor that was refused a repair may verify, so read-only stops only the mode that
  // writes. The refusal also left the cursor usable.
  EXPECT_TRUE(readOnly.RepairTable(true, false, false, false, false, false));
  TDataCursor& open = NewCursor();
  open.OpenCursor();
  EXPECT_EQ(ErrorOf([&] { open.RepairTable(true, false, false, false, false, false); }),
            KOLVEX_TABLEOPEN);
  // The refusal must not close the table under its user.
  EXPECT_TRUE(open.IsOpen());
}

TEST_F(TableRepairTest, ForcedIndexRebuildOfASoundTable) {
  CreateParts(SomeParts(30));
  // The third argument forces the index rebuild. When verifying, this reports the indexes as
  // invalid without having found damage, which is why the result is still true.
  const TRun verify = Run(true, false, true);
  EXPECT_TRUE(verify.Result);
  EXPECT_EQ(verify.Findings(),
            (std::vector<std::string>{"Indexes do not match record data and are invalid"}));

  const TRun repair = Run(false, false, true);
  EXPECT_TRUE(repair.Result);
  // A forced rebuild isn't logged as a finding, so the step name below is the only trace of it in
  // the run.
  EXPECT_TRUE(repair.Findings().empty());
  EXPECT_TRUE(std::any_of(repair.Steps.begin(), repair.Steps.end(),
                          [](const auto& Step) { return Step.first == "Rebuilding indexes"; }));
  WithOpenTable([&](TDataCursor& Cursor) {
    // Checks the rebuilt indexes themselves, as reading the records back in one order would
    // exercise only one of them.
    ExpectIndexesSound(Cursor, 30, testing::TextKeysOf(30));
    EXPECT_EQ(ReadAll(Cursor), SomeParts(30));
  });
}

TEST_F(TableRepairTest, ARecordLengthTheOpenRefusesIsMendedByRepair) {
  // The stored record length (at byte 45): none, shorter than a slot's
  // header, or cut below the last field.
  for (const char length : {0, 8, 32}) {
    SCOPED_TRACE(static_cast<int>(length));
    CreateParts(SomeParts(6));
    {
      // Opening for both input and output keeps the rest of the file; output alone would empty it.
      // The stream closes at the end of this block, so the bytes are on disk before the table is
      // opened.
      std::fstream file(PathOf(".dat"), std::ios::in | std::ios::out | std::ios::binary);
      // The length is two bytes with the low one first, so {32, 0} is stored for 32.
      const char stored[2] = {length, 0};
      file.seekp(45);
      file.write(stored, 2);
    }
    // An ordinary open fails on this header, so RepairTable has to get at the table without
    // relying on such an open.
    EXPECT_EQ(ErrorOf([&] { NewCursor().OpenCursor(); }), KOLVEX_HEADERCORRUPT);
    const TRun verify = Run(true);
    // Only the header line is expected: the wrong length must not lead to a string of false
    // findings about the slots.
    EXPECT_FALSE(verify.Result);
    EXPECT_EQ(verify.Findings(),
              (std::vector<std::string>{"Invalid physical record length in table header"}));
    const TRun repair = Run(false);
    EXPECT_FALSE(repair.Result);
    EXPECT_EQ(
        repair.Findings(),
        (std::vector<std::string>{"Invalid physical record length in table header, error fixed"}));
    EXPECT_TRUE(Run(true).Result);
    // The records were whole all along, so with the right length back they must all be readable.
    EXPECT_EQ(ReadBack(), SomeParts(6));
  }
}

// ---- Findings ----

struct TFindingCase {
  const char* Name;
  // Gets the fixture as an argument because the lambdas in the list capture nothing. It is called
  // on a closed table of six parts.
  std::function<void(TableRepairTest&)> Damage;
  std::vector<std::string> Verifying;
  std::vector<std::string> Repairing;
};

TEST_F(TableRepairTest, EachFindingIsLoggedByVerifyAndFixedByRepair) {
  // Slot 3 holds Num 30 with RecordID 3.
  const std::vector<TFindingCase> cases = {
      {"a RecordID seen before",
       [](TableRepairTest& T) {
         // RecordID 2 already belongs to slot 2, which is met first, so slot 3 is the one
         // reported. The hash is left alone, and no checksum line is expected for this change.
         T.EditSlot(
             3, [](TDataCursor&, uint8_t* Image) { TDataCursor::PutRecordID(Image, 2); }, false);
       },
       {"Record ID 2 for physical record # 3 is invalid",
        "Indexes do not match record data and are invalid"},
       {"Record ID 2 for physical record # 3 is invalid, error fixed",
        "Indexes do not match record data and are invalid, starting to fix indexes",
        "Invalid indexes fixed"}},
      {"an altered hash",
       [](TableRepairTest& T) {
         // XOR with a mask that isn't zero changes the byte whatever it held.
         T.EditSlot(
             3, [](TDataCursor&, uint8_t* Image) { Image[9] ^= 0x5a; }, false);
       },
       {"Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is "
        "most likely corrupted"},
       {"Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is "
        "most likely corrupted, error fixed"}},
      {"a BLOB offset past the file",
       [](TableRepairTest& T) {
         T.EditSlot(
             1,
             [](TDataCursor& Cursor, uint8_t* Image) {
               // One more than the number of blocks in use, so it points just past the last block
               // whatever the size of the file.
               const int32_t past = Cursor.PhysicalBlocksUsed() + 1;
               std::memcpy(Image + Cursor.GetPhysicalFieldDefinitionByPos(kNotes).Offset + 1, &past,
                           4);
             },
             false);
       },
       {"Invalid BLOB offset into BLOB file for physical record # 1 (logical record ID of 1)"},
       {"Invalid BLOB offset into BLOB file for physical record # 1(logical record ID of 1), "
        "error fixed"}},
      {"a record count off by one",
       [](TableRepairTest& T) {
         // Raises the stored count to 7 while six slots are in use. No record is added, so the
         // count is the only thing wrong.
         T.WithOpenTable([](TDataCursor& Cursor) { Cursor.IncRecordCount(); });
       },
       {"Invalid total record count of 7"},
       {"Invalid total record count of 7, error fixed"}},
  };
  for (const TFindingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    CreateParts(SomeParts(6));
    c.Damage(*this);
    // Verification comes first and must leave the damage in place, so that the repair below meets
    // the same findings.
    const TRun verify = Run(true);
    EXPECT_FALSE(verify.Result);
    EXPECT_EQ(verify.Findings(), c.Verifying);
    const TRun repair = Run(false);
    EXPECT_FALSE(repair.Result);
    EXPECT_EQ(repair.Findings(), c.Repairing);
    const TRun after = Run(true);
    // The third run shows that the mended table holds no leftover finding; its log is printed if
    // it does.
    EXPECT_TRUE(after.Result) << ::testing::PrintToString(after.Log);
  }
}

TEST_F(TableRepairTest, VerificationWritesNothing) {
  CreateParts(SomeParts(6));
  // The damage gives the verification something it could mend. On a sound table, unchanged files
  // would prove little.
  EditSlot(
      3, [](TDataCursor&, uint8_t* Image) { TDataCursor::PutRecordID(Image, 2); }, false);
  const auto bytes = [&] {
    std::string all;
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      std::ifstream in(PathOf(extension), std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  };
  const std::string before = bytes();
  // False shows that the damage was found, so the equal bytes below mean that it was reported and
  // left alone.
  EXPECT_FALSE(Run(true).Result);
  EXPECT_EQ(bytes(), before);
}

TEST_F(TableRepairTest, RecoveredRecordsThatClashOnAUniqueKeyAreDeletedAgain) {
  CreateParts(SomeParts(5));
  // Num 20 (slot 2) deleted, then slot 4 takes Num 20 too.
  WithOpenTable([](TDataCursor& Cursor) {
    std::vector<uint8_t> image(Cursor.RecordSize());
    // DeleteRecord works on the current record, so the cursor is placed on slot 2 and its image
    // read first.
    ASSERT_TRUE(Cursor.SetToRecordNumber(2));
    ASSERT_EQ(Cursor.GetCurrentRecord(image.data(), false), 0);
    Cursor.DeleteRecord(image.data(), true);
  });
  EditSlot(
      4,
      [](TDataCursor& Cursor, uint8_t* Image) {
        // Slot 2 was deleted, so Num 20 is free until the repair brings that record back. Rehash
        // is true, so the change shows up as a key clash and not as a bad checksum.
        const int32_t num = 20;
        Cursor.PutField(kNum, Image, &num, false, false);
      },
      true);
  // The last argument recovers deleted records. Slot 2 returns with Num 20 and slot 4 is deleted
  // for the clash, so the count goes 5, 4, 5 and back to 4.
  const TRun repair = Run(false, false, false, true);
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Findings(),
            (std::vector<std::string>{"Error rebuilding index keys for physical record # 4 "
                                      "(logical record ID of 4), error fixed but physical "
                                      "record deleted",
                                      "Record count adjusted to reflect undeleted records"}));
  // The deletion emptied the recovered record's memo; the clashing record
  // is gone.
  std::vector<TPart> expected = SomeParts(5);
  // Index 1 is slot 2 and begin() + 3 is slot 4. Clearing the notes before the erase keeps both
  // positions easy to follow.
  expected[1].Notes.clear();
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(ReadBack(), expected);
  EXPECT_TRUE(Run(true).Result);
}

TEST_F(TableRepairTest, ABlobChainLoopingBackIsCutAndItsSizeMended) {
  // Num 10's Notes take three blocks; the second is made to point back to
  // the first, so that the third is lost.
  std::vector<TPart> parts = {{10, "red apple", std::string(3 * kBlockData - 7, 'x')}};
  CreateParts(parts);
  WithOpenTable([](TDataCursor& Cursor) {
    TRecordHold record;
    ASSERT_TRUE(Cursor.GetRecord(1, false, kReadNoDirection, record, false));
    int32_t first = 0;
    std::memcpy(&first,
                record->Buffer() + Cursor.GetPhysicalFieldDefinitionByPos(kNotes).Offset + 1, 4);
    TBlockHold block;
    ASSERT_TRUE(Cursor.GetBlock(first, false, 1, block));
    // The number is copied out because the same hold is used next for the second block.
    const int32_t second = block->NextNumber();
    ASSERT_TRUE(Cursor.GetBlock(second, false, 1, block));
    // The chain now runs first, second, first, and no block points to the third any more.
    block->SetNextNumber(first);
  });
  const std::string ending = " in BLOB file for physical record # 1 (logical record ID of 1)";
  const TRun verify = Run(true);
  EXPECT_FALSE(verify.Result);
  // One broken pointer gives two lines. With the chain cut after its second block only 988 bytes
  // can be reached, while the record still states 1475.
  EXPECT_EQ(verify.Findings(), (std::vector<std::string>{"Recursive intra-block pointer" + ending,
                                                         "BLOB size mismatch" + ending}));
  const TRun repair = Run(false);
  EXPECT_EQ(repair.Findings(),
            (std::vector<std::string>{"Recursive intra-block pointer" + ending + ", error fixed",
                                      "BLOB size mismatch" + ending + ", error fixed"}));
  EXPECT_TRUE(Run(true).Result);
  // The repair keeps what can still be reached, the first two blocks, and sets the size to match:
  // 2 * 494 = 988.
  parts[0].Notes.resize(2 * kBlockData);
  EXPECT_EQ(ReadBack(), parts);
}

TEST_F(TableRepairTest, BlobSpaceUsedCountsTheBlocksOfTheValuesHeld) {
  const std::vector<TPart> parts = SomeParts(12);
  CreateParts(parts);
  // Rounds each value up to whole blocks: 0 bytes take none, 494 take one and 495 take two.
  const auto blocksOf = [](const std::vector<TPart>& Parts) {
    int64_t blocks = 0;
    for (const TPart& part : Parts)
      blocks += (static_cast<int64_t>(part.Notes.size()) + kBlockData - 1) / kBlockData;
    return blocks;
  };
  WithOpenTable([&](TDataCursor& Cursor) {
    // Space is counted in full blocks of 512 bytes, not in bytes of text, so a note of one
    // character counts as 512.
    EXPECT_EQ(TTableRepairRun::GetBlobSpaceUsed(Cursor), blocksOf(parts) * 512);
    // A deleted record's values are emptied: their chains stay with the
    // slot, but hold nothing.
    std::vector<uint8_t> image(Cursor.RecordSize());
    ASSERT_TRUE(Cursor.SetToRecordNumber(2));
    ASSERT_EQ(Cursor.GetCurrentRecord(image.data(), false), 0);
    Cursor.DeleteRecord(image.data(), true);
    std::vector<TPart> remaining = parts;
    remaining.erase(remaining.begin() + 1);
    // The deleted slot still has its chain, so a count that followed chains without looking at the
    // sizes would come out too high here.
    EXPECT_EQ(TTableRepairRun::GetBlobSpaceUsed(Cursor), blocksOf(remaining) * 512);
    // Used space may be less than the file, since blocks that hold nothing stay in it.
    EXPECT_LE(TTableRepairRun::GetBlobSpaceUsed(Cursor), Cursor.BlobFileSize());
  });
}

// ---- Seeded damage ----

// Random parts: unique Num, names from a few words, Notes of 0 to 3 blocks.
std::vector<TPart> RandomParts(std::mt19937& Random, int32_t Count) {
  const std::vector<std::string> words = {"red", "green", "pear", "plum", "apple", "blue"};
  std::vector<TPart> parts;
  for (int32_t i = 1; i <= Count; ++i) {
    TPart part;
    // Gives 7, 14, 21 and so on, so no two parts clash on the unique key.
    part.Num = i * 7;
    part.Name = words[Random() % words.size()] + " " + words[Random() % words.size()];
    // At most 3 * 494 - 1 = 1481 bytes, which take three blocks. The length is drawn even when the
    // notes are then left empty.
    const int32_t length = static_cast<int32_t>(Random() % (3 * kBlockData));
    // About one part in three gets no notes, so records without a chain are among those damaged.
    if (Random() % 3 != 0)
      for (int32_t k = 0; k < length; ++k) part.Notes += static_cast<char>('a' + Random() % 26);
    parts.push_back(part);
  }
  return parts;
}

// The numeric value goes into each case's seed, so reordering these or adding one in the middle
// changes the damage that a given seed produces.
enum class TFileDamage { IndexByte, RecordByte, BlobByte, IndexTruncated, IndexDeleted, DataCut };

struct TDamageCase {
  const char* Name;
  TFileDamage Kind;
};

TEST_F(TableRepairTest, RepairAfterSeededDamageLeavesASoundTableWithTheUntouchedRecords) {
  const std::vector<TDamageCase> cases = {
      {"a byte of the index pages", TFileDamage::IndexByte},
      {"a byte of the record slots", TFileDamage::RecordByte},
      {"a byte of the BLOB blocks", TFileDamage::BlobByte},
      {"the index file cut short", TFileDamage::IndexTruncated},
      {"the index file deleted", TFileDamage::IndexDeleted},
      {"the data file cut inside a record", TFileDamage::DataCut},
  };
  // The variable allows longer runs without a rebuild. By default 3 seeds times 6 kinds make 18
  // cases.
  const int32_t seeds = EnvCount("KOLVEX_REPAIR_DAMAGE_CASES", 3);
  for (int32_t seed = 1; seed <= seeds; ++seed) {
    for (const TDamageCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", seed " + std::to_string(seed));
      // There are fewer kinds than 97, so no two cases share a seed: seed 2 with BlobByte gives 2
      // * 97 + 2 = 196.
      std::mt19937 random(static_cast<uint32_t>(seed * 97 + static_cast<int>(c.Kind)));
      const std::vector<TPart> parts = RandomParts(random, 40);
      CreateParts(parts);
      // The slots and blocks of each record before the damage.
      int32_t recordLength = 0;
      std::map<int32_t, int32_t> recordOfBlock;
      WithOpenTable([&](TDataCursor& Cursor) {
        // Taken while the table is open, because the damage below is placed by plain file
        // arithmetic on closed files.
        recordLength = Cursor.PhysicalRecordSize();
        const int32_t notesAt = Cursor.GetPhysicalFieldDefinitionByPos(kNotes).Offset;
        for (int32_t n = 1; n <= Cursor.PhysicalRecordsUsed(); ++n) {
          TRecordHold record;
          ASSERT_TRUE(Cursor.GetRecord(n, false, kReadNoDirection, record, false));
          int32_t block = 0;
          std::memcpy(&block, record->Buffer() + notesAt + 1, 4);
          record.Release();
          // Block 0 ends a chain or means that there is none. The notes take three blocks at most,
          // so the limit of 10 only keeps a wrong chain from looping for good.
          for (int32_t walked = 0; block != 0 && walked < 10; ++walked) {
            recordOfBlock[block] = n;
            TBlockHold hold;
            ASSERT_TRUE(Cursor.GetBlock(block, false, 1, hold));
            block = hold->NextNumber();
          }
        }
      });
      std::set<int32_t> touched;  // record slots whose own bytes were hit
      // Changes one byte at a random place from From to the end of the file and returns its
      // offset. The file must be longer than From, or the remainder would divide by zero.
      const auto flipByte = [&](const std::string& Path, int64_t From) {
        std::fstream file(Path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(0, std::ios::end);
        const int64_t size = file.tellg();
        const int64_t at = From + static_cast<int64_t>(random() % (size - From));
        file.seekg(at);
        char byte = 0;
        file.read(&byte, 1);
        // The mask lies between 1 and 255, so the byte is sure to change.
        byte = static_cast<char>(byte ^ (1 + random() % 255));
        // Reading moved the position one byte on, and a file stream needs a seek between a read
        // and a write.
        file.seekp(at);
        file.write(&byte, 1);
        return at;
      };
      switch (c.Kind) {
        case TFileDamage::IndexByte:
          // Nothing is added to touched: the index can be rebuilt from the records, so every
          // record must survive.
          flipByte(PathOf(".idx"), kFirstPageAt);
          break;
        case TFileDamage::RecordByte:
          // Turns the offset into a slot number counted from 1: any byte of the first recordLength
          // bytes after kFirstSlotAt gives slot 1, the next one slot 2.
          touched.insert(
              static_cast<int32_t>((flipByte(PathOf(".dat"), kFirstSlotAt) - kFirstSlotAt) /
                                   recordLength) +
              1);
          break;
        case TFileDamage::BlobByte: {
          const int64_t at = flipByte(PathOf(".blb"), kFirstBlockAt);
          const int32_t block = static_cast<int32_t>((at - kFirstBlockAt) / 512) + 1;
          // A block that isn't in the map belongs to no record's notes, so a hit there excuses no
          // loss.
          if (recordOfBlock.count(block)) touched.insert(recordOfBlock[block]);
          break;
        }
        case TFileDamage::IndexTruncated: {
          const auto size = std::filesystem::file_size(PathOf(".idx"));
          // The new length lies between 25088 and one byte less than the old one, so something is
          // cut but the part ahead of the pages stays.
          std::filesystem::resize_file(PathOf(".idx"),
                                       kFirstPageAt + random() % (size - kFirstPageAt));
          break;
        }
        case TFileDamage::IndexDeleted:
          std::filesystem::remove(PathOf(".idx"));
          break;
        case TFileDamage::DataCut: {
          const int64_t cut = 1 + static_cast<int64_t>(random() % parts.size());
          // The file ends halfway through slot cut. With cut = 3, slots 1 and 2 stay whole, half
          // of slot 3 is left and all later slots are gone.
          std::filesystem::resize_file(PathOf(".dat"),
                                       kFirstSlotAt + (cut - 1) * recordLength + recordLength / 2);
          for (int32_t n = static_cast<int32_t>(cut); n <= static_cast<int32_t>(parts.size()); ++n)
            touched.insert(n);
          break;
        }
      }

      // The result is ignored because it depends on where the damage fell. What counts is that the
      // verification after it finds nothing.
      Run(false);
      const TRun after = Run(true);
      EXPECT_TRUE(after.Result) << ::testing::PrintToString(after.Log);
      // Read in physical order: slot n holds part n unless it was touched.
      std::map<int32_t, TPart> found;
      WithOpenTable([&](TDataCursor& Cursor) {
        // Physical order lets each record be matched to its slot and doesn't lean on the indexes
        // that were just repaired.
        Cursor.SetIndexPos(kPhysicalOrderSlot);
        std::vector<TPart> all = ReadAll(Cursor);
        // ReadAll returns the parts without their slot numbers, so a second walk in the same order
        // pairs each part with its slot.
        Cursor.SetToBegin();
        std::vector<uint8_t> image(Cursor.RecordSize());
        for (const TPart& part : all) {
          ASSERT_EQ(Cursor.GetNextRecord(image.data()), 0);
          found[Cursor.PhysicalRecordNumber()] = part;
        }
      });
      for (int32_t n = 1; n <= static_cast<int32_t>(parts.size()); ++n) {
        // A touched record may be gone, changed or whole, so nothing is asked of it.
        if (touched.count(n)) continue;
        // Comes before found[n], which would otherwise add an empty part for a lost record.
        ASSERT_TRUE(found.count(n)) << "record " << n << " lost";
        EXPECT_EQ(found[n], parts[n - 1]) << "record " << n;
      }
      // The repair must not make up records in slots past the last one that was filled.
      for (const auto& [n, part] : found)
        EXPECT_TRUE(n <= static_cast<int32_t>(parts.size())) << "record " << n << " appeared";
      // The cursors go before the files are removed, so the next case creates its table from
      // nothing.
      cursors_.clear();
      for (const char* extension : {".dat", ".idx", ".blb"})
        std::filesystem::remove(PathOf(extension));
    }
  }
}

// A repair killed at random moments: the next process finds the table as it
// was, byte for byte, or repaired and sound, with every record, and no
// copy of it left behind.
TEST_F(TableRepairTest, ARepairKilledAtAnyMomentLeavesTheTableAsItWasOrRepaired) {
  const std::vector<TPart> parts = SomeParts(120);
  CreateParts(parts);
  // Records with a RecordID seen before: the repair renumbers them and
  // rebuilds every index.
  for (const int32_t slot : {3, 40, 77})
    EditSlot(
        slot, [](TDataCursor&, uint8_t* Image) { TDataCursor::PutRecordID(Image, 2); }, true);
  const std::vector<std::string> extensions = {".dat", ".idx", ".blb"};
  const auto files = [&] {
    std::vector<testing::TFileBytes> bytes;
    for (const std::string& extension : extensions)
      bytes.push_back(testing::ReadFileBytes(PathOf(extension)));
    return bytes;
  };
  // Serves twice: to tell whether a kill left the table as it was, and to put the damage back for
  // the next round.
  const std::vector<testing::TFileBytes> damaged = files();
  // Every process that opens the database while a peer may is a peer or
  // the parent between two rounds, with nothing of it open across a fork.
  cursors_.clear();
  // session_ is left without an open session from here until a new one is started at the end of
  // the test.
  GetDataSessions().CloseDataSession(session_);
  const auto withCursor = [&](const std::function<void(TDataCursor&)>& Use) {
    testing::WithOwnCursor("Parts", folder_.path() + "/", kPartsTable, Use);
  };
  int32_t repaired = 0;
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        withCursor([&](TDataCursor& Cursor) {
          // Sent straight before the repair, with its counterpart straight after, so the parent
          // can tell when the work is under way.
          Parent.Send(testing::kWorking);
          Cursor.RepairTable(false, false, false, false, false, false);
          Parent.Send(testing::kDone);
        });
        return 0;
      },
      [&] {
        withCursor([&](TDataCursor& Cursor) {
          // Opening the database finishes a replacement a kill cut short.
          if (files() == damaged) return;
          // Reached only when the bytes differ from the damaged ones. A table that was only partly
          // replaced or partly mended would fail the checks below.
          ++repaired;
          EXPECT_TRUE(Cursor.RepairTable(true, false, false, false, false, false));
          Cursor.OpenCursor();
          EXPECT_EQ(ReadAll(Cursor), parts);
          ExpectIndexesSound(Cursor, 120, testing::TextKeysOf(120));
          Cursor.CloseCursor();
        });
        // A copy a kill left goes; the next round starts from the damaged
        // table again.
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
          if (entry.path().stem() != kPartsTable && entry.path().extension() != ".lck")
            std::filesystem::remove(entry.path());
        // All three files are written back even if only some changed, so they belong together when
        // the next round starts.
        for (std::size_t i = 0; i < extensions.size(); ++i)
          testing::WriteFileBytes(PathOf(extensions[i]), damaged[i]);
      });
  // The count is printed and not checked, since it depends on when the kills happened to fall.
  std::cout << "[ killed   ] " << repaired << " rounds found the table repaired\n";
  // TearDown closes session_, so it needs an open one. The directory isn't opened again because no
  // cursor is made after this.
  session_ = &testing::StartTestSession();
}

// Another process that opens the table while a repair works on its copy is
// refused, as it is while the table is open exclusively: a change it made
// then would be undone by the copy put in place. Every append that another
// process made is in the repaired table.
TEST_F(TableRepairTest, AnotherProcessWaitsUntilTheRepairedCopyIsInPlace) {
  CreateParts(SomeParts(10));
  // The peer shares nothing of the database with this process.
  cursors_.clear();
  GetDataSessions().CloseDataSession(session_);
  // Sent a Num, the peer appends a part of that Num through a cursor of its
  // own and answers the code its open or append raised, 0 for none.
  testing::TPeerProcess peer(
      [&](testing::TPeerProcess& Self) {
        // The peer stays alive between requests, so one process can try during the repair and
        // again after it. A number of 0 or less ends the loop.
        for (int32_t num = Self.Receive(); num > 0; num = Self.Receive()) {
          uint16_t code = 0;
          testing::WithOwnCursor("Parts", folder_.path() + "/", kPartsTable,
                                 [&](TDataCursor& Cursor) {
                                   // The peer asks for shared access, so a refusal comes from the
                                   // repair's hold on the table and not from the peer's own
                                   // demands.
                                   Cursor.SetExclusive(false);
                                   // The raised error becomes a code, so the peer survives a
                                   // refusal and can answer. If the open fails, the append isn't
                                   // tried.
                                   code = ErrorOf([&] {
                                     Cursor.OpenCursor();
                                     Append(Cursor, {num, "from the peer", ""});
                                     Cursor.CloseCursor();
                                   });
                                 });
          Self.Send(code);
        }
        return 0;
      },
      &testing::InitializeTestEngine);
  // The session is started only after the peer exists, so that nothing of it is carried over into
  // the peer.
  session_ = &testing::StartTestSession();
  directory_ = &session_->OpenDataDirectory("Parts", folder_.path() + "/", false, false);

  struct TDuringRepair {
    testing::TPeerProcess& Peer;
    std::vector<int32_t> Codes;
  } during{peer, {}};
  TDataCursor& cursor = NewCursor();
  // This lambda captures nothing, so everything it needs comes through ClientData.
  cursor.SetLogCallback(&during, [](void* ClientData, const std::string&) {
    auto& context = *static_cast<TDuringRepair*>(ClientData);
    // Once, while the repair has started on its copy.
    if (!context.Codes.empty()) return true;
    // The repair stands still inside this callback until the peer answers, so the append is sure
    // to fall within it. The first log line sets it off, and the code stored then keeps later
    // lines from asking again.
    context.Peer.Send(1001);
    context.Codes.push_back(context.Peer.Receive());
    return true;
  });
  EXPECT_TRUE(cursor.RepairTable(false, false, false, false, false, false));
  ASSERT_EQ(during.Codes.size(), 1u);
  EXPECT_EQ(during.Codes.front(), KOLVEX_OSEACCES);
  // The repair has ended by now, so the same kind of append must go through.
  peer.Send(1002);
  EXPECT_EQ(peer.Receive(), 0);
  // Ends the peer's loop. Without it, Join would wait for a process that is itself waiting for a
  // number.
  peer.Send(0);
  EXPECT_EQ(peer.Join(), 0);

  std::vector<int32_t> acknowledged;
  // The check on the code above doesn't stop the test. If the append did get through, its record
  // is required below as well.
  if (during.Codes.front() == 0) acknowledged.push_back(1001);
  acknowledged.push_back(1002);
  // The original ten parts have small numbers, so a Num above 1000 marks a part that came from the
  // peer.
  std::vector<int32_t> appended;
  for (const TPart& part : ReadBack())
    if (part.Num > 1000) appended.push_back(part.Num);
  EXPECT_EQ(appended, acknowledged) << "an append that succeeded is lost";
}

}  // namespace
}  // namespace kolvex
