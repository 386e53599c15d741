// The shipped topics and templates: every screen of the program has
// something to show, and every merge token of a template resolves.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "data/tests/data_folder_fixture.h"

namespace kestrova::data::testing {
namespace {

// Columns that may be null and whose absence matters to a test stay optional; the other nullable
// ones become empty strings when read.
struct TTopicRow {
  int32_t Id, ParentId, DisplayOrder;
  std::string Title, ContentType, ContentReference, CompTable, Hyperlink;
  std::optional<std::string> Document;
  std::optional<std::string> DocumentId;
};

// Reads the topics in TopicId order, which the tree test relies on to meet parents before children
// and siblings in sequence. The SELECT list follows the member order of TTopicRow, because each
// row is filled by position; a column added to one must be added at the same place in the other.
// The first five columns are dereferenced unchecked and so must never be null.
std::vector<TTopicRow> ShippedTopics() {
  std::vector<TTopicRow> topics;
  for (const TSelectedRow& row :
       SelectRows(*ShippedDataFolderTest::DatabaseOf(),
                  "SELECT TopicId, TopicParentId, DisplayOrder, TopicTitle, ContentType, "
                  "ContentReference, CompTable, Hyperlink, Document, DocumentId FROM Topics "
                  "ORDER BY TopicId")
           .Rows)
    topics.push_back({std::stoi(*row[0]), std::stoi(*row[1]), std::stoi(*row[2]), *row[3],
                      *row[4], row[5].value_or(""), row[6].value_or(""), row[7].value_or(""),
                      row[8], row[9]});
  return topics;
}

// The first topic is the one with parent 0 and display order 1. It must be a document, and no
// topic may name it as parent.
TEST_F(ShippedDataFolderTest, TheTreeStartsWithAChildlessWelcomeDocument) {
  const std::vector<TTopicRow> topics = ShippedTopics();
  const TTopicRow* first = nullptr;
  for (const TTopicRow& topic : topics)
    if (topic.ParentId == 0 && topic.DisplayOrder == 1) first = &topic;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Title, "Welcome");
  EXPECT_EQ(first->ContentType, "D");
  for (const TTopicRow& topic : topics) EXPECT_NE(topic.ParentId, first->Id) << topic.Title;
}

TEST_F(ShippedDataFolderTest, TopicsFormATreeOfOrderedSiblings) {
  const std::vector<TTopicRow> topics = ShippedTopics();
  std::map<int32_t, std::vector<int32_t>> orders;
  // Id 0 stands for the root and is known from the start, so top-level topics pass the parent
  // check.
  std::set<int32_t> ids{0};
  for (const TTopicRow& topic : topics) {
    EXPECT_TRUE(ids.contains(topic.ParentId)) << topic.Title << " comes before its parent";
    ids.insert(topic.Id);
    orders[topic.ParentId].push_back(topic.DisplayOrder);
    EXPECT_LE(topic.Title.size(), 30u);
  }
  // Siblings must be numbered 1, 2, 3 without gaps or repeats, and in the same order as their ids.
  // Orders 1, 2, 4 fail at index 2, where 3 is expected.
  for (const auto& [parent, displayOrders] : orders)
    for (std::size_t i = 0; i < displayOrders.size(); ++i)
      EXPECT_EQ(displayOrders[i], static_cast<int32_t>(i + 1)) << "under topic " << parent;
  int searchResults = 0;
  for (const TTopicRow& topic : topics) searchResults += topic.Title == "Search Results";
  EXPECT_EQ(searchResults, 1);
}

// Every list opens as the content pane opens it, every document is rich
// text stored under its Documents id, every hyperlink has a target.
TEST_F(ShippedDataFolderTest, EveryTopicShowsItsContent) {
  std::map<std::string, int> kinds;
  for (const TTopicRow& topic : ShippedTopics()) {
    SCOPED_TRACE(topic.Title);
    ++kinds[topic.ContentType];
    if (topic.ContentType == "C") {
      std::string sql = topic.ContentReference;
      // A stored query without its own ordering gets the default one. The search is
      // case-sensitive, so the stored text must write "order by" in lower case to keep its own.
      if (sql.find("order by") == std::string::npos) sql += "\norder by CompName";
      const std::size_t rows = Select(sql).Rows.size();
      // The search result list only has to run; it may be empty and need not name its table.
      if (topic.Title != "Search Results") {
        EXPECT_GT(rows, 0u);
        EXPECT_NE(sql.find(topic.CompTable), std::string::npos);
      }
    } else if (topic.ContentType == "D") {
      // Fatal, because both optionals are dereferenced in the checks that follow.
      ASSERT_TRUE(topic.Document && topic.DocumentId);
      EXPECT_TRUE(topic.Document->starts_with("{\\rtf1"));
      EXPECT_EQ(topic.ContentReference, *topic.DocumentId);
      const TSelectedRows stored =
          Select("SELECT Document FROM Documents WHERE DocumentId = " + *topic.DocumentId);
      ASSERT_EQ(stored.Rows.size(), 1u);
      EXPECT_EQ(stored.Rows[0][0], topic.Document);
    } else if (topic.ContentType == "H") {
      EXPECT_TRUE(topic.Hyperlink.starts_with("https://"));
    } else {
      EXPECT_EQ(topic.ContentType, "F");
    }
  }
  // Lists and documents may grow in number, while the hyperlink and the folder-like "F" topics are
  // counted exactly, so adding one means changing this test.
  EXPECT_GE(kinds["C"], 12);
  EXPECT_GE(kinds["D"], 3);
  EXPECT_EQ(kinds["H"], 1);
  EXPECT_EQ(kinds["F"], 4);
}

// The "[...]" tokens of a rich text, as the detail pane turns them into
// merge fields.
std::vector<std::string> MergeTokens(const std::string& Rtf) {
  // Each opening bracket is paired with the next closing one, and the search resumes just after
  // the opening bracket. "[a[b]" therefore yields "a[b" and then "b", and an opening bracket with
  // no closing one after it ends the scan.
  std::vector<std::string> tokens;
  for (std::size_t open = Rtf.find('['); open != std::string::npos; open = Rtf.find('[', open + 1)) {
    const std::size_t close = Rtf.find(']', open);
    if (close == std::string::npos) break;
    tokens.push_back(Rtf.substr(open + 1, close - open - 1));
  }
  return tokens;
}

TEST_F(ShippedDataFolderTest, TemplateTokensNameColumnsOfTheirTable) {
  const TSelectedRows templates =
      Select("SELECT TemplateName, Template, CompTypeTable FROM Templates, CompTypes WHERE "
             "Templates.CompTypeId = CompTypes.CompTypeId");
  // The join drops a template whose CompTypeId matches no component type, so such a template shows
  // up here as a wrong count.
  ASSERT_EQ(templates.Rows.size(), 5u);
  std::map<std::string, std::string> tableOfTemplate;
  for (const TSelectedRow& row : templates.Rows) {
    const std::string& name = *row[0];
    const std::string& rtf = *row[1];
    SCOPED_TRACE(name);
    tableOfTemplate[name] = *row[2];
    // One row is enough, as only the column names of the result are used.
    const TSelectedRows columns = Select("SELECT * FROM " + *row[2] + " TOP 1");
    std::set<std::string> tokens;
    for (const std::string& token : MergeTokens(rtf)) {
      tokens.insert(token);
      // This token is a property test and not a column name, so it is exempt from the lookup.
      // Other tokens must match a column exactly, including case.
      if (token == "@hasprop(typesd)") continue;
      bool found = false;
      for (const std::string& column : columns.Columns) found = found || column == token;
      EXPECT_TRUE(found) << "[" << token << "] names no column of " << *row[2];
    }
    for (const char* needed : {"CompName", "Price", "Notes", "@hasprop(typesd)", "TempRange"})
      EXPECT_TRUE(tokens.contains(needed)) << needed;
    // The temperature range shows once, in the one form TempRange writes.
    EXPECT_FALSE(tokens.contains("Tmin") || tokens.contains("Tmax"));
    EXPECT_NE(rtf.find("{\\fldrslt \\ul\\cf3 View Product Information live from Web"), std::string::npos);
    EXPECT_NE(rtf.find("HYPERLINK"), std::string::npos);
    EXPECT_NE(rtf.find("data sheet"), std::string::npos);
  }
  // Every part names a template made for its own table.
  for (const char* table : {"opamps", "comparators", "buffers"})
    for (const TSelectedRow& row :
         Select(std::string("SELECT DISTINCT CompTemplate FROM ") + table).Rows) {
      ASSERT_TRUE(row[0]) << table;
      // A template name that is not in the map yields an empty string and fails the comparison.
      // The comparison is case-sensitive, so CompTypeTable has to hold the lower-case table names
      // listed above.
      EXPECT_EQ(tableOfTemplate[*row[0]], table) << *row[0];
    }
}

}  // namespace
}  // namespace kestrova::data::testing
