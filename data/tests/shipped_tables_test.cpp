// The shipped tables: every column the program and its find forms name,
// the CompProps codes, and a catalogue whose values hang together.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "data/tests/data_folder_fixture.h"
#include "engine/core/base/data_types.h"
#include "engine/cursor/write/data_cursor.h"

namespace kestrova::data::testing {
namespace {

// The three part tables must have exactly the default sizes, and Merged must ship empty. The other
// four of the eight tables only need at least one row, so their content can grow without touching
// this test.
TEST_F(ShippedDataFolderTest, EveryTableIsBuiltAndVerifiedSound) {
  const std::map<std::string, int32_t> expectedRows{
      {"OpAmps", 3000}, {"Comparators", 800}, {"Buffers", 300}, {"Merged", 0}};
  ASSERT_EQ(Verified->size(), 8u);
  for (const TTableVerification& table : *Verified) {
    SCOPED_TRACE(table.Table);
    EXPECT_TRUE(table.Sound);
    if (expectedRows.contains(table.Table)) {
      EXPECT_EQ(table.Rows, expectedRows.at(table.Table));
    } else {
      EXPECT_GT(table.Rows, 0);
    }
  }
}

// A column as the program declares it: 'S' a string of Length characters,
// 'F' a float, 'I' an integer, 'A' auto-increment, 'M' a memo, 'B' a BLOB,
// 'W' a small integer.
struct TColumnCase {
  // Used when the case list names its own tables; ExpectColumns opens the table it is given as an
  // argument and does not look at this member.
  const char* Table;
  const char* Columns;  // blank-separated
  char Kind;
  // Compared for kind 'S' only; the other kinds carry 0 here.
  uint16_t Length;
};

// The data module's declarations, and the columns the find forms' criteria,
// value ranges and the templates name beyond them.
const TColumnCase kColumnCases[] = {
    {"Topics", "TopicId", 'A', 0},
    {"Topics", "TopicParentId DocumentId", 'I', 0},
    {"Topics", "TopicTitle", 'S', 30},
    {"Topics", "ContentType", 'S', 1},
    {"Topics", "CompTable", 'S', 20},
    {"Topics", "ContentReference Hyperlink SQLStatement", 'M', 0},
    {"Topics", "Document", 'B', 0},
    {"Topics", "DisplayOrder", 'W', 0},
    {"Documents", "DocumentId", 'A', 0},
    {"Documents", "Document", 'B', 0},
    {"Documents", "Dummy", 'S', 1},
    {"Templates", "TemplateId", 'A', 0},
    {"Templates", "TemplateName", 'S', 30},
    {"Templates", "CompTypeId", 'I', 0},
    {"Templates", "Template", 'B', 0},
    {"CompTypes", "CompTypeId", 'A', 0},
    {"CompTypes", "CompTypeName CompTypeTable", 'S', 30},
    {"Merged", "Id CompId", 'A', 0},
    {"Merged", "CompName", 'S', 20},
    {"Merged", "CompDesc", 'S', 80},
    {"Merged", "CompTemplate", 'S', 30},
    {"Merged", "CompTableId", 'I', 0},
};

// The part tables that share the columns of kComponentColumnCases. The uniqueness check on part
// numbers also runs over this list.
const char* const kComponentTables[] = {"OpAmps", "Comparators", "Buffers"};

// The table name is blank because every case is applied to each of the component tables in turn. A
// column belongs here only if all three have it with the same type and length.
const TColumnCase kComponentColumnCases[] = {
    {"", "CompId", 'A', 0},
    {"", "CompName FamilyName", 'S', 20},
    {"", "CompDesc", 'S', 100},
    {"", "CompProps PackageDesc", 'S', 50},
    {"", "CompWebRef CompCDRef", 'S', 80},
    {"", "CompTemplate DataSheet", 'S', 30},
    {"", "TempRange PartsCount PackageType", 'S', 15},
    {"", "ORVDrawing IbUnits", 'S', 10},
    {"", "SpiceModelAvail RRInput", 'S', 3},
    {"", "VccMin VccMax VinMin VinMax VoutMin VoutMax Vos IbStd Ib Ic Io Gain Price", 'F', 0},
    {"", "Notes", 'M', 0},
};

// Columns that not all part tables have, or that only some of them need to have, listed per table.
const TColumnCase kOwnColumnCases[] = {
    {"OpAmps", "SR BW Vn Cn DiffGain DiffPhase TcVos Tmin Tmax", 'F', 0},
    {"OpAmps", "UnityGainStable RROutput", 'S', 3},
    {"OpAmps", "FeedbackType", 'S', 20},
    {"Comparators", "TPHL TPLH Trise Tfall SatVoltage Tmin Tmax Cn DiffGain DiffPhase", 'F', 0},
    {"Buffers", "SR Neg3dBBW Vn Cn DiffGain DiffPhase", 'F', 0},
    {"Buffers", "UnityGainStable RROutput", 'S', 3},
};

// Checks one column against its declared kind. The column must exist before its definition is
// fetched, hence the fatal check; that check leaves only this function, so the caller goes on to
// the remaining columns of the case.
void ExpectColumn(kolvex::TDataCursor& Cursor, const std::string& Column, char Kind,
                  uint16_t Length) {
  SCOPED_TRACE(Column);
  ASSERT_TRUE(Cursor.FieldExists(Column));
  const kolvex::TFieldDefinition& field = Cursor.GetFieldDefinitionByName(Column);
  switch (Kind) {
    case 'S':
      EXPECT_EQ(field.DataType, kolvex::kDataTypeString);
      EXPECT_EQ(field.Length, Length);
      break;
    case 'F': EXPECT_EQ(field.DataType, kolvex::kDataTypeFloat); break;
    // The subtype is not looked at, so this kind accepts an auto-increment column too; 'A' is the
    // stricter one.
    case 'I': EXPECT_EQ(field.DataType, kolvex::kDataTypeInteger); break;
    case 'W': EXPECT_EQ(field.DataType, kolvex::kDataTypeSmallInt); break;
    case 'A':
      EXPECT_EQ(field.DataType, kolvex::kDataTypeInteger);
      EXPECT_EQ(field.SubType, kolvex::kSubTypeAutoInc);
      break;
    case 'M':
      EXPECT_EQ(field.DataType, kolvex::kDataTypeBlob);
      EXPECT_EQ(field.SubType, kolvex::kSubTypeMemo);
      break;
    // Memos and BLOBs share one data type and differ by subtype, so a BLOB is recognised by not
    // being a memo.
    case 'B':
      EXPECT_EQ(field.DataType, kolvex::kDataTypeBlob);
      EXPECT_NE(field.SubType, kolvex::kSubTypeMemo);
      break;
  }
}

// Opens the table read-only, splits the blank-separated names and hands each to ExpectColumn. The
// table comes as its own argument so that the shared component cases can be run against several
// tables.
void ExpectColumns(const std::string& Table, const TColumnCase& Case) {
  SCOPED_TRACE(Table);
  kolvex::TDataCursor cursor(*ShippedDataFolderTest::DatabaseOf()->Handle());
  cursor.SetTableName(Table);
  cursor.SetReadOnly(true);
  cursor.OpenCursor();
  std::istringstream names(Case.Columns);
  for (std::string column; names >> column;) ExpectColumn(cursor, column, Case.Kind, Case.Length);
  cursor.CloseCursor();
}

// Runs the fixed tables first, then the 11 shared cases on each of the three part tables, 33 in
// all, then the columns that belong to single tables.
TEST_F(ShippedDataFolderTest, TablesHaveEveryColumnTheProgramNames) {
  for (const TColumnCase& columns : kColumnCases) ExpectColumns(columns.Table, columns);
  for (const char* table : kComponentTables)
    for (const TColumnCase& columns : kComponentColumnCases) ExpectColumns(table, columns);
  for (const TColumnCase& columns : kOwnColumnCases) ExpectColumns(columns.Table, columns);
}

// The columns the criteria and value ranges of each find form name, and the
// part number the lists are ordered by: each leads an index.
const std::pair<const char*, const char*> kIndexedColumns[] = {
    {"OpAmps",
     "CompName SR BW Vn Cn DiffGain DiffPhase VccMin VccMax Vos TcVos Ic IbStd Io VinMin VinMax "
     "VoutMin VoutMax Gain Tmin Tmax Price RRInput RROutput"},
    {"Comparators",
     "CompName TPHL TPLH Trise Tfall Cn DiffGain DiffPhase VccMin VccMax Vos Ic IbStd Io Gain "
     "VinMin VinMax VoutMin VoutMax SatVoltage Tmin Tmax Price"},
    {"Buffers",
     "CompName SR Neg3dBBW Vn Cn DiffGain DiffPhase VccMin VccMax Vos Ic IbStd Io VinMin VinMax "
     "VoutMin VoutMax Gain Price RRInput RROutput"},
};

// Gathers the first key field of every index and then looks up each listed column among them by
// field number. A column that is only the second field of a compound index does not count, because
// such an index cannot serve a range on that column alone.
TEST_F(ShippedDataFolderTest, EveryQueriedColumnLeadsAnIndex) {
  for (const auto& [table, columns] : kIndexedColumns) {
    kolvex::TDataCursor cursor(*DatabaseOf()->Handle());
    cursor.SetTableName(table);
    cursor.SetReadOnly(true);
    cursor.OpenCursor();
    std::set<uint16_t> leading;
    // Index slots are numbered from 1, so the last one equals IndexCount and the loop has to
    // include it.
    for (uint8_t slot = 1; slot <= cursor.DataTable()->IndexCount(); ++slot)
      leading.insert(cursor.GetIndexDefinition(slot).KeyFields[0]);
    std::istringstream names(columns);
    for (std::string column; names >> column;)
      EXPECT_TRUE(leading.contains(cursor.GetFieldDefinitionByName(column).FieldNum))
          << table << "." << column;
    cursor.CloseCursor();
  }
}

// Statements as the find forms build them (their own examples and the
// lines of every criterion), each expected to find parts.
TEST_F(ShippedDataFolderTest, FindFormStatementsRunAndFindParts) {
  // Limits are widened by a millionth: "at least 10" becomes >= 9.999999 and "at most 20" becomes
  // <= 20.000001, so that a part stored exactly at the limit is not lost to floating-point
  // rounding. Property patterns include the closing bar, as in '%typeo|%'; without it the pattern
  // would also match the longer code typeocd. The statements name tables and columns in a
  // different case from the declarations above, so they also depend on names being matched without
  // regard to case.
  const char* const statements[] = {
      "select * from opamps where (compprops like '%typevf|%'  or compprops like '%typecf|%'  or "
      "compprops like '%typeo|%') and sr <> null and sr >= 9.999999 and vccmin <> null  and "
      "vccmin <= 10 and vccmax >= 10 order by compname",
      "select * from opamps where vinmin <> null and vinmax <> null and vinmin <= 1E-6 and "
      "vinmax >= -1.500001 and voutmin <> null and voutmax <> null and voutmin <= 0.100001 and "
      "voutmax >= -0.100001 order by compname",
      "select * from opamps where bw <> null and bw >= 9.999999 and vn <> null and vn <= 20.000001 "
      "and cn <> null and cn <= 1.000001 and TcVos <> null and TcVos <= 5.000001 order by compname",
      "select * from opamps where diffgain <> null and diffgain <= 0.100001 and diffphase <> null "
      "and diffphase <= 0.100001 and Tmax <> null and Tmax >= 84.999999 and Tmin <> null and "
      "Tmin <= -39.999999 order by compname",
      "select * from opamps where price <> null and price <= 0.5 and vos <> null and vos <= "
      "3.000001 and ic <> null and ic <= 1.000001 and ibstd <> null and ibstd <= "
      "0.000000000100000000 and io <> null and io >= 9.999999 and gain <> null and gain >= "
      "99.999999 order by compname",
      "select * from opamps where rrinput = 'Yes' and rroutput = 'Yes' and compprops like "
      "'%typesd|%' order by compname",
      "select * from opamps where compprops not like '%typeDCOMP|%' and compprops like "
      "'%typeQGRADE|%' order by compname",
      "select * from comparators where compname <> '' and (compprops like '%typepp|%' or "
      "compprops like '%typed|%') and tphl <> null and tphl <= 0.500001 and tplh <> null and "
      "tplh <= 0.500001 and vccmin <> NULL and vccmin <= 5 and vccmax >= 5 order by compname",
      "select * from comparators where compname <> '' and trise <> null and trise <= 1.000001 and "
      "tfall <> null and tfall <= 1.000001 and Tmax <> null and Tmax >= 84.999999 order by "
      "compname",
      "select * from comparators where compname <> '' and satvoltage <> null and satvoltage <= "
      "0.400001 and Tmin <> null and Tmin <= -39.999999 order by compname",
      "select * from buffers where (compprops like '%tempc|%'  or compprops like '%tempi|%'  or "
      "compprops like '%tempm|%'  or compprops like '%tempa|%'  or compprops like '%tempo|%') "
      "and sr <> null and sr >= 99.999999 and neg3dbbw <> null and neg3dbbw >= 49.999999 order "
      "by compname",
      "select * from buffers where diffgain <> null and diffgain <= 0.100001 and diffphase <> "
      "null and diffphase <= 0.100001 and vn <> null and cn <> null order by compname",
  };
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    // Not fatal, so one statement that finds nothing does not hide the results of those after it.
    EXPECT_GT(Select(statement).Rows.size(), 0u);
  }
  // The range statements of the hidden comparator rows name columns that
  // are never filled: they run and find nothing, as the form expects.
  EXPECT_EQ(Select("select * from comparators where compname <> '' and cn <> null order by cn")
                .Rows.size(),
            0u);
}

// The CompProps codes each table's find form queries.
const std::map<std::string, std::set<std::string>> kPropsCodes{
    {"OpAmps",
     {"typevf", "typecf", "typeo", "typesd", "typeQGRADE", "typechop", "typeEMI", "typeDCOMP",
      "typeHIC", "typeMULT", "parts", "partd", "partt", "partq", "partsp", "packs", "packd",
      "packt", "pack5", "packc", "packf", "packl", "packu", "packa", "packp", "packm", "packq",
      "packo"}},
    {"Comparators",
     {"typepp", "typeocd", "typed", "typeo", "typesd", "typerri", "typeQGRADE", "parts", "partd",
      "partt", "partq", "partsp", "packs", "packd", "packt", "pack5", "packc", "packf", "packl",
      "packu", "packa", "packp", "packm", "packq", "packo"}},
    {"Buffers",
     {"typesd", "typeQGRADE", "tempc", "tempi", "tempm", "tempa", "tempo", "parts", "partd",
      "partt", "partq", "partsp", "packs", "packd", "packt", "packc", "packf", "packl", "packu",
      "packa", "packp", "packm", "packq", "packo"}},
};

// Works in both directions: a code found in a part must be in the table's list, and each listed
// code must occur at least 5 times. A new code in the catalogue therefore has to be added to
// kPropsCodes, and a code dropped from the catalogue has to be taken out.
TEST_F(ShippedDataFolderTest, CompPropsHoldOnlyKnownCodesEachOftenEnough) {
  for (const auto& [table, codes] : kPropsCodes) {
    SCOPED_TRACE(table);
    std::map<std::string, int> counts;
    for (const TSelectedRow& row : Select("SELECT CompProps FROM " + table).Rows) {
      ASSERT_TRUE(row[0]);
      const std::string& props = *row[0];
      // Fifty characters is the declared length of the CompProps column, so a combination of codes
      // must fit within it, bars included.
      ASSERT_LE(props.size(), 50u);
      // Without a closing bar the last code would be skipped by the loop below, and the '%code|%'
      // patterns of the find forms would not match it.
      ASSERT_TRUE(props.ends_with("|")) << props;
      std::size_t start = 0;
      // Cuts the text at each bar. For "typevf|parts|" the bars are at 6 and 12, giving "typevf"
      // from 0 and "parts" from 7; the next search starts at 13, the end of the text, and stops
      // the loop.
      for (std::size_t bar; (bar = props.find('|', start)) != std::string::npos; start = bar + 1) {
        const std::string code = props.substr(start, bar - start);
        EXPECT_TRUE(codes.contains(code)) << code << " in " << props;
        ++counts[code];
      }
    }
    // Looking up a code that was never seen creates a count of 0, so a missing code fails here
    // like a rare one.
    for (const std::string& code : codes) EXPECT_GE(counts[code], 5) << code;
  }
}

// Yes/No columns and property codes say the same thing, and the names of a
// part follow the one scheme.
TEST_F(ShippedDataFolderTest, PartColumnsAgreeWithTheirCodesAndNames) {
  // The row indexes below follow the order of this SELECT list, so a new column belongs at its
  // end.
  for (const TSelectedRow& row :
       Select("SELECT CompName, FamilyName, DataSheet, CompWebRef, CompCDRef, CompProps, "
              "RRInput, RROutput, VinMin, VinMax, UnityGainStable, TempRange FROM OpAmps")
           .Rows) {
    const std::string name = *row[0], family = *row[1], props = *row[5];
    SCOPED_TRACE(name);
    // The trailing "x" of a family name stands in for the part's own ending. A family "AB12x"
    // needs part numbers that begin with "AB12" and the data sheet "AB12x.pdf".
    ASSERT_TRUE(family.ends_with("x"));
    EXPECT_TRUE(name.starts_with(family.substr(0, family.size() - 1)));
    EXPECT_EQ(*row[2], family + ".pdf");
    EXPECT_NE(row[3]->find("%base%"), std::string::npos);
    EXPECT_NE(row[4]->find(*row[2]), std::string::npos);
    // A rail-to-rail input implies a rail-to-rail output, but not the reverse. Where an input
    // range is stored it must reach past both rails: VinMin counts from the lower supply and so is
    // negative, VinMax counts from the upper one and so is positive. VinMax is read without a
    // check of its own, so the two must be filled together.
    if (*row[6] == "Yes") {
      EXPECT_EQ(*row[7], "Yes");
      if (row[8]) {
        EXPECT_TRUE(std::stod(*row[8]) < 0 && std::stod(*row[9]) > 0);
      }
    }
    // Comparing two truth values checks both directions at once: a part marked "No" must carry the
    // code, and a part with the code must be marked "No". The "Q-" check on the next line works
    // the same way.
    EXPECT_EQ(*row[10] == "No", props.find("typeDCOMP|") != std::string::npos);
    EXPECT_EQ(name.find("Q-") != std::string::npos, props.find("typeQGRADE|") != std::string::npos);
  }
  // Comparators have no RROutput column, so only the input is compared with its code.
  for (const TSelectedRow& row : Select("SELECT CompProps, RRInput FROM Comparators").Rows)
    EXPECT_EQ(*row[1] == "Yes", row[0]->find("typerri|") != std::string::npos);
  // One set spans all three tables, so a part number may not repeat across tables either.
  // Inserting a name already present reports false and fails the check.
  std::set<std::string> names;
  for (const char* table : kComponentTables)
    for (const TSelectedRow& row : Select(std::string("SELECT CompName FROM ") + table).Rows)
      EXPECT_TRUE(names.insert(*row[0]).second) << *row[0] << " twice";
}

// Pearson's correlation coefficient, from -1 to 1. For (0,0), (1,2), (2,4) the means are 1 and 2,
// the sums are sxy 4, sxx 2 and syy 8, and 4 / sqrt(16) gives 1. The points must not be empty and
// both coordinates must vary; otherwise the division is 0 / 0, and the resulting NaN fails the
// greater-than checks of the caller.
double Correlation(const std::vector<std::pair<double, double>>& Points) {
  double mx = 0, my = 0;
  for (const auto& [x, y] : Points) mx += x, my += y;
  mx /= Points.size();
  my /= Points.size();
  double sxy = 0, sxx = 0, syy = 0;
  for (const auto& [x, y] : Points) {
    sxy += (x - mx) * (y - my);
    sxx += (x - mx) * (x - mx);
    syy += (y - my) * (y - my);
  }
  return sxy / std::sqrt(sxx * syy);
}

// Values spread as real parts are: speed and supply current rise together
// over decades, supplies cluster at the usual ranges, and the columns the
// forms guard with "<> null" are empty for a share of the parts.
TEST_F(ShippedDataFolderTest, ValuesSpreadAndCorrelateAsRealPartsDo) {
  std::vector<std::pair<double, double>> bwSr, bwIc;
  std::map<std::pair<double, double>, int> supplies;
  // Starting values from which the first part takes over both ends, provided bandwidths lie
  // between 0 and 1e9 in the column's unit.
  double lowestBw = 1e9, highestBw = 0;
  for (const TSelectedRow& row : Select("SELECT BW, SR, Ic, VccMin, VccMax FROM OpAmps").Rows) {
    ASSERT_TRUE(row[3] && row[4]);
    const double vccMin = std::stod(*row[3]), vccMax = std::stod(*row[4]);
    EXPECT_LT(vccMin, vccMax);
    // Counted before incomplete parts are skipped, so the supply clusters cover the whole table.
    // Exact doubles work as keys because the same decimal value always converts to the same
    // double, both here and in the literals looked up later.
    ++supplies[{vccMin, vccMax}];
    if (!row[0] || !row[1] || !row[2]) continue;
    const double bw = std::stod(*row[0]);
    lowestBw = std::min(lowestBw, bw);
    highestBw = std::max(highestBw, bw);
    // Logarithms make the correlation compare orders of magnitude; on the raw values a few of the
    // fastest parts would decide the result. All three quantities must be above zero for this.
    bwSr.emplace_back(std::log(bw), std::log(std::stod(*row[1])));
    bwIc.emplace_back(std::log(bw), std::log(std::stod(*row[2])));
  }
  EXPECT_GT(Correlation(bwSr), 0.8);
  EXPECT_GT(Correlation(bwIc), 0.6);
  // The bandwidths must span more than four decades.
  EXPECT_GT(highestBw / lowestBw, 1e4);
  // A supply range that no part has is created with count 0 by the lookup and fails the minimum of
  // 50.
  for (const auto& cluster : {std::pair{2.7, 5.5}, std::pair{1.8, 5.5}, std::pair{4.5, 36.0},
                              std::pair{10.0, 36.0}})
    EXPECT_GE(supplies[cluster], 50) << cluster.first << " to " << cluster.second << " V";

  const std::pair<const char*, const char*> guarded[] = {
      {"OpAmps", "TcVos"}, {"OpAmps", "Cn"},    {"OpAmps", "Price"},       {"OpAmps", "DiffGain"},
      {"OpAmps", "Gain"},  {"OpAmps", "VinMin"}, {"Comparators", "Trise"}, {"Buffers", "Cn"}};
  // Compares the count of non-null values with the count of all rows. Both limits are strict: with
  // 3000 op amps, 1 to 2999 must have the value, so neither an empty column nor a completely
  // filled one passes, and the "<> null" guard has rows to keep and rows to drop.
  for (const auto& [table, column] : guarded) {
    SCOPED_TRACE(std::string(table) + "." + column);
    const double all = std::stod(*Select(std::string("SELECT COUNT(*) FROM ") + table).Rows[0][0]);
    const double filled = std::stod(*Select(std::string("SELECT COUNT(*) FROM ") + table +
                                            " WHERE " + column + " <> null")
                                         .Rows[0][0]);
    EXPECT_GT(filled, 0);
    EXPECT_LT(filled, all);
  }
}

}  // namespace
}  // namespace kestrova::data::testing
