#include "app/search/find_op_amps.h"

#include <gtest/gtest.h>

#include "app/search/tests/recording_find_queries.h"

namespace kestrova {
namespace {

using TOpAmpFixture = search_test::TFormFixture<TFindOpAmps>;
using TLines = std::vector<std::string>;

constexpr char kOpAmpTopologyLine[] =
    "where (compprops like '%typevf|%'  or compprops like '%typecf|%'  or compprops like "
    "'%typeo|%')";

TEST(FindOpAmpsStatement, WorkedExampleTextForText) {
  TOpAmpFixture f;
  f.Form.SetEditText("EditSupplyVoltMin", "-5");
  f.Form.SetEditText("EditSupplyVoltMax", "5");
  f.Form.SetEditText("EditSlewRate", "10");
  EXPECT_EQ(f.Count(), (TLines{"select * from opamps", kOpAmpTopologyLine,
                               "and sr <> null and sr >= 9.999999", "and vccmin <> null ",
                               "and vccmin <= 10 and vccmax >= 10", "order by compname"}));
  EXPECT_EQ(f.CompTable, "opamps");
  EXPECT_EQ(f.CountCaption, "7");

  f.Form.SetEditText("EditInputCmvrMin", "-5");
  f.Form.SetEditText("EditInputCmvrMax", "3.5");
  const TLines lines = f.Count();
  EXPECT_EQ(TLines(lines.end() - 3, lines.end() - 1),
            (TLines{"and vinmin <> null and vinmax <> null",
                    "and vinmin <= 1E-6 and vinmax >= -1.500001"}));
}

}  // namespace
}  // namespace kestrova
