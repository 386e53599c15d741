// Filters on conditions: a model of random conditions added as filters to a
// table with indexes on its columns and to its twin without, both checked
// against a plain evaluation of each condition record by record; the texts
// a filter accepts and refuses; ratings; word searches; resets; and the
// upkeep of one changed record.
//
// KOLVEX_FILTER_CASES sets the random conditions per table of the model
// test (default 40).
#include "engine/expr/filter/expression_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/index_file.h"
#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/eval/evaluation_services.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/expr/filter/filter_optimizer.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/parse/grammar_nodes.h"
#include "engine/expr/tests/verifier_test_support.h"
#include "engine/expr/verify/expression_verifier.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

// The record layout: a flag byte before each value. Notes sits where the
// core's test BLOB writer expects a memo (testing::kNotesAt).
struct TColumn {
  uint16_t Number;
  const char* Name;
  uint8_t DataType;
  uint8_t SubType;
  uint16_t Length;
  uint16_t Size;
  uint16_t Offset;
};
constexpr TColumn kNum{1, "Num", kDataTypeInteger, 0, 0, 4, 25};
constexpr TColumn kName{2, "Name", kDataTypeString, 0, 20, 21, 30};
constexpr TColumn kNotes{3, "Notes", kDataTypeBlob, kSubTypeMemo, 0, 8, 52};
constexpr TColumn kQty{4, "Qty", kDataTypeInteger, 0, 0, 4, 61};
constexpr TColumn kPrice{5, "Price", kDataTypeFloat, 0, 0, 8, 66};
constexpr TColumn kCode{6, "Code", kDataTypeString, 0, 10, 11, 75};
constexpr TColumn kTags{7, "Tags", kDataTypeString, 0, 40, 41, 87};
constexpr TColumn kSince{8, "Since", kDataTypeDate, 0, 0, 4, 129};
constexpr TColumn kColumns[] = {kNum, kName, kNotes, kQty, kPrice, kCode, kTags, kSince};
static_assert(testing::kNotesAt == 52);

struct TRow {
  std::optional<int32_t> Qty;
  std::optional<double> Price;
  std::optional<int32_t> Since;  // a day number
  std::string Name;              // empty: NULL
  std::string Code;
  std::string Tags;
  std::string Notes;  // empty: no value
};

TIndexDefinition Index(std::vector<uint16_t> Fields, uint16_t KeySize) {
  TIndexDefinition index;
  index.IndexName = "By" + std::to_string(Fields[0]) + "_" + std::to_string(KeySize);
  index.KeySize = KeySize;
  index.KeyFieldCount = static_cast<uint8_t>(Fields.size());
  for (std::size_t i = 0; i < Fields.size(); ++i) index.KeyFields[i] = Fields[i];
  return index;
}

// The primary index on Num; Indexed adds Qty, a descending Price, Name with
// and without regard to case, Code, Since, and the word index over Tags and
// Notes.
std::vector<TIndexDefinition> Indexes(bool Indexed) {
  TIndexDefinition primary = Index({kNum.Number}, 5);
  primary.IndexName.clear();
  primary.KeyUnique = true;
  if (!Indexed) return {primary};
  TIndexDefinition price = Index({kPrice.Number}, 1 + 8 + 4);
  price.KeyDescendingFields[0] = true;
  TIndexDefinition nameNoCase = Index({kName.Number}, 1 + 21 + 4);
  nameNoCase.IndexName = "NameNoCase";
  nameNoCase.KeyCaseInsensitive = true;
  return {primary,
          Index({kQty.Number}, 1 + 4 + 4),
          price,
          Index({kName.Number}, 1 + 21 + 4),
          nameNoCase,
          Index({kCode.Number}, 1 + 11 + 4),
          Index({kSince.Number}, 1 + 4 + 4)};
}

void PutText(uint8_t* Image, const TColumn& Column, const std::string& Text) {
  Image[Column.Offset] = Text.empty() ? 0 : 1;
  std::memset(Image + Column.Offset + 1, 0, Column.Size);
  std::memcpy(Image + Column.Offset + 1, Text.data(),
              std::min<std::size_t>(Text.size(), Column.Length));
}

template <class T>
void PutNumber(uint8_t* Image, const TColumn& Column, const std::optional<T>& Value) {
  Image[Column.Offset] = Value ? 1 : 0;
  std::memset(Image + Column.Offset + 1, 0, Column.Size);
  if (Value) std::memcpy(Image + Column.Offset + 1, &*Value, sizeof(T));
}

void FillImage(int32_t Num, const TRow& Row, uint8_t* Image) {
  PutNumber<int32_t>(Image, kNum, Num);
  PutText(Image, kName, Row.Name);
  PutNumber<int32_t>(Image, kQty, Row.Qty);
  PutNumber<double>(Image, kPrice, Row.Price);
  PutNumber<int32_t>(Image, kSince, Row.Since);
  PutText(Image, kCode, Row.Code);
  PutText(Image, kTags, Row.Tags);
}

int32_t NumOf(const uint8_t* Image) {
  int32_t value = 0;
  std::memcpy(&value, Image + kNum.Offset + 1, sizeof value);
  return value;
}

TReadCursor* CursorOfDataSource(void* DataSource) {
  return static_cast<TDataCursor*>(DataSource);
}
constexpr TEvaluationServices kServices{.DataSourceCursor = &CursorOfDataSource};

// One table of the test with its cursor and the rows it holds by Num.
class TStockTable {
 public:
  TStockTable(TDataDirectory& Directory, const std::string& Name, int32_t LocaleID, bool Indexed)
      : FIndexed(Indexed) {
    std::vector<TFieldDefinition> fields;
    for (const TColumn& c : kColumns)
      fields.push_back(
          MakeFieldDefinition(c.Number, c.Name, c.DataType, c.SubType, c.Length, c.Size, c.Offset));
    TDataTable& table =
        Directory.CreateDataTable(Name, LocaleID, 1, 0, false, "", "", 1024, 512, -1, fields,
                                  Indexes(Indexed), false, false, false);
    if (Indexed) {
      TIndexDefinition text = table.GetIndexDefinition(kTextIndexPos);
      text.KeyFieldCount = 2;
      text.KeyFields[0] = kTags.Number;
      text.KeyFields[1] = kNotes.Number;
      table.SetIndexDefinition(kTextIndexPos, text);
      table.IndexFile().WriteIndexDefinitions(true);
    }
    Directory.CloseDataTable(table, true, false, false, false);
    FCursor = std::make_unique<TDataCursor>(Directory);
    FCursor->SetTableName(Name);
    FCursor->OpenCursor();
  }

