// Finishing the groups of a grouped result: a HAVING condition that is NULL
// for a group drops it like a false one, and AVG of fixed-point and money
// columns divides as the engine defines it, checked against an exact
// computation over negative values whose means end in a half.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/number_routines.h"
#include "engine/core/text/bcd.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/tests/statement_test.h"

namespace kolvex::sql_test {
namespace {

using GroupedResultTest = StatementTest;

TEST_F(GroupedResultTest, AHavingConditionThatIsNullDropsTheGroup) {
  RunAll({"CREATE TABLE h (Id INTEGER, Grp INTEGER, Ok BOOLEAN, X INTEGER, PRIMARY KEY (Id))",
          "INSERT INTO h VALUES (1, 1, NULL, NULL)", "INSERT INTO h VALUES (2, 1, NULL, NULL)",
          "INSERT INTO h VALUES (3, 2, FALSE, 0)", "INSERT INTO h VALUES (4, 3, TRUE, 2)",
          "INSERT INTO h VALUES (5, 3, NULL, NULL)", "INSERT INTO h VALUES (6, 4, TRUE, 1)"});
  // The group whose Ok is NULL goes as the false one does.
  EXPECT_EQ(Run("SELECT Ok, COUNT(*) FROM h GROUP BY Ok HAVING Ok"), "True|2");
  // An aggregate over only NULLs is NULL: group 1 goes, group 2 (false) too.
  EXPECT_EQ(Run("SELECT Grp, MAX(X) FROM h GROUP BY Grp HAVING CAST(MAX(X) AS BOOLEAN)"),
            "3|2; 4|1");
}

// The whole number nearest Numerator / Denominator (above 0), halves away
// from zero.
int64_t RoundedQuotient(int64_t Numerator, int64_t Denominator) {
  const int64_t Quotient = Numerator / Denominator, Remainder = Numerator % Denominator;
  if (2 * std::abs(Remainder) < Denominator) return Quotient;
  return Quotient + (Numerator < 0 ? -1 : 1);
}

// Units of 10^-Places as decimal text: -125 with 2 places is "-1.25".
std::string DecimalText(int64_t Units, int Places) {
  std::string Digits = std::to_string(std::abs(Units));
  Digits.insert(0, static_cast<std::size_t>(std::max<int>(0, Places + 1 - Digits.size())), '0');
  Digits.insert(Digits.size() - static_cast<std::size_t>(Places), ".");
  return (Units < 0 ? "-" : "") + Digits;
}

// One group's values: D in hundredths, Q in ten-thousandths, M in quarters
// (which a double holds exactly, so the sum does not depend on the order).
struct TGroupValues {
  std::vector<int64_t> D, Q, M;
};

// AVG of a BCD column is its Currency sum (four decimals, added exactly)
// divided by the count and rounded to four decimals, then written with the
// column's decimals, each rounding half away from zero. AVG of MONEY, a
// FLOAT, is the sum divided by the count, not rounded.
TEST_F(GroupedResultTest, AveragesOfNegativeFixedPointAndMoneyValuesRoundAsDefined) {
  std::map<int, TGroupValues> Groups = {
      // Means -1.125, -0.00015 and -1.125: a half past the last decimal kept.
      {1, {{-100, -125}, {-1, -2}, {-4, -5}}},
      {2, {{-1, -2}, {-3, -4}, {-1, -2}}},
      // The same halves above zero.
      {3, {{1, 2}, {1, 2}, {1, 2}}},
      // Thirds: the four decimals round first, then the column's.
      {4, {{-1, -2, -2}, {-1, -1, -2}, {-1, -1, -1}}},
      {5, {{-1, 0, 0, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0, 0, 0}}},
  };
  std::mt19937 Random(4113);
  auto Between = [&](int Low, int High) {
    return std::uniform_int_distribution<int>(Low, High)(Random);
  };
  for (int Group = 6; Group <= 40; ++Group) {
    TGroupValues& Values = Groups[Group];
    for (int Row = Between(2, 5); Row > 0; --Row) {
      Values.D.push_back(Between(-999, 99));
      Values.Q.push_back(Between(-999, 99));
      Values.M.push_back(Between(-99, 9));
    }
  }

  RunAll(
      {"CREATE TABLE v (Id INTEGER, Grp INTEGER, D DECIMAL(12, 2), Q DECIMAL(12, 4), M MONEY, "
       "PRIMARY KEY (Id))"});
  int Id = 0;
  for (const auto& [Group, Values] : Groups)
    for (std::size_t Row = 0; Row < Values.D.size(); ++Row)
      RunAll({"INSERT INTO v VALUES (" + std::to_string(++Id) + ", " + std::to_string(Group) +
              ", " + DecimalText(Values.D[Row], 2) + ", " + DecimalText(Values.Q[Row], 4) + ", " +
              DecimalText(Values.M[Row] * 25, 2) + ")"});

  RunAll({"SELECT Grp, AVG(D), AVG(Q), AVG(M) FROM v GROUP BY Grp"});
  ASSERT_NE(result_, nullptr);
  TDataCursor& Result = *result_;
  std::vector<uint8_t> Record(Result.RecordSize());
  auto Read = [&](uint16_t Pos, auto& Value) {
    bool Blank = true;
    Result.GetField(Pos, Record.data(), &Value, Blank);
    EXPECT_FALSE(Blank);
  };
  std::size_t Rows = 0;
  Result.SetToBegin();
  while (Result.GetNextRecord(Record.data()) == KOLVEX_NONE) {
    ++Rows;
    int32_t Group = 0;
    std::array<uint8_t, kBcdSize> D{}, Q{};
    double M = 0;
    Read(1, Group);
    Read(2, D);
    Read(3, Q);
    Read(4, M);
    SCOPED_TRACE("group " + std::to_string(Group));
    const TGroupValues& Values = Groups.at(Group);
    const auto Count = static_cast<int64_t>(Values.D.size());
    int64_t SumD = 0, SumQ = 0, SumM = 0;
    for (std::size_t Row = 0; Row < Values.D.size(); ++Row) {
      SumD += Values.D[Row];
      SumQ += Values.Q[Row];
      SumM += Values.M[Row];
    }
    const int64_t MeanD = RoundedQuotient(RoundedQuotient(SumD * 100, Count), 100) * 100;
    EXPECT_EQ(BcdToCurrValue(BcdFromBytes(D.data())), MeanD) << DecimalText(MeanD, 4);
    EXPECT_EQ(BcdToCurrValue(BcdFromBytes(Q.data())), RoundedQuotient(SumQ, Count));
    EXPECT_EQ(M, static_cast<double>(SumM) / 4 / static_cast<double>(Count));
  }
  EXPECT_EQ(Rows, Groups.size());
}

}  // namespace
}  // namespace kolvex::sql_test
