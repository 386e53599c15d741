// Ranges of index keys against a brute-force model: for random values and
// every comparison, the keys CountKeysInRange counts, the records
// ScanKeyRange marks and the records that satisfy the comparison are the
// same, on ascending and descending indexes with and without key statistics,
// for integers, strings and leading parts of strings.
//
// KOLVEX_RANGE_RECORDS sets the number of records (default 600),
// KOLVEX_RANGE_PEER_KEYS the keys another process inserts while ranges are
// counted and scanned (default 300).
#include "engine/expr/range/index_range.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/base/data_bitmap.h"
#include "engine/core/base/data_types.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/kept_record_sets.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/read/key_range.h"
#include "engine/cursor/tests/keyed_table_support.h"
#include "engine/cursor/tree/index_tree.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/tests/indexed_records.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

constexpr int32_t kNumAt = 25;    // flag; the value follows
constexpr int32_t kNameAt = 30;   // flag; 21 bytes of text follow
constexpr int32_t kScoreAt = 52;  // flag; the value follows
constexpr int32_t kNameSize = 21;

// A column's value in the model: NULL or an integer or a text.
struct TValue {
  bool Null = false;
  int32_t Number = 0;
  std::string Text;
};

struct TModelRow {
  int32_t RecordNum = 0;
  TValue Name;
  TValue Score;
};

// One secondary index over Name or Score.
struct TIndexCase {
  uint8_t Slot;
  bool OnName;
  bool Descending;
  bool Statistics;
};

std::vector<TIndexCase> IndexCases() {
  std::vector<TIndexCase> cases;
  uint8_t slot = 1;
  for (bool onName : {false, true})
    for (bool descending : {false, true})
      for (bool statistics : {true, false})
        cases.push_back({slot++, onName, descending, statistics});
  return cases;
}

std::vector<TFieldDefinition> RangeFields() {
  return {testing::TestField(1, "Num", kDataTypeInteger, 0, 4, kNumAt),
          testing::TestField(2, "Name", kDataTypeString, 20, kNameSize, kNameAt),
          testing::TestField(3, "Score", kDataTypeInteger, 0, 4, kScoreAt)};
}

std::vector<TIndexDefinition> RangeIndexes() {
  std::vector<TIndexDefinition> indexes;
  TIndexDefinition primary;
  primary.KeySize = 5;
  primary.KeyUnique = true;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  indexes.push_back(primary);
  for (const TIndexCase& c : IndexCases()) {
    TIndexDefinition index;
    index.IndexName = "Index" + std::to_string(c.Slot);
    index.KeySize = static_cast<uint16_t>(1 + (c.OnName ? kNameSize : 4) + kRecordIDKeySize);
    index.KeyFieldCount = 1;
    index.KeyFields[0] = c.OnName ? 2 : 3;
    index.KeyDescendingFields[0] = c.Descending;
    index.NoKeyStatistics = !c.Statistics;
    indexes.push_back(index);
  }
  return indexes;
}

class IndexRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Ranges", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  void CreateTable(int32_t LocaleID) {
    locale_ = LocaleID;
    const std::vector<TFieldDefinition> fields = RangeFields();
    const std::vector<TIndexDefinition> indexes = RangeIndexes();
    TDataTable& table = directory_->CreateDataTable("Ranges", LocaleID, 1, 0, false, "", "", 1024,
                                                    512, -1, fields, indexes, false, false, false);
    directory_->CloseDataTable(table, true, false, false, false);
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName("Ranges");
    cursor_->OpenCursor();
  }

  // Appends the rows' records with their keys in every index.
  void Load(std::vector<TModelRow> Rows) {
    const std::vector<int32_t> numbers = testing::AppendIndexedRecords(
        *cursor_, static_cast<int32_t>(Rows.size()), [&](int32_t Index, uint8_t* Buffer) {
          const TModelRow& row = Rows[Index];
          Buffer[kNumAt] = 1;
          std::memcpy(Buffer + kNumAt + 1, &Index, 4);
          Buffer[kNameAt] = row.Name.Null ? 0 : 1;
          std::memset(Buffer + kNameAt + 1, 0, kNameSize);
          if (!row.Name.Null)
            std::memcpy(Buffer + kNameAt + 1, row.Name.Text.data(), row.Name.Text.size());
          Buffer[kScoreAt] = row.Score.Null ? 0 : 1;
          std::memcpy(Buffer + kScoreAt + 1, &row.Score.Number, 4);
        });
    for (std::size_t i = 0; i < Rows.size(); ++i) Rows[i].RecordNum = numbers[i];
    rows_ = std::move(Rows);
  }

  // The key of Value in the selected index's first field, NULL included.
  std::vector<uint8_t> KeyOf(const TValue& Value) const {
    std::vector<uint8_t> key(kKeyBufferSize);
    const TFieldDefinition& field = *cursor_->IndexDescription().FKeyFieldDefinitions[0];
    key[0] = Value.Null ? 0 : 1;
    std::vector<uint8_t> image(field.DataSize);
    if (field.DataType == kDataTypeString)
      std::memcpy(image.data(), Value.Text.data(), Value.Text.size());
    else
      std::memcpy(image.data(), &Value.Number, 4);
    if (!Value.Null) EncodeFieldKey(field, image.data(), key.data() + 1, locale_, false);
    return key;
  }

  // -1, 0 or 1 for A against B, NULL below every value; texts compare over
  // their first Partial characters when Partial > 0.
  int Compare(const TValue& A, const TValue& B, bool OnName, int32_t Partial) const {
    if (A.Null || B.Null) return A.Null == B.Null ? 0 : (A.Null ? -1 : 1);
    if (!OnName) return A.Number < B.Number ? -1 : (A.Number > B.Number ? 1 : 0);
    const std::string a = Partial > 0 ? A.Text.substr(0, Partial) : A.Text;
    const std::string b = Partial > 0 ? B.Text.substr(0, Partial) : B.Text;
    const int result = CompareLocaleStr(locale_, a.c_str(), b.c_str(), false);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
  }

  // The records whose column satisfies "column Operator Value" (BETWEEN:
  // Value and High) as the filters read a range: NULL is the lowest value,
  // and left out of the ordered comparisons of integers unless kept.
  std::set<int32_t> Expected(const TIndexCase& Case, TExpOperator Operator, const TValue& Value,
                             const TValue& High, int32_t Partial, bool KeepNulls) const {
    TExpOperator op = Operator;
    if (!Case.OnName && Value.Null && (op == eoGE || op == eoLE)) op = eoEQ;
    const bool ordered = op == eoGT || op == eoLT || ((op == eoGE || op == eoLE) && !Value.Null);
    std::set<int32_t> records;
    for (const TModelRow& row : rows_) {
      const TValue& x = Case.OnName ? row.Name : row.Score;
      const int order = Compare(x, Value, Case.OnName, Partial);
      bool match = false;
      switch (op) {
        case eoEQ:
          match = order == 0;
          break;
        case eoNE:
          match = Value.Null ? !x.Null : order == 0;
          break;
        case eoGT:
          match = order > 0;
          break;
        case eoGE:
          match = order >= 0;
          break;
        case eoLT:
          match = order < 0;
          break;
        case eoLE:
          match = order <= 0;
          break;
        case eoBETWEEN:
          match = order >= 0 && Compare(x, High, Case.OnName, Partial) <= 0;
          break;
        default:
          break;
      }
      if (x.Null && !KeepNulls && !Case.OnName && ordered) match = false;
      if (match) records.insert(row.RecordNum);
    }
    return records;
  }

  // The range's records, Scanned, cut a set of candidates (every third
  // record) to those among them and to those not among them: from the set
  // the scan may have kept and from a new walk.
  void CheckCuts(TKeyRangeIndex& Index, const std::vector<uint8_t>& Low,
                 const std::vector<uint8_t>& High, const TDataBitmap& Scanned,
                 const std::string& Context) {
    for (const bool walkAnew : {false, true}) {
      for (const TScanMerge merge : {TScanMerge::Keep, TScanMerge::Drop}) {
        if (walkAnew) cursor_->Table().KeptRecordSets().Clear();
        TDataBitmap cut;
        cut.SetBitCount(Scanned.BitCount());
        for (int32_t record = 1; record <= cut.BitCount(); record += 3) cut.SetBit(record);
        ScanKeyRange(Index, Low.data(), High.data(), cut, merge);
        for (int32_t record = 1; record <= cut.BitCount(); ++record)
          ASSERT_EQ(cut.BitSet(record),
                    record % 3 == 1 && Scanned.BitSet(record) == (merge == TScanMerge::Keep))
              << Context << " record " << record << (walkAnew ? " walked anew" : "")
              << (merge == TScanMerge::Keep ? " kept" : " dropped");
      }
    }
  }

  // Builds the range, counts and scans it, and checks both against the model.
  void CheckRange(const TIndexCase& Case, TExpOperator Operator, const TValue& Value,
                  const TValue& High, int32_t Partial, bool KeepNulls) {
    cursor_->SelectIndex(Case.Slot);
    TKeyRangeIndex index(*cursor_, Case.Slot);
    std::vector<uint8_t> low = KeyOf(Value);
    std::vector<uint8_t> high = KeyOf(High);
    const TFieldDefinition& field = *cursor_->IndexDescription().FKeyFieldDefinitions[0];
    BuildRangeKeys(index, Operator, field.DataType, KeepNulls, Value.Null, high.data(), low.data(),
                   Partial, GetFieldKeySize(field));
    const std::set<int32_t> expected = Expected(Case, Operator, Value, High, Partial, KeepNulls);
    TDataBitmap bitmap;
    ScanKeyRange(index, low.data(), high.data(), bitmap);
    std::set<int32_t> scanned;
    for (int32_t bit = 0; bitmap.NextBitSet(bit);) scanned.insert(bit);
    const std::string context =
        "slot " + std::to_string(Case.Slot) + " operator " + std::to_string(Operator) + " value " +
        (Value.Null    ? "NULL"
         : Case.OnName ? "'" + Value.Text + "'"
                       : std::to_string(Value.Number)) +
        " partial " + std::to_string(Partial) + " keep nulls " + std::to_string(KeepNulls);
    CheckCuts(index, low, high, bitmap, context);
    const int32_t count = CountKeysInRange(index, low.data(), high.data());
    if (IsCandidateRange(cursor_->IndexDescription(), field.DataType, Partial)) {
      EXPECT_EQ(count, static_cast<int32_t>(scanned.size())) << context;
      EXPECT_TRUE(std::includes(scanned.begin(), scanned.end(), expected.begin(), expected.end()))
          << context;
      return;
    }
    EXPECT_EQ(count, static_cast<int32_t>(expected.size())) << context;
    EXPECT_EQ(scanned, expected) << context;
  }

  void CheckEveryComparison(int32_t LocaleID);

  std::vector<TModelRow> RandomRows(int32_t Count, std::mt19937& Random) const {
    std::vector<TModelRow> rows(Count);
    for (TModelRow& row : rows) {
      row.Score = RandomScore(Random);
      row.Name = RandomName(Random);
    }
    return rows;
  }
  static TValue RandomScore(std::mt19937& Random) {
    TValue value;
    value.Null = Random() % 10 == 0;
    value.Number = value.Null ? 0 : static_cast<int32_t>(Random() % 41) - 20;
    return value;
  }
  // Texts of one to three of the letters A to D (a to d too when the case
  // mixes), sometimes NULL.
  TValue RandomName(std::mt19937& Random, int32_t Length = 0) const {
    TValue value;
    value.Null = Length == 0 && Random() % 10 == 0;
    const int32_t length = Length > 0 ? Length : 1 + static_cast<int32_t>(Random() % 3);
    if (!value.Null)
      for (int32_t i = 0; i < length; ++i) {
        const char first = mixedCase_ && Random() % 2 == 0 ? 'a' : 'A';
        value.Text += static_cast<char>(first + Random() % 4);
      }
    return value;
  }

  testing::TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<TModelRow> rows_;
  int32_t locale_ = 0;
  bool mixedCase_ = false;
};