  TDataCursor& Cursor() { return *FCursor; }
  TDataTable& Table() { return *FCursor->DataTable(); }
  bool Indexed() const { return FIndexed; }
  const std::map<int32_t, TRow>& Rows() const { return FRows; }
  int32_t RecordOf(int32_t Num) const { return FRecordOf.at(Num); }

  // Appends the rows (Num continuing from the last), with their keys in
  // every index and their words in the word index.
  void Append(const std::vector<TRow>& Rows) {
    TDataTable& table = Table();
    {
      testing::TTableWriteLock lock(table);
      for (const TRow& row : Rows) {
        const int32_t num = static_cast<int32_t>(FRows.size()) + 1;
        const int32_t number = table.GetNextFreeRecordNumber();
        {
          TRecordHold record;
          table.GetRecord(nullptr, number, false, kReadNoDirection, record);
          record->SetStatus(kRecordLive);
          record->SetID(table.GetNextRecordID());
          table.IncRecordCount();
          FillImage(num, row, record->Buffer());
          TDataCursor::PutRecordNo(record->Buffer(), number);
          record->SetIsDirty(true);
          for (int32_t slot = 0; slot <= table.IndexCount(); ++slot) {
            FCursor->SelectIndex(static_cast<uint8_t>(slot));
            std::vector<uint8_t> key(kKeyBufferSize);
            FCursor->IndexDescription().GetKeyValues(record->Buffer(), key.data());
            FCursor->IndexTree()->InsertKey(key.data(), number);
          }
        }
        if (!row.Notes.empty())
          testing::CacheTestBlob(table, number, {row.Notes.begin(), row.Notes.end()});
        if (FIndexed) {
          std::vector<uint8_t> image = Image(number);
          FCursor->RebuildTextIndexKeys(image.data());
        }
        FRows[num] = row;
        FRecordOf[num] = number;
      }
      table.FlushBuffers();
    }
    FCursor->SelectIndex(0);
    FCursor->ForceRefresh();
  }

  // A copy of record Number's image.
  std::vector<uint8_t> Image(int32_t Number) {
    TRecordHold record;
    Table().GetRecord(nullptr, Number, false, kReadNoDirection, record);
    return {record->Buffer(), record->Buffer() + FCursor->RecordSize()};
  }
  // Writes Image over the record of Old (an image of it), its keys moved in
  // every index but the word index; in the caches, as another cursor of
  // this process would.
  void Write(const std::vector<uint8_t>& Old, const std::vector<uint8_t>& Image) {
    TDataTable& table = Table();
    const uint8_t indexPos = FCursor->IndexPos();
    {
      testing::TTableWriteLock lock(table);
      const int32_t number = TDataCursor::GetRecordNo(Old.data());
      {
        TRecordHold record;
        table.GetRecord(nullptr, number, false, kReadNoDirection, record);
        std::memcpy(record->Buffer() + 25, Image.data() + 25, Image.size() - 25);
        record->SetIsDirty(true);
      }
      for (int32_t slot = 0; slot <= table.IndexCount(); ++slot) {
        FCursor->SelectIndex(static_cast<uint8_t>(slot));
        std::vector<uint8_t> key(kKeyBufferSize);
        FCursor->IndexDescription().GetKeyValues(Old.data(), key.data());
        FCursor->IndexTree()->DeleteKey(key.data());
        FCursor->IndexDescription().GetKeyValues(Image.data(), key.data());
        FCursor->IndexTree()->InsertKey(key.data(), number);
      }
    }
    FCursor->SelectIndex(indexPos);
  }

  // The verified, unrewritten tree of Text, typed against the table.
  TExpTokenHolder Verified(const std::string& Text) {
    TExpressionParser parser(FCursor.get());
    parser.FErrorCode = KOLVEX_INVALIDFILTER;
    parser.FErrorContext = "test";
    parser.SetExpression(Text, 1, 1);
    parser.NextToken();
    TExpTokenHolder tree(parser.ParseExpression1(TParseOptions{pmAllowExtPredicates}));
    TExpressionVerifier verifier(FCursor.get());
    verifier.FErrorCode = KOLVEX_INVALIDFILTER;
    verifier.FErrorContext = "test";
    verifier.SetFieldCallback(FCursor.get(), &GetFilterFieldInfo);
    verifier.VerifyExpression(tree.get(), true, true);
    return tree;
  }

  // The Nums of the live records for which Condition is true, each record
  // evaluated on its own.
  std::set<int32_t> Evaluated(const std::string& Condition) {
    TExpTokenHolder tree = Verified(Condition);
    std::set<int32_t> nums;
    for (const auto& [num, record] : FRecordOf) {
      std::vector<uint8_t> image = Image(record);
      if (TDataCursor::GetRecordStatus(image.data()) == kRecordDeleted) continue;
      EvaluateExpToken(tree.get(), image.data(), FCursor.get(), FCursor->LocaleID(),
                       &GetFilterFieldValue, &kServices);
      if (!tree->FIsNull && tree->Value()[0] != 0) nums.insert(num);
    }
    return nums;
  }

  // The Nums navigation visits, first to last, in the current order.
  std::vector<int32_t> Visited() {
    std::vector<int32_t> nums;
    TDataCursor& cursor = *FCursor;
    cursor.ReadLockOrDetectChanges();
    cursor.PositionFirst();
    cursor.RefreshCurrentRecord(0);
    while (!(cursor.IsBOF() && cursor.IsEOF()) && nums.size() <= FRows.size()) {
      nums.push_back(NumOf(cursor.CurrentRecord()->Buffer()));
      cursor.MoveBy(1);
      if (cursor.IsEOF()) break;
      cursor.RefreshCurrentRecord(0);
    }
    cursor.ReadUnlockTable();
    return nums;
  }

