// An index file and a data file that disagree in ways no interrupted write
// leaves (a file damaged by other means): verification reports each, and a
// repair gives back every record of the data file, each once, with all its
// keys.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/database/data_table.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/callback_recorders.h"
#include "engine/cursor/tests/kill_loop_cursor.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::CollectLog;
using testing::kByName;
using testing::kPartsTable;
using testing::ReadAll;
using testing::TPart;

constexpr int32_t kPartsToRepair = 40;
// Parts 1..kPartsToRepair in slots 1..kPartsToRepair; the damage below touches these.
constexpr int32_t kVictim = 5;
constexpr int32_t kDeleted = 7;

class IndexDamageRepairTest : public ::testing::Test {
 public:
  void SetUp() override { testing::InitializeTestEngine(); }

  void WithCursor(const std::function<void(TDataCursor&)>& Use) const {
    testing::WithOwnCursor("Parts", folder_.path() + "/", kPartsTable, Use);
  }
  // The Parts table with SomeParts(kPartsToRepair) but the part of slot kDeleted,
  // deleted.
  void CreateParts() {
    parts_ = testing::SomeParts(kPartsToRepair);
    WithCursor([&](TDataCursor& Cursor) {
      testing::TDefinition().CreateWith(Cursor, true, true);
      for (const TPart& part : parts_) testing::Append(Cursor, part);
      Cursor.CloseCursor();
    });
    WithOpenTable([](TDataCursor& Cursor) {
      Cursor.SetIndexPos(kPhysicalOrderSlot);
      Cursor.SetToBegin();
      std::vector<uint8_t> buffer(Cursor.RecordSize());
      while (Cursor.GetNextRecord(buffer.data()) == 0 &&
             Cursor.PhysicalRecordNumber() != kDeleted) {
      }
      Cursor.DeleteRecord(buffer.data(), true);
    });
    parts_.erase(parts_.begin() + (kDeleted - 1));
  }
  // Runs Edit on the open table, whose changes reach the files at close.
  void WithOpenTable(const std::function<void(TDataCursor&)>& Edit) const {
    WithCursor([&](TDataCursor& Cursor) {
      Cursor.OpenCursor();
      Edit(Cursor);
      Cursor.CloseCursor();
    });
  }
  // Verification (or a repair): whether it found the table sound, and its
  // log.
  bool Run(bool VerifyOnly, std::vector<std::string>& Log) const {
    bool sound = false;
    WithCursor([&](TDataCursor& Cursor) {
      Cursor.SetLogCallback(&Log, &CollectLog);
      sound = Cursor.RepairTable(VerifyOnly, false, false, false, false, false);
    });
    return sound;
  }
  std::string PathOf(const std::string& Extension) const {
    return folder_ / (kPartsTable + Extension);
  }

  // The image of slot RecordNum, live or not.
  static std::vector<uint8_t> SlotImage(TDataCursor& Cursor, int32_t RecordNum) {
    TRecordHold record;
    EXPECT_TRUE(Cursor.GetRecord(RecordNum, false, kReadNoDirection, record, false));
    return {record->Buffer(), record->Buffer() + Cursor.PhysicalRecordSize()};
  }
  // The "ByName" key of Image, with Name replaced when NewName is given.
  static std::vector<uint8_t> ByNameKey(TDataCursor& Cursor, std::vector<uint8_t> Image,
                                        const char* NewName = nullptr) {
    if (NewName != nullptr) Cursor.PutField(testing::kName, Image.data(), NewName, false, false);
    Cursor.SetIndexPos(kByName);
    const TIndexKeyDescription& description = Cursor.IndexTree()->Description();
    std::vector<uint8_t> key(description.FKeySize);
    description.GetKeyValues(Image.data(), key.data());
    return key;
  }

  testing::TempDirectory folder_;
  std::vector<TPart> parts_;
};

