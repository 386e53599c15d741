/*
 * Checks how a part's stored column values turn into the text a page shows for its merge
 * variables. The first tests feed TMergeVariables from a hand-written row and capture what it
 * logs, so display rules, missing columns, prices and property codes are tested without a
 * database. FormatDollarPrice is also called directly for rounding. The last test opens the sample
 * database and takes each part through its stored template: load the rich text, turn tokens into
 * fields, merge, then inspect the plain text.
 */
#include "app/shell/merge_variables.h"

#include <gtest/gtest.h>

#include <QTextDocument>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/base/tests/shell_test_data.h"
#include "engine/components/session/engine_instance.h"
#include "engine/core/text/charset_1252.h"
#include "engine/core/text/text_formats.h"
#include "platform/dataset/field.h"
#include "platform/richtext/merge_fields.h"
#include "platform/richtext/rtf_reader.h"

namespace kestrova {
namespace {

// A part's row as column name and text pairs; columns match in any case.
class TListedMergeRow : public TMergeSourceRow {
 public:
  explicit TListedMergeRow(std::initializer_list<std::pair<std::string, std::string>> columns)
      : FColumns(columns) {}
  // Scans in list order, so the first of two equal names wins. No value means the row lacks the
  // column, while an empty string is a column that is present but blank; the tests expect
  // different results for the two.
  std::optional<std::string> ColumnText(const std::string& columnName) const override {
    for (const auto& [name, text] : FColumns)
      if (kolvex::SameTextNoCase(name, columnName)) return text;
    return std::nullopt;
  }
  // The unknown-column test expects this text inside its log line, so the two must change
  // together.
  std::string SourceFirstLine() const override { return "select * from opamps"; }