  // The Nums navigation visits, last to first, in the current order.
  std::vector<int32_t> VisitedBackward() {
    std::vector<int32_t> nums;
    TDataCursor& cursor = *FCursor;
    cursor.ReadLockOrDetectChanges();
    cursor.PositionLast();
    cursor.RefreshCurrentRecord(0);
    while (!(cursor.IsBOF() && cursor.IsEOF()) && nums.size() <= FRows.size()) {
      nums.push_back(NumOf(cursor.CurrentRecord()->Buffer()));
      cursor.MoveBy(-1);
      if (cursor.IsBOF()) break;
      cursor.RefreshCurrentRecord(0);
    }
    cursor.ReadUnlockTable();
    return nums;
  }

  // The Num of the record a nearest seek of Key lands on; 0 on none.
  int32_t SoughtNum(const std::vector<uint8_t>& Key) {
    TDataCursor& cursor = *FCursor;
    cursor.ReadLockOrDetectChanges();
    cursor.SeekKey(Key.data(), true, false);
    cursor.RefreshCurrentRecord(0);
    const int32_t num =
        cursor.IsBOF() && cursor.IsEOF() ? 0 : NumOf(cursor.CurrentRecord()->Buffer());
    cursor.ReadUnlockTable();
    return num;
  }

  int32_t Add(const std::string& Text, bool UseExisting = false, bool CalculateCosts = true,
              bool CaseInsensitive = false) {
    int32_t handle = 0;
    AddFilter(*FCursor, nullptr, Text.c_str(), nullptr, true, nullptr, UseExisting, CalculateCosts,
              CaseInsensitive, false, handle);
    return handle;
  }

 private:
  bool FIndexed;
  std::unique_ptr<TDataCursor> FCursor;
  std::map<int32_t, TRow> FRows;
  std::map<int32_t, int32_t> FRecordOf;  // Num -> record number
};

class ExpressionFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Stock", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    tables_.clear();
    GetDataSessions().CloseDataSession(session_);
  }

  TStockTable& NewTable(int32_t LocaleID, bool Indexed) {
    tables_.push_back(std::make_unique<TStockTable>(
        *directory_, "Stock" + std::to_string(tables_.size()), LocaleID, Indexed));
    return *tables_.back();
  }

  // The rows of the small tables: Qty 1..10 (NULL for 10), Price Qty / 2
  // (NULL for 9), names in mixed case, words in Tags and Notes.
  static std::vector<TRow> SmallRows() {
    const char* names[] = {"apple",   "Apple",  "banana", "",      "cherry",
                           "apricot", "Banana", "date",   "APPLE", "fig"};
    const char* notes[] = {"red car", "blue cart",  "red carpet", "",          "the red boat",
                           "red bus", "a red card", "",           "green car", "red"};
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= 10; ++i) {
      TRow row;
      if (i != 10) row.Qty = i;
      if (i != 9) row.Price = i / 2.0;
      row.Name = names[i - 1];
      row.Code = i % 2 == 0 ? "even" : "odd";
      row.Tags = notes[(i + 3) % 10];
      row.Notes = notes[i - 1];
      rows.push_back(row);
    }
    return rows;
  }

  testing::TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TStockTable>> tables_;
};

// ---- The model ----

// A random condition as a filter text and the text whose plain evaluation
// gives the same records: they differ only where a filter reads a text
// ending in "*" as a prefix, which plain evaluation reads as LIKE.
struct TCondition {
  std::string Filter;
  std::string Truth;
};

class TConditionMaker {
 public:
  explicit TConditionMaker(uint32_t Seed) : FRandom(Seed) {}

  TCondition Make(int32_t Depth) {
    if (Depth <= 0 || Pick(3) == 0) return Atom();
    switch (Pick(3)) {
      case 0: {
        TCondition inner = Make(Depth - 1);
        return {"NOT (" + inner.Filter + ")", "NOT (" + inner.Truth + ")"};
      }
      default: {
        const std::string op = Pick(2) == 0 ? " AND " : " OR ";
        TCondition left = Make(Depth - 1);
        TCondition right = Make(Depth - 1);
        return {"(" + left.Filter + ")" + op + "(" + right.Filter + ")",
                "(" + left.Truth + ")" + op + "(" + right.Truth + ")"};
      }
    }
  }

 private:
  int32_t Pick(int32_t Count) { return static_cast<int32_t>(FRandom() % Count); }
  std::string Operator() {
    static const char* operators[] = {"=", "<>", "<", ">", "<=", ">="};
    return operators[Pick(6)];
  }
  std::string Qty() { return Pick(8) == 0 ? "NULL" : std::to_string(Pick(14) - 5); }
  // Dates of the first days of March 2024, around the rows' (leap day
  // included).
  std::string Since() {
    return Pick(8) == 0 ? "NULL"
                        : "'2024-0" + std::string(Pick(4) ? "3-0" : "2-2") +
                              std::to_string(1 + Pick(9)) + "'";
  }
  std::string Price() {
    return Pick(8) == 0 ? "NULL" : std::to_string(Pick(14)) + "." + (Pick(2) ? "5" : "0");
  }
  std::string Letters() {
    static const char letters[] = "aAbBc";
    std::string text;
    for (int32_t i = 0, n = 1 + Pick(3); i < n; ++i) text += letters[Pick(5)];
    return text;
  }
  std::string Name() { return "'" + Letters() + "'"; }
  std::string Word() {
    static const char* words[] = {"red", "car", "cart", "blue", "boat", "the", "RED"};
    std::string word = words[Pick(7)];
    if (Pick(3) == 0) word = word.substr(0, 1 + Pick(static_cast<int32_t>(word.size()))) + "*";
    return word;
  }

  TCondition Same(const std::string& Text) { return {Text, Text}; }

