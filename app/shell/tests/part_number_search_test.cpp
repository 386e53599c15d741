// The search by part number over the sample parts: what Merged holds, what
// the "Search Results" topic lists, and texts that try to leave the LIKE
// pattern.
#include "app/base/part_number_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "app/shell/tests/main_window_fixture.h"
#include "engine/components/table/kolvex_table.h"
#include "engine/core/base/engine_error.h"
#include "platform/dataset/field.h"

namespace kestrova::shell_test {
namespace {

// One Merged row as the search writes it.
using TMergedRow =
    std::tuple<int32_t, int32_t, std::string, int32_t>;  // Id, CompId, CompName, CompTableId

class PartNumberSearchTest : public TMainWindowFixture {
 protected:
  void SetUp() override {
    TMainWindowFixture::SetUp();
    MergeQuery.SetDatabaseName(kDatabaseName);
  }
  void TearDown() override {
    MergeQuery.Close();
    TMainWindowFixture::TearDown();
  }

  std::vector<TMergedRow> MergedRows() {
    std::vector<TMergedRow> rows;
    const auto query =
        Data->CreateQuery("select id, compid, compname, comptableid from merged order by id");
    for (; !query->Eof(); query->Next())
      rows.emplace_back(query->FieldByName("id")->AsInteger(),
                        query->FieldByName("compid")->AsInteger(),
                        query->FieldByName("compname")->AsString(),
                        query->FieldByName("comptableid")->AsInteger());
    return rows;
  }

  // Every part as Merged must list it: the tables in search order, each by
  // name, numbered across them.
  std::vector<TMergedRow> ExpectedRows(const std::string& fragment) {
    std::vector<TMergedRow> rows;
    int32_t id = 1;
    int32_t tableId = 1;
    for (const char* table : kMergedTables) {
      const auto query = Data->CreateQuery(std::string("select compid, compname from ") + table +
                                           " order by compname");
      for (; !query->Eof(); query->Next()) {
        const std::string name = query->FieldByName("compname")->AsString();
        if (name.find(fragment) != std::string::npos)
          rows.emplace_back(id++, query->FieldByName("compid")->AsInteger(), name, tableId);
      }
      ++tableId;
    }
    return rows;
  }

  std::string SearchResultsReference() {
    const auto query = Data->CreateQuery(
        "select contentreference from topics where topictitle = 'Search Results'");
    return query->FieldByName("contentreference")->AsString();
  }

  kolvex::TKolvexQuery MergeQuery{nullptr};
};

TEST_F(PartNumberSearchTest, EmptyTextListsEveryPartAndPublishesTheTopic) {
  const auto expectedTopic =
      Data->CreateQuery("select topicid from topics where topictitle = 'Search Results'");
  TPartNumberSearch search(*Global, *Data, MergeQuery);
  Data->CompList.SQL().SetText("select * from opamps");
  Data->CompList.Open();

  const std::optional<int32_t> topicId = search.Search("");

  ASSERT_TRUE(topicId.has_value());
  EXPECT_EQ(*topicId, expectedTopic->FieldByName("topicid")->AsInteger());
  EXPECT_FALSE(Data->CompList.Active());
  EXPECT_TRUE(Global->bMergedResults);
  const std::vector<TMergedRow> rows = MergedRows();
  EXPECT_EQ(rows.size(), 6u + 12u + 30u);
  EXPECT_EQ(rows, ExpectedRows(""));
  EXPECT_EQ(SearchResultsReference(), "select * from merged order by compname");

  // The topic's statement lists them by name across the three tables.
  std::vector<std::string> names;
  for (const auto listed = Data->CreateQuery(SearchResultsReference()); !listed->Eof();
       listed->Next())
    names.push_back(listed->FieldByName("compname")->AsString());
  EXPECT_EQ(names.size(), rows.size());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

  // A second search starts Merged afresh.
  search.Search("");
  EXPECT_EQ(MergedRows(), rows);
}

TEST_F(PartNumberSearchTest, FragmentAndWildcardNarrowTheList) {
  TPartNumberSearch search(*Global, *Data, MergeQuery);
  const std::string someName = std::get<2>(ExpectedRows("").back());  // an op amp
  const std::string fragment = someName.substr(1, 3);
  search.Search(fragment);
  const std::vector<TMergedRow> narrowed = MergedRows();
  EXPECT_FALSE(narrowed.empty());
  EXPECT_LT(narrowed.size(), 48u);
  EXPECT_EQ(narrowed, ExpectedRows(fragment));

  // "%" stays a wildcard: the first and last letters of the name find it.
  search.Search(someName.substr(0, 1) + "%" + someName.substr(someName.size() - 1));
  const std::vector<TMergedRow> wild = MergedRows();
  EXPECT_TRUE(std::any_of(wild.begin(), wild.end(),
                          [&](const TMergedRow& row) { return std::get<2>(row) == someName; }));
}

// Quotes end the pattern's string only when doubled by the search itself;
// statements after a semicolon never run.
TEST_F(PartNumberSearchTest, QuotesAndStatementsFindNothingAndChangeNothing) {
  const char* hostileTexts[] = {
      "AD'8",
      "'; delete from opamps; --",
      "%' or 'a' = 'a",
      "%'; update topics set topictitle = 'gone' where 'a' = 'a",
      "x'; drop table buffers",
      "A:B",
  };
  const int32_t opAmps = Data->OpAmps.RecordCount();
  TPartNumberSearch search(*Global, *Data, MergeQuery);
  for (const char* text : hostileTexts) {
    SCOPED_TRACE(text);
    const std::string statement = PartNumberStatement("opamps", text);
    EXPECT_EQ(std::count(statement.begin(), statement.end(), ';'),
              std::count(text, text + strlen(text), ';'));
    EXPECT_NO_THROW(search.Search(text));
    EXPECT_TRUE(MergedRows().empty());
  }
  EXPECT_EQ(Data->CreateQuery("select * from opamps")->RecordCount(), opAmps);
  EXPECT_EQ(Data->CreateQuery("select * from buffers")->RecordCount(), 6);
  EXPECT_EQ(Data->CreateQuery("select * from topics where topictitle = 'gone'")->RecordCount(), 0);
}

// Another copy of the program holding Merged makes the search fail before
// anything says the list shows Merged.
TEST_F(PartNumberSearchTest, MergedHeldElsewhereFailsAndKeepsTheFlag) {
  kolvex::TKolvexTable holder(nullptr);
  holder.SetDatabaseName(kDatabaseName);
  holder.SetTableName("Merged.DAT");
  holder.Open();
  TPartNumberSearch search(*Global, *Data, MergeQuery);
  EXPECT_THROW(search.Search(""), kolvex::EKolvexEngineError);
  EXPECT_FALSE(Global->bMergedResults);
  holder.Close();
}

TEST_F(PartNumberSearchTest, WithoutTheResultsTopicMergedIsFilledAndNothingShown) {
  Data->DBKestrova.Execute("delete from topics where topictitle = 'Search Results'");
  Data->Topics.Refresh();
  TPartNumberSearch search(*Global, *Data, MergeQuery);
  EXPECT_EQ(search.Search(""), std::nullopt);
  EXPECT_EQ(MergedRows().size(), 48u);
}

}  // namespace
}  // namespace kestrova::shell_test