// Each damage is reported by verification; the repair brings back every
// record once through every order, with sound indexes, and verifies.
TEST_F(IndexDamageRepairTest, VerificationReportsEachDisagreementAndRepairKeepsEveryRecord) {
  struct TDamageCase {
    const char* Name;
    std::function<void(IndexDamageRepairTest&)> Damage;
  };
  const auto editTree = [](const std::function<void(TDataCursor&, TIndexTree&)>& Edit) {
    return [Edit](IndexDamageRepairTest& T) {
      T.WithOpenTable([&](TDataCursor& Cursor) {
        Cursor.SetIndexPos(kByName);
        Edit(Cursor, *Cursor.IndexTree());
      });
    };
  };
  const std::vector<TDamageCase> cases = {
      {"a record's key removed", editTree([](TDataCursor& Cursor, TIndexTree& Tree) {
         Tree.DeleteKey(ByNameKey(Cursor, SlotImage(Cursor, kVictim)).data());
       })},
      {"a stray key naming a slot past the end",
       editTree([](TDataCursor& Cursor, TIndexTree& Tree) {
         Tree.InsertKey(ByNameKey(Cursor, SlotImage(Cursor, kVictim), "stray").data(),
                        Cursor.PhysicalRecordsUsed() + 3);
       })},
      {"a stray key naming a deleted record", editTree([](TDataCursor& Cursor, TIndexTree& Tree) {
         Tree.InsertKey(ByNameKey(Cursor, SlotImage(Cursor, kDeleted)).data(), kDeleted);
       })},
      {"a second key naming a live record", editTree([](TDataCursor& Cursor, TIndexTree& Tree) {
         Tree.InsertKey(ByNameKey(Cursor, SlotImage(Cursor, kVictim), "stray").data(), kVictim);
       })},
      {"a record's key replaced by a wrong one, the count kept",
       editTree([](TDataCursor& Cursor, TIndexTree& Tree) {
         const std::vector<uint8_t> image = SlotImage(Cursor, kVictim);
         Tree.DeleteKey(ByNameKey(Cursor, image).data());
         Tree.InsertKey(ByNameKey(Cursor, image, "stray").data(), kVictim);
       })},
      {"the last page of the index file cut off",
       [](IndexDamageRepairTest& T) {
         const auto size = std::filesystem::file_size(T.PathOf(".idx"));
         std::filesystem::resize_file(T.PathOf(".idx"), size - 1024);
       }},
      {"the data header's record count too low",
       [](IndexDamageRepairTest& T) {
         T.WithOpenTable(
             [](TDataCursor& Cursor) { Cursor.SetTotalRecordCount(kPartsToRepair - 10); });
       }},
  };
  for (const TDamageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    CreateParts();
    c.Damage(*this);
    std::vector<std::string> log;
    EXPECT_FALSE(Run(true, log)) << ::testing::PrintToString(log);
    log.clear();
    Run(false, log);
    log.clear();
    EXPECT_TRUE(Run(true, log)) << ::testing::PrintToString(log);
    WithOpenTable([&](TDataCursor& Cursor) {
      EXPECT_EQ(ReadAll(Cursor), parts_);
      Cursor.SetIndexPos(kByName);
      std::vector<TPart> byName = ReadAll(Cursor);
      std::sort(byName.begin(), byName.end(),
                [](const TPart& A, const TPart& B) { return A.Num < B.Num; });
      EXPECT_EQ(byName, parts_);
      Cursor.SetIndexPos(kPhysicalOrderSlot);
      EXPECT_EQ(ReadAll(Cursor), parts_);
      Cursor.SetIndexPos(0);
      EXPECT_EQ(Cursor.RecordCount(), static_cast<int32_t>(parts_.size()));
      const auto rows = static_cast<int64_t>(parts_.size());
      testing::ExpectIndexesSound(Cursor, rows, 2 * rows);
    });
    for (const char* extension : {".dat", ".idx", ".blb"}) std::filesystem::remove(PathOf(extension));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kolvex