  TCondition Atom() {
    switch (Pick(18)) {
      case 0:
        return Same("Qty " + Operator() + " " + Qty());
      case 1:
        return Same("Price " + Operator() + " " + Price());
      case 2:
        return Same("Name " + Operator() + " " + Name());
      case 3:
        return Same(Qty() + " " + Operator() + " Qty");
      case 4:
        return Same(std::string("Qty ") + (Pick(2) ? "NOT " : "") + "IN (" + Qty() + ", " + Qty() +
                    ", " + Qty() + ")");
      case 5:
        return Same(std::string("Name ") + (Pick(2) ? "NOT " : "") + "IN (" + Name() + ", " +
                    Name() + ")");
      case 6:
        return Same(std::string("Qty ") + (Pick(2) ? "NOT " : "") + "BETWEEN " + Qty() + " AND " +
                    Qty());
      case 7:
        return Same(std::string("Price ") + (Pick(2) ? "NOT " : "") + "BETWEEN " + Price() +
                    " AND " + Price());
      case 8:
        return Same(std::string("Name ") + (Pick(2) ? "NOT " : "") + "BETWEEN " + Name() + " AND " +
                    Name());
      case 9: {
        const std::string prefix = Letters();
        const std::string name = Pick(2) ? "Name" : "Code";
        return Same(name + (Pick(2) ? " NOT" : "") + " LIKE '" + prefix + (Pick(4) ? "%'" : "_'"));
      }
      case 10: {
        const std::string prefix = Letters();
        const bool equal = Pick(2) == 0;
        return {std::string("Name ") + (equal ? "=" : "<>") + " '" + prefix + "*'",
                std::string(equal ? "" : "NOT ") + "(Name LIKE '" + prefix + "%')"};
      }
      case 11:
        return Same("UPPER(Name) " + std::string(Pick(2) ? "=" : ">=") + " UPPER(" + Name() + ")");
      case 12: {
        std::string words = Word();
        if (Pick(2)) words += " " + Word();
        return Same("TEXTSEARCH('" + words + "' IN " + (Pick(2) ? "Tags" : "Notes") + ")");
      }
      case 13:
        return Same(std::string("Code ") + Operator() + (Pick(2) ? " 'x1'" : " 'X1'"));
      default:
        switch (Pick(3)) {
          case 0:
            return Same("Since " + Operator() + " " + Since());
          case 1:
            return Same(std::string("Since ") + (Pick(2) ? "NOT " : "") + "BETWEEN " + Since() +
                        " AND " + Since());
          default:
            return Same(Pick(2) ? "1 = 1" : "Qty + 1 > Price");
        }
    }
  }

  std::mt19937 FRandom;
};

std::vector<TRow> ModelRows(int32_t Count, uint32_t Seed) {
  std::mt19937 random(Seed);
  const auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % n); };
  static const char* words[] = {"red",  "car", "cart", "carpet", "blue",
                                "boat", "the", "and",  "Red",    "CAR"};
  const auto text = [&](int32_t MaxWords) {
    std::string value;
    for (int32_t i = 0, n = pick(MaxWords + 1); i < n; ++i)
      value += (value.empty() ? "" : " ") + std::string(words[pick(10)]);
    return value;
  };
  std::vector<TRow> rows(Count);
  for (TRow& row : rows) {
    if (pick(10) != 0) row.Qty = pick(12) - 4;
    // 2024-02-25 .. 2024-03-05 as day numbers (1 = 0001-01-01).
    if (pick(10) != 0) row.Since = 738941 + pick(10);
    if (pick(10) != 0) row.Price = pick(28) / 2.0;
    static const char letters[] = "aAbBc";
    for (int32_t i = 0, n = pick(4); i < n; ++i) row.Name += letters[pick(5)];
    static const char* codes[] = {"", "x1", "X1", "y2", "ab"};
    row.Code = codes[pick(5)];
    row.Tags = text(4);
    row.Notes = text(5);
  }
  return rows;
}

// Random conditions, one or two at a time, some on the existing bitmaps,
// give the same records through the indexes and without them as a plain
// evaluation, under locale 0 and under a locale with mixed-case texts.
TEST_F(ExpressionFilterTest, FiltersWithAndWithoutIndexesAgreeWithPlainEvaluation) {
  const int32_t cases = testing::SizeFromEnvironment("KOLVEX_FILTER_CASES", 40);
  for (const int32_t locale : {0, 1033}) {
    const std::vector<TRow> rows = ModelRows(150, 20261212 + locale);
    TStockTable& indexed = NewTable(locale, true);
    TStockTable& plain = NewTable(locale, false);
    indexed.Append(rows);
    plain.Append(rows);
    TConditionMaker maker(7 + locale);
    std::mt19937 random(11 + locale);
    for (int32_t c = 0; c < cases; ++c) {
      const TCondition first = maker.Make(3);
      const std::optional<TCondition> second =
          random() % 3 == 0 ? std::optional(maker.Make(2)) : std::nullopt;
      const bool useExisting = random() % 2 == 0;
      const bool costs = random() % 4 != 0;
      const uint8_t order = random() % 3 == 0 ? kPhysicalOrderSlot : uint8_t{0};
      for (TStockTable* table : {&indexed, &plain}) {
        SCOPED_TRACE("locale " + std::to_string(locale) + (table->Indexed() ? ", indexed" : "") +
                     ": " + first.Filter + (second ? " && " + second->Filter : ""));
        TDataCursor& cursor = table->Cursor();
        cursor.SelectIndex(order);
        std::set<int32_t> expected = table->Evaluated(first.Truth);
        table->Add(first.Filter, false, costs);
        if (second) {
          const std::set<int32_t> also = table->Evaluated(second->Truth);
          std::erase_if(expected, [&](int32_t Num) { return !also.contains(Num); });
          table->Add(second->Filter, useExisting, costs);
        }
        cursor.ActivateFilter(0);
        EXPECT_EQ(cursor.IndexPos(), order);
        EXPECT_EQ(cursor.FilterRecordCount(), static_cast<int32_t>(expected.size()));
        std::vector<int32_t> visited = table->Visited();
        std::sort(visited.begin(), visited.end());
        EXPECT_EQ(visited, std::vector<int32_t>(expected.begin(), expected.end()));
        cursor.DropFilter(0);
      }
    }
  }
}

