// The verifier's operator rules: every binary operator against every pair of
// type groups, read as a grid of result types and exact error texts; the
// unary and extended operators, result subtypes and sizes, date literals,
// the rewriting of bare Booleans, the texts and the column callback.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/expr/tests/verifier_test_support.h"

namespace kolvex::verifier_test {
namespace {

// The representatives of the type groups, in the grids' column order:
// S string, M memo, B BLOB, O Boolean, I integer, L large integer, F float,
// $ money, C BCD, D date, T time, P timestamp, Y bytes, N NULL.
constexpr std::string_view kGroups = "SMBOILF$CDTPYN";

// Each call builds new nodes, so a tree that verification has changed is not carried over to the
// next cell. The name joins side and group, such as l_S or r_$, because the error text quotes it
// and so shows which operand was refused.
TExpToken* Representative(char Group, const std::string& Side) {
  const std::string Name = Side + "_" + Group;
  switch (Group) {
    case 'S':
      return Column(Name, kDataTypeString, 0, 11);
    case 'M':
      return Column(Name, kDataTypeBlob, kSubTypeMemo);
    case 'B':
      return Column(Name, kDataTypeBlob, 0);
    case 'O':
      return Column(Name, kDataTypeBoolean);
    case 'I':
      return Column(Name, kDataTypeInteger);
    case 'L':
      return Column(Name, kDataTypeLargeInt);
    case 'F':
      return Column(Name, kDataTypeFloat);
    case '$':
      return Column(Name, kDataTypeFloat, kSubTypeMoney);
    case 'C':
      return Column(Name, kDataTypeBcd, 0, -1, 2);
    case 'D':
      return Column(Name, kDataTypeDate);
    case 'T':
      return Column(Name, kDataTypeTime);
    case 'P':
      return Column(Name, kDataTypeTimestamp);
    case 'Y':
      return Column(Name, kDataTypeBytes, 0, 10);
    default: {
      // N has no column. A NULL constant stands for it, and its literal is replaced by the name,
      // so that a message about it would read r_N and not just NULL.
      TExpToken* Null = NullConstant();
      Null->FTokenLiteral = Name;
      return Null;
    }
  }
}

// Grid cells: a result type (s string, m BLOB, b Boolean, i integer, l large
// integer, f float, c BCD, d date, t time, p timestamp, '.' none), L for the
// left operand refused with the grid's left text, or the code of the text
// the right operand is refused with.
const std::map<char, uint8_t> kResultTypes{
    {'s', kDataTypeString},    {'m', kDataTypeBlob},     {'b', kDataTypeBoolean},
    {'i', kDataTypeInteger},   {'l', kDataTypeLargeInt}, {'f', kDataTypeFloat},
    {'c', kDataTypeBcd},       {'d', kDataTypeDate},     {'t', kDataTypeTime},
    {'p', kDataTypeTimestamp}, {'.', kDataTypeUnknown}};

// The codes are digits and the capitals A to G. Result codes are lower case letters and the dot,
// and L marks a refused left operand, so each cell can be read in one way. A new text must keep
// clear of these: under the code L it would be taken for a left refusal.
const std::map<char, std::string> kTexts{
    {'1', "NULL, FixedChar, GUID, String, Memo, or BLOB expression"},
    {'2', "NULL expression"},
    {'3', "NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression"},
    {'4',
     "NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
     "expression"},
    {'5', "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression"},
    {'6', "NULL, Date, or Timestamp expression"},
    {'7', "NULL, Time expression"},
    {'8', "NULL, Bytes, or VarBytes expression"},
    {'9', "NULL, Boolean expression"},
    {'A', "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression"},
    {'B',
     "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, or "
     "Timestamp expression"},
    {'C', "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Date expression"},
    {'D', "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Time expression"},
    {'E', "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Date, Time, or Timestamp expression"},
    {'F',
     "NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, Integer, "
     "LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression"},
    {'G',
     "NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
     "Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression"},
};

// Operators with the same rules share a grid, so a rule that changes for just one of them needs a
// grid of its own. The table holds 13 operators, each over 14 by 14 cells, which makes 2548
// verifications.
struct TOperatorGrid {
  std::vector<TExpOperator> Operators;
  // Every operator of the grid is built with this text, so eoNE also carries =. The trace
  // therefore adds the operator's number.
  std::string Literal;
  char LeftText;                  // code of the text a refused left operand gets
  std::vector<std::string> Rows;  // one per left group, columns as kGroups
};

// Fourteen cells, one per column: the left group is refused whatever stands on the right, NULL
// included.
const std::string kAllL = "LLLLLLLLLLLLLL";

// In the + grid the tenth row is the date. AAAAddAAAAAAA. says that a date plus either integer
// gives a date, a date plus NULL is accepted without a type, and the rest is refused with text A.
// Grids need not be symmetric: date - integer gives d, but integer - date gives text 5. The = grid
// has no L cell, hence its blank left text; an L added there would make kTexts.at throw on the
// blank.
const std::vector<TOperatorGrid> kOperatorGrids{
    {{eoEQ, eoNE},
     "=",
     ' ',
     {"bbb1111111111b", "bbb1111111111b", "2222222222222b", "333bbb3333333b", "444bbbbbb4444b",
      "444bbbbbb4444b", "5555bbbbb5555b", "5555bbbbb5555b", "5555bbbbb5555b", "666666666b6b6b",
      "7777777777b77b", "666666666b6b6b", "888888888888bb", "bbbbbbbbbbbbbb"}},
    {{eoLT, eoGT, eoLE, eoGE},
     "<",
     'F',
     {"bbb1111111111b", "bbb1111111111b", "2222222222222b", kAllL, "5555bbbbb5555b",
      "5555bbbbb5555b", "5555bbbbb5555b", "5555bbbbb5555b", "5555bbbbb5555b", "666666666b6b6b",
      "7777777777b77b", "666666666b6b6b", "bbbbbbbbbbbbbb", "bbbbbbbbbbbbbb"}},
    {{eoAND, eoOR},
     "AND",
     '9',
     {kAllL, kAllL, kAllL, "999b999999999b", kAllL, kAllL, kAllL, kAllL, kAllL, kAllL, kAllL, kAllL,
      kAllL, "bbbbbbbbbbbbbb"}},
    {{eoADD},
     "+",
     'G',
     {"smm1111111111s", "mmm1111111111m", "2222222222222m", kAllL, "BBBBilffcdtpB.",
      "BBBBllffcdtpB.", "5555fffff5555.", "5555fffff5555.", "5555ccffc5555.", "AAAAddAAAAAAA.",
      "AAAAttAAAAAAA.", "AAAAppAAAAAAA.", kAllL, "smm..........."}},
    {{eoSUB},
     "-",
     'B',
     {kAllL, kAllL, kAllL, kAllL, "5555ilffc5555.", "5555llffc5555.", "5555fffff5555.",
      "5555fffff5555.", "5555ccffc5555.", "CCCCddCCCiCCC.", "DDDDttDDDDiDD.", "EEEEppEEEfffE.",
      kAllL, ".............."}},
    {{eoMUL},
     "*",
     '5',
     {kAllL, kAllL, kAllL, kAllL, "5555ilffc5555.", "5555llffc5555.", "5555fffff5555.",
      "5555fffff5555.", "5555ccffc5555.", kAllL, kAllL, kAllL, kAllL, ".............."}},
    {{eoDIV},
     "/",
     '5',
     {kAllL, kAllL, kAllL, kAllL, "5555ffffc5555.", "5555ffffc5555.", "5555fffff5555.",
      "5555fffff5555.", "5555ccffc5555.", kAllL, kAllL, kAllL, kAllL, ".............."}},
    {{eoMOD},
     "MOD",
     'A',
     {kAllL, kAllL, kAllL, kAllL, "AAAAilAAAAAAA.", "AAAAllAAAAAAA.", kAllL, kAllL, kAllL, kAllL,
      kAllL, kAllL, kAllL, ".............."}},
};

// A cell that expects a result also expects an empty error text, so a refusal cannot pass for a
// result without a type.
TEST(ExpressionVerifierOperators, EveryBinaryOperatorOverEveryPairOfTypeGroups) {
  for (const TOperatorGrid& Grid : kOperatorGrids) {
    // Fatal, because the loops index rows and cells by the length of kGroups; a missing row would
    // be read past the end of the vector.
    ASSERT_EQ(Grid.Rows.size(), kGroups.size());
    for (TExpOperator Operator : Grid.Operators) {
      for (std::size_t Row = 0; Row < kGroups.size(); ++Row) {
        ASSERT_EQ(Grid.Rows[Row].size(), kGroups.size());
        for (std::size_t Col = 0; Col < kGroups.size(); ++Col) {
          const char Left = kGroups[Row], Right = kGroups[Col], Cell = Grid.Rows[Row][Col];
          // The trace names the two groups and the operator, since a failing cell is otherwise
          // just one of many passes through the same lines.
          SCOPED_TRACE(std::string(1, Left) + " " + Grid.Literal + " " + Right + " (operator " +
                       std::to_string(Operator) + ")");
          const TOutcome Outcome = Verify(Binary(Operator, Grid.Literal, Representative(Left, "l"),
                                                 Representative(Right, "r")));
          // The left operand is judged first. Boolean * string has two operands that
          // multiplication refuses, and the message names l_O.
          if (Cell == 'L') {
            EXPECT_EQ(Outcome.Error, "Expected " + kTexts.at(Grid.LeftText) +
                                         " but instead found l_" + Left + " in test");
          } else if (kResultTypes.contains(Cell)) {
            // The dot maps to kDataTypeUnknown: integer + NULL passes without an error, but the
            // result has no type.
            EXPECT_EQ(Outcome.Error, "");
            EXPECT_EQ(Outcome.DataType, kResultTypes.at(Cell));
          } else {
            // For a code in neither map kTexts.at throws, so a mistyped cell fails the test and is
            // not passed over.
            EXPECT_EQ(Outcome.Error,
                      "Expected " + kTexts.at(Cell) + " but instead found r_" + Right + " in test");
          }
        }
      }
    }
  }
}

// NULL = NULL gives the verifier no type on either side. The flag decides whether that is
// accepted; when it is not, the message lists every type the operator could take and quotes the
// literal NULL.
TEST(ExpressionVerifierOperators, UnknownOperandsFailWhenUnknownTypesAreNotAllowed) {
  EXPECT_EQ(Verify(Binary(eoEQ, "=", NullConstant(), NullConstant()), true).Error, "");
  EXPECT_EQ(Verify(Binary(eoEQ, "=", NullConstant(), NullConstant()), false).Error,
            "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, "
            "AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, "
            "Graphic, or BLOB expression but instead found NULL in test");
}

// Name goes into the trace. For a refused expression the zeros in Expected are fillers, since the
// loop stops after comparing the error text.
struct TShapeRow {
  std::string Name;
  // A plain function pointer, so the lambdas in the table must not capture anything. The tree is
  // built when its row runs, not when the table is set up.
  TExpToken* (*Build)();
  TExpected Expected;
};

// The grids check the result type; these rows add what else the result node carries, in the order
// type, subtype, size, decimals and error text.
TEST(ExpressionVerifierOperators, ResultSubtypesSizesAndDecimals) {
  const std::vector<TShapeRow> Rows{
      {"a || b of sizes 11 and 21",
       [] {
         // A string size counts one byte more than its characters, and the result needs that byte
         // once: 11 + 21 - 1 = 31, or 10 and 20 characters plus one.
         return Binary(eoADD, "||", Column("a", kDataTypeString, 0, 11),
                       Column("b", kDataTypeString, 0, 21));
       },
       {kDataTypeString, 0, 31, 0, ""}},
      {"string + memo is a memo",
       [] {
         // The memo decides the type and subtype, while the size follows the same sum as for two
         // strings: 11 + 8 - 1 = 18.
         return Binary(eoADD, "+", Column("a", kDataTypeString, 0, 11),
                       Column("m", kDataTypeBlob, kSubTypeMemo, 8));
       },
       {kDataTypeBlob, kSubTypeMemo, 18, 0, ""}},
      {"money * integer stays money",
       [] {
         // The money subtype survives a plain integer. The next row puts the money on the right,
         // so the subtype must be taken from either operand and not just from the left one.
         return Binary(eoMUL, "*", Column("p", kDataTypeFloat, kSubTypeMoney),
                       Column("q", kDataTypeInteger));
       },
       {kDataTypeFloat, kSubTypeMoney, 8, 0, ""}},
      {"integer - money is money",
       [] {
         return Binary(eoSUB, "-", Column("q", kDataTypeInteger),
                       Column("p", kDataTypeFloat, kSubTypeMoney));
       },
       {kDataTypeFloat, kSubTypeMoney, 8, 0, ""}},
      {"BCD + BCD keeps the larger decimals",
       [] {
         // With 2 and 4 decimals the result has 4, so no digits of the finer operand are lost. The
         // size does not grow with them.
         return Binary(eoADD, "+", Column("a", kDataTypeBcd, 0, -1, 2),
                       Column("b", kDataTypeBcd, 0, -1, 4));
       },
       {kDataTypeBcd, 0, 34, 4, ""}},
      {"10 / 4 is a float",
       [] { return Binary(eoDIV, "/", Integer(10), Integer(4)); },
       {kDataTypeFloat, 0, 8, 0, ""}},
      {"10 MOD 4 is an integer",
       [] { return Binary(eoMOD, "MOD", Integer(10), Integer(4)); },
       {kDataTypeInteger, 0, 4, 0, ""}},
      {"DATE - DATE is an integer",
       [] { return Binary(eoSUB, "-", Column("a", kDataTypeDate), Column("b", kDataTypeDate)); },
       {kDataTypeInteger, 0, 4, 0, ""}},
      {"TIMESTAMP - DATE is a float",
       [] {
         // DATE - DATE above counts whole days in an integer. As soon as a timestamp takes part
         // the difference is a float, as the f cells in the timestamp row of the - grid say.
         return Binary(eoSUB, "-", Column("a", kDataTypeTimestamp), Column("b", kDataTypeDate));
       },
       {kDataTypeFloat, 0, 8, 0, ""}},
      {"integer + date is a date",
       [] {
         // The date stands on the right here, and the result still takes its type and its size of
         // 4 from the date, not from the integer.
         return Binary(eoADD, "+", Column("n", kDataTypeSmallInt), Column("d", kDataTypeDate));
       },
       {kDataTypeDate, 0, 4, 0, ""}},
      {"NOT of a Boolean",
       [] { return Unary(eoNOT, "NOT", Column("a", kDataTypeBoolean)); },
       {kDataTypeBoolean, 0, 2, 0, ""}},
      {"minus money keeps the operand's type",
       [] { return Unary(eoMINUS, "-p", Column("p", kDataTypeFloat, kSubTypeMoney)); },
       {kDataTypeFloat, kSubTypeMoney, 8, 0, ""}},
      {"NOT of an integer",
       [] { return Unary(eoNOT, "NOT", Column("n", kDataTypeInteger)); },
       {0, 0, 0, 0, "Expected NULL, Boolean expression but instead found n in test"}},
      {"minus of a string",
       [] { return Unary(eoMINUS, "-s", Column("s", kDataTypeString, 0, 5)); },
       {0, 0, 0, 0,
        "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
        "expression but instead found s in test"}},
      {"Amount + 'x' with an integer Amount",
       [] { return Binary(eoADD, "+", Column("Amount", kDataTypeInteger), Text("x")); },
       {0, 0, 0, 0,
        "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, "
        "Time, or Timestamp expression but instead found 'x' in test"}},
      {"Name = 5 with a string Name",
       [] { return Binary(eoEQ, "=", Column("Name", kDataTypeString, 0, 21), Integer(5)); },
       {0, 0, 0, 0,
        "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 5 "
        "in test"}},
      {"LIKE takes strings",
       [] {
         // LIKE, IN and BETWEEN keep their operands in the argument list, not in the left and
         // right links, and so go through WithArguments.
         return WithArguments(etEXTBINARY, eoLIKE, "LIKE",
                              {Column("Name", kDataTypeString, 0, 21), Text("A%")});
       },
       {kDataTypeBoolean, 0, 2, 0, ""}},
      {"LIKE of an integer",
       [] {
         return WithArguments(etEXTBINARY, eoNOTLIKE, "NOT LIKE",
                              {Column("n", kDataTypeInteger), Text("A%")});
       },
       {0, 0, 0, 0, "Expected NULL, Memo expression but instead found n in test"}},
      {"IN checks each value as =",
       [] {
         // The first argument is compared with each later one. Integer 1 passes; 'two' gets the
         // text with code 4, the same as integer = string in the = grid, and the message names
         // that value and not the whole list.
         return WithArguments(etEXTBINARY, eoIN, "IN",
                              {Column("n", kDataTypeInteger), Integer(1), Text("two")});
       },
       {0, 0, 0, 0,
        "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or "
        "BCD expression but instead found 'two' in test"}},
      {"BETWEEN converts date literals",
       [] {
         // A string column compared with a date is refused in the grids, so this row passes
         // because both literals are turned into dates first.
         return WithArguments(etEXTBINARY, eoBETWEEN, "BETWEEN",
                              {Column("d", kDataTypeDate), Text("2026-01-01"), Text("2026-12-31")});
       },
       {kDataTypeBoolean, 0, 2, 0, ""}},
  };
  for (const TShapeRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    const TOutcome Outcome = Verify(Row.Build());
    EXPECT_EQ(Outcome.Error, Row.Expected.Error);
    // A refused expression has no result to compare; its Expected fields hold zeros that would not
    // match anything meaningful.
    if (!Row.Expected.Error.empty()) continue;
    EXPECT_EQ(Outcome.DataType, Row.Expected.DataType);
    EXPECT_EQ(Outcome.SubType, Row.Expected.SubType);
    EXPECT_EQ(Outcome.Size, Row.Expected.Size);
    EXPECT_EQ(Outcome.Decimals, Row.Expected.Decimals);
  }
}

// Verification changes the literal's node in the tree itself: type, size and bytes are read from
// the node afterwards. A date is stored as a four-byte little-endian day number and a time as
// milliseconds since midnight in the same form.
TEST(ExpressionVerifierOperators, DateLiteralsBecomeStoredDates) {
  TTree Tree(Binary(eoEQ, "=", Column("OrderDate", kDataTypeDate), Text("2026-01-31")));
  TTestVerifier Verifier;
  Verifier.VerifyExpression(Tree.get(), false, true);
  const TExpToken& Literal = *Tree->FRightExpToken;
  EXPECT_EQ(Literal.FDataType, kDataTypeDate);
  EXPECT_EQ(Literal.DataSize(), 4);
  // 2026-01-31 is day 739647 counted from 0001-01-01 as day 1.
  EXPECT_EQ(GetLittleEndian<int32_t>(std::span<const uint8_t>(Literal.Value(), 4), 0), 739647);

  // Either side may hold the literal; a time and a timestamp convert too.
  TTree Time(Binary(eoLT, "<", Text("12:30"), Column("At", kDataTypeTime)));
  Verifier.VerifyExpression(Time.get(), false, true);
  EXPECT_EQ(Time->FLeftExpToken->FDataType, kDataTypeTime);
  // 12:30 is 750 minutes, or 45,000,000 milliseconds.
  EXPECT_EQ(GetLittleEndian<int32_t>(std::span<const uint8_t>(Time->FLeftExpToken->Value(), 4), 0),
            (12 * 60 + 30) * 60 * 1000);

  // The operator is placed at column 11 and the literal at column 14. The expected 14 shows that a
  // text which is no date is reported at its own position, not at that of the comparison.
  const TOutcome Bad = Verify(At(
      Binary(eoEQ, "=", Column("OrderDate", kDataTypeDate), At(Text("tomorrow"), 1, 14)), 1, 11));
  EXPECT_EQ(Bad.Error,
            "Expected NULL, Date, Time, or Timestamp expression but instead found 'tomorrow' in "
            "test");
  EXPECT_EQ(Bad.Line, 1);
  EXPECT_EQ(Bad.Column, 14);
}

// The columns of a small table: Active BOOLEAN (field 1), Count INTEGER (2),
// Qty INTEGER (3). ClientData counts the calls.
bool ResolveKnownColumns(void* ClientData, TExpToken* ExpToken) {
  // Counted before the lookup, so a failed resolution counts as a call too. ClientData must point
  // to an int.
  ++*static_cast<int*>(ClientData);
  const std::map<std::string, std::pair<uint16_t, uint8_t>> Columns{
      {"Active", {1, kDataTypeBoolean}},
      {"Count", {2, kDataTypeInteger}},
      {"Qty", {3, kDataTypeInteger}}};
  const auto Found = Columns.find(ExpToken->FFieldName);
  // On false the token is left as it was, and the verifier raises its "Expected column name" error
  // with the token's text and position.
  if (Found == Columns.end()) return false;
  ExpToken->FFieldNumber = Found->second.first;
  ExpToken->FDataType = Found->second.second;
  // The size is derived from the type, so the type has to be set first.
  ExpToken->SetDataSize(GetDefaultDataSize(ExpToken->FDataType, 0));
  return true;
}

// The columns are built with type 0 and get their types from the callback. The rewriting can
// therefore be decided only after a column is resolved: nothing in the tree says beforehand that
// Active is a Boolean.
TEST(ExpressionVerifierOperators, BareBooleansBecomeComparisonsWithTrue) {
  int Calls = 0;
  TTestVerifier Verifier;
  Verifier.SetFieldCallback(&Calls, ResolveKnownColumns);
  // A Boolean column alone as a filter.
  TTree Alone(Column("Active", 0));
  // This pointer is taken before the rewriting and used after it. The root node itself turns into
  // the comparison and the column moves down to its left, so whoever holds the root need not be
  // told of a new one.
  TExpToken* Root = Alone.get();
  Verifier.VerifyExpression(Root, true, true);
  std::string Sql;
  ExpTokenToSQLText(Root, Sql);
  EXPECT_EQ(Sql, "Active = TRUE");
  EXPECT_EQ(Root->FTokenType, etBINARY);
  EXPECT_EQ(Root->FTokenOperator, eoEQ);
  EXPECT_EQ(Root->FDataType, kDataTypeBoolean);
  EXPECT_EQ(Root->DataSize(), 2);
  // The moved column must point up to the comparison; code that climbs the tree from a leaf relies
  // on this link.
  EXPECT_EQ(Root->FLeftExpToken->FUpperExpToken, Root);
  EXPECT_EQ(Root->FRightExpToken->Value()[0], 1);

  // Operands of NOT, AND and OR are rewritten; those of a comparison or a
  // function are not.
  TTree Mixed(Binary(eoAND, "AND", Unary(eoNOT, "NOT", Column("Active", 0)),
                     Binary(eoGT, ">", Column("Count", 0), Integer(1))));
  // Active becomes Active = TRUE below the NOT. Count > 1 is already a comparison and stays, and
  // so do its operands.
  Verifier.VerifyExpression(Mixed.get(), true, true);
  Sql.clear();
  ExpTokenToSQLText(Mixed.get(), Sql);
  EXPECT_EQ(Sql, "NOT Active = TRUE AND Count > 1");

  TTree InIf(Function(eoIF, "IF", {Column("Active", 0), Integer(1), Integer(2)}));
  Verifier.VerifyExpression(InIf.get(), true, true);
  // The IF's integer result, alone at the root, is compared with TRUE; its
  // Boolean argument stays a column.
  ASSERT_EQ(InIf->FTokenType, etBINARY);
  // The IF now hangs on the left of the comparison that took over the root node, so its arguments
  // are reached through that link.
  EXPECT_EQ(InIf->FLeftExpToken->GetArgumentExpToken(0)->FTokenType, etFIELD);

  // Without the option nothing is rewritten.
  TTree Kept(Column("Active", 0));
  Verifier.VerifyExpression(Kept.get(), false, true);
  EXPECT_EQ(Kept->FTokenType, etFIELD);
}

// The callback writes number and type into the node of the tree, where the verifier goes on to use
// them. One column costs one call; the constant costs none.
TEST(ExpressionVerifierOperators, ColumnsResolveThroughTheCallback) {
  int Calls = 0;
  TTestVerifier Verifier;
  Verifier.SetFieldCallback(&Calls, ResolveKnownColumns);
  TTree Good(Binary(eoGT, ">", Column("Qty", 0), Integer(1)));
  Verifier.VerifyExpression(Good.get(), true, true);
  EXPECT_EQ(Good->FLeftExpToken->FFieldNumber, 3);
  EXPECT_EQ(Good->FLeftExpToken->FDataType, kDataTypeInteger);
  EXPECT_EQ(Calls, 1);

  TTree Star(Function(eoCOUNT, "COUNT", {Column("*", 0)}));
  Verifier.VerifyExpression(Star.get(), true, true);
  EXPECT_EQ(Calls, 1);  // the star is never resolved
  EXPECT_EQ(Star->FDataType, kDataTypeInteger);

  TTree Bad(Binary(eoGT, ">", At(Column("Nope", 0), 2, 5), Integer(1)));
  try {
    Verifier.VerifyExpression(Bad.get(), true, true);
    // Reached only when no error is raised. The handler then checks that text, line and column
    // belong to the unknown column and not to the comparison above it.
    FAIL();
  } catch (const EKolvexEngineError& E) {
    EXPECT_EQ(E.ErrorMessage, "Expected column name but instead found Nope in test");
    EXPECT_EQ(E.ErrorLine, 2);
    EXPECT_EQ(E.ErrorColumn, 5);
  }
}

// Both kinds of text put a comma before "or" even for two entries, as in "column name, or constant
// value". Type texts start with NULL, and a single type after it gets no "or".
TEST(ExpressionVerifierTexts, TypeAndTokenKindTexts) {
  EXPECT_EQ(TExpressionVerifier::DataTypesToText({kDataTypeBoolean}, {0}),
            "NULL, Boolean expression");
  EXPECT_EQ(
      TExpressionVerifier::DataTypesToText({kDataTypeDate, kDataTypeTime, kDataTypeTimestamp}, {0}),
      "NULL, Date, Time, or Timestamp expression");
  EXPECT_EQ(TExpressionVerifier::DataTypesToText({kDataTypeBlob}, {0, 26}),
            "NULL, Graphic, or BLOB expression");
  EXPECT_EQ(TExpressionVerifier::TokenTypesToText(ExpTokenTypeBit(etFIELD)), "column name");
  EXPECT_EQ(
      TExpressionVerifier::TokenTypesToText(ExpTokenTypeBit(etFIELD) | ExpTokenTypeBit(etCONST)),
      "column name, or constant value");
  // Token kinds are passed as bits joined by |, so one call can ask for several of them.
  EXPECT_EQ(TExpressionVerifier::TokenTypesToText(
                ExpTokenTypeBit(etUNARY) | ExpTokenTypeBit(etEXTBINARY) | ExpTokenTypeBit(etFUNC)),
            "unary operator, extended binary operator, or function name");
}

// The field variant also looks at the argument: UPPER of a column satisfies both predicates, LOWER
// of the constant 'x' just the wider one. TEXTSEARCH is recognised without any arguments.
TEST(ExpressionVerifierTexts, PredicatesOnNodes) {
  TTree Upper(Function(eoUPPER, "UPPER", {Column("Name", kDataTypeString, 0, 11)}));
  TTree Lower(Function(eoLOWER, "LOWER", {Text("x")}));
  TTree Search(Function(eoTEXTSEARCH, "TEXTSEARCH", {}));
  EXPECT_TRUE(TExpressionVerifier::IsUpperLowerExpToken(Upper.get()));
  EXPECT_TRUE(TExpressionVerifier::IsUpperLowerFieldExpToken(Upper.get()));
  EXPECT_TRUE(TExpressionVerifier::IsUpperLowerExpToken(Lower.get()));
  EXPECT_FALSE(TExpressionVerifier::IsUpperLowerFieldExpToken(Lower.get()));
  EXPECT_TRUE(TExpressionVerifier::IsTextSearchExpToken(Search.get()));
  EXPECT_FALSE(TExpressionVerifier::IsTextSearchExpToken(Upper.get()));
}

}  // namespace
}  // namespace kolvex::verifier_test
