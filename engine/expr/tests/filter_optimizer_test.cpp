// The filter optimiser on a real table with indexes: the choice of index,
// the ratings and estimates of conditions, the key counts against a
// brute-force count of the records, and the reordering of AND chains,
// which must keep the tree's meaning and its parent links.
//
// KOLVEX_OPTIMIZER_CASES sets the random values per index and operator and
// the random trees (default 40).
#include "engine/expr/filter/filter_optimizer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/expr/tests/indexed_records.h"
#include "engine/expr/tests/verifier_test_support.h"
#include "gtest/gtest.h"

namespace kolvex::verifier_test {
namespace {

// The columns: number, name, type, image size and offset (a flag byte, then
// the value).
struct TColumn {
  uint16_t Number;
  const char* Name;
  uint8_t DataType;
  // For a string this includes one byte beyond the characters: 21 for a declared length of 20.
  uint16_t Size;
  // Position of the flag byte. The value follows at Offset + 1, so the next column starts at
  // Offset + 1 + Size: Name at 30 with 21 bytes puts Score at 52.
  int32_t Offset;
};
constexpr TColumn kNum{1, "Num", kDataTypeInteger, 4, 25};
constexpr TColumn kName{2, "Name", kDataTypeString, 21, 30};
constexpr TColumn kScore{3, "Score", kDataTypeInteger, 4, 52};
constexpr TColumn kCode{4, "Code", kDataTypeInteger, 4, 57};    // no index
constexpr TColumn kRank{5, "Rank", kDataTypeInteger, 4, 62};    // index without statistics
constexpr TColumn kTitle{6, "Title", kDataTypeString, 11, 67};  // case-insensitive index only
constexpr TColumn kColumns[] = {kNum, kName, kScore, kCode, kRank, kTitle};
constexpr int32_t kImageSize = 128;

// Index slots. Score has three: a longer key first, then two of one size.
constexpr uint8_t kScoreNumSlot = 1;
// A slot is the position in the vector that Indexes returns, with the primary index at 0. The two
// must be changed together, and the order matters to the test of the index choice.
constexpr uint8_t kScoreSlot = 2;
constexpr uint8_t kScoreDownSlot = 3;
constexpr uint8_t kNameSlot = 4;
constexpr uint8_t kTitleSlot = 5;
constexpr uint8_t kRankSlot = 6;

// A value of a column: NULL, a number or a text.
struct TValue {
  // When set, Number and Text carry no meaning. Comparisons look at this flag first.
  bool Null = false;
  int32_t Number = 0;
  std::string Text;
};

// Num is absent because it is the row's position, which FillImage writes. A row's index in the
// vector is therefore also its primary key.
struct TRow {
  TValue Name, Score, Code, Rank, Title;
};

// The key size is not worked out from the columns; the caller has to pass one that fits them.
TIndexDefinition Index(std::string Name, std::vector<uint16_t> Fields, uint16_t KeySize) {
  TIndexDefinition index;
  index.IndexName = std::move(Name);
  index.KeySize = KeySize;
  index.KeyFieldCount = static_cast<uint8_t>(Fields.size());
  for (std::size_t i = 0; i < Fields.size(); ++i) index.KeyFields[i] = Fields[i];
  return index;
}

// A key takes one byte plus the value size for each column, and the keys not marked unique take
// four more: 1 + 4 + 4 = 9 for Score, 14 for ScoreNum, 26 for Name and 16 for the title, but 5 for
// the unique primary key. The expected costs are computed from these sizes.
std::vector<TIndexDefinition> Indexes() {
  TIndexDefinition primary = Index("", {kNum.Number}, 5);
  primary.KeyUnique = true;
  // Same size as the ascending Score index, so that the choice between the two rests on slot order
  // alone. It also makes the count test run over keys in descending order.
  TIndexDefinition scoreDown = Index("ScoreDown", {kScore.Number}, 9);
  scoreDown.KeyDescendingFields[0] = true;
  TIndexDefinition title = Index("TitleNoCase", {kTitle.Number}, 1 + 11 + 4);
  title.KeyCaseInsensitive = true;
  // The one compressed index; its expected costs use the lower surcharge in KeyCost.
  title.KeyCompressionType = kCompressionFull;
  TIndexDefinition rank = Index("Rank", {kRank.Number}, 9);
  // Without statistics the number of keys in a range cannot be looked up and has to be counted
  // along the leaves.
  rank.NoKeyStatistics = true;
  return {primary,
          Index("ScoreNum", {kScore.Number, kNum.Number}, 1 + 4 + 1 + 4 + 4),
          Index("Score", {kScore.Number}, 9),
          scoreDown,
          Index("Name", {kName.Number}, 1 + 21 + 4),
          title,
          rank};
}

// The whole value area is cleared before writing. A shorter text thus ends in zero bytes, and
// nothing remains of the previous row when an image is reused, as TruthOnEveryRecord does. Text
// must be shorter than Column.Size; there is no check here.
void PutValue(uint8_t* Image, const TColumn& Column, const TValue& Value) {
  Image[Column.Offset] = Value.Null ? 0 : 1;
  std::memset(Image + Column.Offset + 1, 0, Column.Size);
  if (Value.Null) return;
  if (Column.DataType == kDataTypeString)
    std::memcpy(Image + Column.Offset + 1, Value.Text.data(), Value.Text.size());
  else
    std::memcpy(Image + Column.Offset + 1, &Value.Number, 4);
}

// Writes every column, so the same buffer can serve row after row. Bytes outside the columns are
// left alone.
void FillImage(int32_t Index, const TRow& Row, uint8_t* Image) {
  PutValue(Image, kNum, {false, Index, {}});
  PutValue(Image, kName, Row.Name);
  PutValue(Image, kScore, Row.Score);
  PutValue(Image, kCode, Row.Code);
  PutValue(Image, kRank, Row.Rank);
  PutValue(Image, kTitle, Row.Title);
}

// The evaluator's column reader over the images FillImage writes.
bool ReadColumn(void*, const uint8_t* Image, TExpToken* Column) {
  // Columns are matched by field number, not by name. The copy takes the full image size, so the
  // token's value buffer must be at least that large, which Col provides for. An unknown number
  // returns false.
  for (const TColumn& c : kColumns) {
    if (c.Number != Column->FFieldNumber) continue;
    Column->FIsNull = Image[c.Offset] == 0;
    std::memcpy(Column->Value(), Image + c.Offset + 1, c.Size);
    return true;
  }
  return false;
}

// ---- Trees ----

TExpToken* Col(const TColumn& Column) {
  // The namespace is spelled out because the parameter Column hides the helper function of that
  // name. Type and size are given here, so these trees can be verified without a column callback,
  // and the field number set next is what ties the token to an index and to ReadColumn.
  TExpToken* token = verifier_test::Column(Column.Name, Column.DataType, 0, Column.Size);
  token->FFieldNumber = Column.Number;
  return token;
}
TExpToken* Cmp(TExpOperator Operator, TExpToken* Left, TExpToken* Right) {
  return Binary(Operator, "cmp", Left, Right);
}
TExpToken* And(TExpToken* Left, TExpToken* Right) {
  return Binary(eoAND, "AND", Left, Right);
}
TExpToken* Or(TExpToken* Left, TExpToken* Right) {
  return Binary(eoOR, "OR", Left, Right);
}
TExpToken* Not(TExpToken* Operand) {
  return Unary(eoNOT, "NOT", Operand);
}
// A rewritten comparison as the filter rewriting makes it.
TExpToken* Compare(TExpOperator Operator, TExpToken* Left, TExpToken* Right, int32_t Partial,
                   bool CaseInsensitive) {
  // Partial is the number of leading characters to compare, with 0 for the whole value. The token
  // type separates these nodes from ordinary comparisons with the same operator, and the ratings
  // differ accordingly.
  TExpToken* token = Cmp(Operator, Left, Right);
  token->FTokenType = etCOMPARE;
  token->FPartialLength = Partial;
  token->FCaseInsensitive = CaseInsensitive;
  return token;
}

// Visits parent before child, left before right, and arguments last. The root is passed as a
// parent but not as a child. The visitor runs before the descent, and since the order is fixed,
// two lists of figures taken from one tree can be compared entry by entry.
template <typename Visit>
void ForEachLink(TExpToken* Token, const Visit& Visitor) {
  if (Token == nullptr) return;
  for (TExpToken* child : {Token->FLeftExpToken, Token->FRightExpToken}) {
    if (child == nullptr) continue;
    Visitor(Token, child);
    ForEachLink(child, Visitor);
  }
  for (TExpToken* argument : Token->FArgumentExpTokens) {
    if (argument == nullptr) continue;
    Visitor(Token, argument);
    ForEachLink(argument, Visitor);
  }
}

// The tree helpers are not relied on for the upward links; this sets all of them below the root
// and hands the tree to its owner.
TTree Linked(TExpToken* Root) {
  ForEachLink(Root, [](TExpToken* Parent, TExpToken* Child) { Child->FUpperExpToken = Parent; });
  return TTree(Root);
}

// The bytes of all keys plus 40 percent, or 30 percent when compressed. The division comes last
// and truncates: 3 keys of 9 bytes give 27 + 108 / 10 = 37, and 150 compressed keys of 16 bytes
// give 2400 + 720 = 3120.
int64_t KeyCost(int64_t KeySize, int64_t Count, bool Compressed) {
  return KeySize * Count + KeySize * Count * (Compressed ? 3 : 4) / 10;
}

class FilterOptimizerTest : public ::testing::Test {
 protected:
  // Each test gets a session, folder and table of its own. The table is created and closed first,
  // and the cursor then opens it by name through the same directory.
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Optimiser", folder_.path() + "/", false, false);
    std::vector<TFieldDefinition> fields;
    for (const TColumn& c : kColumns)
      fields.push_back(testing::TestField(c.Number, c.Name, c.DataType,
                                          c.DataType == kDataTypeString ? c.Size - 1 : 0, c.Size,
                                          static_cast<uint16_t>(c.Offset)));
    TDataTable& table = directory_->CreateDataTable("Parts", 0, 1, 0, false, "", "", 1024, 512, -1,
                                                    fields, Indexes(), false, false, false);
    directory_->CloseDataTable(table, true, false, false, false);
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName("Parts");
    cursor_->OpenCursor();
  }
  // The cursor was built on the session's directory, so it has to go before the session is closed.
  void TearDown() override {
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  // The rows are kept because they are the reference for the brute-force counts: rows_[i] must
  // describe record i. Each test loads once; a second call would replace rows_ while the records
  // of the first stayed in the table.
  void Load(std::vector<TRow> Rows) {
    rows_ = std::move(Rows);
    testing::AppendIndexedRecords(
        *cursor_, static_cast<int32_t>(rows_.size()),
        [&](int32_t Index, uint8_t* Buffer) { FillImage(Index, rows_[Index], Buffer); });
  }

  // Three rows have Score 1, the others 2 + i % 15; the first NameCount rows
  // have Name 'N'; even rows have Title 'abc', odd ones 'Abd'.
  void LoadSkewedRows(int32_t Count, int32_t NameCount) {
    // With 300 rows, rows 0, 100 and 200 have Score 1. Score 16 falls on i % 15 == 14, which is 20
    // rows, and Score 2 on 19, because row 0 is one of the rare ones. Each Code and Rank value
    // occurs 30 times. The expected counts in the rating test are built on these numbers.
    std::vector<TRow> rows(Count);
    for (int32_t i = 0; i < Count; ++i) {
      const bool rare = i == 0 || i == Count / 3 || i == 2 * Count / 3;
      rows[i].Score = {false, rare ? 1 : 2 + i % 15, {}};
      rows[i].Name = {false, 0, i < NameCount ? "N" : "M"};
      rows[i].Code = {false, i % 10, {}};
      rows[i].Rank = {false, i % 10, {}};
      rows[i].Title = {false, 0, i % 2 == 0 ? "abc" : "Abd"};
    }
    Load(rows);
  }

  int64_t RecordSize() const { return cursor_->PhysicalRecordSize(); }
  int32_t Slots() const { return cursor_->PhysicalRecordsUsed(); }

  testing::TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<TRow> rows_;
};

TEST_F(FilterOptimizerTest, ChoosesTheSmallestKeyOfTheIndexesOnAColumn) {
  struct TCase {
    const TColumn& Column;
    bool CaseInsensitive;
    // Accepts an index whether or not it ignores case; without it the index must agree with
    // CaseInsensitive for a string column.
    bool AnyIndex;
    int32_t Slot;  // -1: none, the index stays
  };
  const TCase cases[] = {
      {kScore, false, false, kScoreSlot},  // smaller than ScoreNum, before ScoreDown
      {kScore, true, false, kScoreSlot},   // the case flag does not matter for numbers
      {kTitle, false, false, -1},          // only a case-insensitive index
      {kTitle, true, false, kTitleSlot},  {kTitle, false, true, kTitleSlot},
      {kName, true, false, -1},           {kName, false, false, kNameSlot},
      {kCode, false, true, -1},
  };
  // An index that none of the cases expects is selected, so the last check shows that a search
  // leaves the cursor's index alone, whether it finds a slot or not.
  cursor_->SelectIndex(kRankSlot);
  for (const TCase& c : cases) {
    const std::optional<uint8_t> slot =
        FindIndexForFields(*cursor_, c.Column.Number, c.CaseInsensitive, c.AnyIndex);
    EXPECT_EQ(slot.has_value(), c.Slot >= 0) << c.Column.Name;
    if (slot) {
      EXPECT_EQ(*slot, c.Slot) << c.Column.Name;
    }
    EXPECT_EQ(cursor_->IndexPos(), kRankSlot) << c.Column.Name;
  }
}

// A = 1 matches 3 records, B = 'N' 600: the AND reads A's keys and then its
// three records instead of B's 600 keys.
TEST_F(FilterOptimizerTest, AndEvaluatesTheRareConditionFirstAndReadsTheOtherRecordByRecord) {
  // Scores of 1 fall on rows 0, 213 and 426. The Name condition would read 600 keys of 26 bytes,
  // 21,840 bytes by KeyCost, against three records for the rows that the Score condition leaves.
  LoadSkewedRows(640, 600);
  cursor_->SelectIndex(kTitleSlot);
  TTree tree = Linked(And(Cmp(eoEQ, Col(kName), Text("N")), Cmp(eoEQ, Col(kScore), Integer(1))));
  TExpToken* name = tree->FLeftExpToken;
  TExpToken* score = tree->FRightExpToken;
  // The rating does not move anything yet. It already treats the cheaper condition as the one to
  // run first, so Name, though it has an index, is rated olNone and charged for three records.
  EXPECT_EQ(GetExpressionOptimizeLevel(*cursor_, tree.get(), true), olPartial);
  EXPECT_EQ(cursor_->IndexPos(), kTitleSlot);
  EXPECT_EQ(score->FOptimizeCount, 3);
  EXPECT_EQ(name->FOptimizeLevel, olNone);
  EXPECT_EQ(name->FOptimizeCost, 3 * RecordSize());

  // True means that something moved. The same two nodes must change places, since the pointers
  // taken above are compared with the links.
  EXPECT_TRUE(RewriteExpression(*cursor_, tree.get(), true));
  ASSERT_EQ(tree->FLeftExpToken, score);
  ASSERT_EQ(tree->FRightExpToken, name);
  EXPECT_EQ(GetExpressionOptimizeLevel(*cursor_, tree.get(), true), olPartial);
  EXPECT_EQ(score->FOptimizeLevel, olFull);
  EXPECT_EQ(score->FOptimizeCost, KeyCost(9, 3, false));
  EXPECT_EQ(name->FOptimizeLevel, olNone);
  // Within the AND this is the number of records that remain to be read, not the 600 that the
  // condition would match alone.
  EXPECT_EQ(name->FOptimizeCount, 3);
  EXPECT_EQ(tree->FOptimizeCount, 3);
  // The AND pays for both parts: 37 bytes of keys and then the three records.
  EXPECT_EQ(tree->FOptimizeCost, KeyCost(9, 3, false) + 3 * RecordSize());
  // Already in order: nothing moves.
  EXPECT_FALSE(RewriteExpression(*cursor_, tree.get(), true));
}

// Without costs the ratings order the chain: the unindexed condition moves
// behind both indexed ones, also when the last exchange is between the two
// operands of one AND. The tree comes without parent links: reordering links
// the nodes of its AND chain.
TEST_F(FilterOptimizerTest, ReorderingMovesAnUnindexedConditionBehindTheIndexedOnes) {
  // The chain Code AND (above AND one) must end as above AND (one AND Code). The two indexed
  // conditions have equal ratings without costs and keep their order; only Code passes them.
  LoadSkewedRows(300, 200);
  TTree tree(And(Cmp(eoEQ, Col(kCode), Integer(1)),
                 And(Cmp(eoGT, Col(kScore), Integer(15)), Cmp(eoEQ, Col(kScore), Integer(1)))));
  TExpToken* code = tree->FLeftExpToken;
  TExpToken* above = tree->FRightExpToken->FLeftExpToken;
  TExpToken* one = tree->FRightExpToken->FRightExpToken;
  EXPECT_EQ(GetExpressionOptimizeLevel(*cursor_, tree.get(), false), olPartial);
  EXPECT_TRUE(RewriteExpression(*cursor_, tree.get(), false));
  EXPECT_EQ(tree->FLeftExpToken, above);
  ASSERT_EQ(tree->FRightExpToken->FTokenOperator, eoAND);
  EXPECT_EQ(tree->FRightExpToken->FLeftExpToken, one);
  EXPECT_EQ(tree->FRightExpToken->FRightExpToken, code);
  // Checks the links below AND nodes alone. The comparisons' own operands never got a parent link
  // in this tree, and reordering does not owe them one.
  ForEachLink(tree.get(), [](TExpToken* Parent, TExpToken* Child) {
    if (Parent->FTokenOperator == eoAND) {
      EXPECT_EQ(Child->FUpperExpToken, Parent);
    }
  });
}

// Rating loads the index of each condition; one that fails to load raises
// and leaves the cursor on the index it had.
TEST_F(FilterOptimizerTest, RatingSelectsTheCursorsIndexAgainAfterAnError) {
  LoadSkewedRows(30, 10);
  // A reference into the open table's definition, so the changes below take effect in memory at
  // once. The extra key column 99 does not exist, and loading this index therefore fails.
  TIndexDefinition& rank = cursor_->DataTable()->GetIndexDefinition(kRankSlot);
  const TIndexDefinition saved = rank;
  rank.KeyFieldCount = 2;
  rank.KeyFields[1] = 99;  // no such field
  // Neither condition uses this index. Score is rated without trouble before Rank raises, so the
  // cursor has been moved by then and must be brought back on the error path.
  cursor_->SelectIndex(kNameSlot);
  TTree tree = Linked(And(Cmp(eoEQ, Col(kScore), Integer(1)), Cmp(eoEQ, Col(kRank), Integer(1))));
  EXPECT_THROW(GetExpressionOptimizeLevel(*cursor_, tree.get(), true), EKolvexEngineError);
  EXPECT_EQ(cursor_->IndexPos(), kNameSlot);
  // Puts the valid definition back before the fixture closes the table.
  rank = saved;
}

// The rating of each kind of condition, with the records and bytes it
// estimates (-1: not checked).
TEST_F(FilterOptimizerTest, RatesEachKindOfCondition) {
  LoadSkewedRows(300, 200);
  // A condition that no index can answer is charged for every record slot, with all 300 rows as
  // its count.
  const int64_t fullScan = Slots() * RecordSize();
  const auto upperTitle = [] { return Function(eoUPPER, "UPPER", {Col(kTitle)}); };
  // Marks a finished node, for the UPPER case that is recognised only with this flag set.
  const auto caseInsensitive = [](TExpToken* Token) {
    Token->FCaseInsensitive = true;
    return Token;
  };
  struct TCase {
    const char* What;
    // A std::function, because some of the builders capture the helpers above.
    std::function<TExpToken*()> Build;
    TOptimizeLevel Level;
    int64_t Count;
    int64_t Cost;
  };
  // An OR with one unindexed side is a full scan, because the index cannot tell which records that
  // side would add. With two indexed sides the counts add up: 3 + 20 = 23 keys, 207 + 82 = 289
  // bytes. NOT and <> over leading characters are partial and pay for records besides keys: 100
  // names do not start with N. All titles start with AB when case is ignored, so that <> counts 0
  // and costs nothing.
  const std::vector<TCase> cases = {
      {"Score = 1", [] { return Cmp(eoEQ, Col(kScore), Integer(1)); }, olFull, 3,
       KeyCost(9, 3, false)},
      {"NOT Score = 1", [] { return Not(Cmp(eoEQ, Col(kScore), Integer(1))); }, olPartial, 3,
       KeyCost(9, 3, false) + 3 * RecordSize()},
      {"Score = 1 OR Code = 1",
       [] { return Or(Cmp(eoEQ, Col(kScore), Integer(1)), Cmp(eoEQ, Col(kCode), Integer(1))); },
       olNone, 300, fullScan},
      {"Score = 1 OR Score > 15",
       [] { return Or(Cmp(eoEQ, Col(kScore), Integer(1)), Cmp(eoGT, Col(kScore), Integer(15))); },
       olFull, 3 + 20, KeyCost(9, 23, false)},
      {"1 = 1", [] { return Cmp(eoEQ, Integer(1), Integer(1)); }, olFull, 300, fullScan},
      {"Score = Num", [] { return Cmp(eoEQ, Col(kScore), Col(kNum)); }, olNone, 300, fullScan},
      {"Score + 1 = 2",
       [] { return Cmp(eoEQ, Binary(eoADD, "+", Col(kScore), Integer(1)), Integer(2)); }, olNone,
       300, fullScan},
      {"Code = 1", [] { return Cmp(eoEQ, Col(kCode), Integer(1)); }, olNone, 300, fullScan},
      {"Rank = 1 without key statistics, counted along the leaves",
       [] { return Cmp(eoEQ, Col(kRank), Integer(1)); }, olFull, 30, KeyCost(9, 30, false)},
      {"Title = 'abc' on a case-insensitive index",
       [] { return Cmp(eoEQ, Col(kTitle), Text("abc")); }, olNone, 300, fullScan},
      {"UPPER(Title) = 'ABC' marked case-insensitive",
       [&] { return caseInsensitive(Cmp(eoEQ, upperTitle(), Text("ABC"))); }, olFull, 150,
       KeyCost(16, 150, true)},
      {"UPPER(Title) = 'ABC' unmarked", [&] { return Cmp(eoEQ, upperTitle(), Text("ABC")); },
       olNone, 300, fullScan},
      {"rewritten Title = 'ABC', case-insensitive",
       [] { return Compare(eoEQ, Col(kTitle), Text("ABC"), 0, true); }, olFull, 150,
       KeyCost(16, 150, true)},
      {"rewritten Title = 'ab*', case-sensitive",
       [] { return Compare(eoEQ, Col(kTitle), Text("ab"), 2, false); }, olNone, 300, fullScan},
      {"rewritten Title <> 'ab*', case-insensitive",
       [] { return Compare(eoNE, Col(kTitle), Text("AB"), 2, true); }, olPartial, 0,
       KeyCost(16, 0, true)},
      {"rewritten Name <> 'N*'", [] { return Compare(eoNE, Col(kName), Text("N"), 1, false); },
       olPartial, 100, KeyCost(26, 100, false) + 100 * RecordSize()},
      {"Score IN (1, 2)",
       [] {
         // Each value is looked up by itself and the counts are added: 3 rows with Score 1 and 19
         // with Score 2.
         return WithArguments(etEXTBINARY, eoIN, "IN", {Col(kScore), Integer(1), Integer(2)});
       },
       olFull, 3 + 19, KeyCost(9, 22, false)},
      {"Score BETWEEN 1 AND 2",
       [] {
         // One range over both bounds, and the same 22 keys as the IN list.
         return WithArguments(etEXTBINARY, eoBETWEEN, "BETWEEN",
                              {Col(kScore), Integer(1), Integer(2)});
       },
       olFull, 22, KeyCost(9, 22, false)},
      {"Score BETWEEN 1 AND Code",
       [] {
         // The upper bound is a column and differs from record to record, so there is no fixed key
         // range to read.
         return WithArguments(etEXTBINARY, eoBETWEEN, "BETWEEN",
                              {Col(kScore), Integer(1), Col(kCode)});
       },
       olNone, 300, fullScan},
      {"Name LIKE 'N%'",
       [] {
         // A LIKE as written is not answered from the index on Name. The comparisons over leading
         // characters above are the form that is.
         return WithArguments(etEXTBINARY, eoLIKE, "LIKE", {Col(kName), Text("N%")});
       },
       olNone, 300, fullScan},
      {"Score = 1 AND Code = 1",
       [] { return And(Cmp(eoEQ, Col(kScore), Integer(1)), Cmp(eoEQ, Col(kCode), Integer(1))); },
       olPartial, 3, KeyCost(9, 3, false) + 3 * RecordSize()},
      {"-(Score = 1)", [] { return Unary(eoMINUS, "-", Cmp(eoEQ, Col(kScore), Integer(1))); },
       olFull, 3, KeyCost(9, 3, false)},
  };
  for (const TCase& c : cases) {
    // The level must be the same with and without costs; without them count and cost stay 0. The
    // tree is built anew for each run, so no figures from the previous rating can slip into the
    // check.
    for (bool costs : {true, false}) {
      TTree tree = Linked(c.Build());
      cursor_->SelectIndex(kNameSlot);
      EXPECT_EQ(GetExpressionOptimizeLevel(*cursor_, tree.get(), costs), c.Level) << c.What;
      EXPECT_EQ(cursor_->IndexPos(), kNameSlot) << c.What;
      EXPECT_EQ(tree->FOptimizeCount, costs ? c.Count : 0) << c.What << " costs " << costs;
      EXPECT_EQ(tree->FOptimizeCost, costs ? c.Cost : 0) << c.What << " costs " << costs;
    }
  }
}

// ---- Key counts against the records ----

int CompareValues(const TValue& A, const TValue& B, bool IsString, bool CaseInsensitive,
                  int32_t Partial) {
  // Two NULLs are equal and a NULL lies below every value, whatever the column type.
  if (A.Null || B.Null) return A.Null == B.Null ? 0 : (A.Null ? -1 : 1);
  if (!IsString) return A.Number < B.Number ? -1 : (A.Number > B.Number ? 1 : 0);
  // Both sides are cut to the leading characters: with Partial 1, 'AB' equals 'A'. A text shorter
  // than Partial is kept whole.
  std::string a = Partial > 0 ? A.Text.substr(0, Partial) : A.Text;
  std::string b = Partial > 0 ? B.Text.substr(0, Partial) : B.Text;
  if (CaseInsensitive) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& ch : a) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (char& ch : b) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// The records an estimate counts for "column Operator Value": NULL is the
// lowest value; the ordered comparisons of a number with a value leave NULL
// out, <> keeps it; <> over leading characters counts the record slots
// outside the equal ones.
int32_t ExpectedCount(const std::vector<TValue>& Column, TExpOperator Operator, const TValue& Value,
                      bool IsString, bool CaseInsensitive, int32_t Partial) {
  // Strings keep NULL in the lower range, numbers do not. In the column NULL, 1, 5 the condition <
  // 5 counts one record; in NULL, 'A', 'B' the condition < 'B' counts two.
  int32_t count = 0;
  for (const TValue& x : Column) {
    const int order = CompareValues(x, Value, IsString, CaseInsensitive, Partial);
    // True for a NULL number held against a real value. Such a record is left out of < and <=,
    // although its order of -1 would let it in.
    const bool numberNull = x.Null && !IsString && !Value.Null;
    bool match = false;
    switch (Operator) {
      case eoEQ:
        match = order == 0;
        break;
      case eoNE:
        match = Value.Null ? !x.Null : order != 0;
        break;
      case eoGT:
        // Nothing is counted for a number > NULL, while a string > NULL counts all strings that
        // are not NULL.
        match = order > 0 && !(Value.Null && !IsString);
        break;
      case eoLT:
        match = order < 0 && !numberNull;
        break;
      // A number >= NULL matches just the NULLs; a string >= NULL matches every record, NULL being
      // the lowest value.
      case eoGE:
        match = Value.Null && !IsString ? x.Null : order >= 0;
        break;
      case eoLE:
        match = order <= 0 && !numberNull;
        break;
      default:
        break;
    }
    count += match ? 1 : 0;
  }
  return count;
}

TValue RandomNumber(std::mt19937& Random) {
  TValue value;
  // One value in eight is NULL. The others lie between -10 and 10, so a few hundred rows hold many
  // duplicates and each range covers several equal keys.
  value.Null = Random() % 8 == 0;
  value.Number = value.Null ? 0 : static_cast<int32_t>(Random() % 21) - 10;
  return value;
}
TValue RandomText(std::mt19937& Random, const char* Letters, int32_t Length = 0) {
  TValue value;
  // A given Length yields a text of exactly that length that is not NULL. Without it the text has
  // one to three letters or, one time in eight, is NULL.
  value.Null = Length == 0 && Random() % 8 == 0;
  const int32_t length = Length > 0 ? Length : 1 + static_cast<int32_t>(Random() % 3);
  const std::size_t letters = std::strlen(Letters);
  if (!value.Null)
    for (int32_t i = 0; i < length; ++i) value.Text += Letters[Random() % letters];
  return value;
}

// The titles mix upper and lower case so that a case-insensitive comparison joins values which
// differ as plain text.
std::vector<TRow> RandomRows(int32_t Count, std::mt19937& Random) {
  std::vector<TRow> rows(Count);
  for (TRow& row : rows) {
    row.Score = RandomNumber(Random);
    row.Code = RandomNumber(Random);
    row.Rank = RandomNumber(Random);
    row.Name = RandomText(Random, "ABCD");
    row.Title = RandomText(Random, "AaBbc");
  }
  return rows;
}

// A NULL becomes a constant without a type, so the estimate has to take the column's type from the
// field.
TExpToken* ConstantOf(const TColumn& Column, const TValue& Value) {
  if (Value.Null) return NullConstant();
  return Column.DataType == kDataTypeString ? Text(Value.Text) : Integer(Value.Number);
}

TEST_F(FilterOptimizerTest, KeyCountsEqualTheRecordsThatSatisfyEachComparison) {
  // The seed is fixed so that a failure can be repeated with the same rows and values.
  std::mt19937 random(20261212);
  Load(RandomRows(400, random));
  const int32_t trials = testing::SizeFromEnvironment("KOLVEX_OPTIMIZER_CASES", 40);
  struct TIndexCase {
    uint8_t Slot;
    const TColumn& Column;
    // Selects the member of TRow that holds this index's column, so one loop can serve all the
    // indexes.
    TValue TRow::*Member;
    // Letters for the random texts; a null pointer marks a number column.
    const char* Letters;
    bool CaseInsensitive;
  };
  // Score is tested through an ascending and a descending index. The expected counts are the same,
  // although the low and high ends of a range change places.
  const TIndexCase indexes[] = {
      {kScoreSlot, kScore, &TRow::Score, nullptr, false},
      {kScoreDownSlot, kScore, &TRow::Score, nullptr, false},
      {kNameSlot, kName, &TRow::Name, "ABCD", false},
      {kTitleSlot, kTitle, &TRow::Title, "AaBbc", true},
  };
  for (const TIndexCase& index : indexes) {
    std::vector<TValue> column;
    for (const TRow& row : rows_) column.push_back(row.*(index.Member));
    const bool isString = index.Letters != nullptr;
    for (int32_t trial = 0; trial < trials; ++trial) {
      // Every third trial on a string compares leading characters, one for even trials and two for
      // odd ones: trial 0 uses 1, trial 3 uses 2. The constant then has exactly that length and is
      // not NULL.
      const int32_t partial = isString && trial % 3 == 0 ? 1 + trial % 2 : 0;
      const TValue value =
          isString ? RandomText(random, index.Letters, partial) : RandomNumber(random);
      // Field and constant are passed separately and are not joined in a tree, so each has an
      // owner of its own.
      TTree field(Col(index.Column));
      TTree constant(ConstantOf(index.Column, value));
      for (TExpOperator op : {eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE}) {
        // Created anew for each operator, so that no range set by one count is carried into the
        // next.
        TKeyRangeIndex slot(*cursor_, index.Slot);
        const int32_t expected =
            ExpectedCount(column, op, value, isString, index.CaseInsensitive, partial);
        EXPECT_EQ(GetOptimizationCount(slot, op, field.get(), constant.get(), partial), expected)
            << "slot " << int{index.Slot} << " operator " << int{op} << " value "
            << (value.Null ? "NULL"
                : isString ? value.Text
                           : std::to_string(value.Number))
            << " partial " << partial;
        // A missing constant is NULL.
        if (value.Null) {
          EXPECT_EQ(GetOptimizationCount(slot, op, field.get(), nullptr, partial), expected);
        }
      }
    }
  }
}

// ---- Reordering keeps the meaning ----

TExpToken* RandomCondition(std::mt19937& Random) {
  const int32_t value = static_cast<int32_t>(Random() % 21) - 10;
  // Relies on the six comparison operators having consecutive values that begin with eoEQ.
  const auto op = static_cast<TExpOperator>(eoEQ + Random() % 6);
  // Score comes up twice as often, to get several indexed conditions into one chain. Code has no
  // index and Score against Code cannot use one, so these are what should move back.
  switch (Random() % 6) {
    case 0:
    case 1:
      return Cmp(op, Col(kScore), Integer(value));
    case 2:
      return Cmp(op, Col(kCode), Integer(value));
    case 3:
      return Cmp(op, Col(kName), Text(RandomText(Random, "ABCD", 1 + Random() % 2).Text));
    case 4:
      return Cmp(op, Col(kScore), Col(kCode));
    default:
      return Cmp(op, Col(kRank), Integer(value));
  }
}

TExpToken* RandomTree(std::mt19937& Random, int32_t Depth) {
  // Seven picks in ten give an AND, which makes long chains for the reordering; NOT and OR break
  // them up. Depth bounds the recursion, and at 0 a condition is forced.
  const uint32_t pick = Random() % 10;
  if (Depth == 0 || pick == 0) return RandomCondition(Random);
  if (pick == 1) return Not(RandomTree(Random, Depth - 1));
  if (pick == 2) return Or(RandomTree(Random, Depth - 1), RandomTree(Random, Depth - 1));
  return And(RandomTree(Random, Depth - 1), RandomTree(Random, Depth - 1));
}

// The tree must have been verified before, since its result is read as a two-byte Boolean. NULL is
// recorded as false: such a record does not pass a filter either way.
std::vector<bool> TruthOnEveryRecord(TExpToken* Tree, const std::vector<TRow>& Rows) {
  std::vector<bool> truth;
  std::vector<uint8_t> image(kImageSize);
  for (std::size_t i = 0; i < Rows.size(); ++i) {
    FillImage(static_cast<int32_t>(i), Rows[i], image.data());
    EvaluateExpToken(Tree, image.data(), nullptr, 0, &ReadColumn);
    uint16_t value = 0;
    std::memcpy(&value, Tree->Value(), 2);
    truth.push_back(!Tree->FIsNull && value != 0);
  }
  return truth;
}

// Every node's rating figures, the root's first, then along the links.
std::vector<std::tuple<TOptimizeLevel, int32_t, int64_t>> FiguresOf(TExpToken* Root) {
  // The root is added by hand because ForEachLink does not pass it as a child.
  std::vector<std::tuple<TOptimizeLevel, int32_t, int64_t>> figures = {
      {Root->FOptimizeLevel, Root->FOptimizeCount, Root->FOptimizeCost}};
  ForEachLink(Root, [&](TExpToken*, TExpToken* Child) {
    figures.emplace_back(Child->FOptimizeLevel, Child->FOptimizeCount, Child->FOptimizeCost);
  });
  return figures;
}

// A reordered tree rated from the figures its moved conditions kept rates
// as a fresh rating of the reordered tree does, node by node.
TEST_F(FilterOptimizerTest, ReorderingKeepsTheMeaningAndTheParentLinks) {
  std::mt19937 random(7107);
  Load(RandomRows(300, random));
  const int32_t trees = testing::SizeFromEnvironment("KOLVEX_OPTIMIZER_CASES", 40);
  int32_t moved = 0;
  for (int32_t i = 0; i < trees; ++i) {
    TTree tree = Linked(RandomTree(random, 4));
    verifier_test::TTestVerifier verifier;
    // Verified without the rewriting of bare Booleans. The types it sets are needed for the
    // evaluation below.
    verifier.VerifyExpression(tree.get(), false, true);
    // Taken before the reordering, which changes this very tree.
    const std::vector<bool> before = TruthOnEveryRecord(tree.get(), rows_);
    // One tree in three is ordered by the ratings alone, the others by costs.
    const bool costs = i % 3 != 0;
    const TExpToken* root = tree.get();
    bool reordered = false;
    const TOptimizeLevel level = RateAndReorderExpression(*cursor_, tree.get(), costs, reordered);
    if (reordered) ++moved;
    // The root may get new operands but must remain the same node, because callers keep their
    // pointer to it.
    ASSERT_EQ(tree.get(), root);
    // Copied before the next call, which writes its own figures into the same nodes. Equal lists
    // show that the figures kept while conditions moved are not stale.
    const auto figures = FiguresOf(tree.get());
    EXPECT_EQ(GetExpressionOptimizeLevel(*cursor_, tree.get(), costs), level) << "tree " << i;
    EXPECT_EQ(FiguresOf(tree.get()), figures) << "tree " << i;
    // The tree was fully linked at the start, so every link is checked here, including those below
    // NOT, OR and the comparisons.
    ForEachLink(tree.get(), [&](TExpToken* Parent, TExpToken* Child) {
      EXPECT_EQ(Child->FUpperExpToken, Parent) << "tree " << i;
    });
    EXPECT_EQ(TruthOnEveryRecord(tree.get(), rows_), before) << "tree " << i;
  }
  // Without one tree that moved, the checks above would prove nothing about reordering. A very
  // small KOLVEX_OPTIMIZER_CASES can make this fail.
  EXPECT_GT(moved, 0);
}

}  // namespace
}  // namespace kolvex::verifier_test
