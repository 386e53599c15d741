// The check, after an operation that rewrites indexes, that every index of
// a cursor's open table is sound.
#pragma once

#include <cstdint>

#include "engine/core/database/data_table.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/tree/index_checker.h"
#include "gtest/gtest.h"

namespace kolvex::testing {

// Every index of the open table sound and holding Keys keys (the text
// index TextKeys), and the index file's page accounting sound.
inline void ExpectIndexesSound(TDataCursor& Cursor, int64_t Keys, int64_t TextKeys) {
  TDataTable& table = *Cursor.DataTable();
  EXPECT_EQ(CheckIndexFile(table, nullptr), "");
  for (int32_t slot = 0; slot <= table.IndexCount(); ++slot) {
    TIndexKeyDescription description;
    description.LoadIndexDescription(table, static_cast<uint8_t>(slot));
    EXPECT_EQ(CheckIndexTree(
                  table, description, nullptr,
                  {.ExpectedKeyCount = Keys, .RecordNumberLimit = table.PhysicalRecordsUsed()}),
              "")
        << "slot " << slot;
  }
  TIndexKeyDescription text;
  text.LoadIndexDescription(table, kTextIndexPos);
  EXPECT_EQ(CheckIndexTree(table, text, nullptr, {.ExpectedKeyCount = TextKeys}), "");
}

}  // namespace kolvex::testing