// Navigation in the order of an index the conditions were scanned in walks
// only between the scans' keys: with the key list out of the way, it visits
// what plain evaluation finds in the index's order, forward and backward,
// also under a range of the cursor, and a seek from either end of the index
// lands on the first or the last of them.
TEST_F(ExpressionFilterTest, FilteredWalksInAScannedIndexKeepItsOrder) {
  const int32_t cases = testing::SizeFromEnvironment("KOLVEX_FILTER_CASES", 40);
  struct TThreshold {
    uint8_t Saved = GetDataEngine().FFilterIndexThreshhold;
    ~TThreshold() { GetDataEngine().FFilterIndexThreshhold = Saved; }
  } threshold;
  GetDataEngine().FFilterIndexThreshhold = 0;
  for (const int32_t locale : {0, 1033}) {
    TStockTable& table = NewTable(locale, true);
    table.Append(ModelRows(150, 20261213 + locale));
    TDataCursor& cursor = table.Cursor();
    TConditionMaker maker(17 + locale);
    std::mt19937 random(23 + locale);
    for (int32_t c = 0; c < cases; ++c) {
      const TCondition first = maker.Make(2);
      const std::optional<TCondition> second =
          random() % 2 == 0 ? std::optional(maker.Make(1)) : std::nullopt;
      const auto slot = static_cast<uint8_t>(1 + random() % cursor.IndexCount());
      SCOPED_TRACE("locale " + std::to_string(locale) + ", slot " + std::to_string(slot) + ": " +
                   first.Filter + (second ? " && " + second->Filter : ""));
      cursor.SelectIndex(slot);
      const std::vector<int32_t> order = table.Visited();
      ASSERT_EQ(order.size(), table.Rows().size());
      std::vector<uint8_t> lowest(kKeyBufferSize);
      std::vector<uint8_t> highest(kKeyBufferSize);
      cursor.PositionFirst();
      std::memcpy(lowest.data(), cursor.CurrentKey(), cursor.IndexDescription().FKeySize);
      cursor.PositionLast();
      std::memcpy(highest.data(), cursor.CurrentKey(), cursor.IndexDescription().FKeySize);
      // A range over the middle half of the keys, and the records in it.
      std::vector<uint8_t> quarter(kKeyBufferSize);
      std::vector<uint8_t> threeQuarters(kKeyBufferSize);
      const auto rows = static_cast<int32_t>(order.size());
      cursor.PositionFirst();
      cursor.MoveBy(rows / 4);
      std::memcpy(quarter.data(), cursor.CurrentKey(), cursor.IndexDescription().FKeySize);
      cursor.MoveBy(rows / 2);
      std::memcpy(threeQuarters.data(), cursor.CurrentKey(), cursor.IndexDescription().FKeySize);
      cursor.SetRange(true, quarter.data(), 0, threeQuarters.data(), 0);
      const std::vector<int32_t> ranged = table.Visited();
      cursor.ResetRange();

      std::set<int32_t> passing = table.Evaluated(first.Truth);
      table.Add(first.Filter);
      if (second) {
        const std::set<int32_t> also = table.Evaluated(second->Truth);
        std::erase_if(passing, [&](int32_t Num) { return !also.contains(Num); });
        table.Add(second->Filter, random() % 2 == 0);
      }
      cursor.ActivateFilter(0);
      ASSERT_EQ(cursor.IndexPos(), slot);
      ASSERT_TRUE(cursor.FilterKeys().empty());
      std::vector<int32_t> expected;
      std::copy_if(order.begin(), order.end(), std::back_inserter(expected),
                   [&](int32_t Num) { return passing.contains(Num); });
      EXPECT_EQ(cursor.FilterRecordCount(), static_cast<int32_t>(expected.size()));
      EXPECT_EQ(table.Visited(), expected);
      std::vector<int32_t> backward = table.VisitedBackward();
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(backward, expected);
      EXPECT_EQ(table.SoughtNum(lowest), expected.empty() ? 0 : expected.front());
      EXPECT_EQ(table.SoughtNum(highest), expected.empty() ? 0 : expected.back());

      cursor.SetRange(true, quarter.data(), 0, threeQuarters.data(), 0);
      std::vector<int32_t> expectedInRange;
      std::copy_if(ranged.begin(), ranged.end(), std::back_inserter(expectedInRange),
                   [&](int32_t Num) { return passing.contains(Num); });
      EXPECT_EQ(table.Visited(), expectedInRange);
      backward = table.VisitedBackward();
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(backward, expectedInRange);
      cursor.ResetRange();
      cursor.DropFilter(0);
    }
  }
}

// ---- Texts, ratings and the filter list ----

TEST_F(ExpressionFilterTest, TextsAreAcceptedOrRefusedAsBooleanConditions) {
  TStockTable& table = NewTable(0, true);
  table.Append(SmallRows());
  struct TCase {
    const char* Text;
    const char* Same;  // the condition whose records the text gives; null: refused
    const char* Error;
  };
  const TCase cases[] = {
      {"Qty > 5 Price < 3", "Qty > 5", ""},  // the rest is not read
      {"Qty", "Qty = 1", ""},                // an integer as a Boolean
      {"5 < Qty", "Qty > 5", ""},            // the column comes to the left
      {"NOT (3 >= Qty)", "NOT (Qty <= 3)", ""},
      {"Name", nullptr, "filter expression must be a boolean expression"},
      {"Qty + 1", nullptr, "filter expression must be a boolean expression"},
      {"Qty >", nullptr, "Missing expression in filter expression"},
      {"Nothing = 1", nullptr, ""},
      {"RecordID = 1", nullptr, ""},  // hidden fields are no filter columns
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.Same != nullptr) {
      table.Cursor().ActivateFilter(table.Add(c.Text));
      std::vector<int32_t> visited = table.Visited();
      const std::set<int32_t> expected = table.Evaluated(c.Same);
      EXPECT_EQ(visited, std::vector<int32_t>(expected.begin(), expected.end()));
      table.Cursor().DropFilter(0);
      continue;
    }
    try {
      table.Add(c.Text);
      ADD_FAILURE() << "accepted";
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KOLVEX_INVALIDFILTER);
      EXPECT_EQ(e.ErrorTableName, "Stock0");
      if (*c.Error != 0) {
        EXPECT_EQ(e.ErrorMessage, c.Error);
      }
    }
    // Nothing is left of a refused text.
    EXPECT_EQ(table.Cursor().GetFilterOptimizeLevel(), olNone);
  }
}

