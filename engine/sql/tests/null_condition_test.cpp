// Conditions that meet NULL where no index can answer them, so that they
// are tested on each candidate row or on each row a join reads (alone,
// over a join, in a JOIN condition and after a LEFT JOIN): a row whose
// condition does not hold is dropped.
//
// The engine's logic is two-valued: a comparison with exactly one NULL
// side is false, one with two NULL sides follows = and <= (true) or <, >
// and <> (false), and NOT of false is true. A Boolean column standing
// alone is read as B = TRUE, so NULL in B is false, and NOT B holds for
// it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/rows_text.h"

namespace kolvex::sql_test {
namespace {

// flags (Id, B, V): B a Boolean, V an integer, both with NULLs; others
// (Id, K, V) joined to flags by K. No index but the primary ones.
class NullConditionTest : public DatabaseTest {
 protected:
  using TValue = std::optional<int32_t>;

  void SetUp() override {
    DatabaseTest::SetUp();
    AddTable("flags", kDataTypeBoolean,
             {{1, 1, 5},
              {2, 0, 1},
              {3, std::nullopt, 4},
              {4, 1, std::nullopt},
              {5, std::nullopt, std::nullopt}});
    AddTable("others", kDataTypeInteger,
             {{1, 1, 5}, {2, 2, 2}, {3, 3, 6}, {4, 5, std::nullopt}, {5, 9, 7}});
  }
  void TearDown() override {
    statement_.reset();
    DatabaseTest::TearDown();
  }

  // Name (Id, <second> of SecondType, V); the Boolean is written as the
  // 16-bit 0 or 1 the engine keeps.
  void AddTable(const std::string& Name, uint16_t SecondType,
                const std::vector<std::vector<TValue>>& Rows) {
    const auto Table =
        CreateTableWith(*directory_, Name,
                        {testing::Field(1, "Id", kDataTypeInteger),
                         testing::Field(2, SecondType == kDataTypeBoolean ? "B" : "K", SecondType),
                         testing::Field(3, "V", kDataTypeInteger)},
                        {testing::Index("", {1}, true)});
    std::vector<uint8_t> Record(Table->RecordSize());
    for (const auto& Row : Rows) {
      Table->InitRecord(Record.data());
      for (uint16_t Pos = 0; Pos < Row.size(); ++Pos) {
        if (!Row[Pos]) continue;
        const int32_t Value = *Row[Pos];
        const uint16_t Flag = static_cast<uint16_t>(Value);
        const bool Boolean = Pos == 1 && SecondType == kDataTypeBoolean;
        Table->PutField(Pos + 1, Record.data(), Boolean ? static_cast<const void*>(&Flag) : &Value,
                        false, false);
      }
      Table->AppendRecord(Record.data(), true, true, false, false, false);
    }
  }

  std::string Run(const std::string& Text) {
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    try {
      statement_->PrepareStatement(Text, 1, 1);
      TDataCursor* Result = nullptr;
      std::string Plan;
      statement_->ExecuteStatement(Result, {}, nullptr, false, Plan);
      return RowsText(*Result);
    } catch (const EKolvexEngineError& e) {
      return "error " + e.ErrorMessage;
    }
  }

  std::unique_ptr<TQueryStatement> statement_;
};

TEST_F(NullConditionTest, ARowWhoseConditionDoesNotHoldIsDropped) {
  const struct {
    const char* Text;
    const char* Rows;
  } Cases[] = {
      // One table: flags 3 and 5 have no B.
      {"SELECT Id FROM flags WHERE B ORDER BY Id", "1; 4"},
      {"SELECT Id FROM flags WHERE NOT B ORDER BY Id", "2; 3; 5"},
      {"SELECT Id FROM flags WHERE B = (V > 3) ORDER BY Id", "1; 2"},
      {"SELECT Id FROM flags WHERE B AND V > 2 ORDER BY Id", "1"},
      {"SELECT Id FROM flags WHERE B OR V > 4 ORDER BY Id", "1; 4"},
      {"SELECT Id FROM flags WHERE NOT (B OR V > 3) ORDER BY Id", "2; 5"},
      {"SELECT Id FROM flags WHERE B = NULL ORDER BY Id", "3; 5"},
      // Over a join: the conditions on flags alone, and across both tables
      // (others 4 has no V).
      {"SELECT f.Id, o.Id FROM flags f, others o WHERE f.Id = o.K AND f.B ORDER BY 1", "1|1"},
      {"SELECT f.Id, o.Id FROM flags f, others o WHERE f.Id = o.K AND NOT f.B ORDER BY 1",
       "2|2; 3|3; 5|4"},
      {"SELECT f.Id, o.Id FROM flags f, others o WHERE f.Id = o.K AND f.B = (o.V > 3) ORDER BY 1",
       "1|1; 2|2"},
      {"SELECT f.Id, o.Id FROM flags f, others o WHERE f.Id = o.K AND (f.B OR o.V > 5) "
       "ORDER BY 1",
       "1|1; 3|3"},
      // In a JOIN condition, as the rows of others are read.
      {"SELECT f.Id, o.Id FROM flags f JOIN others o ON f.Id = o.K AND (f.B OR o.V > 5) "
       "ORDER BY 1",
       "1|1; 3|3"},
      {"SELECT f.Id, o.Id FROM flags f LEFT JOIN others o ON f.Id = o.K AND (f.B OR o.V > 5) "
       "ORDER BY 1",
       "1|1; 2|NULL; 3|3; 4|NULL; 5|NULL"},
      // After a LEFT JOIN: flags 4 has no partner, and its others columns
      // read NULL.
      {"SELECT f.Id, o.Id FROM flags f LEFT JOIN others o ON f.Id = o.K WHERE f.B ORDER BY 1",
       "1|1; 4|NULL"},
      {"SELECT f.Id, o.Id FROM flags f LEFT JOIN others o ON f.Id = o.K WHERE f.B = (o.V > 3) "
       "ORDER BY 1",
       "1|1; 2|2"},
      {"SELECT f.Id, o.Id FROM flags f LEFT JOIN others o ON f.Id = o.K WHERE o.V > 1 OR f.B "
       "ORDER BY 1",
       "1|1; 2|2; 3|3; 4|NULL"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Run(Case.Text), Case.Rows) << Case.Text;
}

}  // namespace
}  // namespace kolvex::sql_test