constexpr TExpOperator kOperators[] = {eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoBETWEEN};

// Random values and every operator over every index; under a table locale
// the names mix cases, whose collation orders them on several strengths.
void IndexRangeTest::CheckEveryComparison(int32_t LocaleID) {
  CreateTable(LocaleID);
  mixedCase_ = LocaleID != 0;
  std::mt19937 random(20261212 + LocaleID);
  Load(RandomRows(testing::SizeFromEnvironment("KOLVEX_RANGE_RECORDS", 600), random));
  for (const TIndexCase& c : IndexCases()) {
    for (int32_t trial = 0; trial < 12; ++trial) {
      const int32_t partial = c.OnName && trial % 3 == 0 ? 1 + trial % 2 : 0;
      const TValue value = c.OnName ? RandomName(random, partial) : RandomScore(random);
      const TValue high = c.OnName ? RandomName(random, partial) : RandomScore(random);
      for (TExpOperator op : kOperators) {
        if (value.Null && (op == eoLT || op == eoBETWEEN)) continue;
        if (op == eoBETWEEN && high.Null) continue;
        for (bool keepNulls : {false, true}) CheckRange(c, op, value, high, partial, keepNulls);
      }
    }
  }
}

TEST_F(IndexRangeTest, CountsAndScansMatchTheRecordsThatSatisfyEveryComparison) {
  CheckEveryComparison(0);
}

TEST_F(IndexRangeTest, UnderALocaleCountsAndScansMatchForMixedCaseTexts) {
  CheckEveryComparison(1033);
}