TEST_F(ExpressionFilterTest, RatingsLimitsAndTheFilterList) {
  TStockTable& table = NewTable(0, true);
  table.Append(SmallRows());
  TDataCursor& cursor = table.Cursor();

  // A callback filter is not rated, costs or not.
  int32_t handle = 0;
  const auto passAll = [](void*, int32_t, const uint8_t*, int32_t) { return true; };
  AddFilter(cursor, nullptr, nullptr, nullptr, false, passAll, false, true, false, false, handle);
  EXPECT_EQ(cursor.FindFilter(handle).OptimizeLevel(), olNone);
  EXPECT_THROW(
      AddFilter(cursor, nullptr, "", nullptr, false, nullptr, false, true, false, false, handle),
      EKolvexEngineError);
  cursor.DropFilter(0);

  // One indexed and one unindexed filter, the latter inactive: partial.
  const int32_t full = table.Add("Qty = 5");
  const int32_t none = table.Add("Name LIKE '%a'");
  EXPECT_EQ(cursor.FindFilter(full).OptimizeLevel(), olFull);
  EXPECT_EQ(cursor.FindFilter(none).OptimizeLevel(), olNone);
  cursor.ActivateFilter(full);
  EXPECT_EQ(cursor.GetFilterOptimizeLevel(), olPartial);
  EXPECT_EQ(table.Add("TEXTSEARCH('red car*' IN Notes)"), 3);
  EXPECT_EQ(cursor.FindFilter(3).OptimizeLevel(), olFull);
  // The word index keeps no key statistics, yet the rating counts its keys
  // along the leaves: that of the rarest word, "red" having 6 keys and
  // "car*" 5 (car twice, cart, carpet, card).
  EXPECT_EQ(dynamic_cast<TExpressionFilter&>(cursor.FindFilter(3)).FilterTokens()->FOptimizeCount,
            5);
  TKeyRangeIndex textIndex(cursor, kTextIndexPos);
  for (const auto& [words, count] :
       {std::pair{"red car*", 5}, std::pair{"RED", 6}, std::pair{"the", 0}, std::pair{"red bus", 1},
        std::pair{"gre*", 1}}) {
    EXPECT_EQ(GetTextSearchOptimizationCount(textIndex, kNotes.Number, "Notes", words,
                                             static_cast<int32_t>(std::strlen(words))),
              count)
        << words;
  }
  // Only = TRUE is answered from the word index.
  EXPECT_EQ(cursor.FindFilter(table.Add("TEXTSEARCH('red' IN Notes) = FALSE")).OptimizeLevel(),
            olNone);
  cursor.DropFilter(0);

  // Dropping the last active filter in index order ends the filtering.
  cursor.ActivateFilter(table.Add("Qty > 2"));
  EXPECT_TRUE(cursor.FiltersInEffect());
  cursor.DropFilter(0);
  EXPECT_FALSE(cursor.FiltersInEffect());

  // The 65th filter is refused, the filters of the cursor stay.
  for (int32_t i = 0; i < TDataCursor::kMaxFilters; ++i) table.Add("Qty <> " + std::to_string(i));
  try {
    table.Add("Qty = 1");
    ADD_FAILURE() << "a 65th filter";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_INTERNALLIMIT);
  }
  cursor.ActivateFilter(0);
  EXPECT_EQ(cursor.FilterRecordCount(), 1);  // NULL differs from every value
  cursor.DropFilter(0);
}

// What the cases give on the small table, through the indexes and without,
// under locale 0; under a locale (whose collation orders "apple" before
// "B") they agree with a plain evaluation.
TEST_F(ExpressionFilterTest, ConditionsGiveTheirRecords) {
  struct TCase {
    const char* Text;
    std::vector<int32_t> Nums;
    const char* Truth = nullptr;   // the plain condition, when not Text
    bool CaseInsensitive = false;  // the filter's option
  };
  const TCase cases[] = {
      {"1 = 0", {}},
      {"1 = 1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"Price <> 2", {1, 2, 3, 5, 6, 7, 8, 9, 10}},  // NULL (9) differs from 2
      {"Price < 2", {1, 2, 3}},                      // NULL is below nothing
      {"Name < 'B'", {2, 4, 9}},                     // NULL (4) is the empty text
      {"Qty NOT BETWEEN 3 AND 8", {1, 2, 9, 10}},    // NULL (10) is never between
      {"Qty IN (2, NULL)", {2, 10}},
      {"Qty NOT IN (2, NULL)", {1, 3, 4, 5, 6, 7, 8, 9}},
      {"Name = 'ap*'", {1, 6}, "Name LIKE 'ap%'"},
      {"Name <> 'ap*'", {2, 3, 4, 5, 7, 8, 9, 10}, "NOT (Name LIKE 'ap%')"},
      {"UPPER(Name) = UPPER('apple')", {1, 2, 9}},
      {"Name = 'apple'", {1, 2, 9}, "UPPER(Name) = UPPER('apple')", true},
      {"Name <> 'ap*'", {3, 4, 5, 7, 8, 10}, "NOT (UPPER(Name) LIKE 'AP%')", true},
      {"TEXTSEARCH('red car*' IN Notes)", {1, 3, 7}},
      {"TEXTSEARCH('the red' IN Notes)", {1, 3, 5, 6, 7, 10}},  // "the" is a stop word
      {"TEXTSEARCH('the' IN Notes)", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"TEXTSEARCH('th*' IN Notes)", {5}},  // the index holds no stop words
      {"NOT TEXTSEARCH('car*' IN Tags) AND Qty < 8", {1, 2, 4, 6}},
  };
  for (const int32_t locale : {0, 1033}) {
    for (const bool indexed : {true, false}) {
      TStockTable& table = NewTable(locale, indexed);
      table.Append(SmallRows());
      for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + (indexed ? " indexed" : "") + " locale " +
                     std::to_string(locale));
        const std::set<int32_t> evaluated = table.Evaluated(c.Truth != nullptr ? c.Truth : c.Text);
        if (locale == 0) {
          EXPECT_EQ(std::vector<int32_t>(evaluated.begin(), evaluated.end()), c.Nums);
        }
        const int32_t handle = table.Add(c.Text, false, true, c.CaseInsensitive);
        table.Cursor().ActivateFilter(handle);
        EXPECT_EQ(table.Visited(), std::vector<int32_t>(evaluated.begin(), evaluated.end()));
        EXPECT_EQ(table.Cursor().FilterRecordCount(), static_cast<int32_t>(evaluated.size()));
        table.Cursor().DropFilter(handle);
      }
    }
  }
}

