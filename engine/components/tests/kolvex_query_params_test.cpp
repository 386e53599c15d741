/*
 * Checks how a query gets its parameters and their values: from the names in its text, from an
 * event before each statement, from a master dataset, through the provider calls, or from a list
 * given to the database's Execute. Each test sets a text, supplies values and compares the rows
 * that come back from two small tables. Values can be changed between a Close and the next Open
 * without setting the text again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/table/kolvex_table.h"
#include "engine/components/tests/database_rows.h"
#include "engine/components/tests/kolvex_query_fixture.h"
#include "engine/components/tests/raised_message.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/params.h"

namespace kolvex {
namespace {

// Adds the tables to the shared query fixture. The base SetUp must run first, since it opens the
// database that Execute needs.
class KolvexQueryParamsTest : public components_test::TKolvexQueryTest {
 protected:
  void SetUp() override {
    TKolvexQueryTest::SetUp();
    Database.Execute(
        "CREATE TABLE amps (id INTEGER, kind INTEGER, gain FLOAT, PRIMARY KEY (id));"
        "INSERT INTO amps VALUES (1, 3, 10); INSERT INTO amps VALUES (2, 3, 40);"
        "INSERT INTO amps VALUES (3, 2, 25); INSERT INTO amps VALUES (4, 1, 60);"
        "CREATE TABLE kinds (kind INTEGER, PRIMARY KEY (kind));"
        "INSERT INTO kinds VALUES (1); INSERT INTO kinds VALUES (2); INSERT INTO kinds VALUES (3)");
  }
};

TEST_F(KolvexQueryParamsTest, NamedParametersRunWithTheirCurrentValues) {
  Query.SQL().SetText("select id from amps where kind = :kind and gain >= :least");
  // Text has "?" where the names were, and ends with a line break the given string did not have.
  EXPECT_EQ(Query.Text(), "select id from amps where kind = ? and gain >= ?\n");
  ASSERT_EQ(Query.ParamCount(), 2);
  Query.ParamByName("kind")->SetAsInteger(3);
  Query.ParamByName("least")->SetAsFloat(20);
  Query.Open();
  // Rows 1 and 2 have kind 3, but only row 2, with gain 40, reaches 20.
  EXPECT_EQ(RowsOf(Query), "2");
  Query.Close();
  // The same statement again with other values.
  Query.ParamByName("kind")->SetAsInteger(2);
  Query.ParamByName("least")->SetAsFloat(0);
  Query.Open();
  EXPECT_EQ(RowsOf(Query), "3");
  Query.Close();

  // A name used twice is one value; values stay with their names when the
  // text changes.
  Query.SQL().SetText("select id from amps where kind = :kind or gain = :kind * 20");
  // One item per occurrence, although both share a value. That value is still the 2 set for the
  // text before, so row 3 matches by kind and row 2 by its gain of 2 * 20 = 40.
  ASSERT_EQ(Query.ParamCount(), 2);
  EXPECT_EQ(Query.Params().Items(1)->AsInteger(), 2);
  Query.Open();
  EXPECT_EQ(RowsOf(Query), "2; 3");
  Query.Close();

  // Without ParamCheck the parameters are the caller's to keep.
  Query.SetParamCheck(false);
  Query.SQL().SetText("select id from amps where id = ?");
  // Still the two items of the old text, though the new one has a single mark. They must be
  // replaced by hand before the query is opened.
  ASSERT_EQ(Query.ParamCount(), 2);
  Query.Params().Clear();
  Query.Params().AddParam()->SetAsInteger(4);
  Query.Open();
  EXPECT_EQ(RowsOf(Query), "4");
}

TEST_F(KolvexQueryParamsTest, EachStatementOfATextHasItsOwnParameters) {
  int asked = 0;
  Query.OnGetParams = [&](TKolvexQuery* Sender) {
    ++asked;
    // The event runs once for each statement and sees only that statement's parameters, so each
    // name is looked up before it is set.
    if (Sender->Params().FindParam("id") != nullptr) Sender->ParamByName("id")->SetAsInteger(9);
    if (Sender->Params().FindParam("kind") != nullptr) Sender->ParamByName("kind")->SetAsInteger(3);
  };
  ExecText("insert into amps values (:id, 1, 5);\nupdate amps set gain = 0 where kind = :kind");
  EXPECT_EQ(asked, 2);
  // Rows are summed over the statements: one inserted and two updated.
  EXPECT_EQ(Query.RowsAffected(), 3);
  EXPECT_EQ(components_test::SelectedRows(Database, "select id from amps where gain = 0"), "1; 2");
  // The first statement's parameters are current again.
  EXPECT_EQ(Query.Params().Items(0)->Name(), "id");
}

TEST_F(KolvexQueryParamsTest, AMasterSuppliesTheUnboundParameters) {
  TKolvexTable kinds(nullptr);
  kinds.SetDatabaseName("QueryData");
  kinds.SetTableName("kinds");
  TDataSource kindsSource(nullptr);
  kindsSource.SetDataSet(&kinds);
  Query.SQL().SetText("select id from amps where kind = :kind");
  Query.SetDataSource(&kindsSource);
  kinds.Open();
  // The master is open on its first row, kind 1, and "kind" has no value of its own, so the query
  // takes it from the master's field of that name.
  Query.Open();
  EXPECT_EQ(RowsOf(Query), "4");
  std::vector<TField*> masterFields;
  std::vector<TField*> detailFields;
  Query.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], kinds.FieldByName("kind"));
  EXPECT_TRUE(detailFields.empty());

  // Each move of the master runs the query again.
  kinds.Next();
  EXPECT_EQ(RowsOf(Query), "3");
  kinds.Last();
  EXPECT_EQ(RowsOf(Query), "1; 2");
  // A value given explicitly is kept.
  Query.ParamByName("kind")->SetAsInteger(2);
  // The master is back on kind 1, which would give row 4, but the 2 set by hand still selects row
  // 3.
  kinds.First();
  EXPECT_EQ(RowsOf(Query), "3");

  TDataSource querySource(nullptr);
  querySource.SetDataSet(&Query);
  // The source leads back to the query itself, which would make it its own master.
  EXPECT_EQ(components_test::MessageOf([&] { Query.SetDataSource(&querySource); }),
            "Circular data links are not allowed");
}

TEST_F(KolvexQueryParamsTest, ProviderSetsTextAndParameters) {
  Query.PSSetCommandText("select id from amps where kind = :kind");
  // An empty text is ignored, so the one set before it stays.
  Query.PSSetCommandText("");
  EXPECT_EQ(Query.Text(), "select id from amps where kind = ?\n");
  TParams given;
  given.CreateParam(ftInteger, "kind")->SetAsInteger(1);
  Query.ParamByName("kind")->SetAsInteger(2);
  Query.Open();
  EXPECT_EQ(RowsOf(Query), "3");
  Query.PSSetParams(&given);
  // Taking new parameters closes the query, and the next Open runs with kind 1 instead of 2.
  EXPECT_FALSE(Query.Active());
  Query.Open();
  EXPECT_EQ(RowsOf(Query), "4");
  // An empty list leaves the parameters as they are.
  TParams none;
  Query.PSSetParams(&none);
  EXPECT_EQ(Query.ParamByName("kind")->AsInteger(), 1);
}

TEST_F(KolvexQueryParamsTest, DatabaseExecuteRunsThroughAQuery) {
  // A query of its own, gone afterwards.
  EXPECT_EQ(Database.Execute("delete from amps where kind = 3; delete from amps where id = 4"), 3);
  // The query made for that call is no longer among the database's datasets.
  EXPECT_EQ(Database.DataSetCount(), 0);

  // Given values replace the query's parameters in order; a SELECT leaves a
  // given query open on its result.
  TParams values;
  values.CreateParam(ftInteger, "kind")->SetAsInteger(2);
  // Only row 3 is left after the deletes, and the result is the number of rows selected.
  EXPECT_EQ(Database.Execute("select id, gain from amps where kind = :kind", &values, &Query), 1);
  EXPECT_TRUE(Query.Active());
  EXPECT_EQ(RowsOf(Query), "3|25");
}

}  // namespace
}  // namespace kolvex