// A golden table of the ranges the filters rely on, on a small table whose
// keys span several leaves.
TEST_F(IndexRangeTest, EdgesOfRangesFollowTheirOperators) {
  CreateTable(0);
  std::vector<TModelRow> rows;
  for (int32_t i = 0; i < 300; ++i) {
    TModelRow row;
    row.Score = {i % 7 == 0, i % 21, {}};
    row.Name = {i % 11 == 0, 0,
                std::string(1, static_cast<char>('A' + i % 3)) +
                    std::string(i % 4, static_cast<char>('A' + i % 5))};
    rows.push_back(row);
  }
  // A name ending in the highest character carries into the one before it.
  rows.push_back({0, {false, 0, "A\xff"}, {false, 0, {}}});
  rows.push_back({0, {false, 0, "B"}, {false, 0, {}}});
  Load(rows);
  struct TEdge {
    bool OnName;
    TExpOperator Operator;
    TValue Value;
    TValue High;
    int32_t Partial;
  };
  const TEdge edges[] = {
      {false, eoGT, {false, 10, {}}, {}, 0},  // successor of 10 to the highest, no NULLs
      {false, eoLT, {false, 10, {}}, {}, 0},  // NULLs left out
      {true, eoLT, {false, 0, "B"}, {}, 0},   // NULL names kept
      {true, eoEQ, {false, 0, "AB"}, {}, 2},  // every name starting with AB
      {true, eoGT, {false, 0, "A\xff"}, {}, 0},
      {true, eoGT, {false, 0, "A\xff"}, {}, 2},
      {true, eoLE, {false, 0, "A\xff"}, {}, 2},
      {false, eoBETWEEN, {false, 5, {}}, {false, 1, {}}, 0},  // counts 0
      {false, eoBETWEEN, {false, 0, {}}, {false, 20, {}}, 0},
      {false, eoNE, {true, 0, {}}, {}, 0},  // every non-NULL key
      {false, eoGT, {true, 0, {}}, {}, 0},
      {false, eoEQ, {false, 99, {}}, {}, 0},  // above every key
  };
  for (const TIndexCase& c : IndexCases()) {
    for (const TEdge& edge : edges) {
      if (edge.OnName != c.OnName) continue;
      for (bool keepNulls : {false, true})
        CheckRange(c, edge.Operator, edge.Value, edge.High, edge.Partial, keepNulls);
    }
  }
}

// Under a table locale the neighbours of a text come from the index at
// once: stepping the bytes after the terminator one by one would take about
// 256 to the power of their number, and no byte step reaches the neighbour
// of a mixed-case text under a collation with several strengths. The work is
// counted in the index file's block reads, from the cache or not, rather than
// timed: each range, built, counted and scanned, reads fewer blocks than the
// file holds, where stepping would descend the tree 256 times at least.
TEST_F(IndexRangeTest, NeighboursOfATextUnderALocaleAreFoundAtOnce) {
  CreateTable(1033);
  std::mt19937 random(1033);
  Load(RandomRows(200, random));
  const TIndexFile& indexFile = cursor_->DataTable()->IndexFile();
  const auto blockReads = [&] {
    return int64_t{indexFile.CacheHits()} + int64_t{indexFile.CacheMisses()};
  };
  for (const TIndexCase& c : IndexCases()) {
    if (!c.OnName) continue;
    for (const char* text : {"AB", "B", "DDD", "A", "ab", "b", "Ab", "aB"}) {
      const TValue value{false, 0, text};
      for (TExpOperator op : {eoGT, eoGE, eoEQ, eoLT, eoLE}) {
        const int64_t before = blockReads();
        CheckRange(c, op, value, {}, 0, false);
        EXPECT_LT(blockReads() - before, indexFile.IOBlocksUsed())
            << "slot " << int{c.Slot} << " '" << text << "' operator " << op;
      }
    }
  }
}

// ---- Another process inserting ----

class IndexRangePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    ASSERT_EQ(testing::RunInChildProcess([this] {
                testing::InitializeTestEngine();
                TDataSession& session = testing::StartTestSession();
                testing::CreateKeysTable(Directory(session));
                GetDataSessions().CloseDataSession(&session);
                return 0;
              }),
              0);
  }
  void TearDown() override { GetDataEngine().FMaxIndexBufferCount = savedIndexBuffers_; }

  TDataDirectory& Directory(TDataSession& Session) {
    return Session.OpenDataDirectory("Keys", folder_.path() + "/", false, false);
  }

  testing::TempDirectory folder_;
  int32_t savedIndexBuffers_ = GetDataEngine().FMaxIndexBufferCount;
};