// Criteria under AND that most records meet, as a search's criterion
// changed to a broad value is, give what plain evaluation finds: walked
// from either end of the order of another criterion's index (whose first
// entries fail one criterion or another), with NULLs in every column, with
// a criterion no record meets, and again after records' keys moved under
// the record sets the table kept of the earlier builds.
TEST_F(ExpressionFilterTest, BroadCriteriaUnderAndGiveTheirRecords) {
  const char* conditions[] = {
      "Qty >= -3 AND Price <= 12",
      "Qty > -4 AND Price > 0 AND Since >= '2024-02-26'",
      "Price BETWEEN 1 AND 13 AND Qty <= 6 AND Since <= '2024-03-04'",
      "Name >= 'a' AND Qty >= -3",
      "Qty >= -3 AND Price > 100",
      "Qty <> NULL AND Price <= 13 AND Code <> 'ab'",
  };
  // Primary, Qty, the descending Price and Name orders.
  const uint8_t orders[] = {0, 1, 2, 3};
  for (const int32_t locale : {0, 1033}) {
    TStockTable& table = NewTable(locale, true);
    const std::string name = "Stock" + std::to_string(tables_.size() - 1);
    table.Append(ModelRows(150, 20261216 + locale));
    TDataCursor& cursor = table.Cursor();
    // Pass 1 changes records through another cursor, pass 2 deletes some.
    for (const int32_t pass : {0, 1, 2}) {
      if (pass > 0) {
        TDataCursor other(*directory_);
        other.SetTableName(name);
        other.OpenCursor();
        std::vector<uint8_t> image(other.RecordSize());
        for (int32_t num = pass; num <= 150; num += pass == 1 ? 3 : 10) {
          // Found by its Num in the primary order.
          image[kNum.Offset] = 1;
          std::memcpy(image.data() + kNum.Offset + 1, &num, sizeof num);
          ASSERT_TRUE(other.Find(false, image.data(), 1, false, 0, image.data()));
          // A change locks the record first; a delete locks it itself.
          ASSERT_EQ(other.GetCurrentRecord(image.data(), /*LockIt=*/pass == 1), 0);
          ASSERT_EQ(NumOf(image.data()), num);
          if (pass == 2) {
            other.DeleteRecord(image.data(), true);
            continue;
          }
          // New quantities and prices, most of them outside the criteria.
          const int32_t qty = num % 7 - 5;
          const double price = num % 2 == 0 ? 20.0 : 0.5;
          image[kQty.Offset] = 1;
          std::memcpy(image.data() + kQty.Offset + 1, &qty, sizeof qty);
          image[kPrice.Offset] = 1;
          std::memcpy(image.data() + kPrice.Offset + 1, &price, sizeof price);
          other.ModifyRecord(image.data(), true, true, false);
        }
      }
      for (const char* condition : conditions) {
        const std::set<int32_t> expected = table.Evaluated(condition);
        for (const uint8_t order : orders) {
          SCOPED_TRACE(std::string(condition) + " order " + std::to_string(order) + " locale " +
                       std::to_string(locale) + " pass " + std::to_string(pass));
          cursor.SelectIndex(order);
          const int32_t handle = table.Add(condition);
          cursor.ActivateFilter(handle);
          EXPECT_EQ(cursor.FilterRecordCount(), static_cast<int32_t>(expected.size()));
          std::vector<int32_t> visited = table.Visited();
          std::vector<int32_t> backward = table.VisitedBackward();
          std::reverse(backward.begin(), backward.end());
          EXPECT_EQ(backward, visited);
          std::sort(visited.begin(), visited.end());
          EXPECT_EQ(visited, std::vector<int32_t>(expected.begin(), expected.end()));
          cursor.DropFilter(handle);
        }
      }
    }
    cursor.SelectIndex(0);
  }
}

// Rating a filter and building its bitmap walk the indexes that answer its
// conditions without selecting them on the user's cursor: the cursor keeps
// its index (the same tree and leaf copy, which every selection makes anew)
// and its record.
TEST_F(ExpressionFilterTest, FiltersLeaveTheCursorOnItsIndexAndRecord) {
  const char* const texts[] = {
      "Qty > 3",                     // a comparison, on the Qty index
      "Name = 'apr*'",               // leading characters, on the Name index
      "Name IN ('apricot', 'fig')",  // an IN list
      "Price BETWEEN 1 AND 4",       // BETWEEN, on the descending Price index
      "TEXTSEARCH('red' IN Notes)",  // a word search, on the word index
  };
  constexpr uint8_t kCodeSlot = 5;
  TStockTable& table = NewTable(0, true);
  table.Append(SmallRows());
  TDataCursor& cursor = table.Cursor();
  cursor.SelectIndex(kCodeSlot);
  // In Code order the even Nums come first: the third is 6, which passes
  // every filter, so activating one leaves the cursor where it is.
  ASSERT_TRUE(cursor.SetToRecordNumber(3));
  ASSERT_EQ(NumOf(cursor.CurrentRecord()->Buffer()), 6);
  const TIndexTree* tree = cursor.IndexTree();
  const TPage* leaf = cursor.CurrentPage();
  std::vector<uint8_t> bookmark(cursor.BookmarkSize());
  cursor.GetBookmark(bookmark.data());
  const auto expectUnmoved = [&](const char* Step) {
    SCOPED_TRACE(Step);
    EXPECT_EQ(cursor.IndexPos(), kCodeSlot);
    EXPECT_EQ(cursor.IndexTree(), tree);
    EXPECT_EQ(cursor.CurrentPage(), leaf);
    std::vector<uint8_t> now(cursor.BookmarkSize());
    cursor.GetBookmark(now.data());
    EXPECT_EQ(now, bookmark);
    EXPECT_EQ(NumOf(cursor.CurrentRecord()->Buffer()), 6);
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const int32_t handle = table.Add(text);
    EXPECT_EQ(cursor.FindFilter(handle).OptimizeLevel(), olFull);
    expectUnmoved("rated");
    EXPECT_EQ(cursor.RecordNumber(), 3);
    cursor.ActivateFilter(handle);
    expectUnmoved("activated");
    cursor.DropFilter(handle);
  }
}