 private:
  std::vector<std::pair<std::string, std::string>> FColumns;
};

struct TMergeCase {
  const char* Name;
  char DecimalSeparator;
  const char* Expected;
};

TEST(MergeVariablesTest, ResolvesByTheDisplayRules) {
  const TListedMergeRow row({{"CompName", "KX321"},
                             {"Price", "12.5"},
                             {"DataSheet", ""},
                             {"Notes", ""},
                             {"Vos", "-"},
                             {"IbUnits", "pA"},
                             {"CompProps", "typevf|typesd|parts|packs|"}});
  // Blank text depends on the column: DataSheet gives "--" but Notes stays empty. A property must
  // match a whole code in its exact case, so "types" is not found within "typesd", and TYPESD is
  // not found either, although column names ignore case.
  const TMergeCase cases[] = {
      {"CompName", '.', "KX321"},
      {"compname", '.', "KX321"},
      {"IbUnits", '.', "pA"},
      {"Price", '.', "$12.50"},
      {"Price", ',', "$12,50"},
      {"DataSheet", '.', "--"},
      {"Notes", '.', ""},
      {"Vos", '.', "--"},
      {"@hasprop(typesd)", '.', "Yes"},
      {"@HasProp(packs)", '.', "Yes"},
      {"@hasprop(typechop)", '.', "No"},
      {"@hasprop(types)", '.', "No"},
      {"@hasprop(TYPESD)", '.', "No"},
      {"@hasprop()", '.', "No"},
  };
  std::vector<std::string> logLines;
  for (const TMergeCase& mergeCase : cases) {
    // The separator is fixed at construction, so each case builds its own resolver. All of them
    // append to the same logLines, which lets one check after the loop cover every case.
    TMergeVariables variables(row, mergeCase.DecimalSeparator,
                              [&](const std::string& line) { logLines.push_back(line); });
    EXPECT_EQ(variables.ResolveMergeVariable(mergeCase.Name), mergeCase.Expected)
        << mergeCase.Name << " with separator " << mergeCase.DecimalSeparator;
  }
  EXPECT_TRUE(logLines.empty());
}

TEST(MergeVariablesTest, AnUnknownColumnShowsQuestionMarksAndLogsOneLine) {
  const TListedMergeRow row({{"CompName", "KX321"}});
  std::vector<std::string> logLines;
  TMergeVariables variables(row, '.', [&](const std::string& line) { logLines.push_back(line); });
  EXPECT_EQ(variables.ResolveMergeField("Bandwidth"), "????");
  // Must be an ASSERT: it leaves the test before logLines[0] is read from an empty vector.
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_EQ(logLines[0], "Unable to resolve merge variable 'Bandwidth' from (select * from opamps)");
}

TEST(MergeVariablesTest, PriceShowsContactSalesWithoutAValueAndRejectsAText) {
  const auto resolvePrice = [](const std::string& price, char decimalSeparator) {
    const TListedMergeRow row({{"Price", price}});
    return TMergeVariables(row, decimalSeparator, [](const std::string&) {}).ResolveMergeVariable("Price");
  };
  EXPECT_EQ(resolvePrice("", '.'), "Contact Sales");
  EXPECT_EQ(resolvePrice("7,25", ','), "$7,25");
  EXPECT_THROW(resolvePrice("call us", '.'), kolvex::EConvertError);
  // 1e400 is written as a number but exceeds the range of a double (about 1.8e308), and it must be
  // rejected like plain text.
  EXPECT_THROW(resolvePrice("1e400", '.'), kolvex::EConvertError);
}

// Stored codes end in "|", as the find's conditions test them; rows that
// end them in "," keep their answer.
TEST(MergeVariablesTest, HasPropertyReadsCodesEndedByBarOrComma) {
  // The terminator is part of the match: a bare "typesd" with nothing after it answers No.
  const std::pair<const char*, const char*> cases[] = {
      {"typevf|typesd|", "Yes"}, {"typesd,parts,", "Yes"}, {"typesd", "No"},
      {"typevf|", "No"},         {"", "No"},
  };
  for (const auto& [properties, expected] : cases) {
    const TListedMergeRow row({{"CompProps", properties}});
    TMergeVariables variables(row, '.', [](const std::string&) {});
    EXPECT_EQ(variables.ResolveMergeVariable("@hasprop(typesd)"), expected) << properties;
  }
}

TEST(MergeVariablesTest, DollarPriceRoundsTheStoredDigitsHalfAwayFromZero) {
  // 2.675 is held in binary as slightly less than 2.675, so rounding the binary value would give
  // 2.67; rounding its decimal digits gives 2.68. -0.001 rounds to zero and must lose its minus
  // sign. 1e20 does not fit a 64-bit integer, even before conversion to cents.
  const std::pair<double, const char*> cases[] = {
      {0, "$0.00"},          {0.5, "$0.50"},      {2.675, "$2.68"},       {0.005, "$0.01"},
      {9.995, "$10.00"},     {99.999, "$100.00"}, {1234567.891, "$1234567.89"},
      {-3.5, "-$3.50"},      {-0.001, "$0.00"},   {1e-7, "$0.00"},
      {1e20, "$100000000000000000000.00"},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(FormatDollarPrice(value, '.'), expected) << value;
  EXPECT_EQ(FormatDollarPrice(1.5, ','), "$1,50");
}

class MergeVariablesSampleDataTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone but before the temporary directories are destroyed,
  // so the shared engine instance is shut down while those still exist.
  void TearDown() override { kolvex::GetEngineInstance().SetActive(false); }

  kolvex::testing::TempDirectory Exe, User, Temp;
};

// Every part of the sample data merged into its own template: each field
// resolves, nothing is logged, a price shows as one, and the property test
// answers both ways.
TEST_F(MergeVariablesSampleDataTest, EveryTemplateFieldResolvesForEveryPart) {
  std::filesystem::create_directory_symlink(shell_test::SampleDataFolder(), Exe / "Data");
  TGlobal global({Exe.path(), User.path(), Temp.path(), LocalTimeNow});
  ASSERT_TRUE(global.DataModuleCreate());
  TData data(global);

  std::vector<std::string> logLines;
  int partsMerged = 0;
  int partsWithShutdown = 0;
  for (const char* table : {"opamps", "comparators", "buffers"}) {
    const auto part = data.CreateQuery(std::string("select * from ") + table);
    // Row and resolver are built once per table and must follow the query's cursor, since the
    // checks below compare each page with the current record.
    const TQueryMergeRow row(*part);
    TMergeVariables variables(row, '.', [&](const std::string& line) { logLines.push_back(line); });
    for (; !part->Eof(); part->Next()) {
      const std::string templateName = part->FieldByName("CompTemplate")->AsString();
      SCOPED_TRACE(std::string(table) + " " + part->FieldByName("CompName")->AsString() + " " + templateName);
      const auto stored = data.CreateQuery("select Template from templates where TemplateName = '" +
                                           templateName + "'");
      ASSERT_FALSE(stored->Eof());
      QTextDocument page;
      LoadRichText(page, stored->FieldByName("Template")->AsString());
      const int fields = ReplaceTokens(page);
      // Without this, a template with no fields would pass the next check as 0 == 0.
      ASSERT_GT(fields, 0);
      EXPECT_EQ(MergeFields(page, variables), fields);
      EXPECT_FALSE(page.toPlainText().contains("????"));
      EXPECT_TRUE(page.toPlainText().contains(QString::fromLatin1(part->FieldByName("CompName")->AsString())));
      if (variables.ResolveMergeVariable("@hasprop(typesd)") == "Yes") ++partsWithShutdown;
      if (part->FieldByName("Price")->IsNull()) {
        EXPECT_TRUE(page.toPlainText().contains("Contact Sales"));
      } else {
        EXPECT_TRUE(page.toPlainText().contains("$"));
      }
      ++partsMerged;
    }
  }
  // The streamed message is evaluated only on failure, so front() is never called on an empty
  // vector.
  EXPECT_TRUE(logLines.empty()) << logLines.front();
  // Together with the next check this also fails when no part was merged, since the count would
  // then be 0.
  EXPECT_GT(partsWithShutdown, 0);
  EXPECT_LT(partsWithShutdown, partsMerged);
}

}  // namespace
}  // namespace kestrova
