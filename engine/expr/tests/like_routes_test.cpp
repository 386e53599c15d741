// 'value' LIKE 'pattern' by every road a condition takes to its answer: the
// matcher, the evaluator on constants, and filters on a table with an index
// on the column (a prefix pattern scanned as a range of the index) and on
// its twin without one (record by record), as LIKE and as NOT LIKE. The
// roads agree case by case; in particular a run of "%" that ends a pattern
// needs at least one more character, only a lone "%" matches the empty
// rest ('a' LIKE 'a%%' is false, 'ab' LIKE 'a%%' true).
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/eval/like_pattern.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/expr/tests/constant_expression_support.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

constexpr int32_t kEnglishUS = 1033;

struct TLikeCase {
  const char* Value;
  const char* Pattern;
  char Escape;  // 0: none
  bool Matches;
};

const TLikeCase kLikeCases[] = {
    // A run of "%" at the end needs a character after what comes before it.
    {"a", "a%%", 0, false},
    {"ab", "a%%", 0, true},
    {"abc", "a%%", 0, true},
    {"a", "a%%%", 0, false},
    {"xa", "%a%%", 0, false},
    {"xab", "%a%%", 0, true},
    {"ab", "a_%%", 0, false},
    {"abc", "a_%%", 0, true},
    {"z", "%%", 0, true},
    // A lone "%" matches any rest, the empty one included.
    {"a", "a%", 0, true},
    {"abc", "a%", 0, true},
    {"abc", "A%", 0, false},
    {"abc", "%c", 0, true},
    {"abc", "a%c", 0, true},
    {"ac", "a%c", 0, true},
    {"abd", "a%c", 0, false},
    {"abc", "a_c", 0, true},
    {"ac", "a_c", 0, false},
    {"abc", "ab", 0, false},
    {"mississippi", "%iss%ppi", 0, true},
    // The escape makes "%" and "_" literal; a trailing escape matches nothing.
    {"10%", "10\\%", '\\', true},
    {"100", "10\\%", '\\', false},
    {"50%", "50\\%%", '\\', true},
    {"50", "50\\%%", '\\', false},
    {"50%", "50\\%%%", '\\', false},
    {"50%x", "50\\%%%", '\\', true},
    {"a_c", "a\\_c", '\\', true},
    {"abc", "a\\_c", '\\', false},
    {"ab", "ab\\", '\\', false},
};

std::string Quoted(const std::string& Text) {
  std::string Result = "'";
  for (char Ch : Text) Result += Ch == '\'' ? std::string("''") : std::string(1, Ch);
  return Result + "'";
}

// "Operand [NOT] LIKE 'pattern' [ESCAPE 'e']".
std::string LikeText(const std::string& Operand, const TLikeCase& Case, bool Negated) {
  std::string Text = Operand + (Negated ? " NOT LIKE " : " LIKE ") + Quoted(Case.Pattern);
  if (Case.Escape != 0) Text += " ESCAPE " + Quoted(std::string(1, Case.Escape));
  return Text;
}

std::string Describe(const TLikeCase& Case) {
  return "'" + std::string(Case.Value) + "' LIKE '" + Case.Pattern + "'" +
         (Case.Escape != 0 ? std::string(" escape ") + Case.Escape : "");
}

class LikeRoutesTest : public grammar_test::ConstantExpressionTest {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Parts", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    cursors_.clear();
    GetDataSessions().CloseDataSession(session_);
  }

  // A table of Names, its Name column indexed (ByName) or not, left open.
  TDataCursor& NamesTable(const std::string& TableName, bool Indexed,
                          const std::set<std::string>& Names) {
    testing::TDefinition Definition;
    if (!Indexed) {
      Definition.NumberOfIndexes = 0;
      Definition.Indexes[1] = {};
    }
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_));
    TDataCursor& Cursor = *cursors_.back();
    Cursor.SetTableName(TableName);
    Cursor.SetExclusive(true);
    Definition.CreateWith(Cursor, true, true);
    int32_t Num = 0;
    for (const std::string& Name : Names) testing::Append(Cursor, {++Num, Name, ""});
    return Cursor;
  }

  // The Names of the records the filter on Text lets through, and how the
  // filter was rated.
  std::set<std::string> Filtered(TDataCursor& Cursor, const std::string& Text,
                                 TOptimizeLevel& Level) {
    int32_t Handle = 0;
    AddFilter(Cursor, nullptr, Text.c_str(), nullptr, true, nullptr, false, true, false, false,
              Handle);
    Cursor.ActivateFilter(Handle);
    Level = Cursor.FindFilter(Handle).OptimizeLevel();
    std::set<std::string> Names;
    for (const testing::TPart& Part : testing::ReadAll(Cursor)) Names.insert(Part.Name);
    Cursor.DropFilter(Handle);
    return Names;
  }

  testing::TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

TEST_F(LikeRoutesTest, TheMatcherAndTheEvaluatorGiveEachCaseItsAnswer) {
  for (const int32_t Locale : {0, kEnglishUS}) {
    for (const TLikeCase& Case : kLikeCases) {
      SCOPED_TRACE(Describe(Case) + " under " + std::to_string(Locale));
      EXPECT_EQ(MatchLikePattern(Locale, Case.Value, Case.Pattern, Case.Escape), Case.Matches);
      EXPECT_EQ(Holds(LikeText(Quoted(Case.Value), Case, false), Locale), Case.Matches);
      EXPECT_EQ(Holds(LikeText(Quoted(Case.Value), Case, true), Locale), !Case.Matches);
    }
  }
}

// A filter on "Name LIKE pattern" holds for a record exactly when the
// record's Name matches, whether an index on Name answers it or every record
// is judged, and a constant condition holds for every record or none.
TEST_F(LikeRoutesTest, FiltersWithAndWithoutAnIndexGiveEachCaseItsAnswer) {
  std::set<std::string> Names;
  for (const TLikeCase& Case : kLikeCases) Names.insert(Case.Value);
  TDataCursor& Indexed = NamesTable("Indexed", true, Names);
  TDataCursor& Plain = NamesTable("Plain", false, Names);

  // The indexed table's filters do use its index where they can.
  TOptimizeLevel Level = olNone;
  EXPECT_EQ(Filtered(Indexed, "Name LIKE 'ab%'", Level),
            (std::set<std::string>{"ab", "abc", "abd"}));
  EXPECT_EQ(static_cast<int>(Level), static_cast<int>(olFull));

  for (const TLikeCase& Case : kLikeCases) {
    for (const bool Negated : {false, true}) {
      const bool Expected = Case.Matches != Negated;
      for (TDataCursor* Cursor : {&Indexed, &Plain}) {
        const std::string Text = LikeText("Name", Case, Negated);
        SCOPED_TRACE(Text + " on " + Cursor->TableName() + " for '" + Case.Value + "'");
        EXPECT_EQ(Filtered(*Cursor, Text, Level).contains(Case.Value), Expected)
            << "rated " << static_cast<int>(Level);
      }
      const std::string Constant = LikeText(Quoted(Case.Value), Case, Negated);
      SCOPED_TRACE(Constant);
      EXPECT_EQ(Filtered(Plain, Constant, Level), Expected ? Names : std::set<std::string>{});
    }
  }
}

}  // namespace
}  // namespace kolvex