// A filter on the existing bitmaps judges only what passed the filters
// before it, whatever order they were added in.
TEST_F(ExpressionFilterTest, AFilterOnTheExistingBitmapsJudgesWhatPassedTheOthers) {
  TStockTable& table = NewTable(0, true);
  table.Append(SmallRows());
  TDataCursor& cursor = table.Cursor();
  std::set<int32_t> judged;
  const auto judge = [](void* ClientData, int32_t, const uint8_t* Record, int32_t) {
    static_cast<std::set<int32_t>*>(ClientData)->insert(NumOf(Record));
    return true;
  };
  int32_t last = 0;
  AddFilter(cursor, &judged, nullptr, nullptr, false, judge, true, false, false, false, last);
  table.Add("Qty > 2");
  table.Add("Name LIKE '%a%'");
  cursor.ActivateFilter(0);
  EXPECT_EQ(judged, (std::set<int32_t>{3, 6, 7, 8}));
  EXPECT_EQ(table.Visited(), (std::vector<int32_t>{3, 6, 7, 8}));
}

// Outer values of a tree handed over are recomputed on reset.
TEST_F(ExpressionFilterTest, ResetRecomputesOuterValues) {
  TStockTable& table = NewTable(0, true);
  table.Append(SmallRows());
  TDataCursor& cursor = table.Cursor();
  verifier_test::TTree outer(verifier_test::Integer(3));
  TExpToken* qty = verifier_test::Column("Qty", kDataTypeInteger);
  qty->FFieldNumber = kQty.Number;
  TExpToken* value = verifier_test::Integer(0);
  value->FParamExpToken = outer.get();
  TExpToken* tree = verifier_test::Binary(eoGE, ">=", qty, value);
  tree->FDataType = kDataTypeBoolean;
  tree->SetDataSize(2);
  qty->FUpperExpToken = value->FUpperExpToken = tree;
  int32_t handle = 0;
  AddFilter(cursor, nullptr, nullptr, tree, true, nullptr, false, true, false, false, handle);
  cursor.ActivateFilter(handle);
  EXPECT_EQ(cursor.FilterRecordCount(), 9);
  ResetFilter(cursor, handle, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(table.Visited(), (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9}));
  verifier_test::TTree eight(verifier_test::Integer(8));
  value->FParamExpToken = eight.get();
  ResetFilter(cursor, handle, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(table.Visited(), (std::vector<int32_t>{8, 9}));
  EXPECT_THROW(ResetFilter(cursor, 99, nullptr, nullptr, nullptr, 0), EKolvexEngineError);
}

// A memo read for a condition: its text, and a blank memo as the empty text.
TEST_F(ExpressionFilterTest, FieldValuesOfMemosAndStrings) {
  TStockTable& table = NewTable(0, false);
  table.Append(SmallRows());
  TDataCursor& cursor = table.Cursor();
  const struct {
    int32_t Num;
    const TColumn& Column;
    bool Null;
    int32_t Size;
    std::string Text;
  } cases[] = {
      {1, kNotes, false, 8, "red car"},
      {4, kNotes, true, 1, ""},
      {1, kName, false, 6, "apple"},
      {4, kName, true, 1, ""},
  };
  for (const auto& c : cases) {
    TExpToken column;
    column.FFieldName = c.Column.Name;
    ASSERT_TRUE(GetFilterFieldInfo(&cursor, &column));
    EXPECT_EQ(column.FFieldNumber, c.Column.Number);
    const std::vector<uint8_t> image = table.Image(table.RecordOf(c.Num));
    EXPECT_TRUE(GetFilterFieldValue(&cursor, image.data(), &column));
    EXPECT_EQ(column.FDataSource, &cursor);
    EXPECT_EQ(column.FIsNull, c.Null);
    EXPECT_EQ(column.DataSize(), c.Size);
    EXPECT_EQ(reinterpret_cast<const char*>(column.Value()), c.Text);
  }
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
}

// The upkeep calls of a record change keep a filter's bitmap, count and
// key list in step with the condition.
TEST_F(ExpressionFilterTest, RecordUpkeepKeepsAFilterRight) {
  TStockTable& table = NewTable(0, true);
  table.Append(SmallRows());
  TDataCursor& cursor = table.Cursor();
  const uint8_t threshold = GetDataEngine().FFilterIndexThreshhold;
  GetDataEngine().FFilterIndexThreshhold = 50;
  const std::string condition = "Code = 'even' AND Tags <> 'red'";
  const int32_t handle = table.Add(condition);
  cursor.ActivateFilter(handle);
  ASSERT_EQ(cursor.FilterRecordCount(), static_cast<int32_t>(table.Evaluated(condition).size()));
  // Few records pass: the cursor keeps their keys.
  ASSERT_FALSE(cursor.FilterKeys().empty());

  // Record 3 takes the code "even" and passes; record 2 loses it; record 4
  // takes the tag "red" and fails.
  const struct {
    int32_t Num;
    const TColumn& Column;
    const char* Value;
  } changes[] = {{3, kCode, "even"}, {2, kCode, "odd"}, {4, kTags, "red"}};
  for (const auto& change : changes) {
    const int32_t record = table.RecordOf(change.Num);
    const std::vector<uint8_t> old = table.Image(record);
    std::vector<uint8_t> changed = old;
    PutText(changed.data(), change.Column, change.Value);
    table.Write(old, changed);
    cursor.UpdateRangeAndFilterRecord(record, changed.data());
    cursor.CombineFilterBitmaps();
    cursor.UpdateFilterKey(record, changed.data(), old.data());
  }
  const std::set<int32_t> after = table.Evaluated(condition);
  ASSERT_EQ(after, (std::set<int32_t>{3, 8, 10}));
  EXPECT_EQ(cursor.FilterRecordCount(), 3);
  EXPECT_EQ(cursor.FilterKeys().size(), 3u);
  for (int32_t num = 1; num <= 10; ++num)
    EXPECT_EQ(cursor.FindFilter(handle).FilterBitmap().BitSet(table.RecordOf(num)),
              after.contains(num))
        << num;
  EXPECT_EQ(table.Visited(), (std::vector<int32_t>{3, 8, 10}));
  // Rebuilt from the indexes, the bitmap says the same.
  cursor.ActivateFilter(0);
  EXPECT_EQ(table.Visited(), (std::vector<int32_t>{3, 8, 10}));
  GetDataEngine().FFilterIndexThreshhold = threshold;
}

}  // namespace
}  // namespace kolvex