constexpr int kPeerInsertFailed = 10;

// The peer appends records 1, 2, ... with their keys, one at a time under
// the write lock, so every state of the index holds the keys of records 1 to
// some m. Each count and each scan of the whole index must see one such
// state, never a torn one, however its descents are restarted. Each side
// holds the table's lock only for a moment at a time but takes it again and
// again, so the other waits for its lock as a user's program would, however
// long a loaded machine keeps the holder off the processor.
TEST_F(IndexRangePeerTest, CountsAndScansSeeWholeStatesWhileAnotherProcessInserts) {
  const int32_t total = testing::SizeFromEnvironment("KOLVEX_RANGE_PEER_KEYS", 300);
  constexpr int32_t kInitial = 400;
  constexpr int32_t kBatch = 20;
  testing::TPeerProcess peer([&](testing::TPeerProcess& Self) {
    testing::InitializeTestEngine();
    const testing::TPatientTableLocks patientLocks;
    TDataSession& session = testing::StartTestSession();
    TDataTable& table = testing::OpenSharedTable(Directory(session), testing::kKeysTableName);
    TIndexKeyDescription primary;
    primary.LoadIndexDescription(table, 0);
    TIndexTree tree(table, primary, nullptr);
    const auto insert = [&](int32_t Record) {
      if (table.GetNextFreeRecordNumber() != Record) return false;
      testing::CacheKeyedRecord(table, tree, Record * 7);
      return true;
    };
    int32_t record = 1;
    {
      testing::TTableWriteLock lock(table);
      for (; record <= kInitial; ++record)
        if (!insert(record)) return kPeerInsertFailed;
      table.FlushBuffers();
    }
    Self.Send(kInitial);
    while (record <= kInitial + total) {
      if (Self.Receive() != testing::kGo) return kPeerInsertFailed + 1;
      for (int32_t i = 0; i < kBatch && record <= kInitial + total; ++i, ++record) {
        testing::TTableWriteLock lock(table);
        if (!insert(record)) return kPeerInsertFailed + 2;
        table.FlushBuffers();
      }
      Self.Send(record - 1);
    }
    return 0;
  });
  const testing::TPatientTableLocks patientLocks;
  int32_t written = peer.Receive();
  ASSERT_EQ(written, kInitial);

  // A small index cache: descents miss often, and a miss is where another
  // process's change shows.
  GetDataEngine().FMaxIndexBufferCount = 3;
  TDataSession& session = testing::StartTestSession();
  TDataCursor cursor(Directory(session));
  cursor.SetTableName(testing::kKeysTableName);
  cursor.OpenCursor();
  std::vector<uint8_t> lowest(kKeyBufferSize);
  std::vector<uint8_t> highest(kKeyBufferSize);
  TKeyRangeIndex index = TKeyRangeIndex::SelectedIndexOf(cursor);
  SetLowestKey(index, lowest.data());
  SetHighestKey(index, highest.data());
  TDataBitmap bitmap;
  // Each count and scan sees the keys of records 1 to some m, at least the
  // records the peer had reported and at most those of its current batch,
  // and returns m.
  const auto checkRanges = [&](int32_t AtLeast, int32_t AtMost) {
    const int32_t counted = CountKeysInRange(index, lowest.data(), highest.data());
    EXPECT_GE(counted, AtLeast);
    EXPECT_LE(counted, AtMost);
    ScanKeyRange(index, lowest.data(), highest.data(), bitmap);
    const int32_t marked = bitmap.TotalBitsSet();
    EXPECT_GE(marked, AtLeast);
    EXPECT_LE(marked, AtMost);
    int32_t last = bitmap.BitCount() + 1;
    EXPECT_TRUE(bitmap.PriorBitSet(last));
    EXPECT_EQ(last, marked) << "the scan marked records 1 to " << last << " with gaps";
    return counted;
  };
  while (written < kInitial + total) {
    peer.Send(testing::kGo);
    const int32_t known = std::min(written + kBatch, kInitial + total);
    // Passes while the peer inserts, until they see the whole batch or give
    // up: the pages they miss show the peer's changes mid-descent. The pause
    // lets the peer's write lock in between the passes' read locks.
    for (int32_t pass = 0; pass < 200 && checkRanges(written, known) < known; ++pass)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    written = peer.Receive();
    ASSERT_EQ(written, known);
    // Up to date with the whole batch: the ranges hold every key written.
    cursor.Refresh();
    checkRanges(written, written);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(peer.Join(), 0);
  EXPECT_EQ(CountKeysInRange(index, lowest.data(), highest.data()), kInitial + total);
}

}  // namespace
}  // namespace kolvex
