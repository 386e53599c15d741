// LIKE in statements, by each road a statement gives it: the select list,
// WHERE on a column with an index (the pattern's prefix scanned as a range)
// and without one (each candidate row), WHERE on constants, and a join
// condition. The roads agree case by case; a run of "%" that ends a pattern
// needs at least one more character ('a' LIKE 'a%%' is false, 'ab' LIKE
// 'a%%' true), and only a lone "%" matches the empty rest.
//
// SUBSTRING(text FROM start) without a count, on a column and a constant,
// in the select list and in WHERE.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/rows_text.h"

namespace kolvex::sql_test {
namespace {

struct TLikeCase {
  const char* Value;
  const char* Pattern;
  const char* Escape;  // empty: none
  bool Matches;
};

const TLikeCase kLikeCases[] = {
    // A run of "%" at the end needs a character after what comes before it.
    {"a", "a%%", "", false},
    {"ab", "a%%", "", true},
    {"a", "a%%%", "", false},
    {"xa", "%a%%", "", false},
    {"xab", "%a%%", "", true},
    {"ab", "a_%%", "", false},
    {"abc", "a_%%", "", true},
    // A lone "%" matches any rest, the empty one included.
    {"a", "a%", "", true},
    {"abc", "a%", "", true},
    {"abc", "A%", "", false},
    {"abc", "%c", "", true},
    {"abc", "a%c", "", true},
    {"abd", "a%c", "", false},
    {"abc", "a_c", "", true},
    {"ac", "a_c", "", false},
    // The escape makes "%" and "_" literal.
    {"50%", "50!%%", "!", true},
    {"50", "50!%%", "!", false},
    {"50%", "50!%%%", "!", false},
    {"50%x", "50!%%%", "!", true},
    {"a_c", "a!_c", "!", true},
    {"abc", "a!_c", "!", false},
};

std::string Quoted(const std::string& Text) {
  return "'" + Text + "'";
}

// "Operand [NOT] LIKE 'pattern' [ESCAPE 'e']".
std::string LikeText(const std::string& Operand, const TLikeCase& Case, bool Negated = false) {
  std::string Text = Operand + (Negated ? " NOT LIKE " : " LIKE ") + Quoted(Case.Pattern);
  if (*Case.Escape != 0) Text += " ESCAPE " + Quoted(Case.Escape);
  return Text;
}

std::set<std::string> RowSet(const std::string& Rows) {
  std::set<std::string> Set;
  std::size_t Start = 0;
  while (Start < Rows.size()) {
    const std::size_t End = std::min(Rows.find("; ", Start), Rows.size());
    Set.insert(Rows.substr(Start, End - Start));
    Start = End + 2;
  }
  return Set;
}

class LikeAndSubstringTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    for (const TLikeCase& Case : kLikeCases) Names.insert(Case.Value);
    // Each table: Id (the primary index) and Name, indexed in "indexed".
    for (const bool Indexed : {true, false}) {
      std::vector<TIndexDefinition> Indexes = {testing::Index("", {1}, true)};
      if (Indexed) Indexes.push_back(testing::Index("ByName", {2}, false));
      const auto Table = CreateTableWith(*directory_, Indexed ? "indexed" : "plain",
                                         {testing::Field(1, "Id", kDataTypeInteger),
                                          testing::Field(2, "Name", kDataTypeString, 0, 20)},
                                         Indexes);
      std::vector<uint8_t> Record(Table->RecordSize());
      int32_t Id = 0;
      for (const std::string& Name : Names) {
        ++Id;
        Table->InitRecord(Record.data());
        Table->PutField(1, Record.data(), &Id, false, false);
        Table->PutField(2, Record.data(), Name.c_str(), false, false);
        Table->AppendRecord(Record.data(), true, true, false, false, false);
      }
    }
  }

  // The rows of Text's result, or "error " and the message.
  std::string Select(const std::string& Text) {
    TQueryStatement Statement(*directory_);
    try {
      Statement.PrepareStatement(Text, 1, 1);
      TDataCursor* Result = nullptr;
      std::string Plan;
      Statement.ExecuteStatement(Result, {}, nullptr, false, Plan);
      return RowsText(*Result);
    } catch (const EKolvexEngineError& e) {
      return "error " + std::to_string(e.ErrorCode) + " " + e.ErrorMessage;
    }
  }

