// An import into an exclusive table killed at random moments: the next
// process finds the table sound, holding the rows of the batches the import
// completed and nothing of the one in flight.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/core/database/data_session_list.h"
#include "engine/core/tests/kill_loop.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/kill_loop_cursor.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::kName;
using testing::kNum;
using testing::kPartsTable;
using testing::TPart;

// Lines enough for several of the import's 64 KiB batches: each ends in a
// column of padding that the import passes over.
constexpr int32_t kLines = 700;
const std::string kPadding(400, 'p');

std::vector<TPart> ImportedParts(int32_t Count) {
  std::vector<TPart> parts = testing::SomeParts(Count);
  for (TPart& part : parts) part.Notes.clear();
  return parts;
}

TEST(ImportKillTest, AKilledImportLeavesWholeBatchesAndSoundIndexes) {
  testing::InitializeTestEngine();
  testing::TempDirectory folder;
  const std::string directory = folder.path() + "/";
  const std::string source = directory + "parts.txt";
  {
    std::ofstream out(source, std::ios::binary);
    for (const TPart& part : ImportedParts(kLines))
      out << part.Num << ",\"" << part.Name << "\"," << kPadding << "\n";
  }
  const auto withTable = [&](const std::function<void(TDataCursor&)>& Use) {
    testing::WithOwnCursor("Parts", directory, kPartsTable, Use);
  };
  withTable([](TDataCursor& Cursor) {
    testing::TDefinition definition;
    definition.CreateWith(Cursor, false, false);
  });
  std::vector<int32_t> counts;
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        withTable([&](TDataCursor& Cursor) {
          Cursor.OpenCursor();
          const std::vector<const TFieldDefinition*> columns = {
              &Cursor.GetFieldDefinitionByPos(kNum), &Cursor.GetFieldDefinitionByPos(kName),
              nullptr};
          Parent.Send(testing::kWorking);
          Cursor.ImportTable(source, ',', columns, "yyyy-mm-dd", "hh:mm:ss", '.', false, false);
          Parent.Send(testing::kDone);
        });
        return 0;
      },
      [&] {
        withTable([&](TDataCursor& Cursor) {
          Cursor.OpenCursor();
          const std::vector<TPart> rows = testing::ReadAll(Cursor);
          const auto count = static_cast<int32_t>(rows.size());
          counts.push_back(count);
          EXPECT_EQ(rows, ImportedParts(count)) << "the rows are the file's first lines";
          testing::ExpectIndexesSound(Cursor, count, testing::TextKeysOf(count));
          Cursor.EmptyTable();
          Cursor.CloseCursor();
        });
      });
  // The first count is the undisturbed run's: all of the file.
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), kLines);
  std::cout << "[ killed   ] imports left";
  for (int32_t count : counts) std::cout << ' ' << count;
  std::cout << " rows\n";
}

}  // namespace
}  // namespace kolvex
