// The benchmarks' parts table holds the same rows in Kolvex and in SQLite:
// every field of every row, NULLs included, and the same order in a
// secondary index, so that both engines answer the same questions.
#include "bench/parts_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>

#include "engine/core/base/error_codes.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex::bench {

// Failures show rows as text.
void PrintTo(const TRow& Row, std::ostream* Out) {
  *Out << Row.Num << " " << Row.PartNo << " " << Row.Maker << " " << Row.Package.value_or("NULL");
  for (const std::optional<double>& value : Row.Values)
    *Out << " " << (value ? std::to_string(*value) : "NULL");
  *Out << " " << Row.Memo.value_or("NULL");
}

namespace {

// Enough rows for NULLs in every nullable column and many pages of each
// index; KOLVEX_BENCH_TEST_ROWS runs it larger.
int32_t RowCount() {
  const char* text = std::getenv("KOLVEX_BENCH_TEST_ROWS");
  return text != nullptr ? std::atoi(text) : 3'000;
}

// Kolvex's rows in the order of the index named, through the cursor.
std::vector<TRow> KolvexRows(TKolvexParts& Parts, const std::string& IndexName) {
  TDataCursor& cursor = Parts.Cursor();
  if (IndexName.empty())
    cursor.SetIndexPos(0);
  else
    cursor.SetIndexName(IndexName);
  cursor.SetToBegin();
  std::vector<uint8_t> record(cursor.RecordSize());
  std::vector<TRow> rows;
  while (cursor.GetNextRecord(record.data()) != KOLVEX_EOF)
    rows.push_back(Parts.GetRow(record.data()));
  return rows;
}

std::vector<TRow> SqliteRows(TSqliteParts& Parts, const std::string& OrderBy) {
  sqlite3_stmt* select = Parts.Prepare("SELECT * FROM Parts ORDER BY " + OrderBy);
  std::vector<TRow> rows;
  while (Parts.Step(select)) rows.push_back(TSqliteParts::GetRow(select));
  sqlite3_finalize(select);
  return rows;
}

TEST(PartsTables, BothEnginesHoldTheGeneratedRows) {
  const int32_t count = RowCount();
  const TIndexes indexes{true, 2};
  TKolvexParts kolvex(indexes, true);
  TSqliteParts sqlite(indexes);
  LoadRows(kolvex, count);
  LoadRows(sqlite, count);

  const std::vector<TRow> expected = MakeRows(1, count);
  const std::vector<TRow> inKolvex = KolvexRows(kolvex, "");
  const std::vector<TRow> inSqlite = SqliteRows(sqlite, "Num");
  ASSERT_EQ(inKolvex.size(), expected.size());
  ASSERT_EQ(inSqlite.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(inKolvex[i], expected[i]);
    ASSERT_EQ(inSqlite[i], expected[i]);
  }

  // The rows are what the benchmarks assume: 40-character unique part
  // numbers, NULLs in every nullable column, and each made again the same.
  std::set<std::string> partNos;
  std::array<int32_t, kParameters.size()> nulls{};
  int32_t nullPackages = 0;
  int32_t nullMemos = 0;
  for (const TRow& row : expected) {
    EXPECT_EQ(row.PartNo.size(), static_cast<std::size_t>(kPartNoLength));
    partNos.insert(row.PartNo);
    for (int32_t p = 0; p < kParameterCount; ++p) nulls[p] += row.Values[p] ? 0 : 1;
    nullPackages += row.Package ? 0 : 1;
    nullMemos += row.Memo ? 0 : 1;
  }
  EXPECT_EQ(partNos.size(), expected.size());
  for (int32_t p = 0; p < kParameterCount; ++p) EXPECT_GT(nulls[p], 0) << kParameters[p].Name;
  EXPECT_GT(nullPackages, 0);
  EXPECT_GT(nullMemos, 0);
  EXPECT_EQ(MakeRow(count), expected.back());

  // A numeric secondary index gives the same order in both: NULLs first,
  // ties by Num.
  const std::string column = kParameters[1].Name;
  const std::vector<TRow> kolvexOrder = KolvexRows(kolvex, ParameterIndexName(1));
  const std::vector<TRow> sqliteOrder = SqliteRows(sqlite, column + ", Num");
  ASSERT_EQ(kolvexOrder.size(), sqliteOrder.size());
  for (std::size_t i = 0; i < kolvexOrder.size(); ++i) ASSERT_EQ(kolvexOrder[i], sqliteOrder[i]);
}

// SQLite runs as the comparison assumes: a write-ahead log, and commits
// that do not wait for the disk (synchronous=NORMAL, 1).
TEST(PartsTables, SqliteLogsAheadWithoutSyncingCommits) {
  TSqliteParts sqlite({});
  const auto pragma = [&sqlite](const std::string& Name) {
    sqlite3_stmt* statement = sqlite.Prepare("PRAGMA " + Name);
    EXPECT_TRUE(sqlite.Step(statement));
    const std::string value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return value;
  };
  EXPECT_EQ(pragma("journal_mode"), "wal");
  EXPECT_EQ(pragma("synchronous"), "1");
}

// The small tables hold their rows in both engines, in the order of their
// index on Name, integers and strings alike.
TEST(PartsTables, BothEnginesHoldTheLookupTables) {
  TKolvexParts kolvex({}, true);
  TSqliteParts sqlite({});
  for (const TLookupTable& table : {MakersTable(), PackagesTable()}) {
    kolvex.AddLookupTable(table);
    sqlite.AddLookupTable(table);
    std::vector<std::vector<std::string>> expected = table.Rows;
    std::sort(expected.begin(), expected.end(),
              [](const auto& A, const auto& B) { return A[1] < B[1]; });

    TDataCursor cursor(kolvex.Directory());
    cursor.SetTableName(table.Name);
    cursor.OpenCursor();
    cursor.SetIndexName(kLookupIndexName);
    cursor.SetToBegin();
    std::vector<uint8_t> record(cursor.RecordSize());
    std::vector<std::vector<std::string>> inKolvex;
    while (cursor.GetNextRecord(record.data()) != KOLVEX_EOF) {
      std::vector<std::string> row;
      for (std::size_t c = 0; c < table.Columns.size(); ++c) {
        const int32_t field = static_cast<int32_t>(c + 1);
        bool blank = false;
        if (table.Columns[c].Length == 0) {
          int32_t value = 0;
          cursor.GetField(field, record.data(), &value, blank);
          row.push_back(std::to_string(value));
        } else {
          char text[kPartNoLength + 2] = {};
          cursor.GetField(field, record.data(), text, blank);
          row.push_back(text);
        }
      }
      inKolvex.push_back(row);
    }
    EXPECT_EQ(inKolvex, expected) << table.Name;

    sqlite3_stmt* select =
        sqlite.Prepare(std::string("SELECT * FROM ") + table.Name + " ORDER BY Name");
    std::vector<std::vector<std::string>> inSqlite;
    while (sqlite.Step(select)) {
      std::vector<std::string> row;
      for (std::size_t c = 0; c < table.Columns.size(); ++c)
        row.push_back(
            reinterpret_cast<const char*>(sqlite3_column_text(select, static_cast<int>(c))));
      inSqlite.push_back(row);
    }
    sqlite3_finalize(select);
    EXPECT_EQ(inSqlite, expected) << table.Name;
  }
}

}  // namespace
}  // namespace kolvex::bench