  // The plan of Text.
  std::string PlanOf(const std::string& Text) {
    TQueryStatement Statement(*directory_);
    Statement.PrepareStatement(Text, 1, 1);
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, {}, nullptr, true, Plan);
    return Plan;
  }

  std::set<std::string> Names;
};

// The roads of the case table: the index answers a prefix pattern ending in
// one "%", and WHERE on the table without it judges each row.
TEST_F(LikeAndSubstringTest, AnIndexAnswersAPrefixFollowedByOneWildcard) {
  const auto Rated = [&](const std::string& Text) {
    const std::string Plan = PlanOf(Text);
    for (const char* Level : {"is OPTIMIZED", "is UN-OPTIMIZED", "is PARTIALLY-OPTIMIZED"})
      if (Plan.find(Level) != std::string::npos) return std::string(Level);
    return Plan;
  };
  EXPECT_EQ(Rated("SELECT Name FROM indexed WHERE Name LIKE 'a%'"), "is OPTIMIZED");
  EXPECT_EQ(Rated("SELECT Name FROM indexed WHERE Name LIKE '50!%%' ESCAPE '!'"), "is OPTIMIZED");
  EXPECT_EQ(Rated("SELECT Name FROM plain WHERE Name LIKE 'a%'"), "is UN-OPTIMIZED");
  // Two "%" want one more character, which no index range can tell.
  EXPECT_EQ(Rated("SELECT Name FROM indexed WHERE Name LIKE 'a%%'"), "is UN-OPTIMIZED");
}

TEST_F(LikeAndSubstringTest, EveryRoadGivesEachCaseItsAnswer) {
  for (const TLikeCase& Case : kLikeCases) {
    const std::string Value = Case.Value;
    SCOPED_TRACE(LikeText(Quoted(Value), Case));
    const std::string Truth = Case.Matches ? "True" : "False";
    const std::string Untruth = Case.Matches ? "False" : "True";
    EXPECT_EQ(
        Select("SELECT " + LikeText("Name", Case) + ", " + LikeText(Quoted(Value), Case) + ", " +
               LikeText("Name", Case, true) + " FROM plain WHERE Name = " + Quoted(Value)),
        Truth + "|" + Truth + "|" + Untruth);
    for (const char* Table : {"indexed", "plain"}) {
      SCOPED_TRACE(Table);
      EXPECT_EQ(RowSet(Select("SELECT Name FROM " + std::string(Table) + " WHERE " +
                              LikeText("Name", Case)))
                    .contains(Value),
                Case.Matches);
      EXPECT_EQ(RowSet(Select("SELECT Name FROM " + std::string(Table) + " WHERE " +
                              LikeText("Name", Case, true)))
                    .contains(Value),
                !Case.Matches);
      EXPECT_EQ(RowSet(Select("SELECT p.Name FROM plain p JOIN " + std::string(Table) +
                              " t ON t.Id = p.Id AND " + LikeText("t.Name", Case)))
                    .contains(Value),
                Case.Matches);
    }
    EXPECT_EQ(Select("SELECT COUNT(*) FROM plain WHERE " + LikeText(Quoted(Value), Case)),
              Case.Matches ? std::to_string(Names.size()) : "0");
  }
}

TEST_F(LikeAndSubstringTest, SubstringFromAStartWithoutACountGivesTheRestOfTheText) {
  const struct {
    int Start;
    const char* Rows;
  } rows[] = {
      {1, "abc|abcdef"}, {2, "bc|bcdef"},  {3, "c|cdef"},     {4, "NULL|def"},
      {6, "NULL|f"},     {7, "NULL|NULL"}, {0, "abc|abcdef"},
  };
  for (const auto& Row : rows) {
    const std::string From = " FROM " + std::to_string(Row.Start) + ")";
    EXPECT_EQ(Select("SELECT SUBSTRING(Name" + From + ", SUBSTRING('abcdef'" + From +
                     " FROM plain WHERE Name = 'abc'"),
              Row.Rows)
        << From;
  }
  EXPECT_EQ(Select("SELECT Name FROM plain WHERE SUBSTRING(Name FROM 2) = 'bc'"), "abc");
  EXPECT_EQ(RowSet(Select("SELECT Name FROM plain WHERE SUBSTRING(Name FROM 3) = 'c'")),
            (std::set<std::string>{"a_c", "abc"}));
}

}  // namespace
}  // namespace kolvex::sql_test
